#include "Franka/FrankaModels.h"
#include "Model/RobotGroup.h"
#include "Model/RobotModel.h"

#include <gtest/gtest.h>

using namespace Vantorel::Robotics;

TEST(FrankaModels, EachFunctionSharesOneModelAndTheTwoModelsDiffer)
{
	const auto arm = frankaPandaArmRobotModel();
	const auto hand = frankaPandaArmHandRobotModel();
	ASSERT_NE(arm, nullptr);
	ASSERT_NE(hand, nullptr);
	EXPECT_EQ(frankaPandaArmRobotModel().get(), arm.get());
	EXPECT_EQ(frankaPandaArmHandRobotModel().get(), hand.get());
	EXPECT_NE(arm.get(), hand.get());
}

TEST(FrankaModels, FramesGroupsAndJointsOfTheArmAndTheHand)
{
	struct Expected
	{
		const char* name;
		std::shared_ptr<const RobotModel> (*model)();
		const char* effector;
		const char* group;
	};
	const Expected cases[] = {
		{"arm", &frankaPandaArmRobotModel, "panda_link8", "panda_arm"},
		{"arm with hand", &frankaPandaArmHandRobotModel, "panda_hand_tcp", "panda_manipulator"},
	};
	for (const Expected& expected : cases)
	{
		SCOPED_TRACE(expected.name);
		const auto model = expected.model();
		ASSERT_NE(model, nullptr);
		EXPECT_EQ(model->baseName(), "panda_link0");
		EXPECT_EQ(model->flangeName(), std::optional<std::string>("panda_link8"));
		EXPECT_EQ(model->endEffectorName(), expected.effector);
		EXPECT_EQ(model->group()->name(), expected.group);
	}

	// Without a hand the flange is the effector; with it the tool centre point lies ahead.
	EXPECT_TRUE(frankaPandaArmRobotModel()->flange_T_effector_original().isApprox(Eigen::Isometry3d::Identity()));
	EXPECT_FALSE(frankaPandaArmHandRobotModel()->flange_T_effector_original().isApprox(Eigen::Isometry3d::Identity()));
	EXPECT_EQ(frankaPandaArmRobotModel()->numberOfJoints(), 7u);
}
