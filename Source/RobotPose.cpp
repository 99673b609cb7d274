/*
 * Orders poses by time alone and defines both pose classes' virtual destructors.
 */
#include "RobotPose.h"

namespace Vantorel::Robotics
{
	RobotPose::~RobotPose() = default;

	bool RobotPose::operator<(const RobotPose& other) const { return time < other.time; }

	RobotCartesianPose::~RobotCartesianPose() = default;
}
