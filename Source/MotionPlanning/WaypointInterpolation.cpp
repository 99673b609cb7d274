#include "MotionPlanning/WaypointInterpolation.h"

#include "MotionPlanning/Optimization/ConstraintsStack.h"
#include "MotionPlanning/Optimization/PolynomialConstraints.h"

#include <Core/Log.h>

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

#include <cmath>
#include <memory>
#include <utility>

namespace Vantorel::Robotics::MotionPlanning
{
	namespace
	{
		namespace Builders = Optimization::PolynomialConstraints;
		using Optimization::ConstraintsStack;
		using Optimization::SimpleConstraints;

		const char* const TooManyWaypoints = "The number of waypoints is too large for the given polynomial degree";

		double pathLength(const std::vector<Eigen::VectorXd>& waypoints)
		{
			double total = 0.0;
			for (std::size_t k = 1; k < waypoints.size(); ++k)
				total += (waypoints[k] - waypoints[k - 1]).norm();
			return total;
		}

		/// Drops every waypoint closer than 1e-9 of the path length to the one kept before
		/// it: a segment of length 0 would divide by zero in the blocks' derivative scales.
		std::vector<Eigen::VectorXd> withoutRepeats(std::vector<Eigen::VectorXd> waypoints)
		{
			const double tolerance = 1e-9 * pathLength(waypoints);
			std::vector<Eigen::VectorXd> kept;
			kept.reserve(waypoints.size());
			for (auto& w : waypoints)
			{
				if (!kept.empty() && (w - kept.back()).norm() <= tolerance)
					continue;
				kept.push_back(std::move(w));
			}
			return kept;
		}

		bool finite(const Eigen::VectorXd& v)
		{
			return v.allFinite();
		}

		/// A boundary vector of another size would build a block of another width, which the
		/// stack drops after the counter has counted its rows.
		bool boundaryFits(const std::optional<Eigen::VectorXd>& v, Eigen::Index d, const char* name)
		{
			if (!v)
				return true;
			if (v->size() != d)
			{
				VANTOREL_LOG(4, "", "The " << name << " has " << v->size() << " coordinates, the waypoints have " << d);
				return false;
			}
			if (!finite(*v))
			{
				VANTOREL_LOG(4, "", "The " << name << " is not finite");
				return false;
			}
			return true;
		}

		void push(ConstraintsStack& stack, SimpleConstraints&& block)
		{
			stack.push_back(std::unique_ptr<Optimization::Constraints>(std::move(block).moveToUniquePtr()));
		}

		/// One boundary block: the given derivative, else a zero one while coefficients are
		/// free, else none. False once the counter has gone below zero.
		template <typename Given, typename Zero>
		bool pushBoundary(ConstraintsStack& stack, std::int64_t& free, const std::optional<Eigen::VectorXd>& value, Given given, Zero zero)
		{
			std::optional<SimpleConstraints> block;
			if (value)
				block.emplace(given(*value));
			else if (free > 0)
				block.emplace(zero());
			else
				return true;
			free -= block->codomainDimension();
			if (free < 0)
			{
				VANTOREL_LOG(4, "", TooManyWaypoints);
				return false;
			}
			push(stack, std::move(*block));
			return true;
		}
	}

	IntervalPartitionXd optimalIntervalPartitionForL1VelocityNorm(std::vector<Eigen::VectorXd> waypoints)
	{
		if (waypoints.size() < 2)
		{
			VANTOREL_LOG(4, "", "The time allocation needs at least two waypoints, got " << waypoints.size());
			return IntervalPartitionXd(0.0, Eigen::VectorXd());
		}
		const std::size_t m = waypoints.size() - 1;
		Eigen::VectorXd lengths(static_cast<Eigen::Index>(m));
		for (std::size_t k = 0; k < m; ++k)
		{
			// A waypoint of another size than its neighbour counts as a distance of 0.
			const bool sameSize = waypoints[k + 1].size() == waypoints[k].size();
			lengths[static_cast<Eigen::Index>(k)] = sameSize ? (waypoints[k + 1] - waypoints[k]).norm() : 0.0;
		}
		const double total = lengths.sum();
		if (!std::isfinite(total))
		{
			VANTOREL_LOG(4, "", "The time allocation needs finite waypoints");
			return IntervalPartitionXd(0.0, Eigen::VectorXd());
		}
		// Equal parameter speed on every segment: L_k proportional to its distance, summing to
		// 2m. This is the closed-form solution of the system "L_k / |w_(k+1) - w_k| equal for
		// all k, sum L = 2m", found in O(m) instead of by a dense m x m factorisation.
		const double twoM = 2.0 * static_cast<double>(m);
		if (total > 0.0)
			lengths *= twoM / total;
		else
			lengths.setConstant(2.0);
		IntervalPartitionXd partition(0.0, std::move(lengths));
		// The rounded sum of the lengths may end a few ulps off 2m; samples taken in steps
		// from 0 would then add a spurious last one just before the end. Evaluation accepts
		// times this close to the end.
		partition.interval() = Interval(0.0, twoM);
		return partition;
	}

	std::optional<Polynomial> interpolate(std::vector<Eigen::VectorXd> waypoints, std::size_t p, std::size_t c,
		std::optional<Eigen::VectorXd> initialVelocity, std::optional<Eigen::VectorXd> initialAcceleration,
		std::optional<Eigen::VectorXd> finalVelocity, std::optional<Eigen::VectorXd> finalAcceleration)
	{
		if (waypoints.size() < 2)
		{
			VANTOREL_LOG(4, "", "At least two waypoints are needed to interpolate, got " << waypoints.size());
			return std::nullopt;
		}
		const Eigen::Index d = waypoints.front().size();
		for (std::size_t i = 0; i < waypoints.size(); ++i)
		{
			if (waypoints[i].size() != d)
			{
				VANTOREL_LOG(4, "", "All waypoints must have the same dimension. Waypoint at index  as " << waypoints[i].size()
					<< "is didfernt from front " << d);
				return std::nullopt;
			}
		}
		if (d == 0)
		{
			VANTOREL_LOG(4, "", "The waypoints have no coordinates");
			return std::nullopt;
		}
		if (p < 2)
		{
			VANTOREL_LOG(4, "", "A segment needs at least 2 collocation points, got " << p);
			return std::nullopt;
		}
		for (std::size_t i = 0; i < waypoints.size(); ++i)
		{
			if (!finite(waypoints[i]))
			{
				VANTOREL_LOG(4, "", "Waypoint " << i << " is not finite");
				return std::nullopt;
			}
		}
		if (!boundaryFits(initialVelocity, d, "initial velocity") || !boundaryFits(initialAcceleration, d, "initial acceleration")
			|| !boundaryFits(finalVelocity, d, "final velocity") || !boundaryFits(finalAcceleration, d, "final acceleration"))
			return std::nullopt;

		const std::size_t given = waypoints.size();
		waypoints = withoutRepeats(std::move(waypoints));
		if (waypoints.size() < 2)
		{
			VANTOREL_LOG(4, "", "At least two distinct waypoints are needed to interpolate, the " << given << " given coincide");
			return std::nullopt;
		}

		const std::size_t n = waypoints.size();
		const std::size_t dim = static_cast<std::size_t>(d);
		Polynomial polynomial(n - 1, p, dim);
		polynomial.intervalPartition() = optimalIntervalPartitionForL1VelocityNorm(waypoints);
		const IntervalPartitionXd& partition = polynomial.intervalPartition();

		std::int64_t free = static_cast<std::int64_t>((n - 1) * p * dim);
		ConstraintsStack stack = ConstraintsStack::createEmpty();

		for (std::size_t i = 0; i < n; ++i)
		{
			SimpleConstraints block = Builders::waypointConstraint(partition, p, i, waypoints[i]);
			free -= block.codomainDimension();
			if (free < 0)
			{
				VANTOREL_LOG(4, "", TooManyWaypoints);
				return std::nullopt;
			}
			push(stack, std::move(block));
		}
		if (n >= 3)
		{
			SimpleConstraints block = Builders::continuityConstraint(partition, p, dim, c);
			free -= block.codomainDimension();
			push(stack, std::move(block));
		}

		const bool boundariesPushed =
			pushBoundary(
				stack, free, initialVelocity, [&](const Eigen::VectorXd& v) { return Builders::initialDerivativeConstraint(partition, p, 1, v); },
				[&] { return Builders::initialZeroVelocityConstraint(partition, p, dim); })
			&& pushBoundary(
				stack, free, finalVelocity, [&](const Eigen::VectorXd& v) { return Builders::finalDerivativeConstraint(partition, p, 1, v); },
				[&] { return Builders::finalZeroVelocityConstraint(partition, p, dim); })
			&& pushBoundary(
				stack, free, initialAcceleration,
				[&](const Eigen::VectorXd& v) { return Builders::initialDerivativeConstraint(partition, p, 2, v); },
				[&] { return Builders::initialZeroAccelerationConstraint(partition, p, dim); })
			&& pushBoundary(
				stack, free, finalAcceleration, [&](const Eigen::VectorXd& v) { return Builders::finalDerivativeConstraint(partition, p, 2, v); },
				[&] { return Builders::finalZeroAccelerationConstraint(partition, p, dim); });
		if (!boundariesPushed)
			return std::nullopt;
		if (free != 0)
		{
			VANTOREL_LOG(4, "", TooManyWaypoints);
			return std::nullopt;
		}

		// The blocks are linear in the coefficients: at x = 0 the Jacobian is the system
		// matrix and the bounds carry the prescribed values.
		using RowMajor = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;
		RowMajor A = stack.differentialSparsityStructure();
		Eigen::VectorXd b(stack.codomainDimension());
		const Eigen::VectorXd zero = Eigen::VectorXd::Zero(polynomial.size());
		if (A.rows() != polynomial.size() || A.cols() != polynomial.size()
			|| !stack.valueAndDifferential(zero, b, Optimization::AbstractFunctionBase::SparseJacobianRef(A)) || !stack.upperBoundsValue(b))
		{
			VANTOREL_LOG(4, "", "Failed to assemble the interpolation system");
			return std::nullopt;
		}

		Eigen::SparseMatrix<double, Eigen::ColMajor, int> columns(A);
		Eigen::SparseLU<Eigen::SparseMatrix<double, Eigen::ColMajor, int>, Eigen::COLAMDOrdering<int>> solver;
		solver.analyzePattern(columns);
		solver.factorize(columns);
		if (solver.info() != Eigen::Success)
		{
			VANTOREL_LOG(4, "", "Failed to compute the factorization " << solver.lastErrorMessage());
			return std::nullopt;
		}
		Eigen::VectorXd x = solver.solve(b);
		if (solver.info() != Eigen::Success || !x.allFinite())
		{
			VANTOREL_LOG(4, "", "The interpolation system has no finite solution");
			return std::nullopt;
		}
		polynomial.vectorXd() = x;
		return polynomial;
	}

	std::optional<Polynomial> brokenLines(std::vector<Eigen::VectorXd> waypoints)
	{
		return interpolate(std::move(waypoints), 2, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
	}

	std::optional<Polynomial> subOptimalC2BSpline(std::vector<Eigen::VectorXd> waypoints, std::optional<Eigen::VectorXd> initialVelocity,
		std::optional<Eigen::VectorXd> finalVelocity)
	{
		return interpolate(std::move(waypoints), 4, 2, std::move(initialVelocity), std::nullopt, std::move(finalVelocity), std::nullopt);
	}

	std::optional<Polynomial> subOptimalC4BSpline(std::vector<Eigen::VectorXd> waypoints, std::optional<Eigen::VectorXd> initialVelocity,
		std::optional<Eigen::VectorXd> initialAcceleration, std::optional<Eigen::VectorXd> finalVelocity,
		std::optional<Eigen::VectorXd> finalAcceleration)
	{
		return interpolate(std::move(waypoints), 6, 4, std::move(initialVelocity), std::move(initialAcceleration), std::move(finalVelocity),
			std::move(finalAcceleration));
	}
}
