#pragma once
// Whether a matrix is a proper rigid transform (a rotation and a translation), to one tolerance
// for every part of the system that takes poses from outside: goals, commands, tracked samples,
// calibration inputs.

#include <Eigen/Core>

namespace Vantorel::Math
{
	/// How far a matrix may be from a rigid transform and still count as one: the largest entry
	/// of RᵀR − I, and the largest difference of the last row from (0, 0, 0, 1). Well above the
	/// rounding of poses composed in double precision or read from single precision (about 1e-7),
	/// and well below any scale or shear that would distort a motion (a stretch by 2e-6 is
	/// refused).
	constexpr double kRigidTolerance = 1e-6;

	/// Whether `r` is a rotation: finite, orthonormal within `kRigidTolerance` and right-handed
	/// (determinant > 0, so no reflection). Allocates nothing; any thread.
	bool isRotation(const Eigen::Matrix3d& r);

	/// Whether `m` is a rigid transform: finite, its upper-left block a rotation (`isRotation`)
	/// and its last row (0, 0, 0, 1) within `kRigidTolerance`. Allocates nothing; any thread.
	bool isRigidTransform(const Eigen::Matrix4d& m);
}
