#pragma once
// Free kinematic helpers shared by the solvers, the motion generators and other plug-ins:
// scaling rigid motions in time, converting URDF and tf-style poses to millimetre transforms,
// copying joint vectors between Eigen and KDL, comparing matrices, and raising the calling
// thread's scheduling priority.
//
// Poses are Eigen::Isometry3d with lengths in millimetres unless a parameter says metres.
// A "velocity" or "displacement" is itself a rigid transform whose rotation is read as an
// angle about an axis. Every function is reentrant and keeps no state.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <optional>

namespace KDL
{
	class JntArray;
}

namespace urdf
{
	class Pose;
}

namespace Vantorel::Robotics
{
	/// The motion during `dt` milliseconds of a rigid body moving with `velocity` (motion per second).
	Eigen::Isometry3d computeDisplacement(double dt, const Eigen::Isometry3d& velocity);

	/// The motion per second of a rigid body that moved by `displacement` during `dt` milliseconds.
	/// `dt` must be positive: zero yields non-finite coefficients.
	Eigen::Isometry3d computeVelocity(double dt, const Eigen::Isometry3d& displacement);

	/// Blends two poses: `alpha` of `a` and 1 - alpha of `b` (translations summed, rotations
	/// composed with b's scaled rotation on the left). Returns the identity if the result has a NaN.
	Eigen::Isometry3d exponentialSmoothing(double alpha, const Eigen::Isometry3d& a, const Eigen::Isometry3d& b);

	/// A tf-style pose (position in metres, quaternion as x, y, z, w, used as given without
	/// normalising) as a millimetre transform.
	Eigen::Isometry3d tfPoseToVantorelMatrix(const Eigen::Vector3d& position, const Eigen::Vector4d& quaternion);

	/// A URDF pose (metres, quaternion used as given) as a millimetre transform.
	Eigen::Isometry3d urdfPoseToVantorelMatrix(const urdf::Pose& pose);

	/// Copies a KDL joint array into `vector`, resizing it only when the sizes differ. No unit scaling.
	void jointArrayToVector(const KDL::JntArray& array, Eigen::VectorXd& vector);

	/// Copies `vector` into a KDL joint array of the same length. No unit scaling.
	void vectorToJointArray(const Eigen::VectorXd& vector, KDL::JntArray& array);

	using MatrixConstRef = Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>;

	/// The L-infinity error of `a` against `b`: absolute when either matrix is below `tolerance`
	/// in magnitude, otherwise relative to the smaller of the two magnitudes. Empty if either
	/// matrix holds a NaN, and empty (with an error logged) when their shapes differ.
	std::optional<double> lInfError(MatrixConstRef a, MatrixConstRef b, double tolerance);

	/// True when `lInfError` has a value strictly below `tolerance`; false for NaN input or different shapes.
	bool lInfErrorAreEqual(MatrixConstRef a, MatrixConstRef b, double tolerance);

	/// Always true: the system treats every kernel as able to honour real-time priorities.
	bool hasRealtimeKernel();

	/// Asks the operating system for its highest scheduling priority for the calling thread
	/// (a real-time policy on POSIX systems). Needs privileges; on failure writes the reason to
	/// the standard error stream and returns false. Never aborts.
	bool makeCurrentThreadSoftRealtime();
}
