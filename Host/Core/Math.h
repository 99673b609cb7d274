#pragma once
// Small geometric helpers: rotations and point-set registration.

#include <Eigen/Core>

#include <vector>

namespace Vantorel::Math
{
	/// The rotation by `angle` radians about `axis` (normalised here; must not be zero), right-handed.
	Eigen::Matrix3d rotationMatrix(const Eigen::Vector3d& axis, double angle);

	/// The transformation T that maps the points of `second` onto the points of `first` in the
	/// least-squares sense: it minimises Σ‖first[i] − T·second[i]‖² over rotations R and
	/// translations t (T·b = R·b + t), or, with `withScale`, over similarities (T·b = s·R·b + t
	/// with one uniform scale s > 0, returned as s·R in the upper-left block).
	///
	/// R is always a proper rotation (determinant +1): when the best orthogonal fit would be a
	/// mirror, the least significant singular direction is flipped (Umeyama's correction).
	/// Points are paired by index; extra points of the longer list are not used. For fewer than
	/// one pair the identity is returned. With fewer than three pairs, or points on one line,
	/// the rotation about the line is not determined by the data and one of the optimal
	/// solutions is returned.
	///
	/// When `rmsResidual` is given it receives √(Σ‖first[i] − T·second[i]‖² / n), the root mean
	/// square distance left after the fit (0 for no pairs). Units are those of the points.
	Eigen::Matrix4d fitRigidTransform(const std::vector<Eigen::Vector3d>& first, const std::vector<Eigen::Vector3d>& second,
		double* rmsResidual = nullptr, bool withScale = false);
}
