#pragma once
// A closed interval of doubles (time, in the trajectory code), built from a start and a
// signed length. Plain value type; no shared state.

#include <utility>
#include <vector>

namespace Vantorel::Robotics::MotionPlanning
{
	/// Closed interval [left, right] with left <= right for every finite input.
	/// Built from (start, length): a positive length gives [start, start + length], a zero,
	/// negative or NaN length gives [start + length, start].
	class Interval
	{
	public:
		Interval(double start, double length);
		/// first = start, second = signed length.
		explicit Interval(const std::pair<double, double>& startAndLength);

		double leftLimit() const { return m_left; }
		double rightLimit() const { return m_right; }
		double length() const { return m_right - m_left; }

		/// Strictly inside: the limits themselves are not contained.
		bool contains(double t) const;
		/// True when both limits differ by strictly less than tol.
		bool isApprox(const Interval& other, double tol) const;

		/// count equally spaced points from the left limit; empty for count <= 1. The last
		/// point is computed like the others, not forced to the right limit.
		std::vector<double> linSpaceN(std::size_t count) const;
		/// Points from the left limit spaced by step; ends with the right limit whenever the
		/// last step overshoots it. Empty for step <= 1e-10.
		std::vector<double> linSpaceStep(double step) const;
		/// A point of the interval drawn from the C library generator.
		double randomPoint() const;

		/// Replaces the limits by the (start, length) rule.
		void scaleToInPlace(double start, double length);
		/// Becomes a copy of other.
		void scaleToInPlace(const Interval& other);

	private:
		double m_left;
		double m_right;
	};
}
