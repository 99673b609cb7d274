#pragma once
// Kinematics of the simulated arms: Denavit-Hartenberg chains of the four supported models,
// forward kinematics, the geometric Jacobian and a damped least-squares position solver.
//
// Frames are the controller's: poses are of the tool flange (no TCP offset) in the
// controller's base frame, which is the first DH frame. Metres and radians throughout.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>

namespace ur_rtde::simulation
{
	enum class ArmModel;
}

namespace ur_rtde::simulation::detail
{
	using Joints = Eigen::Matrix<double, 6, 1>;
	using Jacobian = Eigen::Matrix<double, 6, 6>;

	/// Standard DH parameters (theta offsets all zero) and the joint speed limits of one model.
	struct ArmParameters
	{
		std::array<double, 6> d;
		std::array<double, 6> a;
		std::array<double, 6> alpha;
		/// Largest joint speeds the controller allows, rad/s.
		std::array<double, 6> maxJointSpeed;
		/// RTDE output rate, Hz: 500 on e-Series controllers, 125 on CB3.
		double rtdeFrequency;
	};

	const ArmParameters& armParameters(ArmModel model);

	/// The flange in the base frame.
	Eigen::Isometry3d forwardKinematics(const ArmParameters& arm, const Joints& q);

	/// The geometric Jacobian of the flange, base frame: rows are linear then angular velocity.
	Jacobian jacobian(const ArmParameters& arm, const Joints& q);

	/// Joint positions that put the flange at `target`, searched from `seed` by damped least
	/// squares. True with `q` set when the position error is below 1e-10 m and the rotation
	/// error below 1e-10 rad within the iteration budget; false (q unspecified) otherwise.
	bool solvePosition(const ArmParameters& arm, const Eigen::Isometry3d& target, const Joints& seed, Joints& q, int maxIterations = 100);
}
