/*
 * Defines the destructor out of line; the header initialises the settings.
 */
#include "Model/RobotGUIProperties.h"

namespace Vantorel::Robotics
{
	RobotGUIProperties::~RobotGUIProperties() = default;
}
