#include "UniversalRobots/URRobotLocation.h"

namespace Vantorel::Robotics
{
	URRobotLocation::URRobotLocation(const std::string& address, const std::string& type) : ip("ip", address, this), urType("urType", type, this)
	{
		ip.setLabel("Robot IP address");
		urType.setAttribute("read-only", "true");
	}

	// The host's configurable and parameter have no moves of their own: a move copies, which
	// keeps the moved-from location usable and its parameters registered with it.
	URRobotLocation::URRobotLocation(const URRobotLocation& other) = default;
	URRobotLocation::URRobotLocation(URRobotLocation&& other) = default;
	URRobotLocation& URRobotLocation::operator=(const URRobotLocation& other) = default;
	URRobotLocation& URRobotLocation::operator=(URRobotLocation&& other) = default;
	URRobotLocation::~URRobotLocation() = default;
}
