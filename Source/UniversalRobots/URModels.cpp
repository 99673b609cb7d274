/*
 * Loads four arm descriptions on demand and hands out one shared model for each. A common helper
 * fixes the root, planning group and frame names; each accessor adds its two file paths and keeps
 * the result, and the lookup by name forwards to the matching accessor.
 */
#include "UniversalRobots/URModels.h"

#include "Constants.h"
#include "Model/RobotModel.h"

#include <Core/Filesystem.h>

namespace Vantorel::Robotics
{
	namespace
	{
		std::shared_ptr<const RobotModel> loadUR(const char* urdf, const char* srdf)
		{
			const RobotModel::NotableFrames frames{"base_link", "tool0", "tool0"};
			return RobotModel::loadFromFiles(UR_DESCRIPTION_ROOT, Vantorel::Filesystem::Path(urdf), Vantorel::Filesystem::Path(srdf),
				"ur_manipulator", frames);
		}
	}

	std::shared_ptr<const RobotModel> UR5ArmRobotModel()
	{
		// The function-local static runs its initializer once, even with concurrent first callers,
		// and keeps an empty result too, so a failed load is not tried again.
		static const std::shared_ptr<const RobotModel> model = loadUR("urdf/ur5/ur5.urdf", "urdf/ur5/ur5.srdf");
		return model;
	}

	std::shared_ptr<const RobotModel> UR5eArmRobotModel()
	{
		static const std::shared_ptr<const RobotModel> model = loadUR("urdf/ur5e/ur5e.urdf", "urdf/ur5e/ur5e.srdf");
		return model;
	}

	std::shared_ptr<const RobotModel> UR10ArmRobotModel()
	{
		static const std::shared_ptr<const RobotModel> model = loadUR("urdf/ur10/ur10.urdf", "urdf/ur10/ur10.srdf");
		return model;
	}

	std::shared_ptr<const RobotModel> UR10eArmRobotModel()
	{
		static const std::shared_ptr<const RobotModel> model = loadUR("urdf/ur10e/ur10e.urdf", "urdf/ur10e/ur10e.srdf");
		return model;
	}

	std::shared_ptr<const RobotModel> urArmRobotModel(const std::string& urType)
	{
		// Exact, case-sensitive comparisons; a match loads that arm's model alone.
		if (urType == ROBOT_NAME_UR5E)
			return UR5eArmRobotModel();
		if (urType == ROBOT_NAME_UR5)
			return UR5ArmRobotModel();
		if (urType == ROBOT_NAME_UR10)
			return UR10ArmRobotModel();
		if (urType == ROBOT_NAME_UR10E)
			return UR10eArmRobotModel();
		return nullptr;
	}
}
