#include "Franka/FrankaStateConversions.h"

#include "RobotInstance.h"

#include <Core/DateTime.h>

namespace Vantorel::Robotics
{
	namespace
	{
		constexpr double kMillimetresPerMetre = 1000.0;

		Eigen::VectorXd toVector(const std::array<double, 7>& values) { return Eigen::Map<const Eigen::Matrix<double, 7, 1>>(values.data()); }
	}

	Eigen::Isometry3d frankaPoseToIsom3(const std::array<double, 16>& pose)
	{
		Eigen::Isometry3d result;
		result.matrix() = Eigen::Map<const Eigen::Matrix4d>(pose.data());
		result.translation() *= kMillimetresPerMetre;
		return result;
	}

	std::array<double, 16> isom3ToFrankaPose(const Eigen::Isometry3d& pose)
	{
		std::array<double, 16> result;
		Eigen::Map<Eigen::Matrix4d> matrix(result.data());
		matrix = pose.matrix();
		matrix.block<3, 1>(0, 3) /= kMillimetresPerMetre;
		return result;
	}

	uint64_t frankaTimeToTimestamp(const franka::Duration& time) { return time.toMSec(); }

	RobotState frankaRobotStateToRobotState(const franka::RobotState& state, const std::shared_ptr<const RobotInstance>& instance)
	{
		// The robot's end-effector frame back to the flange, then on to the instance's effector.
		const Eigen::Isometry3d EE_T_F = frankaPoseToIsom3(state.F_T_EE).inverse(Eigen::Isometry);
		const std::optional<Eigen::Isometry3d> override_ = instance ? instance->flange_T_effector_override() : std::nullopt;
		const Eigen::Isometry3d EE_T_effector = override_ ? EE_T_F * *override_ : EE_T_F;

		JointState joints;
		joints.position.measured = toVector(state.q);
		joints.position.desired = toVector(state.q_d);
		joints.velocity = JointQuantities{toVector(state.dq), toVector(state.dq_d), std::nullopt};

		CartesianState flange;
		CartesianState effector;
		const Eigen::Isometry3d measured = frankaPoseToIsom3(state.O_T_EE);
		const Eigen::Isometry3d desired = frankaPoseToIsom3(state.O_T_EE_d);
		const Eigen::Isometry3d commanded = frankaPoseToIsom3(state.O_T_EE_c);
		flange.pose = CartesianQuantities{measured * EE_T_F, desired * EE_T_F, commanded * EE_T_F};
		effector.pose = CartesianQuantities{measured * EE_T_effector, desired * EE_T_effector, commanded * EE_T_effector};
		CartesianFrames frames;
		frames.flange = flange;
		frames.effector = effector;

		const uint64_t arrival = Vantorel::DateTime::currentMillisecondsSinceEpochUtc();
		return RobotState(instance, joints, frames, frankaTimeToTimestamp(state.time), arrival);
	}

	franka::JointPositions vectorToFrankaJointPositions(const Eigen::VectorXd& positions)
	{
		std::array<double, 7> q;
		for (int i = 0; i < 7; ++i)
			q[i] = positions[i];
		return franka::JointPositions(q);
	}
}
