#pragma once
// A pose that one writer at a time publishes and any thread reads without waiting on the writer.

#include <Eigen/Geometry>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

namespace Vantorel::Robotics
{
	/// A sequence lock over one rigid pose: the writer never waits, a reader that meets a write
	/// under way either tries again (`read`) or gives up at once (`tryRead`), so a control
	/// cycle on either side waits on no other thread.
	///
	/// Threads: `publish` from one thread at a time (writers that may race serialise among
	/// themselves); `read`, `tryRead` and `version` from any thread. Nothing allocates.
	class PublishedPose
	{
	public:
		explicit PublishedPose(const Eigen::Isometry3d& initial = Eigen::Isometry3d::Identity());

		void publish(const Eigen::Isometry3d& pose);
		/// The newest pose and the number of publications before it; empty when a publication
		/// was under way (then the previous one may be read on the next try).
		std::optional<std::pair<Eigen::Isometry3d, std::uint64_t>> tryRead() const;
		/// The newest pose, trying again while a publication is under way.
		Eigen::Isometry3d read() const;
		/// How many publications were made.
		std::uint64_t version() const;

	private:
		/// Twice the publications made, plus one while one is under way.
		std::atomic<std::uint64_t> m_sequence{0};
		/// The rotation row by row, then the translation.
		std::array<std::atomic<double>, 12> m_values;
	};
}
