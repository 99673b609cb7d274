/*
 * Defining the destructor out of line gives the virtual table one home.
 */
#include "Franka/FrankaNativeRobotState.h"

namespace Vantorel::Robotics
{
	FrankaNativeRobotState::~FrankaNativeRobotState() = default;
}
