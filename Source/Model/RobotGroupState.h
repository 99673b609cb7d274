#pragma once
// A named joint configuration of a planning group (an SRDF group state).

#include <map>
#include <string>
#include <vector>

namespace Vantorel::Robotics
{
	/// Joint name to that joint's values, exactly as the SRDF gives them (no unit conversion).
	class RobotGroupState
	{
	public:
		RobotGroupState(std::string name, std::string group, const std::map<std::string, std::vector<double>>& jointPos);

		std::string name() const { return m_name; }
		/// The name of the group the state belongs to.
		std::string group() const { return m_group; }
		std::map<std::string, std::vector<double>> jointPos() const { return m_jointPos; }

	private:
		std::string m_name;
		std::string m_group;
		std::map<std::string, std::vector<double>> m_jointPos;
	};
}
