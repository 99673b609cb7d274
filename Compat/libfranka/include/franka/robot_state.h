#pragma once
// One state of the robot, as it arrives once per control cycle.

#include "franka/duration.h"
#include "franka/errors.h"

#include <array>
#include <cstdint>

namespace franka
{
	/// What the robot is doing.
	enum class RobotMode : uint8_t
	{
		/// None of the modes below (for instance while the brakes open).
		kOther,
		/// Ready for commands; no motion runs.
		kIdle,
		/// A motion or control loop runs.
		kMove,
		/// Moved by hand (guiding button pressed).
		kGuiding,
		/// Stopped by a reflex; needs error recovery before the next motion.
		kReflex,
		/// Stopped by the user's stop button.
		kUserStopped,
		/// The automatic error recovery runs.
		kAutomaticErrorRecovery
	};

	/// One state of the robot. Lengths in metres, angles in radians, poses as 4x4 homogeneous
	/// matrices stored column by column. Frames: O the robot's base, F the flange, NE the
	/// nominal end effector (configured on the robot), EE the end effector (NE moved by
	/// `setEE`), K the stiffness frame.
	struct RobotState
	{
		/// Measured pose of EE in O.
		std::array<double, 16> O_T_EE{};
		/// Last desired pose of EE in O.
		std::array<double, 16> O_T_EE_d{};
		/// EE in F: `F_T_NE` · `NE_T_EE`.
		std::array<double, 16> F_T_EE{};
		/// The nominal end effector in F, as configured on the robot.
		std::array<double, 16> F_T_NE{};
		/// EE in NE, as set by `Robot::setEE`.
		std::array<double, 16> NE_T_EE{};
		/// K in EE.
		std::array<double, 16> EE_T_K{};
		/// Mass of the configured end effector (kg).
		double m_ee{};
		/// Inertia of the configured end effector about its centre of mass (kg·m², column by column).
		std::array<double, 9> I_ee{};
		/// Centre of mass of the configured end effector in F (m).
		std::array<double, 3> F_x_Cee{};
		/// Mass of the load set by `Robot::setLoad` (kg).
		double m_load{};
		/// Inertia of the load about its centre of mass (kg·m², column by column).
		std::array<double, 9> I_load{};
		/// Centre of mass of the load in F (m).
		std::array<double, 3> F_x_Cload{};
		/// End effector and load together.
		double m_total{};
		std::array<double, 9> I_total{};
		std::array<double, 3> F_x_Ctotal{};
		/// Elbow configuration (joint 3 position, sign of joint 4) measured, desired, commanded.
		std::array<double, 2> elbow{};
		std::array<double, 2> elbow_d{};
		std::array<double, 2> elbow_c{};
		std::array<double, 2> delbow_c{};
		std::array<double, 2> ddelbow_c{};
		/// Measured link-side joint torques (N·m).
		std::array<double, 7> tau_J{};
		/// Desired link-side joint torques without gravity (N·m).
		std::array<double, 7> tau_J_d{};
		/// Derivative of the measured joint torques (N·m/s).
		std::array<double, 7> dtau_J{};
		/// Measured joint positions (rad).
		std::array<double, 7> q{};
		/// Desired joint positions (rad).
		std::array<double, 7> q_d{};
		/// Measured joint velocities (rad/s).
		std::array<double, 7> dq{};
		/// Desired joint velocities (rad/s).
		std::array<double, 7> dq_d{};
		/// Desired joint accelerations (rad/s²).
		std::array<double, 7> ddq_d{};
		/// Which joints are in contact or collision (1) or not (0).
		std::array<double, 7> joint_contact{};
		std::array<double, 6> cartesian_contact{};
		std::array<double, 7> joint_collision{};
		std::array<double, 6> cartesian_collision{};
		/// Estimated external torques and wrenches, filtered.
		std::array<double, 7> tau_ext_hat_filtered{};
		std::array<double, 6> O_F_ext_hat_K{};
		std::array<double, 6> K_F_ext_hat_K{};
		/// Desired end-effector twist in O.
		std::array<double, 6> O_dP_EE_d{};
		/// Last commanded pose of EE in O, and its twist and acceleration.
		std::array<double, 16> O_T_EE_c{};
		std::array<double, 6> O_dP_EE_c{};
		std::array<double, 6> O_ddP_EE_c{};
		/// Motor positions and velocities.
		std::array<double, 7> theta{};
		std::array<double, 7> dtheta{};
		/// The error flags set now, and those that ended the last motion.
		Errors current_errors{};
		Errors last_motion_errors{};
		/// Share of the last commands that reached the robot in time (0 to 1).
		double control_command_success_rate{};
		RobotMode robot_mode = RobotMode::kUserStopped;
		/// The robot controller's clock.
		Duration time{};
	};
}
