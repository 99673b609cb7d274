/*
 * Builds constraints on the decision vector of a piecewise polynomial with variable timing. Each
 * factory chains the vector-to-polynomial map with a function of the polynomial and pairs the
 * chain with lower and upper bounds, equal ones for an equality. Bounds given as a std::vector are
 * referred to and stay the caller's, while those given as an Eigen vector are copied into the
 * constraint. The interpolation class stacks such constraints over value lists of its own until
 * their rows match the number of nodal values; writing through its views then moves the targets
 * without rebuilding anything.
 */
#include "MotionPlanning/Optimization/PolynomialWithIntervalPartitionConstraints.h"

#include "MotionPlanning/Optimization/AbstractFunctionComposition.h"
#include "MotionPlanning/Optimization/BernsteinCoefficientOperators.h"
#include "MotionPlanning/Optimization/PolynomialWithIntervalPartitionConversions.h"
#include "MotionPlanning/Optimization/PolynomialWithIntervalPartitionFunctionals.h"
#include "MotionPlanning/Optimization/PolynomialWithIntervalPartitionOperators.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace Vantorel::Robotics::MotionPlanning::Optimization::PolynomialWithIntervalPartitionConstraints
{
	namespace
	{
		namespace Variable = ::Vantorel::Robotics::MotionPlanning::Optimization::PolynomialWithIntervalPartition;

		using Chain = AbstractFunctionComposition<Eigen::VectorXd, Eigen::VectorXd>;

		/// The counts the interpolation needs: a partition and a segment with two ends.
		void requireCounts(std::size_t I, std::size_t n)
		{
			if (I == 0)
				throw std::invalid_argument("A polynomial needs at least one sub-interval: number of intervals 0");
			if (n < 2)
				throw std::invalid_argument("A sub-interval needs at least two Gauss-Lobatto points: nglp " + std::to_string(n));
		}

		void requireWaypointIndex(std::size_t I, std::size_t i)
		{
			if (i > I)
				throw std::invalid_argument("Waypoint " + std::to_string(i) + " does not exist: number of intervals " + std::to_string(I)
					+ " has waypoints 0 to " + std::to_string(I));
		}

		/// VectorToPolynomial(I, n, d) followed by f (and g).
		template <typename F>
		std::unique_ptr<Chain> chainOf(std::size_t I, std::size_t n, std::size_t d, std::unique_ptr<F> f)
		{
			// Functions are pushed in the order they are applied. The map from the vector must
			// come first, since f takes a polynomial; the chain owns both.
			auto chain = std::make_unique<Chain>();
			chain->push_back(std::make_unique<Variable::VectorToPolynomial>(I, n, d));
			chain->push_back(std::unique_ptr<AbstractFunctionBase>(std::move(f)));
			return chain;
		}

		template <typename F, typename G>
		std::unique_ptr<Chain> chainOf(std::size_t I, std::size_t n, std::size_t d, std::unique_ptr<F> f, std::unique_ptr<G> g)
		{
			std::unique_ptr<Chain> chain = chainOf(I, n, d, std::move(f));
			chain->push_back(std::unique_ptr<AbstractFunctionBase>(std::move(g)));
			return chain;
		}

		/// One vector as both bounds, referred to.
		SimpleConstraints referring(std::unique_ptr<Chain> chain, const std::vector<double>& value)
		{
			// The same vector serves as lower and upper bound, which makes an equality. It must
			// outlive the constraint, and changing its entries later moves the target.
			return SimpleConstraints(std::unique_ptr<SimpleConstraints::Function>(std::move(chain)), value, value);
		}

		/// Owned bounds.
		SimpleConstraints owned(std::unique_ptr<SimpleConstraints::Function> function, std::vector<double> lower, std::vector<double> upper)
		{
			return SimpleConstraints(std::move(function), std::move(lower), std::move(upper));
		}

		SimpleConstraints ownedEquality(std::unique_ptr<Chain> chain, const Eigen::VectorXd& value)
		{
			// The entries are copied out of the Eigen vector, then once more for each bound, so
			// nothing refers to value after the return.
			std::vector<double> bounds(value.data(), value.data() + value.size());
			return owned(std::move(chain), bounds, bounds);
		}

		/// The point function of waypoint i.
		std::unique_ptr<Chain> waypointChain(std::size_t I, std::size_t n, std::size_t i, std::size_t d)
		{
			requireCounts(I, n);
			requireWaypointIndex(I, i);
			// The two ends have point functions of their own; an inner waypoint i is the junction
			// between sub-intervals i - 1 and i, numbered from 0. With I = 3, waypoints 1 and 2
			// are junctions 0 and 1. Because 0 is handled first, i - 1 cannot wrap.
			if (i == 0)
				return chainOf(I, n, d, std::make_unique<Variable::InitialPoint>(I, n, d));
			if (i == I)
				return chainOf(I, n, d, std::make_unique<Variable::FinalPoint>(I, n, d));
			return chainOf(I, n, d, std::make_unique<Variable::LeftJunctionPoint>(I, n, d, i - 1));
		}

		std::unique_ptr<Chain> initialDerivativeChain(std::size_t I, std::size_t n, std::size_t d, std::size_t k)
		{
			requireCounts(I, n);
			return chainOf(I, n, d, std::make_unique<Variable::InitialPointDerivative>(I, n, d, k));
		}

		std::unique_ptr<Chain> finalDerivativeChain(std::size_t I, std::size_t n, std::size_t d, std::size_t k)
		{
			requireCounts(I, n);
			return chainOf(I, n, d, std::make_unique<Variable::FinalPointDerivative>(I, n, d, k));
		}

		/// The derivative of order k within [-maximum, maximum] on every sub-interval, through
		/// its Bernstein coefficients.
		SimpleConstraints derivativeBound(std::size_t I, std::size_t n, std::size_t d, std::size_t k, double maximum, std::size_t pieces)
		{
			requireCounts(I, n);
			// On its interval a polynomial stays between its smallest and largest Bernstein
			// coefficient, so bounding the coefficients bounds the derivative between the nodes
			// too, not just at them. The test is sufficient but not necessary: a coefficient may
			// exceed the limit while the curve does not.
			auto chain = chainOf(I, n, d, std::make_unique<Variable::Derivative>(I, n, d, k), std::make_unique<Variable::BernsteinCoefficients>(I, n, d, pieces));
			// Read before the chain is moved away. BernsteinCoefficients sets the row count, so it
			// is asked for rather than worked out here. A negative maximum would put the lower
			// bounds above the upper ones.
			const auto rows = static_cast<std::size_t>(chain->codomainDimension());
			return owned(std::move(chain), std::vector<double>(rows, -maximum), std::vector<double>(rows, maximum));
		}

		std::vector<double> zeros(std::size_t d)
		{
			return std::vector<double>(d, 0.0);
		}
	}

	SimpleConstraints continuityConstraint(std::size_t I, std::size_t n, std::size_t d, std::size_t m)
	{
		requireCounts(I, n);
		auto chain = chainOf(I, n, d, std::make_unique<Variable::ContinuityError>(I, n, d, m));
		// One row per junction, derivative order 0 to m and coordinate: I = 3, m = 2, d = 2 gives
		// 2 * 3 * 2 = 12. requireCounts has already refused I = 0, for which I - 1 would wrap.
		const std::size_t rows = (I - 1) * (m + 1) * d;
		return owned(std::move(chain), zeros(rows), zeros(rows));
	}

	SimpleConstraints executionTimeConstraint(std::size_t I, std::size_t n, std::size_t d, double T)
	{
		requireCounts(I, n);
		// The execution time is a scalar, so this chain ends in double and cannot use chainOf,
		// whose chains end in a vector.
		auto chain = std::make_unique<AbstractFunctionComposition<Eigen::VectorXd, double>>();
		chain->push_back(std::make_unique<Variable::VectorToPolynomial>(I, n, d));
		chain->push_back(std::make_unique<Variable::ExecutionTime>(I, n, d));
		// Each brace pair makes a vector with the single entry T, not T entries, matching the one
		// row of the chain.
		return owned(std::move(chain), {T}, {T});
	}

	SimpleConstraints initialPositionConstraint(std::size_t I, std::size_t n, const std::vector<double>& value)
	{
		// The dimension d is the number of values given. An empty vector means d = 0 and is
		// refused while the chain is built, by VectorToPolynomial at the latest.
		return referring(waypointChain(I, n, 0, value.size()), value);
	}

	SimpleConstraints initialPositionConstraint(std::size_t I, std::size_t n, Eigen::VectorXd value)
	{
		// The bounds are copies, so a temporary may be passed here, unlike in the std::vector
		// overload.
		return ownedEquality(waypointChain(I, n, 0, static_cast<std::size_t>(value.size())), value);
	}

	SimpleConstraints finalPositionConstraint(std::size_t I, std::size_t n, const std::vector<double>& value)
	{
		return referring(waypointChain(I, n, I, value.size()), value);
	}

	SimpleConstraints finalPositionConstraint(std::size_t I, std::size_t n, Eigen::VectorXd value)
	{
		return ownedEquality(waypointChain(I, n, I, static_cast<std::size_t>(value.size())), value);
	}

	SimpleConstraints initialDerivativeConstraint(std::size_t I, std::size_t n, std::size_t k, const std::vector<double>& value)
	{
		// The size of value gives d, and k is the derivative order; value must outlive the result.
		return referring(initialDerivativeChain(I, n, value.size(), k), value);
	}

	SimpleConstraints initialDerivativeConstraint(std::size_t I, std::size_t n, std::size_t k, Eigen::VectorXd value)
	{
		return ownedEquality(initialDerivativeChain(I, n, static_cast<std::size_t>(value.size()), k), value);
	}

	SimpleConstraints finalDerivativeConstraint(std::size_t I, std::size_t n, std::size_t k, const std::vector<double>& value)
	{
		return referring(finalDerivativeChain(I, n, value.size(), k), value);
	}

	SimpleConstraints finalDerivativeConstraint(std::size_t I, std::size_t n, std::size_t k, Eigen::VectorXd value)
	{
		return ownedEquality(finalDerivativeChain(I, n, static_cast<std::size_t>(value.size()), k), value);
	}

	SimpleConstraints initialZeroVelocityConstraint(std::size_t I, std::size_t n, std::size_t d)
	{
		// Order 1 with owned zeros: the caller has no vector to keep alive, but cannot change the
		// target afterwards either.
		return owned(initialDerivativeChain(I, n, d, 1), zeros(d), zeros(d));
	}

	SimpleConstraints finalZeroVelocityConstraint(std::size_t I, std::size_t n, std::size_t d)
	{
		return owned(finalDerivativeChain(I, n, d, 1), zeros(d), zeros(d));
	}

	SimpleConstraints initialZeroAccelerationConstraint(std::size_t I, std::size_t n, std::size_t d)
	{
		return owned(initialDerivativeChain(I, n, d, 2), zeros(d), zeros(d));
	}

	SimpleConstraints finalZeroAccelerationConstraint(std::size_t I, std::size_t n, std::size_t d)
	{
		return owned(finalDerivativeChain(I, n, d, 2), zeros(d), zeros(d));
	}

	SimpleConstraints maximumVelocityConstraint(std::size_t I, std::size_t n, std::size_t d, double maximum, std::size_t pieces)
	{
		// The limit holds for each coordinate separately, not for the norm of the velocity.
		return derivativeBound(I, n, d, 1, maximum, pieces);
	}

	SimpleConstraints maximumAccelerationConstraint(std::size_t I, std::size_t n, std::size_t d, double maximum, std::size_t pieces)
	{
		return derivativeBound(I, n, d, 2, maximum, pieces);
	}

	SimpleConstraints waypointConstraint(std::size_t I, std::size_t n, std::size_t i, const std::vector<double>& value)
	{
		return referring(waypointChain(I, n, i, value.size()), value);
	}

	SimpleConstraints waypointConstraint(std::size_t I, std::size_t n, std::size_t i, Eigen::VectorXd value)
	{
		return ownedEquality(waypointChain(I, n, i, static_cast<std::size_t>(value.size())), value);
	}

	// --- InterpolationConstraints

	namespace
	{
		/// The number of sub-intervals of a waypoint list, which must hold two waypoints or more,
		/// none shorter than the first (whose size is the dimension).
		std::size_t intervalsOf(const std::vector<Eigen::VectorXd>& waypoints)
		{
			// This also keeps front() below from being called on an empty list.
			if (waypoints.size() < 2)
				throw std::invalid_argument("An interpolation needs at least two waypoints, " + std::to_string(waypoints.size()) + " given");
			const Eigen::Index d = waypoints.front().size();
			for (std::size_t i = 1; i < waypoints.size(); ++i)
				if (waypoints[i].size() < d)
					throw std::invalid_argument("Waypoint " + std::to_string(i) + " has " + std::to_string(waypoints[i].size())
						+ " values, fewer than the " + std::to_string(d) + " of waypoint 0");
			return waypoints.size() - 1;
		}

		// Accepts an empty list because the delegating constructor evaluates its arguments in no
		// fixed order: this may run before intervalsOf has refused the list, and front() on an
		// empty vector is undefined.
		std::size_t dimensionOf(const std::vector<Eigen::VectorXd>& waypoints)
		{
			return waypoints.empty() ? 0 : static_cast<std::size_t>(waypoints.front().size());
		}
	}

	InterpolationConstraints::InterpolationConstraints(std::size_t I, std::size_t n, std::size_t d)
		: AbstractFunctionBase()
		, ConstraintsStack()
		, m_intervals(I)
		, m_glPoints(n)
		, m_dimension(d)
	{
		// Must precede the n - 2 below, which would wrap for n < 2.
		requireCounts(I, n);
		if (d == 0)
			throw std::invalid_argument("An interpolation needs values of at least one coordinate: dim 0");

		int remaining = static_cast<int>(I * n * d);
		// The stack and the constraints refer to the entries of these lists: none may move.
		m_waypointRowOffsets.reserve(I + 1);
		m_waypointConstraints.reserve(I + 1);
		m_waypointValues.reserve(I + 1);
		std::size_t offset = 0;
		for (std::size_t i = 0; i <= I; ++i)
		{
			m_waypointValues.push_back(zeros(d));
			// The stored entry is a std::vector, which picks the overload that refers to its
			// bounds. Later writes to the entry therefore reach the constraint.
			m_waypointConstraints.push_back(waypointConstraint(I, n, i, m_waypointValues.back()));
			push_back(m_waypointConstraints.back());
			// Recorded before the rows are added, so it is the first row of waypoint i. Waypoints
			// are stacked first, which makes these offsets valid in the whole stack.
			m_waypointRowOffsets.push_back(offset);
			const int rows = m_waypointConstraints.back().codomainDimension();
			offset += static_cast<std::size_t>(rows);
			remaining -= rows;
		}

		// A single sub-interval has no junction to join.
		if (I > 1)
		{
			m_continuity.emplace(continuityConstraint(I, n, d, n - 2));
			push_back(*m_continuity);
			remaining -= m_continuity->codomainDimension();
		}

		// At most half of n - 2, rounded up, is used on either side, so n entries are enough to
		// keep the lists from reallocating under the constraints that refer to them.
		m_initialDerivativeValues.reserve(n);
		m_finalDerivativeValues.reserve(n);
		m_initialDerivativeConstraints.reserve(n);
		m_finalDerivativeConstraints.reserve(n);
		// Orders are added in turn, initial before final, d rows at a time. With n = 6 the four
		// blocks are initial 1, final 1, initial 2, final 2; with n = 2 nothing remains and the
		// loop is skipped.
		for (std::size_t k = 1; remaining > 0; ++k)
		{
			m_initialDerivativeValues.push_back(zeros(d));
			m_initialDerivativeConstraints.push_back(initialDerivativeConstraint(I, n, k, m_initialDerivativeValues.back()));
			push_back(m_initialDerivativeConstraints.back());
			remaining -= m_initialDerivativeConstraints.back().codomainDimension();
			// Reached for odd n, where the initial end gets one order more than the final one: n =
			// 5 gives initial 1, final 1, initial 2.
			if (remaining == 0)
				break;

			m_finalDerivativeValues.push_back(zeros(d));
			m_finalDerivativeConstraints.push_back(finalDerivativeConstraint(I, n, k, m_finalDerivativeValues.back()));
			push_back(m_finalDerivativeConstraints.back());
			remaining -= m_finalDerivativeConstraints.back().codomainDimension();
		}
	}

	InterpolationConstraints::InterpolationConstraints(const std::vector<Eigen::VectorXd>& waypoints, std::size_t n)
		: InterpolationConstraints(intervalsOf(waypoints), n, dimensionOf(waypoints))
	{
		// The delegated constructor has already built the stack on zero targets. Assigning through
		// the view overwrites the stored values that the bounds refer to; head drops coordinates
		// beyond those of waypoint 0. The index stays within the I + 1 entries, so the optional is
		// never empty.
		for (std::size_t i = 0; i < waypoints.size(); ++i)
			*waypoint(i) = waypoints[i].head(static_cast<Eigen::Index>(m_dimension));
	}

	InterpolationConstraints::~InterpolationConstraints() = default;

	namespace
	{
		// Values is deduced with its constness, so the const accessors obtain a pointer to const
		// data. The view does not own the entry and must not outlive the object holding it.
		template <typename View, typename Values>
		std::optional<View> viewOf(Values& values, std::size_t entry)
		{
			if (entry >= values.size())
				return std::nullopt;
			return View(values[entry].data(), static_cast<Eigen::Index>(values[entry].size()));
		}
	}

	std::optional<InterpolationConstraints::View> InterpolationConstraints::waypoint(std::size_t i)
	{
		return viewOf<View>(m_waypointValues, i);
	}

	std::optional<InterpolationConstraints::ConstView> InterpolationConstraints::waypoint(std::size_t i) const
	{
		return viewOf<ConstView>(m_waypointValues, i);
	}

	std::optional<InterpolationConstraints::View> InterpolationConstraints::initialDerivative(std::size_t k)
	{
		// Order 0 is the position itself, kept with the waypoints; order k is entry k - 1. An
		// order the constructor did not add gives an empty optional.
		return k == 0 ? waypoint(0) : viewOf<View>(m_initialDerivativeValues, k - 1);
	}

	std::optional<InterpolationConstraints::ConstView> InterpolationConstraints::initialDerivative(std::size_t k) const
	{
		return k == 0 ? waypoint(0) : viewOf<ConstView>(m_initialDerivativeValues, k - 1);
	}

	std::optional<InterpolationConstraints::View> InterpolationConstraints::finalDerivative(std::size_t k)
	{
		// The last waypoint has index m_intervals. Fewer orders may exist here than at the start:
		// with n = 5, order 2 is present initially but empty here.
		return k == 0 ? waypoint(m_intervals) : viewOf<View>(m_finalDerivativeValues, k - 1);
	}

	std::optional<InterpolationConstraints::ConstView> InterpolationConstraints::finalDerivative(std::size_t k) const
	{
		return k == 0 ? waypoint(m_intervals) : viewOf<ConstView>(m_finalDerivativeValues, k - 1);
	}

	std::optional<std::size_t> InterpolationConstraints::indexInConstraintsVectorOfWaypoint(std::size_t i) const
	{
		if (i >= m_waypointRowOffsets.size())
			return std::nullopt;
		// With d = 2, waypoint 2 starts at row 4 and takes rows 4 and 5.
		return m_waypointRowOffsets[i];
	}
}
