#pragma once
// EXTENSIONS OF THIS STAND-IN: reads and a stop that ur_rtde 1.4.5 does not offer.
//
// The rest of ur_rtde/ declares what the plug-in uses exactly as ur_rtde 1.4.5 declares it, so
// that the library can take the stand-in's place. The plug-in also reads the receive
// interface's state object (later releases have `RTDEReceiveInterface::robot_state()`, but
// their receive constructor no longer fits) and the tool's analog inputs from it (no release
// has these getters), and stops the arm without waiting for it to rest (later releases'
// `asynchronous` flag of `stopJ` and `stopL`). They are free functions here, so that a build against the library
// supplies them in one place, from whatever that library offers.

#include <cstdint>
#include <memory>

namespace ur_rtde
{
	class RobotState;
	class RTDEControlInterface;
	class RTDEReceiveInterface;
}

namespace ur_rtde::extensions
{
	/// The receive interface's state object: empty until the first package arrived (which the
	/// constructor waits for); the same object afterwards, refreshed by every package.
	std::shared_ptr<RobotState> robot_state(const RTDEReceiveInterface& receive);

	/// "tool_analog_input0" of the latest package: mA or V, as bit 0 of the types says.
	/// Throws `std::runtime_error` when the value cannot be read.
	double getTool_analog_input_0(RobotState& state);
	/// "tool_analog_input1": mA or V, as bit 1 of the types says.
	double getTool_analog_input_1(RobotState& state);
	/// "tool_analog_input_types": bit 0 for input 0, bit 1 for input 1; 0 current, 1 voltage.
	std::uint32_t getTool_analog_input_types(RobotState& state);

	/// `RTDEControlInterface::stopJ`, returning at once when `asynchronous` while the arm
	/// brakes; `isSteady` tells when it rests.
	void stopJ(RTDEControlInterface& control, double a, bool asynchronous);
	/// `RTDEControlInterface::stopL`, likewise.
	void stopL(RTDEControlInterface& control, double a, bool asynchronous);
}
