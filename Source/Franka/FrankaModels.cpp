/*
 * Loads two variants of one robot description, arm alone and arm with hand, through a shared
 * helper, and keeps each in a function-local static that callers share.
 */
#include "Franka/FrankaModels.h"

#include "Model/RobotModel.h"

#include <Core/Filesystem.h>

#include <string>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kFrankaRoot = "robres://Robots/franka/franka_description";

		std::shared_ptr<const RobotModel> loadPanda(const char* urdf, const char* srdf, const std::string& group, const char* effector)
		{
			// Base and flange frames are the same for both variants; only the effector differs.
			const RobotModel::NotableFrames frames{"panda_link0", "panda_link8", effector};
			return RobotModel::loadFromFiles(kFrankaRoot, Vantorel::Filesystem::Path(urdf), Vantorel::Filesystem::Path(srdf), group, frames);
		}
	}

	std::shared_ptr<const RobotModel> frankaPandaArmRobotModel()
	{
		// A throwing initialiser leaves the static unset, so the next call loads again.
		static const std::shared_ptr<const RobotModel> model = loadPanda("urdf/panda_arm.urdf", "urdf/panda_arm.srdf", "panda_arm", "panda_link8");
		return model;
	}

	std::shared_ptr<const RobotModel> frankaPandaArmHandRobotModel()
	{
		// This static is separate from the arm's, so asking for one variant does not load the
		// other.
		static const std::shared_ptr<const RobotModel> model =
			loadPanda("urdf/panda_arm_hand.urdf", "urdf/panda_arm_hand.srdf", "panda_manipulator", "panda_hand_tcp");
		return model;
	}
}
