#pragma once
// A closed time interval cut into consecutive sub-intervals of given lengths: the time
// axis of every piecewise polynomial. Plain value type; concurrent reads are safe, writes
// need exclusive access.

#include "MotionPlanning/Interval.h"

#include <Eigen/Core>

#include <cstddef>
#include <optional>
#include <tuple>
#include <vector>

namespace Vantorel::Robotics::MotionPlanning
{
	/// An interval [a, b] with the lengths L_0 ... L_{n-1} of its sub-intervals, in time
	/// order; sub-interval i covers [a_i, a_i + L_i] with a_0 = a, a_{i+1} = a_i + L_i.
	///
	/// The interval and the lengths are stored independently: the constructors make them
	/// agree, writes through the views or `setConstant` do not; `isConsistent` tells.
	/// Zero, negative or NaN lengths are not rejected.
	///
	/// The lengths are also exposed as Eigen vectors (the optimisation treats them as
	/// variables); those views always show the current storage, also after copies, moves
	/// and assignments.
	class IntervalPartitionXd
	{
	public:
		using LengthsIterator = std::vector<double>::const_iterator;

		/// Interval(start, length) cut into n equal parts of length/n; n = 0 gives no parts,
		/// n < 0 throws std::length_error.
		IntervalPartitionXd(double start, double length, int n);
		IntervalPartitionXd(const Interval& interval, int n);
		/// The given lengths in order; the interval is [start, start + sum] for a positive
		/// sum, otherwise [start + sum, start].
		IntervalPartitionXd(double start, Eigen::VectorXd lengths);

		IntervalPartitionXd(const IntervalPartitionXd& other);
		/// Takes over the lengths; the source keeps no lengths.
		IntervalPartitionXd(IntervalPartitionXd&& other) noexcept;
		IntervalPartitionXd& operator=(const IntervalPartitionXd& other);
		IntervalPartitionXd& operator=(IntervalPartitionXd&& other) noexcept;
		~IntervalPartitionXd() = default;

		/// count sub-intervals of length subLength each (subLength is one part, not the whole).
		static IntervalPartitionXd equalSubintervals(double start, double subLength, std::size_t count);
		/// Every sub-interval split into k equal parts; k <= 1 gives a copy.
		static IntervalPartitionXd densifyUniformly(const IntervalPartitionXd& partition, std::size_t k);
		/// n random lengths in [0.1 scale, 1.1 scale] from the C library generator.
		static IntervalPartitionXd random(double start, double scale, std::size_t n);

		Interval& interval() { return m_interval; }
		const Interval& interval() const { return m_interval; }

		std::size_t size() const { return m_lengths.size(); }
		/// L_i; empty when i is out of range.
		std::optional<double> subIntervalLength(std::size_t i) const;
		/// L_i, unchecked.
		const double& operator()(std::size_t i) const { return m_lengths[i]; }

		/// The sum of the lengths (0 without sub-intervals); not b - a.
		double sum() const;
		double length() const { return sum(); }

		/// The n + 1 break points, accumulated from the left limit.
		Eigen::VectorXd breakPoints() const;
		/// The sub-interval holding t and t's coordinate in [-1, 1] on it. An inner break
		/// point belongs to the earlier sub-interval; times up to 1e-10 past the right limit
		/// map to the end of the last one. Empty outside. Linear in n, allocates nothing.
		std::optional<std::tuple<std::size_t, double>> indexAndCanonicValue(double t) const;
		/// A random time in sub-interval i; empty when i is out of range.
		std::optional<double> randomInInterval(std::size_t i) const;

		/// Limits closer than tol, equal counts and lengths equal in Eigen's relative sense.
		bool isApprox(const IntervalPartitionXd& other, double tol) const;
		/// The lengths sum to the interval's width (within 1e-10) and are all positive.
		bool isConsistent() const;

		/// New interval by the (start, length) rule; lengths rescaled to the new width.
		void scaleToInPlace(double start, double length);
		void scaleToInPlace(const Interval& target);
		/// Every length becomes value; the interval is kept.
		void setConstant(double value);

		/// View of lengths start ... start + count - 1, unchecked.
		Eigen::Ref<const Eigen::VectorXd> segment(std::size_t start, std::size_t count) const;
		Eigen::Map<const Eigen::VectorXd> asVector() const;
		auto array() const { return m_constView.array(); }

		LengthsIterator begin() const { return m_lengths.cbegin(); }
		LengthsIterator end() const { return m_lengths.cend(); }
		LengthsIterator cbegin() const { return m_lengths.cbegin(); }
		LengthsIterator cend() const { return m_lengths.cend(); }
		LengthsIterator cbegin() { return m_lengths.cbegin(); }
		LengthsIterator cend() { return m_lengths.cend(); }

		/// Writable views of the lengths: writes change the lengths, never the interval.
		operator Eigen::Ref<Eigen::VectorXd>() { return m_view; }
		operator Eigen::Map<Eigen::VectorXd>&() { return m_view; }
		operator Eigen::Map<const Eigen::VectorXd>() const { return m_constView; }
		operator Eigen::Ref<const Eigen::VectorXd>() const { return m_constView; }

	private:
		Eigen::Map<Eigen::VectorXd> asMutableVector();
		/// Points both views at the current storage; called after every change of the vector.
		void repointViews();

		Interval m_interval;
		std::vector<double> m_lengths;
		Eigen::Map<Eigen::VectorXd> m_view;
		Eigen::Map<const Eigen::VectorXd> m_constView;
	};
}
