#include "RobotLocation.h"

namespace Vantorel::Robotics
{
	// Out of line so that the type information lives in this library and a cast to a robot's
	// own location type works across plug-ins.
	RobotLocation::~RobotLocation() = default;
}
