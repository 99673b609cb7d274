/*
 * Stores a joint's properties exactly as passed; the initialisers follow the members' declaration
 * order, which is the order C++ runs them in.
 */
#include "Model/RobotJoint.h"

namespace Vantorel::Robotics
{
	RobotJoint::RobotJoint(std::string name, std::string segment, std::string parent, const Type& type, std::pair<double, double> limits,
		bool passive, std::optional<std::string> mimics)
		: m_name(std::move(name)),
		  m_segment(std::move(segment)),
		  m_parent(std::move(parent)),
		  m_mimics(std::move(mimics)),
		  m_passive(passive),
		  m_type(type),
		  m_limits(limits)
	{
	}
}
