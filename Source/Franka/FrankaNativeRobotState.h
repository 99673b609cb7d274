#pragma once
// A Panda's own state record, carried by a `RobotState` for the robot's native dynamics.

#include "NativeRobotStateBase.h"

#include <franka/robot_state.h>

namespace Vantorel::Robotics
{
	/// The robot library's state of a Panda, attached to a `RobotState` as its native state so
	/// that the Franka runner's native dynamics can evaluate the robot's own model on it.
	/// `frankaRobotStateToRobotState` attaches none; a producer that wants native dynamics
	/// sets it.
	class FrankaNativeRobotState : public NativeRobotStateBase
	{
	public:
		explicit FrankaNativeRobotState(const franka::RobotState& state_) : state(state_) {}
		~FrankaNativeRobotState() override;

		franka::RobotState state;
	};
}
