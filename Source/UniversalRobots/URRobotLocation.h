#pragma once
// Where a Universal Robots arm is reached, and which arm it is.

#include "Constants.h"
#include "RobotLocation.h"

#include <Core/Parameter.h>

#include <string>

namespace Vantorel::Robotics
{
	/// The location of a UR arm: the address ("ip", labelled "Robot IP address") at which the UR
	/// streams and the runner connect to it, passed on unchanged and not validated here, and the
	/// arm's model name ("urType", one of the `ROBOT_NAME_UR*` constants), read-only in the
	/// host's property editors but set freely by code. A value type: a copy holds its own
	/// parameters and does not follow its source.
	///
	/// Threads: like every configurable, one thread at a time.
	struct URRobotLocation : public RobotLocation
	{
		/// A location with `ip` and `urType` as both the values and the defaults.
		explicit URRobotLocation(const std::string& ip = std::string(), const std::string& urType = ROBOT_NAME_UR5);
		URRobotLocation(const URRobotLocation& other);
		URRobotLocation(URRobotLocation&& other);
		URRobotLocation& operator=(const URRobotLocation& other);
		URRobotLocation& operator=(URRobotLocation&& other);
		~URRobotLocation() override;

		/// The arm's network address or host name as text.
		Vantorel::Parameter<std::string> ip;
		/// The arm's model, e.g. "Universal Robots UR5e".
		Vantorel::Parameter<std::string> urType;
	};
}
