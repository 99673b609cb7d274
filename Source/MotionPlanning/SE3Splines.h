#pragma once
// Pose trajectories through a list of rigid poses: every pose becomes its six chart
// coordinates (translation, rotation vector; see SE3.h), the coordinates are interpolated in
// R^6 (WaypointInterpolation.h), and the coordinate polynomial becomes a `PolynomialSE3`.
// Translation (in the poses' length unit) and rotation (in radians) enter the distances of
// the time allocation and the fit unweighted. The trajectory runs over [0, 2(n - 1)] for n
// poses and passes through every pose at its junction.

#include "MotionPlanning/PolynomialSE3.h"

#include <Eigen/Geometry>

#include <optional>
#include <vector>

namespace Vantorel::Robotics::MotionPlanning::SE3
{
	using Poses = std::vector<Eigen::Isometry3d>;

	/// Straight segments in chart coordinates. Empty, without a message, for fewer than 2
	/// poses; empty after a message when a pose has non-finite coordinates or the
	/// interpolation fails.
	std::optional<PolynomialSE3> brokenLines(Poses poses);
	/// Cubic, C2 in chart coordinates, at rest (zero chart velocity) at both ends.
	std::optional<PolynomialSE3> subOptimalC2BSpline(Poses poses);
	/// Quintic, C4 in chart coordinates, zero chart velocity and acceleration at both ends.
	std::optional<PolynomialSE3> subOptimalC4BSpline(Poses poses);

	/// The C2 spline of `subOptimalC2BSpline` for sampling a recorded sequence: every rotation
	/// vector is first moved by whole turns about its axis so that the straight paths between
	/// consecutive vectors turn the least (`shortTurnRotationVectors`), so that consecutive
	/// orientations are joined the short way round and a sequence that keeps turning keeps
	/// growing its angle; the poses
	/// are evaluated with `parametrizationOfAnyAngle`, so that rotations by 3.1 rad or more,
	/// also between the nodes, are poses like any other. Empty as `subOptimalC2BSpline`.
	std::optional<MPolynomial<Eigen::Isometry3d>> turnContinuousC2BSpline(Poses poses);

	/// Optimal interpolations in chart coordinates (minimum velocity norm; minimum velocity
	/// and jerk weighted by k). Not available: always empty, nothing logged.
	std::optional<PolynomialSE3> optimalC2MinVelOnChart(Poses poses);
	std::optional<PolynomialSE3> optimalC4MinVelJerkOnChart(Poses poses, double k);
}
