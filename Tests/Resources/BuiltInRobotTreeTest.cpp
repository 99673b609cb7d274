// The built-in descriptions as the robot models see them: through the description tree.

#include "Model/RobotGroup.h"
#include "Model/RobotTree.h"
#include "Resources/RobotFilesFixture.h"
#include "Support/CapturingLogSink.h"

#include <gtest/gtest.h>

namespace Vantorel::Robotics::Test
{
	namespace
	{
		// Base is a path without extension: loadTree appends .urdf and .srdf to it. The group
		// names are compared as a vector, so their order counts as well as their spelling.
		struct Description
		{
			std::string base;
			std::vector<std::string> groups;
			unsigned int activeJoints;
		};

		// GoogleTest finds this by argument-dependent lookup, so a failing case is labelled with
		// its path instead of a dump of the struct's bytes.
		void PrintTo(const Description& description, std::ostream* os)
		{
			*os << description.base;
		}

		std::unique_ptr<RobotTree> loadTree(const std::string& base)
		{
			return std::make_unique<RobotTree>(readRobotFile(base + ".urdf"), readRobotFile(base + ".srdf"));
		}

		// A group without states gives an empty list, so a comparison with expected names fails
		// normally instead of dereferencing an empty result.
		std::vector<std::string> stateNames(const RobotGroup& group)
		{
			const auto states = group.states();
			return states ? states->names() : std::vector<std::string>{};
		}

		const std::string kPandaHand = "franka/franka_description/urdf/panda_arm_hand";
	}

	class BuiltInRobotTree : public ::testing::TestWithParam<Description>
	{
	};

	// Every SRDF group must be buildable against its URDF: a group that is not built is
	// silently missing, and the robot model then falls back to another one.
	TEST_P(BuiltInRobotTree, BuildsEveryGroupWithoutComplaint)
	{
		// The sink has to exist before the tree is loaded, since the messages checked at the end
		// are the ones logged while the groups are built.
		Vantorel::Testing::CapturingLogSink log;
		std::unique_ptr<RobotTree> tree;
		// The tree is declared outside the macro because the macro runs its statement in a block
		// of its own; the assignment carries the result out.
		ASSERT_NO_THROW(tree = loadTree(GetParam().base));
		ASSERT_TRUE(tree->groups());
		EXPECT_EQ(tree->groups()->names(), GetParam().groups);
		// The hand description expects 9: seven arm joints and two finger joints. The mimicking
		// finger is therefore counted here although it is passive.
		EXPECT_EQ(tree->numJoints(true), GetParam().activeJoints);
		for (const auto& message : log.messages())
		{
			// Messages below level 3 are tolerated; one at 3 or above fails the test and prints
			// its text.
			EXPECT_LT(message.level, 3) << message.message;
		}
	}

	INSTANTIATE_TEST_SUITE_P(AllDescriptions, BuiltInRobotTree,
		::testing::Values(Description{"franka/franka_description/urdf/panda_arm", {"panda_arm"}, 7},
			Description{kPandaHand, {"panda_manipulator", "panda_arm", "hand"}, 9},
			Description{"universal_robot/ur_description/urdf/ur5/ur5", {"ur_manipulator"}, 6},
			Description{"universal_robot/ur_description/urdf/ur5e/ur5e", {"ur_manipulator"}, 6},
			Description{"universal_robot/ur_description/urdf/ur10/ur10", {"ur_manipulator"}, 6},
			Description{"universal_robot/ur_description/urdf/ur10e/ur10e", {"ur_manipulator"}, 6}));

	TEST(BuiltInRobotTreePanda, ArmGroupsAreChainsWithTheNamedStates)
	{
		const auto tree = loadTree(kPandaHand);
		// Both groups start at panda_link0 and differ in their tip. The longer one still has seven
		// active joints, because the way from panda_link8 to the TCP adds no movable one.
		for (const auto& [name, tip] : {std::pair{"panda_arm", "panda_link8"}, std::pair{"panda_manipulator", "panda_hand_tcp"}})
		{
			SCOPED_TRACE(name);
			const auto group = tree->group(name);
			ASSERT_TRUE(group);
			const auto chain = (*group)->asChain();
			ASSERT_TRUE(chain);
			EXPECT_EQ((*chain)->boundsNames(), (std::pair<std::string, std::string>{"panda_link0", tip}));
			EXPECT_EQ((*chain)->joints(true).size(), 7u);
			EXPECT_EQ(stateNames(**group), (std::vector<std::string>{"ready", "extended"}));
		}
	}

	// The hand's fingers: the first drives, the second mimics it and is passive; the tree
	// reports prismatic limits in millimetres.
	TEST(BuiltInRobotTreePanda, HandGroupHoldsTheFingersAndBothEndEffectors)
	{
		const auto tree = loadTree(kPandaHand);
		const auto hand = tree->group("hand");
		ASSERT_TRUE(hand);
		EXPECT_EQ((*hand)->segments().names(), (std::vector<std::string>{"panda_hand", "panda_leftfinger", "panda_rightfinger"}));
		EXPECT_EQ(stateNames(**hand), (std::vector<std::string>{"open", "close"}));
		const auto effectors = (*hand)->endEffectors();
		ASSERT_TRUE(effectors);
		// An assertion rather than an expectation, because the two items are looked up by these
		// names and dereferenced next.
		ASSERT_EQ(effectors->names(), (std::vector<std::string>{"hand_tcp", "hand"}));
		EXPECT_EQ((*effectors->item("hand_tcp"))->flange(), "panda_hand_tcp");
		// This effector's flange is a link of the arm and not one of the three segments of the
		// hand group.
		EXPECT_EQ((*effectors->item("hand"))->flange(), "panda_link8");

		const auto first = tree->segment("panda_leftfinger");
		const auto second = tree->segment("panda_rightfinger");
		ASSERT_TRUE(first && second);
		EXPECT_EQ((*first)->joint()->type(), RobotJoint::Prismatic);
		EXPECT_FALSE((*first)->joint()->isPassive());
		// The URDF gives the finger's upper limit as 0.04 m, which must arrive here as 40.0.
		EXPECT_EQ((*first)->joint()->limits(), (std::pair<double, double>{0.0, 40.0}));
		EXPECT_TRUE((*second)->joint()->isPassive());
		// The mimicked partner is named by its joint, not by the finger's segment.
		EXPECT_EQ((*second)->joint()->mimics(), std::optional<std::string>("panda_finger_joint1"));
	}

	TEST(BuiltInRobotTreeUR, ManipulatorRunsFromBaseLinkToTool0WithItsStates)
	{
		for (const char* model : {"ur5", "ur5e", "ur10", "ur10e"})
		{
			SCOPED_TRACE(model);
			const auto tree = loadTree(std::string("universal_robot/ur_description/urdf/") + model + "/" + model);
			const auto group = tree->group("ur_manipulator");
			ASSERT_TRUE(group);
			const auto chain = (*group)->asChain();
			ASSERT_TRUE(chain);
			EXPECT_EQ((*chain)->boundsNames(), (std::pair<std::string, std::string>{"base_link", "tool0"}));
			EXPECT_EQ((*chain)->joints(true).size(), 6u);
			EXPECT_EQ(stateNames(**group), (std::vector<std::string>{"home", "up", "test_configuration"}));
			EXPECT_FALSE((*group)->endEffectors());
			// The tree's root is world, one level above base_link where the manipulator chain
			// starts, so the two names must not be confused.
			EXPECT_EQ(tree->root(false)->name(), "world");
		}
	}
}
