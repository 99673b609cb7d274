/*
 * Checks the two Franka arm models and the motion limits published for them. Each model function
 * hands out a shared model, which the tests read for its identity, frame names, group and flange
 * offset. The joint limits are then looked up by the names of the arm's own joints and the
 * Cartesian limits by the whole model, with a UR5e as the counterexample. Nothing here needs a
 * robot or keeps state between tests.
 */
#include "Franka/FrankaModels.h"
#include "Model/PublishedMotionLimits.h"
#include "Model/RobotGroup.h"
#include "Model/RobotJoint.h"
#include "Model/RobotModel.h"
#include "UniversalRobots/URModels.h"

#include <gtest/gtest.h>

using namespace Vantorel::Robotics;

TEST(FrankaModels, EachFunctionSharesOneModelAndTheTwoModelsDiffer)
{
	const auto arm = frankaPandaArmRobotModel();
	const auto hand = frankaPandaArmHandRobotModel();
	ASSERT_NE(arm, nullptr);
	ASSERT_NE(hand, nullptr);
	// The function is called a second time and the addresses are compared, so a function that
	// built an equal model per call would fail.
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

TEST(FrankaModels, ThePandasPublishedLimitsAreKnownForItsJointsAndItsEffector)
{
	// The maker's "Limits for Panda": rad/s, rad/s², rad/s³ per joint.
	const double velocity[7] = {2.1750, 2.1750, 2.1750, 2.1750, 2.6100, 2.6100, 2.6100};
	const double acceleration[7] = {15, 7.5, 10, 12.5, 15, 20, 20};
	const double jerk[7] = {7500, 3750, 5000, 6250, 7500, 10000, 10000};
	// Limits are looked up by name but compared by index, so this holds only while joints() lists
	// the seven joints in the order of the tables.
	const auto joints = frankaPandaArmRobotModel()->mainGroup()->segments().joints(true);
	ASSERT_EQ(joints.size(), 7u);
	for (std::size_t i = 0; i < 7; ++i)
	{
		const auto limits = publishedJointLimits(joints[i]->name());
		ASSERT_TRUE(limits) << joints[i]->name();
		EXPECT_EQ(limits->velocity, velocity[i]);
		EXPECT_EQ(limits->acceleration, acceleration[i]);
		EXPECT_EQ(limits->jerk, jerk[i]);
	}
	// A lookup must match whole names: the numbers just outside 1 to 7, the bare prefix, a finger
	// joint and another robot's joint all find nothing.
	for (const char* other : {"panda_joint0", "panda_joint8", "panda_joint", "panda_finger_joint1", "shoulder_pan_joint", ""})
		EXPECT_FALSE(publishedJointLimits(other)) << other;

	for (const auto& model : {frankaPandaArmRobotModel(), frankaPandaArmHandRobotModel()})
	{
		const auto cartesian = publishedCartesianLimits(*model);
		ASSERT_TRUE(cartesian) << "the hand's fingers are no part of the arm's motion";
		// Translation is in millimetres, so 1700 stands for 1.7 m/s and 6500000 for 6500 m/s³;
		// rotation is in radians.
		EXPECT_EQ(cartesian->translation.velocity, 1700.0);
		EXPECT_EQ(cartesian->translation.acceleration, 13000.0);
		EXPECT_EQ(cartesian->translation.jerk, 6500000.0);
		EXPECT_EQ(cartesian->rotation.velocity, 2.5);
		EXPECT_EQ(cartesian->rotation.acceleration, 25.0);
		EXPECT_EQ(cartesian->rotation.jerk, 12500.0);
	}
	EXPECT_FALSE(publishedCartesianLimits(*UR5eArmRobotModel())) << "an arm without published limits moves as before";
}
