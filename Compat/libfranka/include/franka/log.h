#pragma once
// What the robot keeps of its last control cycles, for the report of an aborted motion.

#include "franka/robot_state.h"

#include <array>

namespace franka
{
	/// The motion generator's part of one cycle's command.
	struct MotionGeneratorCommand
	{
		/// Commanded joint positions (rad) and velocities (rad/s).
		std::array<double, 7> q_c{};
		std::array<double, 7> dq_c{};
		/// Commanded pose of EE in O (column by column, metres).
		std::array<double, 16> O_T_EE_c{};
		/// Whether the command ended the motion.
		bool motion_generation_finished = false;
	};

	/// The torque controller's part of one cycle's command.
	struct ControllerCommand
	{
		/// Commanded joint torques without gravity (N·m).
		std::array<double, 7> tau_J_d{};
	};

	/// One cycle's command.
	struct RobotCommand
	{
		MotionGeneratorCommand motion{};
		ControllerCommand control{};
	};

	/// One control cycle: the state received and the command answered.
	struct Record
	{
		RobotState state{};
		RobotCommand command{};
	};
}
