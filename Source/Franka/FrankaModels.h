#pragma once
// The built-in models of the Franka Emika Panda, loaded once and shared.

#include <memory>

namespace Vantorel::Robotics
{
	class RobotModel;

	/// The Panda arm without hand: planning group "panda_arm", base "panda_link0", flange and
	/// effector "panda_link8" (so its nominal flange-to-effector transform is the identity).
	/// Loaded from the built-in files under "robres://Robots/franka/franka_description" on the
	/// first call, which needs the default path handlers (`IO::registerDefaultPathHandlers`);
	/// every call returns the same model. A description that cannot be read gives an empty
	/// pointer, on that call and every later one; a load that throws passes the exception on
	/// and the next call tries again.
	///
	/// Threads: any; concurrent first calls load once.
	std::shared_ptr<const RobotModel> frankaPandaArmRobotModel();

	/// The Panda arm with the hand: planning group "panda_manipulator", base "panda_link0",
	/// flange "panda_link8", effector "panda_hand_tcp" (the hand's tool centre point). Loaded
	/// and shared as `frankaPandaArmRobotModel`.
	std::shared_ptr<const RobotModel> frankaPandaArmHandRobotModel();
}
