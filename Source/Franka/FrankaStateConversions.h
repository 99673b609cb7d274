#pragma once
// Translations between the Panda library's types and the plug-in's own.

#include "RobotState.h"

#include <franka/control_types.h>
#include <franka/duration.h>
#include <franka/robot_state.h>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace Vantorel::Robotics
{
	class RobotInstance;

	/// A Panda pose (4x4, column by column, metres) as an isometry in millimetres: the same
	/// sixteen values, the translation times 1000. The bottom row is taken as it comes.
	Eigen::Isometry3d frankaPoseToIsom3(const std::array<double, 16>& pose);

	/// The inverse of `frankaPoseToIsom3`: the matrix column by column, the translation in metres.
	std::array<double, 16> isom3ToFrankaPose(const Eigen::Isometry3d& pose);

	/// Whole milliseconds on the robot controller's clock.
	uint64_t frankaTimeToTimestamp(const franka::Duration& time);

	/// A Panda state as a `RobotState` of `instance`: joint positions and velocities, measured
	/// and desired (no torques, no native record); the flange and effector poses (measured,
	/// desired, commanded) relative to the base in millimetres; the robot's clock as device
	/// stamp and the host's UTC time as arrival stamp.
	///
	/// The flange undoes the robot's own end-effector frame (`F_T_EE`); the effector is the
	/// flange times the instance's flange-to-effector override, or the flange itself without one.
	///
	/// Threads: a pure function; reads only the instance's override.
	RobotState frankaRobotStateToRobotState(const franka::RobotState& state, const std::shared_ptr<const RobotInstance>& instance);

	/// `frankaRobotStateToRobotState` for a control loop: the instance's effector override is
	/// read once, when the converter is made (it cannot change during a motion), and each
	/// conversion refills one `RobotState` in place from storage made here, so that it
	/// allocates nothing and takes no lock once the target has the shape of a converted state.
	///
	/// Threads: one converter per thread.
	class FrankaStateConverter
	{
	public:
		FrankaStateConverter(std::shared_ptr<const RobotInstance> instance, const std::optional<Eigen::Isometry3d>& flange_T_effector_override);

		/// `state` as `frankaRobotStateToRobotState` makes it (with the override given here), in
		/// `out`, which keeps its instance; an empty `out` is made first (that allocates).
		void convert(const franka::RobotState& state, std::optional<RobotState>& out);

	private:
		std::shared_ptr<const RobotInstance> m_instance;
		std::optional<Eigen::Isometry3d> m_override;
		JointState m_joints;
		CartesianFrames m_frames;
	};

	/// A joint-position command from the first seven entries of `positions` (at least seven).
	franka::JointPositions vectorToFrankaJointPositions(const Eigen::VectorXd& positions);
}
