/*
 * Takes the two names by value and moves them into place, while the joint map is copied.
 */
#include "Model/RobotGroupState.h"

namespace Vantorel::Robotics
{
	RobotGroupState::RobotGroupState(std::string name, std::string group, const std::map<std::string, std::vector<double>>& jointPos)
		: m_name(std::move(name)), m_group(std::move(group)), m_jointPos(jointPos)
	{
	}
}
