/*
 * Splits an interval into consecutive pieces, stored as an outer interval plus a vector of piece
 * lengths. Break points are not stored: methods that need them add lengths up from the left limit.
 * Two Eigen maps view the length storage, so code that replaces that storage must call
 * repointViews afterwards. Constructors taking lengths derive the interval from their sum, whereas
 * setConstant and the mutable view change lengths alone; isConsistent checks that both still
 * agree.
 */
#include "MotionPlanning/IntervalPartitionXd.h"

#include "MotionPlanning/UniformRandom.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace Vantorel::Robotics::MotionPlanning
{
	namespace
	{
		std::vector<double> equalLengths(double length, int n)
		{
			// A negative n would become a huge size in the cast below. For n = 0 the quotient is
			// computed in floating point but no element stores it.
			if (n < 0)
			{
				throw std::length_error("IntervalPartitionXd: negative number of sub-intervals");
			}
			return std::vector<double>(static_cast<std::size_t>(n), length / static_cast<double>(n));
		}

		Interval intervalOfLengths(double start, const Eigen::VectorXd& lengths)
		{
			// The (start, length) rule gives [start + sum, start] for a sum that is not positive.
			return Interval(start, lengths.sum());
		}

		// Times this close past the right limit still count as the end of the last piece,
		// so that accumulated rounding of the break points does not lose the final time.
		constexpr double RightLimitTolerance = 1e-10;
	}

	IntervalPartitionXd::IntervalPartitionXd(double start, double length, int n)
		: m_interval(start, length)
		, m_lengths(equalLengths(length, n))
		, m_view(nullptr, 0)
		, m_constView(nullptr, 0)
	{
		repointViews();
	}

	IntervalPartitionXd::IntervalPartitionXd(const Interval& interval, int n)
		: IntervalPartitionXd(interval.leftLimit(), interval.rightLimit() - interval.leftLimit(), n)
	{
	}

	// The lengths are copied into the object's own vector, so the views never refer to the
	// argument, which dies with the call.
	IntervalPartitionXd::IntervalPartitionXd(double start, Eigen::VectorXd lengths)
		: m_interval(intervalOfLengths(start, lengths))
		, m_lengths(lengths.data(), lengths.data() + lengths.size())
		, m_view(nullptr, 0)
		, m_constView(nullptr, 0)
	{
		repointViews();
	}

	// Memberwise copying would leave the views on the other object's storage, hence the empty maps
	// that are then pointed at the new copy.
	IntervalPartitionXd::IntervalPartitionXd(const IntervalPartitionXd& other)
		: m_interval(other.m_interval)
		, m_lengths(other.m_lengths)
		, m_view(nullptr, 0)
		, m_constView(nullptr, 0)
	{
		repointViews();
	}

	IntervalPartitionXd::IntervalPartitionXd(IntervalPartitionXd&& other) noexcept
		: m_interval(other.m_interval)
		, m_lengths(std::move(other.m_lengths))
		, m_view(nullptr, 0)
		, m_constView(nullptr, 0)
	{
		// The moved-from partition keeps its interval but becomes one of zero pieces. Its views
		// are rebuilt as well, since the buffer they referred to now belongs to this object.
		other.m_lengths.clear();
		other.repointViews();
		repointViews();
	}

	IntervalPartitionXd& IntervalPartitionXd::operator=(const IntervalPartitionXd& other)
	{
		if (this != &other)
		{
			m_interval = other.m_interval;
			m_lengths = other.m_lengths;
			repointViews();
		}
		return *this;
	}

	IntervalPartitionXd& IntervalPartitionXd::operator=(IntervalPartitionXd&& other) noexcept
	{
		// Without this guard a self-move would clear the lengths it is meant to keep.
		if (this != &other)
		{
			m_interval = other.m_interval;
			m_lengths = std::move(other.m_lengths);
			other.m_lengths.clear();
			other.repointViews();
			repointViews();
		}
		return *this;
	}

	void IntervalPartitionXd::repointViews()
	{
		// Eigen maps cannot be re-seated by assignment (that would copy coefficients), so
		// they are rebuilt in place over the current storage.
		const auto count = static_cast<Eigen::Index>(m_lengths.size());
		// Placement new needs no destructor call first, because a map does not own the
		// coefficients it views.
		new (&m_view) Eigen::Map<Eigen::VectorXd>(m_lengths.data(), count);
		new (&m_constView) Eigen::Map<const Eigen::VectorXd>(m_lengths.data(), count);
	}

	IntervalPartitionXd IntervalPartitionXd::equalSubintervals(double start, double subLength, std::size_t count)
	{
		// The right limit follows from the summed lengths: start 1, subLength 0.5 and count 4 give
		// [1, 3].
		return IntervalPartitionXd(start, Eigen::VectorXd::Constant(static_cast<Eigen::Index>(count), subLength));
	}

	IntervalPartitionXd IntervalPartitionXd::densifyUniformly(const IntervalPartitionXd& partition, std::size_t k)
	{
		if (k <= 1)
		{
			return partition;
		}
		const std::size_t n = partition.size();
		Eigen::VectorXd lengths(static_cast<Eigen::Index>(k * n));
		for (std::size_t i = 0; i < n; ++i)
		{
			// Each piece is cut into k equal parts stored side by side, so old break points stay
			// break points up to rounding. Lengths {2, 6} with k = 2 become {1, 1, 3, 3}.
			const double part = partition.m_lengths[i] / static_cast<double>(k);
			for (std::size_t j = 0; j < k; ++j)
			{
				lengths[static_cast<Eigen::Index>(k * i + j)] = part;
			}
		}
		return IntervalPartitionXd(partition.m_interval.leftLimit(), std::move(lengths));
	}

	IntervalPartitionXd IntervalPartitionXd::random(double start, double scale, std::size_t n)
	{
		Eigen::VectorXd lengths(static_cast<Eigen::Index>(n));
		for (std::size_t i = 0; i < n; ++i)
		{
			// The shift by 1.2 keeps lengths away from zero: a draw of -1 gives 0.1 * scale, a
			// draw of 1 gives 1.1 * scale.
			lengths[static_cast<Eigen::Index>(i)] = (uniformRandomSigned() + 1.2) * 0.5 * scale;
		}
		return IntervalPartitionXd(start, std::move(lengths));
	}

	std::optional<double> IntervalPartitionXd::subIntervalLength(std::size_t i) const
	{
		if (i >= m_lengths.size())
		{
			return std::nullopt;
		}
		return m_lengths[i];
	}

	double IntervalPartitionXd::sum() const
	{
		return m_lengths.empty() ? 0.0 : m_constView.sum();
	}

	Eigen::VectorXd IntervalPartitionXd::breakPoints() const
	{
		// One point more than there are pieces, so an empty partition still yields its left limit.
		// The last point is a running sum and can differ from the right limit by rounding.
		Eigen::VectorXd points(static_cast<Eigen::Index>(m_lengths.size() + 1));
		points[0] = m_interval.leftLimit();
		for (std::size_t i = 0; i < m_lengths.size(); ++i)
		{
			const auto k = static_cast<Eigen::Index>(i);
			points[k + 1] = points[k] + m_lengths[i];
		}
		return points;
	}

	// Finds the piece holding t and maps t to [-1, 1] within it. With start 0 and lengths {1, 3},
	// t = 2.5 lies in piece 1, from 1 to 4, and gives 2 * 1.5 / 3 - 1 = 0. A time outside the
	// partition gives nullopt.
	std::optional<std::tuple<std::size_t, double>> IntervalPartitionXd::indexAndCanonicValue(double t) const
	{
		constexpr double epsilon = std::numeric_limits<double>::epsilon();
		double a = m_interval.leftLimit();
		for (std::size_t i = 0; i < m_lengths.size(); ++i)
		{
			const double b = a + m_lengths[i];
			// Pieces are tried from the left and both ends count, so a shared break point belongs
			// to the earlier piece: t = 1 in that example gives piece 0 and value 1.
			if (t >= a - epsilon && t <= b + epsilon)
			{
				double xi;
				if (t < a)
				{
					// A time accepted only through epsilon is clamped, so the returned value does
					// not leave [-1, 1].
					xi = -1.0;
				}
				else if (t > b)
				{
					xi = 1.0;
				}
				else
				{
					xi = 2.0 * (t - a) / (b - a) - 1.0;
				}
				return std::make_tuple(i, xi);
			}
			a = b;
		}
		// Reached when no piece matched. The comparison uses the stored right limit, not the
		// accumulated sum in a.
		if (!m_lengths.empty() && std::abs(t - m_interval.rightLimit()) < RightLimitTolerance)
		{
			return std::make_tuple(m_lengths.size() - 1, 1.0);
		}
		return std::nullopt;
	}

	std::optional<double> IntervalPartitionXd::randomInInterval(std::size_t i) const
	{
		if (i >= m_lengths.size())
		{
			return std::nullopt;
		}
		// The piece starts after the sum of the lengths before it; piece 0 has none and starts at
		// the left limit.
		const double start = m_interval.leftLimit() + (i == 0 ? 0.0 : m_constView.head(static_cast<Eigen::Index>(i)).sum());
		const double u = uniformRandomSigned();
		return start + (u + 1.0) * 0.5 * ((start + m_lengths[i]) - start);
	}

	bool IntervalPartitionXd::isApprox(const IntervalPartitionXd& other, double tol) const
	{
		if (!m_interval.isApprox(other.m_interval, tol))
		{
			return false;
		}
		if (m_lengths.size() != other.m_lengths.size())
		{
			return false;
		}
		// The lengths are compared relative to the smaller of the two norms, using squares to
		// avoid roots, whereas the interval test above is absolute. The sizes must already match
		// for the subtraction.
		const double difference = (m_constView - other.m_constView).squaredNorm();
		const double smallerNorm = std::min(m_constView.squaredNorm(), other.m_constView.squaredNorm());
		return difference <= tol * tol * smallerNorm;
	}

	bool IntervalPartitionXd::isConsistent() const
	{
		// The negated comparison also reports a NaN sum or width as inconsistent.
		if (!(std::abs(sum() - m_interval.length()) < RightLimitTolerance))
		{
			return false;
		}
		// Zero-length pieces fail here; a partition without pieces passes.
		return std::all_of(m_lengths.begin(), m_lengths.end(), [](double length) { return length > 0.0; });
	}

	void IntervalPartitionXd::scaleToInPlace(double start, double length)
	{
		// The old width must be read before the interval is overwritten. Lengths then scale by the
		// ratio of widths, keeping their proportions: {1, 3} moved to a width of 2 becomes {0.5,
		// 1.5}. They are changed in place, so the views stay valid.
		const double oldWidth = m_interval.length();
		m_interval.scaleToInPlace(start, length);
		const double newWidth = m_interval.length();
		for (double& subLength : m_lengths)
		{
			subLength = (newWidth * subLength) / oldWidth;
		}
	}

	void IntervalPartitionXd::scaleToInPlace(const Interval& target)
	{
		scaleToInPlace(target.leftLimit(), target.rightLimit() - target.leftLimit());
	}

	void IntervalPartitionXd::setConstant(double value)
	{
		// The interval keeps its limits, even if the new lengths add up to something else.
		asMutableVector().setConstant(value);
	}

	Eigen::Ref<const Eigen::VectorXd> IntervalPartitionXd::segment(std::size_t start, std::size_t count) const
	{
		// Refers to the stored lengths without copying, so the result must not outlive them; start
		// + count may not exceed the number of pieces.
		return m_constView.segment(static_cast<Eigen::Index>(start), static_cast<Eigen::Index>(count));
	}

	Eigen::Map<const Eigen::VectorXd> IntervalPartitionXd::asVector() const
	{
		return Eigen::Map<const Eigen::VectorXd>(m_lengths.data(), static_cast<Eigen::Index>(m_lengths.size()));
	}

	Eigen::Map<Eigen::VectorXd> IntervalPartitionXd::asMutableVector()
	{
		// Writes through this map reach the stored lengths directly and do not update the
		// interval.
		return Eigen::Map<Eigen::VectorXd>(m_lengths.data(), static_cast<Eigen::Index>(m_lengths.size()));
	}
}
