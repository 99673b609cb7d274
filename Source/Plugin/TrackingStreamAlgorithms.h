#pragma once
// The plug-in's instances of the host's stream-creation algorithms.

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
}

namespace Vantorel::Robotics
{
	/// "Robotics;Create Robot Tracking Stream": the flange and effector poses of the one selected
	/// robot stream as a tracking stream, opened and started at once.
	using CreateRobotTrackingStreamAlgorithm = Vantorel::CreateStreamAlgorithm<RobotTrackingStream, true, true, true>;
}

// Instantiated once, in the plug-in, so that every user shares one type (and one dynamic type).
extern template class Vantorel::CreateStreamAlgorithm<Vantorel::Robotics::RobotTrackingStream, true, true, true>;
