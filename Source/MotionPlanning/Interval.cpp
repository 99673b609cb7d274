/*
 * Keeps two ordered limits and derives tests, sample points and rescaling from them. Construction
 * goes through the (start, length) rule of scaleToInPlace, which is what orders the limits. The
 * sampling methods read the limits and return new vectors, so they leave the interval as it was.
 */
#include "MotionPlanning/Interval.h"

#include "MotionPlanning/UniformRandom.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace Vantorel::Robotics::MotionPlanning
{
	Interval::Interval(double start, double length)
	{
		scaleToInPlace(start, length);
	}

	Interval::Interval(const std::pair<double, double>& startAndLength)
		: Interval(startAndLength.first, startAndLength.second)
	{
	}

	bool Interval::contains(double t) const
	{
		return m_left < t && t < m_right;
	}

	bool Interval::isApprox(const Interval& other, double tol) const
	{
		return tol > std::max(std::abs(m_right - other.m_right), std::abs(m_left - other.m_left));
	}

	std::vector<double> Interval::linSpaceN(std::size_t count) const
	{
		std::vector<double> points;
		if (count <= 1)
		{
			return points;
		}
		// count points leave count - 1 gaps: on [0, 1] a count of 5 gives step 0.25. The early
		// return keeps this divisor above zero.
		const double step = (m_right - m_left) / static_cast<double>(count - 1);
		points.reserve(count);
		for (std::size_t i = 0; i < count; ++i)
		{
			points.push_back(static_cast<double>(i) * step + m_left);
		}
		return points;
	}

	std::vector<double> Interval::linSpaceStep(double step) const
	{
		std::vector<double> points;
		// Written as a negated comparison so that a NaN step is rejected too.
		if (!(step > 1e-10))
		{
			return points;
		}
		// One more than the number of steps, for the left limit. On [0, 1] with step 0.3 this is 4
		// + 1 = 5: the loop yields 0, 0.3, 0.6, 0.9, and 1.2 is replaced by 1.
		const double countAsDouble = std::ceil((m_right - m_left) / step) + 1.0;
		// Converting a non-finite or out-of-range double to an integer is undefined: such
		// intervals give no points rather than an arbitrary count.
		if (!std::isfinite(countAsDouble) || countAsDouble < 0.0 ||
			countAsDouble > static_cast<double>(std::numeric_limits<std::int32_t>::max()))
		{
			return points;
		}
		const auto count = static_cast<std::int32_t>(countAsDouble);
		points.reserve(static_cast<std::size_t>(count));
		for (std::int32_t i = 0; i < count; ++i)
		{
			const double t = static_cast<double>(i) * step + m_left;
			if (t > m_right)
			{
				points.push_back(m_right);
				break;
			}
			points.push_back(t);
		}
		return points;
	}

	double Interval::randomPoint() const
	{
		// The mapping sends -1 to the left limit, 0 to the midpoint and 1 to the right limit.
		const double u = uniformRandomSigned();
		return ((u * 0.5 + 0.5) * (m_right - m_left)) + m_left;
	}

	void Interval::scaleToInPlace(double start, double length)
	{
		// Start 5 with length -2 lands in the else branch and gives [3, 5].
		if (length > 0.0)
		{
			m_left = start;
			m_right = start + length;
		}
		else
		{
			m_left = start + length;
			m_right = start;
		}
	}

	void Interval::scaleToInPlace(const Interval& other)
	{
		// Copying the limits keeps them exact; left + (right - left) may round away from right.
		m_left = other.m_left;
		m_right = other.m_right;
	}
}
