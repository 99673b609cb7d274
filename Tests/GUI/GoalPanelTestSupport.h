#pragma once
// What the goal sub-panel tests share: the robots and a stand-in for the goal-state
// visualisation that offers the two queries the panels use.

#include "Model/RobotModel.h"
#include "RobotInstance.h"
#include "RobotState.h"

#include "Support/ResourceFiles.h"
#include "Support/TinyRobot.h"

#include <memory>
#include <optional>
#include <string>

namespace Vantorel::Testing
{
	/// The built-in Panda arm, from the description files in the source tree.
	inline std::shared_ptr<const Robotics::RobotModel> pandaModel()
	{
		static const auto model = std::make_shared<const Robotics::RobotModel>(Robotics::RobotModel::loadFromBuffers(
			std::string(VANTOREL_SOURCE_DIR) + "/Resources/Robots/franka/franka_description", pandaArmUrdf(), pandaArmSrdf(), "panda_arm",
			{"panda_link0", "panda_link8", "panda_link8"}));
		return model;
	}

	/// The tiny test robot: joint_1, joint_2, joint_3, finger_joint_a and finger_joint_b (which
	/// mimics finger_joint_a) in model order; planning group "arm".
	inline std::shared_ptr<const Robotics::RobotModel> tinyModel(const std::string& srdf = TinyRobot::srdf())
	{
		return std::make_shared<const Robotics::RobotModel>(
			Robotics::RobotModel::loadFromBuffers("", TinyRobot::urdf(), srdf, "arm", {"base_link", "link_3", "tool"}));
	}

	/// Answers like the goal-state visualisation: its instance and its goal state, both settable.
	struct FakeGoalStateVisualization
	{
		explicit FakeGoalStateVisualization(std::shared_ptr<const Robotics::RobotModel> model)
			: instance(model ? std::make_shared<Robotics::RobotInstance>(std::move(model)) : nullptr)
		{
			if (instance)
				goal.emplace(instance);
		}

		std::shared_ptr<const Robotics::RobotInstance> robotInstance() const { return instance; }
		std::optional<Robotics::RobotState> currentGoalState() const { return goal; }

		/// Makes `q` the goal state's joint positions.
		void setGoal(const Eigen::VectorXd& q)
		{
			Robotics::JointState joints;
			joints.position.measured = q;
			goal.emplace(instance, joints);
		}

		std::shared_ptr<Robotics::RobotInstance> instance;
		std::optional<Robotics::RobotState> goal;
	};
}
