#pragma once
// The result of forward kinematics for one joint configuration.

#include <Eigen/Geometry>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Vantorel::Robotics
{
	/// Poses of every segment of an arm, of the objects attached to its flange and,
	/// optionally, of its flange and effector, all relative to the robot base, millimetres.
	struct RobotArmCartesianState
	{
		/// (link name, base_T_link), one per segment of the model, in the model's segment order.
		std::vector<std::pair<std::string, Eigen::Isometry3d>> links;
		/// base_T_object of each attached object, in the order of the attached objects.
		std::vector<Eigen::Isometry3d> attachedObjects;
		std::optional<Eigen::Isometry3d> base_T_flange;
		std::optional<Eigen::Isometry3d> base_T_effector;

		/// The pose of the first link whose name equals `name` exactly (case-sensitive);
		/// empty when no link has that name.
		std::optional<Eigen::Isometry3d> base_T_namedLink(const std::string& name) const;
	};
}
