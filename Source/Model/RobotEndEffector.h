#pragma once
// An end effector of the SRDF.

#include <string>

namespace Vantorel::Robotics
{
	/// An end effector: the planning group that makes it up (for instance a hand) and the
	/// link (segment) it is attached to, its flange.
	class RobotEndEffector
	{
	public:
		RobotEndEffector(std::string name, std::string group, std::string flange);

		std::string name() const { return m_name; }
		/// The component group: the group that is the end effector itself.
		std::string group() const { return m_group; }
		/// The segment the end effector is attached to.
		std::string flange() const { return m_flange; }

	private:
		std::string m_name;
		std::string m_group;
		std::string m_flange;
	};
}
