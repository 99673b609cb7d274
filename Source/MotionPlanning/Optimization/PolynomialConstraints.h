#pragma once
// Constraints of trajectory problems on a fixed time partition whose variables are the I n d
// nodal values of a piecewise polynomial (I sub-intervals, n Gauss-Lobatto points each, d
// coordinates; storage order sub-interval, node, coordinate): continuity at the junctions,
// value or derivative at the start or the end, the value at a breakpoint, and box bounds on
// velocity and acceleration over the whole partition.
//
// Each builder returns a self-contained `SimpleConstraints` whose owned function is the chain
// `VectorToPolynomial` (with its own copy of the partition) followed by one or two operators
// of Optimization::PolynomialOperators. All of them are linear in x, with sparse Jacobians
// that do not depend on x. Bounds are owned, except in the overloads taking the value as a
// `const std::vector<double>&`: that one vector is both the lower and the upper bound,
// referred to, so the caller keeps it alive (and its size) for the constraint's life, and a
// later change of its values changes the bounds reported. Such a vector must be a named
// object: a temporary is refused at compile time.
//
// A partition, n or d of 0 (d being the value's size where a value is given) and a waypoint
// index beyond the partition throw std::invalid_argument: no constraint addresses a value
// outside the I n d columns.

#include "MotionPlanning/Optimization/SimpleConstraints.h"

#include "MotionPlanning/BernsteinCoefficients.h"
#include "MotionPlanning/IntervalPartitionXd.h"

#include <cstddef>
#include <vector>

namespace Vantorel::Robotics::MotionPlanning::Optimization::PolynomialConstraints
{
	/// The jumps of the derivatives of orders 0 to k of every coordinate at the I - 1 interior
	/// junctions, all bounded to 0: (I - 1) (k + 1) d rows.
	SimpleConstraints continuityConstraint(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, std::size_t k);

	/// The value at the start (at the end) equal to p: d = p's size rows.
	SimpleConstraints initialPositionConstraint(const IntervalPartitionXd& partition, std::size_t n, const std::vector<double>& p);
	SimpleConstraints initialPositionConstraint(const IntervalPartitionXd& partition, std::size_t n, Eigen::VectorXd p);
	SimpleConstraints finalPositionConstraint(const IntervalPartitionXd& partition, std::size_t n, const std::vector<double>& p);
	SimpleConstraints finalPositionConstraint(const IntervalPartitionXd& partition, std::size_t n, Eigen::VectorXd p);

	/// The k-th time derivative at the start (at the end) equal to v: d = v's size rows.
	SimpleConstraints initialDerivativeConstraint(const IntervalPartitionXd& partition, std::size_t n, std::size_t k, const std::vector<double>& v);
	SimpleConstraints initialDerivativeConstraint(const IntervalPartitionXd& partition, std::size_t n, std::size_t k, Eigen::VectorXd v);
	SimpleConstraints finalDerivativeConstraint(const IntervalPartitionXd& partition, std::size_t n, std::size_t k, const std::vector<double>& v);
	SimpleConstraints finalDerivativeConstraint(const IntervalPartitionXd& partition, std::size_t n, std::size_t k, Eigen::VectorXd v);

	/// Velocity or acceleration 0 at the start or the end: d rows.
	SimpleConstraints initialZeroVelocityConstraint(const IntervalPartitionXd& partition, std::size_t n, std::size_t d);
	SimpleConstraints initialZeroAccelerationConstraint(const IntervalPartitionXd& partition, std::size_t n, std::size_t d);
	SimpleConstraints finalZeroVelocityConstraint(const IntervalPartitionXd& partition, std::size_t n, std::size_t d);
	SimpleConstraints finalZeroAccelerationConstraint(const IntervalPartitionXd& partition, std::size_t n, std::size_t d);

	/// The value at breakpoint j (0 <= j <= I) equal to w: the start for j = 0, the end for
	/// j = I, otherwise the last node of sub-interval j - 1 (taken from the left).
	SimpleConstraints waypointConstraint(const IntervalPartitionXd& partition, std::size_t n, std::size_t j, const std::vector<double>& w);
	SimpleConstraints waypointConstraint(const IntervalPartitionXd& partition, std::size_t n, std::size_t j, Eigen::VectorXd w);

	/// Every coordinate of the velocity (acceleration) within [-maximum, maximum] on the whole
	/// of every sub-interval, each coordinate on its own: its Bernstein coefficients on `pieces`
	/// equal parts of every sub-interval are bounded (see MotionPlanning/BernsteinCoefficients.h),
	/// I (pieces (n - 1) + 1) d rows, row (i P + q) d + c for coordinate c. Linear in x.
	SimpleConstraints maximumVelocityConstraint(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, double vMax,
		std::size_t pieces = Collocation::defaultBernsteinPieces);
	SimpleConstraints maximumAccelerationConstraint(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, double aMax,
		std::size_t pieces = Collocation::defaultBernsteinPieces);

	// A temporary vector as referred bounds would dangle as soon as the call returns.
	SimpleConstraints initialPositionConstraint(const IntervalPartitionXd&, std::size_t, std::vector<double>&&) = delete;
	SimpleConstraints finalPositionConstraint(const IntervalPartitionXd&, std::size_t, std::vector<double>&&) = delete;
	SimpleConstraints initialDerivativeConstraint(const IntervalPartitionXd&, std::size_t, std::size_t, std::vector<double>&&) = delete;
	SimpleConstraints finalDerivativeConstraint(const IntervalPartitionXd&, std::size_t, std::size_t, std::vector<double>&&) = delete;
	SimpleConstraints waypointConstraint(const IntervalPartitionXd&, std::size_t, std::size_t, std::vector<double>&&) = delete;
}
