#pragma once
// Where and how a robot is reached.

#include <Core/Configurable.h>

namespace Vantorel::Robotics
{
	/// Base of the records that say how to reach a robot (network address, robot variant).
	/// Adds nothing itself: each robot's subclass brings its own parameters, and the robot's
	/// blueprint makes it. A connection's `StatusInterface` owns its location.
	class RobotLocation : public Vantorel::Configurable
	{
	public:
		RobotLocation() = default;
		RobotLocation(const RobotLocation&) = default;
		RobotLocation& operator=(const RobotLocation&) = default;
		~RobotLocation() override;
	};
}
