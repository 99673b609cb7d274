/*
 * Converts between the robot library's column-major pose arrays in metres and the plug-in's
 * isometries in millimetres, and builds a `RobotState` from a native state. Both the one-shot
 * function and `FrankaStateConverter` go through `fill`, so they yield the same joints and frames.
 * The converter differs in keeping its joint and frame storage between calls, which makes it
 * suitable for a control loop.
 */
#include "Franka/FrankaStateConversions.h"

#include "RobotInstance.h"

#include <Core/DateTime.h>

namespace Vantorel::Robotics
{
	namespace
	{
		constexpr double kMillimetresPerMetre = 1000.0;
	}

	Eigen::Isometry3d frankaPoseToIsom3(const std::array<double, 16>& pose)
	{
		Eigen::Isometry3d result;
		// Eigen's fixed matrices are column-major by default, the order of the array, so the map
		// needs no transposition.
		result.matrix() = Eigen::Map<const Eigen::Matrix4d>(pose.data());
		result.translation() *= kMillimetresPerMetre;
		return result;
	}

	std::array<double, 16> isom3ToFrankaPose(const Eigen::Isometry3d& pose)
	{
		std::array<double, 16> result;
		Eigen::Map<Eigen::Matrix4d> matrix(result.data());
		matrix = pose.matrix();
		// Only the top three entries of the last column are scaled; dividing the whole column
		// would spoil the homogeneous 1 below them.
		matrix.block<3, 1>(0, 3) /= kMillimetresPerMetre;
		return result;
	}

	uint64_t frankaTimeToTimestamp(const franka::Duration& time) { return time.toMSec(); }

	namespace
	{
		/// Writes the state's joint values and frames into `joints` and `frames`; vectors of
		/// seven entries and engaged optionals are overwritten in place.
		void fill(const franka::RobotState& state, const std::optional<Eigen::Isometry3d>& flange_T_effector_override, JointState& joints,
			CartesianFrames& frames)
		{
			// The robot's end-effector frame back to the flange, then on to the instance's effector.
			const Eigen::Isometry3d EE_T_F = frankaPoseToIsom3(state.F_T_EE).inverse(Eigen::Isometry);
			// The isometry inverse transposes the rotation, so `F_T_EE` must be rigid. With
			// unrotated frames, an `F_T_EE` of 0.1 m along z gives -100 mm here, and an `O_T_EE`
			// at z = 0.5 m puts the flange at 400 mm.
			const Eigen::Isometry3d EE_T_effector = flange_T_effector_override ? EE_T_F * *flange_T_effector_override : EE_T_F;

			using Map7 = Eigen::Map<const Eigen::Matrix<double, 7, 1>>;
			joints.position.measured = Map7(state.q.data());
			joints.position.desired = Map7(state.q_d.data());
			// The storage is reused, so fields the robot state does not fill are emptied
			// explicitly.
			joints.position.commanded.reset();
			if (!joints.velocity)
				joints.velocity.emplace();
			joints.velocity->measured = Map7(state.dq.data());
			joints.velocity->desired = Map7(state.dq_d.data());
			joints.velocity->commanded.reset();
			joints.torque.reset();
			joints.tauDesiredWithoutGravity.reset();

			const Eigen::Isometry3d measured = frankaPoseToIsom3(state.O_T_EE);
			const Eigen::Isometry3d desired = frankaPoseToIsom3(state.O_T_EE_d);
			const Eigen::Isometry3d commanded = frankaPoseToIsom3(state.O_T_EE_c);
			frames.flange = CartesianState{CartesianQuantities{measured * EE_T_F, desired * EE_T_F, commanded * EE_T_F}, std::nullopt};
			frames.effector =
				CartesianState{CartesianQuantities{measured * EE_T_effector, desired * EE_T_effector, commanded * EE_T_effector}, std::nullopt};
		}
	}

	RobotState frankaRobotStateToRobotState(const franka::RobotState& state, const std::shared_ptr<const RobotInstance>& instance)
	{
		JointState joints;
		CartesianFrames frames;
		// A null instance counts as one without an override: the effector then coincides with the
		// flange.
		fill(state, instance ? instance->flange_T_effector_override() : std::nullopt, joints, frames);
		// This stamp is on the host's clock and the device stamp on the robot's, so their
		// difference is no latency.
		const uint64_t arrival = Vantorel::DateTime::currentMillisecondsSinceEpochUtc();
		return RobotState(instance, joints, frames, frankaTimeToTimestamp(state.time), arrival);
	}

	FrankaStateConverter::FrankaStateConverter(
		std::shared_ptr<const RobotInstance> instance, const std::optional<Eigen::Isometry3d>& flange_T_effector_override)
		: m_instance(std::move(instance)), m_override(flange_T_effector_override)
	{
		// Storage of the converted shape, so that `fill` only overwrites.
		fill(franka::RobotState(), m_override, m_joints, m_frames);
	}

	void FrankaStateConverter::convert(const franka::RobotState& state, std::optional<RobotState>& out)
	{
		fill(state, m_override, m_joints, m_frames);
		const uint64_t arrival = Vantorel::DateTime::currentMillisecondsSinceEpochUtc();
		// Only the first conversion passes the instance on; later ones overwrite the joints,
		// frames and stamps.
		if (!out)
			out.emplace(m_instance, m_joints, m_frames, frankaTimeToTimestamp(state.time), arrival);
		else
			out->refill(m_joints, m_frames, frankaTimeToTimestamp(state.time), arrival);
	}

	franka::JointPositions vectorToFrankaJointPositions(const Eigen::VectorXd& positions)
	{
		std::array<double, 7> q;
		for (int i = 0; i < 7; ++i)
			q[i] = positions[i];
		return franka::JointPositions(q);
	}
}
