/*
 * Free functions that reach what the interface classes keep to themselves: the receive side's
 * state object, and stops with a selectable asynchronous flag, which the stopJ and stopL members
 * fix to false. Each one forwards directly and keeps no state.
 */
#include "ur_rtde/extensions.h"

#include "ur_rtde/robot_state.h"
#include "ur_rtde/rtde_control_interface.h"
#include "ArmCore.h"
#include "ur_rtde/rtde_receive_interface.h"

namespace ur_rtde::extensions
{
	std::shared_ptr<RobotState> robot_state(const RTDEReceiveInterface& receive) { return receive.robot_state(); }

	double getTool_analog_input_0(RobotState& state) { return state.getTool_analog_input_0(); }

	double getTool_analog_input_1(RobotState& state) { return state.getTool_analog_input_1(); }

	std::uint32_t getTool_analog_input_types(RobotState& state) { return state.getTool_analog_input_types(); }

	void stopJ(RTDEControlInterface& control, double a, bool asynchronous) { control.m_arm->stopJ(*control.m_controller, a, asynchronous); }

	void stopL(RTDEControlInterface& control, double a, bool asynchronous) { control.m_arm->stopL(*control.m_controller, a, asynchronous); }
}
