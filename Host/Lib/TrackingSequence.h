#pragma once
// A sequence of time-stamped poses, for instance a recorded tool path or a planned trajectory.

#include <Lib/Data.h>

#include <Eigen/Core>

#include <cstddef>
#include <string>
#include <vector>

namespace Vantorel
{
	/// One sample of a tracking sequence: a 4x4 pose (translations in millimetres) and its
	/// time stamp (in the unit of the sequence's source; 0 when none was given).
	class TrackingTuple
	{
	public:
		TrackingTuple() = default;
		TrackingTuple(const Eigen::Matrix4d& matrix, double timestamp) : m_matrix(matrix), m_timestamp(timestamp) {}

		const Eigen::Matrix4d& matrix() const { return m_matrix; }
		double timestamp() const { return m_timestamp; }

	private:
		Eigen::Matrix4d m_matrix = Eigen::Matrix4d::Identity();
		double m_timestamp = 0.0;
	};

	/// A data object holding samples in the order they were added. Components attached through
	/// `components()` (such as the joint positions behind each pose) travel with it.
	///
	/// A copy holds the same samples, the same name and clones of the components.
	/// Threads: belongs to one thread at a time.
	class TrackingSequence : public Data
	{
	public:
		explicit TrackingSequence(const std::string& name = std::string());
		TrackingSequence(const TrackingSequence& other) = default;

		Kind kind() const override;

		/// Appends a sample with this pose and time stamp.
		void add(const Eigen::Matrix4d& matrix, double timestamp);
		/// Appends a sample with this pose and the time stamp 0.
		void add(const Eigen::Matrix4d& matrix);
		/// Drops the last sample; nothing when there is none.
		void removeLast();
		/// Removes every sample; name, matrix and components stay.
		void clear() { m_samples.clear(); }

		std::size_t size() const { return m_samples.size(); }
		bool empty() const { return m_samples.empty(); }
		/// The pose and time stamp of sample `index`; each throws `std::out_of_range` past the end.
		const Eigen::Matrix4d& matrix(std::size_t index) const { return m_samples.at(index).matrix(); }
		double timestamp(std::size_t index) const { return m_samples.at(index).timestamp(); }

		std::vector<TrackingTuple>::const_iterator begin() const { return m_samples.begin(); }
		std::vector<TrackingTuple>::const_iterator end() const { return m_samples.end(); }

	private:
		std::vector<TrackingTuple> m_samples;
	};
}
