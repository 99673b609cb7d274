#include "RobotArmCartesianState.h"

namespace Vantorel::Robotics
{
	std::optional<Eigen::Isometry3d> RobotArmCartesianState::base_T_namedLink(const std::string& name) const
	{
		// Linear scan: arms have a handful of segments, and the first match must win when a
		// name appears twice.
		for (const auto& [linkName, base_T_link] : links)
		{
			if (linkName == name)
				return base_T_link;
		}
		return std::nullopt;
	}
}
