#pragma once
// Piecewise polynomials through waypoints of R^d. Nothing is optimised: passing through each
// waypoint, continuity at the junctions and the boundary derivatives are linear constraint
// blocks, stacked, and the square sparse system they form is solved once. The parameter axis
// is shared among the segments in proportion to the distances between their waypoints, over
// a total of 2 per segment.
//
// Failures are logged (level 4) and reported as an empty result. The collocation cache that
// every call reaches takes no lock: one thread at a time.

#include "MotionPlanning/IntervalPartitionXd.h"
#include "MotionPlanning/Polynomial.h"

#include <Eigen/Core>

#include <cstddef>
#include <optional>
#include <vector>

namespace Vantorel::Robotics::MotionPlanning
{
	/// The polynomial with p Gauss-Lobatto points per segment through the waypoints, whose
	/// derivatives of orders 0 to c agree at every junction, on [0, 2m] for m segments. The
	/// boundary derivatives that are not given are set to zero while the system still has
	/// free coefficients; the system must end up square. Consecutive waypoints closer than
	/// 1e-9 of the path length count once (a robot standing still while a sequence was
	/// recorded), so the polynomial then has fewer segments. Empty for fewer than two
	/// distinct waypoints, waypoints of differing or zero dimension, non-finite values,
	/// boundary vectors of another dimension, a system that is not square, or a failed solve.
	std::optional<Polynomial> interpolate(std::vector<Eigen::VectorXd> waypoints, std::size_t p, std::size_t c,
		std::optional<Eigen::VectorXd> initialVelocity, std::optional<Eigen::VectorXd> initialAcceleration,
		std::optional<Eigen::VectorXd> finalVelocity, std::optional<Eigen::VectorXd> finalAcceleration);

	/// Straight segments: interpolate(waypoints, 2, 0, none, none, none, none).
	std::optional<Polynomial> brokenLines(std::vector<Eigen::VectorXd> waypoints);

	/// Cubic segments, twice continuously differentiable, with the given (else zero) end
	/// velocities and free end accelerations.
	std::optional<Polynomial> subOptimalC2BSpline(std::vector<Eigen::VectorXd> waypoints, std::optional<Eigen::VectorXd> initialVelocity,
		std::optional<Eigen::VectorXd> finalVelocity);

	/// Quintic segments, four times continuously differentiable, with the given (else zero)
	/// end velocities and accelerations.
	std::optional<Polynomial> subOptimalC4BSpline(std::vector<Eigen::VectorXd> waypoints, std::optional<Eigen::VectorXd> initialVelocity,
		std::optional<Eigen::VectorXd> initialAcceleration, std::optional<Eigen::VectorXd> finalVelocity,
		std::optional<Eigen::VectorXd> finalAcceleration);

	/// The m = n - 1 segment lengths L_k = 2m |w_(k+1) - w_k| / sum_j |w_(j+1) - w_j| on
	/// [0, 2m]: the parameter speed along the broken line is the same on every segment, and
	/// the total is that of m segments of length 2. Equal lengths 2 when all waypoints
	/// coincide. A partition without sub-intervals, logged, for fewer than two waypoints or
	/// non-finite distances.
	IntervalPartitionXd optimalIntervalPartitionForL1VelocityNorm(std::vector<Eigen::VectorXd> waypoints);
}
