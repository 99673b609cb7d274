#pragma once
// Which of two selected tracking streams is the robot side of a hand-eye algorithm.

#include <optional>

namespace Vantorel
{
	class DataList;
	class TrackingStream;
}

namespace Vantorel::Robotics
{
	class RobotTrackingStream;

	struct HandEyeStreamRoles
	{
		RobotTrackingStream* robot;
		Vantorel::TrackingStream* tracking;
	};

	/// The roles of `data` when it holds exactly two items, both tracking streams, at least one
	/// of them a robot tracking stream: the first such is the robot side, the other the
	/// tracker side. Nothing for any other selection.
	std::optional<HandEyeStreamRoles> handEyeStreamRoles(const Vantorel::DataList& data);
}
