/*
 * Looks up motion limits in constant tables, keyed by joint name. publishedCartesianLimits has no
 * key of its own: it passes joint names of the main group through publishedJointLimits. One
 * refused name among those it checks leaves the whole robot without Cartesian limits.
 */
#include "Model/PublishedMotionLimits.h"

#include "Model/RobotGroup.h"
#include "Model/RobotJoint.h"
#include "Model/RobotModel.h"

#include <array>

namespace Vantorel::Robotics
{
	namespace
	{
		// The Panda's figures from its maker's "Robot and interface specifications".
		constexpr const char* kPandaJointPrefix = "panda_joint";
		constexpr std::array<PublishedMotionLimits, 7> kPandaJoints{{
			{2.1750, 15.0, 7500.0},
			{2.1750, 7.5, 3750.0},
			{2.1750, 10.0, 5000.0},
			{2.1750, 12.5, 6250.0},
			{2.6100, 15.0, 7500.0},
			{2.6100, 20.0, 10000.0},
			{2.6100, 20.0, 10000.0},
		}};
		constexpr PublishedCartesianLimits kPandaCartesian{{1700.0, 13000.0, 6500000.0}, {2.5, 25.0, 12500.0}};
	}

	std::optional<PublishedMotionLimits> publishedJointLimits(const std::string& jointName)
	{
		const std::string prefix = kPandaJointPrefix;
		// Exactly one character may follow the prefix, so "panda_joint10" is refused here.
		if (jointName.size() != prefix.size() + 1 || jointName.compare(0, prefix.size(), prefix) != 0)
			return std::nullopt;
		const char digit = jointName.back();
		if (digit < '1' || digit > '7')
			return std::nullopt;
		// For "panda_joint4" the digit gives index 3, the row with acceleration 12.5.
		return kPandaJoints[static_cast<std::size_t>(digit - '1')];
	}

	std::optional<PublishedCartesianLimits> publishedCartesianLimits(const RobotModel& model)
	{
		const auto group = model.mainGroup();
		if (!group)
			return std::nullopt;
		bool any = false;
		for (const auto& joint : group->segments().joints(true))
		{
			// The hand's fingers are no part of the arm's effector motion.
			if (joint->type() == RobotJoint::Prismatic)
				continue;
			if (!publishedJointLimits(joint->name()))
				return std::nullopt;
			any = true;
		}
		// Without this, a group with no joints, or with prismatic ones only, would get the Panda's
		// limits.
		if (!any)
			return std::nullopt;
		return kPandaCartesian;
	}
}
