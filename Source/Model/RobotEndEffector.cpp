/*
 * Stores the three strings, moved in from by-value parameters, without checking them.
 */
#include "Model/RobotEndEffector.h"

#include <utility>

namespace Vantorel::Robotics
{
	RobotEndEffector::RobotEndEffector(std::string name, std::string group, std::string flange)
		: m_name(std::move(name)), m_group(std::move(group)), m_flange(std::move(flange))
	{
	}
}
