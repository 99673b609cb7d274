/*
 * Unpacks one optimisation vector into sub-interval lengths and free waypoints, and projects that
 * pair back to its partition for functions that need nothing else. The constructors compute their
 * dimensions through the checked helpers in the base initialiser, so impossible sizes throw before
 * any member is set. Evaluation checks the output's sizes, writes the lengths, rebuilds the
 * interval from their sum and then copies the waypoints. Both Jacobians are constant, because each
 * output coordinate is one input coordinate.
 */
#include "MotionPlanning/Optimization/PartitionAndWaypoints.h"

#include <Core/Log.h>

#include <limits>
#include <stdexcept>
#include <string>

namespace Vantorel::Robotics::MotionPlanning::Optimization::PolynomialWithIntervalPartition
{
	namespace
	{
		/// m = I + 1 - k; refuses k > I + 1, for which the count would wrap around.
		std::uint64_t variableWaypointsOf(std::uint64_t I, std::uint64_t k)
		{
			// The first test is needed because I + 1 itself wraps to 0 at the largest value. For I
			// = 3, k = 2 leaves 2 free waypoints, k = 4 leaves none and k = 5 throws.
			if (I == std::numeric_limits<std::uint64_t>::max() || k > I + 1)
				throw std::invalid_argument("There are " + std::to_string(k) + " fixed waypoints but only " + std::to_string(I) + " + 1 waypoints");
			return I + 1 - k;
		}

		/// N_w = I + m d as a framework dimension.
		int variablesDimension(std::uint64_t I, std::uint64_t k, std::uint64_t d)
		{
			const std::uint64_t m = variableWaypointsOf(I, k);
			const auto largest = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
			if (I > largest || (d != 0 && m > (largest - I) / d))
				throw std::invalid_argument("The partition and its free waypoints do not fit a function's dimension: number of intervals "
					+ std::to_string(I) + ", free waypoints " + std::to_string(m) + ", dim " + std::to_string(d));
			return static_cast<int>(I + m * d);
		}

		int intervalsDimension(std::uint64_t I, std::uint64_t k, std::uint64_t d)
		{
			// Called only for its exception: once I + m d is known to fit an int, so does I, and
			// the cast keeps its value.
			variablesDimension(I, k, d);
			return static_cast<int>(I);
		}

		const char* const WrongWaypointCount = "The number of variable waypoints is not correct";
	}

	// --- VectorToIntervalPartitionAndWaypointsVector

	VectorToIntervalPartitionAndWaypointsVector::VectorToIntervalPartitionAndWaypointsVector(std::uint64_t I, std::uint64_t k, std::uint64_t d)
		: AbstractFunctionBase()
		, AbstractFunctionDenseDifferential(variablesDimension(I, k, d), variablesDimension(I, k, d))
		, m_numberOfIntervals(I)
		, m_numberOfFixedWaypoints(k)
		, m_numberOfVariableWaypoints(variableWaypointsOf(I, k))
		, m_dim(d)
	{
	}

	VectorToIntervalPartitionAndWaypointsVector::VectorToIntervalPartitionAndWaypointsVector(const VectorToIntervalPartitionAndWaypointsVector& other) = default;
	VectorToIntervalPartitionAndWaypointsVector::~VectorToIntervalPartitionAndWaypointsVector() = default;

	bool VectorToIntervalPartitionAndWaypointsVector::valueImpl(const Eigen::Ref<const Eigen::VectorXd>& x, MutableViewOf<PartitionAndWaypoints>& y) const
	{
		IntervalPartitionXd& partition = std::get<0>(y).get();
		std::vector<Eigen::Ref<Eigen::VectorXd>>& waypoints = std::get<1>(y);
		const auto I = static_cast<Eigen::Index>(m_numberOfIntervals);
		const auto d = static_cast<Eigen::Index>(m_dim);

		if (x.size() != domainDimension())
		{
			LOG_ERROR("", "The vector of lengths and free waypoints has " << x.size() << " entries instead of " << domainDimension());
			return false;
		}
		if (partition.size() != m_numberOfIntervals)
		{
			LOG_ERROR("", "The output partition has " << partition.size() << " sub-intervals instead of " << m_numberOfIntervals);
			return false;
		}
		// The waypoint sizes are checked before the first write, since assigning through an
		// Eigen::Ref cannot resize its target. A wrong count skips this loop and is dealt with
		// after the lengths.
		if (waypoints.size() == m_numberOfVariableWaypoints)
		{
			for (std::size_t j = 0; j < waypoints.size(); ++j)
				if (waypoints[j].size() != d)
				{
					LOG_ERROR("", "Output waypoint " << j << " has " << waypoints[j].size() << " entries instead of " << d);
					return false;
				}
		}

		// The lengths first: a caller that mistook the waypoint count still gets the partition.
		Eigen::Ref<Eigen::VectorXd> lengths = partition;
		// Assigning to the Ref writes into the partition's own entries, so the sum below already
		// uses the new lengths.
		lengths = x.head(I);
		const double left = partition.interval().leftLimit();
		// The second argument is a length, not a right limit: a left limit of 2 with lengths 0.5
		// and 1.5 gives Interval(2, 2).
		partition.interval() = MotionPlanning::Interval(left, partition.sum());

		if (waypoints.size() != m_numberOfVariableWaypoints)
		{
			LOG_ERROR("", WrongWaypointCount);
			return false;
		}
		for (std::size_t j = 0; j < waypoints.size(); ++j)
			waypoints[j] = x.segment(I + static_cast<Eigen::Index>(j) * d, d);
		return true;
	}

	bool VectorToIntervalPartitionAndWaypointsVector::valueAndDifferentialDenseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, MutableViewOf<PartitionAndWaypoints>& y, DenseJacobianRef& J) const
	{
		// A refused value leaves J untouched.
		if (!valueImpl(x, y))
			return false;
		J.setIdentity();
		return true;
	}

	Any VectorToIntervalPartitionAndWaypointsVector::codomainBufferImpl() const
	{
		// The buffer has exactly the I, m and d that valueImpl demands of its output.
		PartitionAndWaypoints pair(IntervalPartitionXd::random(0.0, static_cast<double>(m_numberOfIntervals), m_numberOfIntervals),
			std::vector<Eigen::VectorXd>(m_numberOfVariableWaypoints, Eigen::VectorXd::Zero(static_cast<Eigen::Index>(m_dim))));
		return makeAny(std::move(pair));
	}

	// --- TupleIntervalPartitionWaypointsToIntervalPartition

	TupleIntervalPartitionWaypointsToIntervalPartition::TupleIntervalPartitionWaypointsToIntervalPartition(std::uint64_t I, std::uint64_t k, std::uint64_t d)
		: AbstractFunctionBase()
		, AbstractFunctionDenseDifferential(variablesDimension(I, k, d), intervalsDimension(I, k, d))
		, m_numberOfIntervals(I)
		, m_numberOfFixedWaypoints(k)
		, m_numberOfVariableWaypoints(variableWaypointsOf(I, k))
		, m_dim(d)
	{
	}

	TupleIntervalPartitionWaypointsToIntervalPartition::TupleIntervalPartitionWaypointsToIntervalPartition(const TupleIntervalPartitionWaypointsToIntervalPartition& other) = default;
	TupleIntervalPartitionWaypointsToIntervalPartition::~TupleIntervalPartitionWaypointsToIntervalPartition() = default;

	bool TupleIntervalPartitionWaypointsToIntervalPartition::valueImpl(const ConstViewOf<PartitionAndWaypoints>& x, IntervalPartitionXd& y) const
	{
		y = std::get<0>(x).get();
		return true;
	}

	bool TupleIntervalPartitionWaypointsToIntervalPartition::valueAndDifferentialDenseImpl(const ConstViewOf<PartitionAndWaypoints>& x, IntervalPartitionXd& y, DenseJacobianRef& J) const
	{
		const auto I = static_cast<Eigen::Index>(m_numberOfIntervals);
		// Tested before the value is written, so a refusal leaves y as it was.
		if (J.cols() < I)
			return false;
		// The result is not tested because valueImpl returns true on every path.
		valueImpl(x, y);
		J.setZero();
		// With I = 3, m = 2 and d = 2, J is 3 x 7 with ones at (0,0), (1,1) and (2,2); columns 3
		// to 6 stay zero because the waypoints do not affect the partition.
		for (Eigen::Index r = 0; r < J.rows() && r < I; ++r)
			J(r, r) = 1.0;
		return true;
	}

	Any TupleIntervalPartitionWaypointsToIntervalPartition::codomainBufferImpl() const
	{
		return makeAny(IntervalPartitionXd::random(0.0, static_cast<double>(m_numberOfIntervals), m_numberOfIntervals));
	}
}
