#pragma once
// A second closed form of the hand-eye problem, independent of the solver's, for comparing the
// solvers with: rotation and translation solved at once from the motion pairs, as Andreff,
// Horaud and Espiau linearise AX = XB. Where the motions turn little, the translations help it
// to the rotation that a fit of the motions' rotations alone determines poorly.

#include <Vision/HandEyeSolver.h>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <optional>
#include <vector>

namespace Vantorel::Testing
{
	/// X (see `HandEye::calibrate`) from the samples: for every pair of samples, the motion
	/// A X = X B gives R_A R_X = R_X R_B and (R_A - I) t_X - R_X t_B = -t_A, linear in the twelve
	/// entries of R_X and t_X (the translation rows divided by the root mean square tracker
	/// distance, so that neither kind swamps the other); their least-squares solution is taken
	/// to the nearest rotation, and t_X is solved again for it. Empty when the samples do not
	/// determine the twelve unknowns. The samples must be rigid transformations.
	std::optional<Eigen::Isometry3d> simultaneousClosedFormHandEye(const std::vector<Eigen::Matrix4d>& robotPoses,
		const std::vector<Eigen::Matrix4d>& trackerPoses, HandEye::Setup setup);
}
