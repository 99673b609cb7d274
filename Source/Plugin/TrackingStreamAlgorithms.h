#pragma once
// The plug-in's instances of the host's stream-creation algorithms.

#include "IO/JoystickTrackingStream.h"
#include "IO/KeyboardTrackingStream.h"
#include "RobotTrackingStream.h"

#include <Lib/CreateStreamAlgorithm.h>

#include <string>

namespace Vantorel
{
	template <>
	struct CreatedStreamName<Robotics::RobotTrackingStream>
	{
		static std::string get() { return "Robot Tracking Stream"; }
	};

	template <>
	struct CreatedStreamName<Robotics::KeyboardTrackingStream>
	{
		static std::string get() { return "Keyboard Tracking Stream"; }
	};

	template <>
	struct CreatedStreamName<Robotics::JoystickTrackingStream>
	{
		static std::string get() { return "Joystick Tracking Stream"; }
	};
}

namespace Vantorel::Robotics
{
	/// "Robotics;Create Robot Tracking Stream": the flange and effector poses of the one selected
	/// robot stream as a tracking stream, opened and started at once.
	using CreateRobotTrackingStreamAlgorithm = Vantorel::CreateStreamAlgorithm<RobotTrackingStream, true, true, true>;
	/// "IO;Keyboard Tracking Stream": the keyboard stream, opened but not started (its key
	/// bindings are set in its panel first).
	using CreateKeyboardTrackingStreamAlgorithm = Vantorel::CreateStreamIoAlgorithm<KeyboardTrackingStream, true, false>;
	/// "IO;Joystick Tracking Stream": the game-controller stream, opened and started at once.
	using CreateJoystickTrackingStreamAlgorithm = Vantorel::CreateStreamIoAlgorithm<JoystickTrackingStream, true, true>;
}

// Instantiated once, in the plug-in, so that every user shares one type (and one dynamic type).
extern template class Vantorel::CreateStreamAlgorithm<Vantorel::Robotics::RobotTrackingStream, true, true, true>;
extern template class Vantorel::CreateStreamIoAlgorithm<Vantorel::Robotics::KeyboardTrackingStream, true, false>;
extern template class Vantorel::CreateStreamIoAlgorithm<Vantorel::Robotics::JoystickTrackingStream, true, true>;
