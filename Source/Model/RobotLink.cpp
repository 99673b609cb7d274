/*
 * Moves the name and copies the child pointers, thereby sharing ownership of the segments.
 */
#include "Model/RobotLink.h"

#include "Model/RobotSegment.h"

namespace Vantorel::Robotics
{
	RobotLink::RobotLink(std::string name, const std::vector<std::shared_ptr<const RobotSegment>>& children)
		: m_name(std::move(name)), m_children(children)
	{
	}
}
