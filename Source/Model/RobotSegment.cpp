/*
 * Takes the link by value and shares ownership of the joint.
 */
#include "Model/RobotSegment.h"

namespace Vantorel::Robotics
{
	RobotSegment::RobotSegment(RobotLink link, std::shared_ptr<const RobotJoint> joint)
		: m_link(std::move(link)), m_joint(std::move(joint))
	{
	}
}
