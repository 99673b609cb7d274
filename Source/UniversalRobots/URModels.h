#pragma once
// The built-in models of the Universal Robots UR5, UR5e, UR10 and UR10e, loaded once and shared.

#include <memory>
#include <string>

namespace Vantorel::Robotics
{
	class RobotModel;

	/// Where the built-in UR descriptions live.
	inline constexpr const char* UR_DESCRIPTION_ROOT = "robres://Robots/universal_robot/ur_description";

	/// Each model: planning group "ur_manipulator", base "base_link", flange and effector
	/// "tool0" (so its nominal flange-to-effector transform is the identity), six joints.
	/// Loaded from the built-in files under `UR_DESCRIPTION_ROOT` on the first call, which needs
	/// the default path handlers (`IO::registerDefaultPathHandlers`); every call returns the
	/// same model. A description that cannot be read gives an empty pointer, on that call and
	/// every later one.
	///
	/// Threads: any; concurrent first calls load once.
	std::shared_ptr<const RobotModel> UR5ArmRobotModel();
	std::shared_ptr<const RobotModel> UR5eArmRobotModel();
	std::shared_ptr<const RobotModel> UR10ArmRobotModel();
	std::shared_ptr<const RobotModel> UR10eArmRobotModel();

	/// The model of the arm that `urType` names: exactly one of `ROBOT_NAME_UR5E`,
	/// `ROBOT_NAME_UR5`, `ROBOT_NAME_UR10` and `ROBOT_NAME_UR10E` (no case folding, no
	/// trimming). Empty for any other text or a model that failed to load.
	std::shared_ptr<const RobotModel> urArmRobotModel(const std::string& urType);
}
