// RobotTreeKDL: segments from the KDL tree, joint conversion, chains and SRDF groups.

#include "Model/RobotTreeKDL.h"
#include "Support/CapturingLogSink.h"
#include "Support/TinyRobot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Vantorel::Robotics;
namespace TinyRobot = Vantorel::Testing::TinyRobot;
using Vantorel::Testing::CapturingLogSink;
using Names = std::vector<std::string>;

namespace
{
	Names namesOf(const std::vector<std::shared_ptr<const RobotSegment>>& segments)
	{
		Names names;
		for (const auto& segment : segments)
			names.push_back(segment->name());
		return names;
	}

	// GoogleTest makes a new fixture object for each test, so each one builds its own tree. The
	// tree is complete before the test body starts, so a log sink created in the body catches only
	// what the body's own calls report, not messages from the construction.
	class RobotTreeKDLTest : public ::testing::Test
	{
	protected:
		RobotTreeKDL tree{TinyRobot::urdf(), TinyRobot::srdf()};
	};
}

TEST(RobotTreeKDLSingleLinkTest, TheOnlySegmentIsItsOwnParent)
{
	const RobotTreeKDL tree(R"(<robot name="one"><link name="solo"/></robot>)", TinyRobot::srdfWith(""));
	ASSERT_EQ(tree.getSegments()->size(), 1u);
	const auto solo = tree.getSegments()->root();
	EXPECT_EQ(solo->name(), "solo");
	// The root names itself as parent instead of leaving the name empty. Code that climbs from
	// parent to parent must stop when a segment's parent is its own name, or it will never end.
	EXPECT_EQ(solo->parent(), "solo");
	EXPECT_EQ(solo->joint()->segment(), "solo");
	EXPECT_EQ(solo->joint()->type(), RobotJoint::Fixed);
	EXPECT_TRUE(solo->isLeaf());
	EXPECT_EQ(tree.root().getName(), "solo");
	EXPECT_TRUE(tree.getGroups()->items().empty());
}

TEST(RobotTreeKDLSingleLinkTest, TheRootsPlaceholderJointIsNotLookedUpInTheUrdf)
{
	// The tree's root carries a joint that the URDF does not declare: making the tree of a
	// sound description says nothing about it.
	CapturingLogSink log;
	// The log sink has to exist before the trees, because the messages in question would come up
	// while they are being built.
	const RobotTreeKDL single(R"(<robot name="one"><link name="solo"/></robot>)", TinyRobot::srdfWith(""));
	const RobotTreeKDL tiny(TinyRobot::urdf(), TinyRobot::srdf());
	EXPECT_EQ(log.countContaining("Invalid urdf joint"), 0);
	// With no joint in the URDF to take limits from, the root's joint has the pair of zeros.
	EXPECT_EQ(single.getSegments()->root()->joint()->limits(), std::make_pair(0.0, 0.0));
}

TEST_F(RobotTreeKDLTest, SegmentsComeInDepthFirstPreOrder)
{
	// pad_a sorts before finger_b: the first finger's subtree comes before the second
	// finger, which string order would not give.
	EXPECT_EQ(tree.getSegments()->names(), (Names{"world", "base_link", "link_1", "link_2", "link_3", "tool", "finger_a", "pad_a", "finger_b"}));
	const auto tool = tree.getSegments()->item("tool").value();
	// Only direct children are listed: pad_a sits below finger_a, so it is in the map but not
	// here.
	EXPECT_EQ(namesOf(tool->link().children()), (Names{"finger_a", "finger_b"}));
	// Links share the segments of the map.
	EXPECT_EQ(tool->link().children()[1], tree.getSegments()->item("finger_b").value());
	EXPECT_EQ(tool->parent(), "link_3");
	EXPECT_EQ(tree.getSegments()->item("world").value()->parent(), "world");
}

TEST_F(RobotTreeKDLTest, JointsCarryTypeLimitsPassiveFlagAndMimic)
{
	struct Case
	{
		std::string segment, joint;
		RobotJoint::Type type;
		double lower, upper;
		bool passive;
		std::optional<std::string> mimics;
	};
	// The last row combines two properties: finger_joint_b is passive and also follows
	// finger_joint_a, yet it still reports limits of its own. Fixed joints report zeros.
	const std::vector<Case> cases = {
		{"base_link", "world_joint", RobotJoint::Fixed, 0.0, 0.0, false, std::nullopt},
		{"link_1", "joint_1", RobotJoint::Rotational, -1.0, 1.0, false, std::nullopt},
		{"link_2", "joint_2", RobotJoint::Rotational, -M_PI, M_PI, false, std::nullopt},
		{"link_3", "joint_3", RobotJoint::Prismatic, -100.0, 200.0, false, std::nullopt},
		{"tool", "tool_joint", RobotJoint::Fixed, 0.0, 0.0, false, std::nullopt},
		{"finger_a", "finger_joint_a", RobotJoint::Prismatic, 0.0, 40.0, false, std::nullopt},
		{"finger_b", "finger_joint_b", RobotJoint::Prismatic, 0.0, 40.0, true, std::string("finger_joint_a")},
	};
	for (const auto& test : cases)
	{
		// Adds the joint's name to any failure in the loop, which would otherwise not tell which
		// row it came from.
		SCOPED_TRACE(test.joint);
		const auto joint = tree.getSegments()->item(test.segment).value()->joint();
		EXPECT_EQ(joint->name(), test.joint);
		EXPECT_EQ(joint->segment(), test.segment);
		EXPECT_EQ(joint->type(), test.type);
		EXPECT_DOUBLE_EQ(joint->limits().first, test.lower);
		EXPECT_DOUBLE_EQ(joint->limits().second, test.upper);
		EXPECT_EQ(joint->isPassive(), test.passive);
		EXPECT_EQ(joint->mimics(), test.mimics);
		// The lookup by joint name must give exactly the pair stored in the joint, with no
		// tolerance for rounding, so the two ways to the limits have to agree bit for bit apart
		// from the sign of zero.
		EXPECT_EQ(tree.jointLimits(test.joint), joint->limits());
	}
}

TEST(RobotTreeKDLLimitsTest, UndeterminedLimitsAreZeroWithANote)
{
	const std::string urdf = R"(<robot name="r">
  <link name="a"/><link name="b"/>
  <joint name="float" type="floating"><parent link="a"/><child link="b"/></joint>
</robot>)";
	CapturingLogSink log;
	const RobotTreeKDL tree(urdf, TinyRobot::srdfWith(""));
	// Building the tree may already report the floating joint. Clearing the log here makes the
	// counts below cover the direct calls alone.
	log.clear();

	struct Case
	{
		std::string joint, message;
	};
	// Two different failures end in the same zeros: a joint that exists but has an unsupported
	// type, and a name the URDF does not know. Only the message tells them apart, and the returned
	// pair alone does not show that anything went wrong.
	for (const auto& test : std::vector<Case>{{"float", "Unsupported joint type"}, {"ghost", "Invalid urdf joint \"ghost\": the URDF has no joint of that name"}})
	{
		EXPECT_EQ(tree.jointLimits(test.joint), std::make_pair(0.0, 0.0));
		const auto messages = log.messages();
		ASSERT_EQ(messages.size(), 1u) << test.joint;
		EXPECT_EQ(messages[0].level, 1);
		EXPECT_EQ(messages[0].category, "RobotTreeImpl::jointLimits");
		EXPECT_EQ(messages[0].message, test.message);
		// Without this the second case would find two messages and fail the count of one.
		log.clear();
	}
}

TEST_F(RobotTreeKDLTest, ChainsRunFromBaseToTip)
{
	// Both ends belong to the chain, so base_link to tool gives five segments, and they are the
	// very objects held by the segment map.
	const auto chain = tree.getChain({"base_link", "tool"});
	ASSERT_TRUE(chain.has_value());
	EXPECT_EQ(namesOf((*chain)->segments()), (Names{"base_link", "link_1", "link_2", "link_3", "tool"}));
	EXPECT_EQ((*chain)->segments()[2], tree.getSegments()->item("link_2").value());
	// A new chain per call.
	EXPECT_NE(tree.getChain({"base_link", "tool"}).value(), *chain);

	const auto kdlChain = tree.getKDLChain("base_link", "tool");
	ASSERT_TRUE(kdlChain.has_value());
	// KDL counts only the segments after the base, so the same stretch has four here against five
	// above. The tool's joint is fixed, which leaves the three joints of link_1 to link_3.
	EXPECT_EQ(kdlChain->getNrOfSegments(), 4u);
	EXPECT_EQ(kdlChain->getNrOfJoints(), 3u);
}

TEST_F(RobotTreeKDLTest, UnjoinedNamesGiveNoChainAndSaySo)
{
	CapturingLogSink log;
	// Here neither name exists, while in the next call only the tip is unknown. Each call returns
	// an empty optional and logs one message in the same form, so a caller must test the result
	// before using it.
	EXPECT_FALSE(tree.getChain({"a", "b"}).has_value());
	EXPECT_FALSE(tree.getKDLChain("base_link", "nowhere").has_value());
	const auto messages = log.messages();
	ASSERT_EQ(messages.size(), 2u);
	EXPECT_EQ(messages[0].level, 4);
	EXPECT_EQ(messages[0].category, "");
	EXPECT_EQ(messages[0].message, "Could not get the chain a->b");
	EXPECT_EQ(messages[1].message, "Could not get the chain base_link->nowhere");
}

TEST_F(RobotTreeKDLTest, SegmentIndicesAreKdlJointIndices)
{
	// Fixed joints take no number, so link_1 has index 0 although world and base_link come before
	// it in the segment order. These numbers are therefore not positions in the segment map.
	EXPECT_EQ(tree.robotSegmentQNr("link_1"), 0);
	EXPECT_EQ(tree.robotSegmentQNr("link_3"), 2);
	EXPECT_EQ(tree.robotSegmentQNr("finger_b"), 4);
	// An unknown segment gives an empty optional instead of a number, because 0 is a real index
	// and could not stand for "not found".
	EXPECT_FALSE(tree.robotSegmentQNr("no_such_segment").has_value());
	EXPECT_EQ(tree.root().getName(), "world");
	EXPECT_EQ(tree.tree()->getRootSegment()->first, "world");
}

TEST_F(RobotTreeKDLTest, GroupsFollowTheSrdf)
{
	const auto& groups = *tree.getGroups();
	// This is not string order, which would put "arm_hand" before "hand". The states "ready" and
	// "extended" and the effectors "gripper" and "aux" below are likewise out of string order.
	EXPECT_EQ(groups.names(), (Names{"arm", "hand", "arm_hand", "hand_only"}));

	const auto arm = groups.item("arm").value();
	EXPECT_EQ(arm->segments().names(), (Names{"base_link", "link_1", "link_2", "link_3", "tool"}));
	EXPECT_FALSE(arm->endEffectors().has_value());
	ASSERT_TRUE(arm->states().has_value());
	EXPECT_EQ(arm->states()->names(), (Names{"ready", "extended"}));
	const auto ready = arm->states()->item("ready").value();
	EXPECT_EQ(ready->group(), "arm");
	EXPECT_EQ(ready->jointPos().at("joint_3"), std::vector<double>{0.01}); // as the SRDF gives it, no unit change

	const auto hand = groups.item("hand").value();
	EXPECT_EQ(hand->segments().names(), (Names{"tool", "finger_a", "pad_a", "finger_b"}));
	EXPECT_EQ(hand->states()->names(), Names{"open"});
	ASSERT_TRUE(hand->endEffectors().has_value());
	EXPECT_EQ(hand->endEffectors()->names(), (Names{"gripper", "aux"}));
	const auto gripper = hand->endEffectors()->item("gripper").value();
	EXPECT_EQ(gripper->group(), "hand");
	EXPECT_EQ(gripper->flange(), "tool");

	// Subgroups give segments and end effectors, not states.
	const auto armHand = groups.item("arm_hand").value();
	// The arm has five segments and the hand four, but tool belongs to both and is held once: 5 +
	// 4 - 1 = 8.
	EXPECT_EQ(armHand->segments().size(), 8u);
	EXPECT_EQ(armHand->segments().root()->name(), "base_link");
	// A group from the SRDF without states has an empty map, not an empty optional. Whether it has
	// any states must be read from the size, not from has_value alone.
	ASSERT_TRUE(armHand->states().has_value());
	EXPECT_EQ(armHand->states()->size(), 0u);
	EXPECT_EQ(armHand->endEffectors()->names(), (Names{"gripper", "aux"}));
}

TEST_F(RobotTreeKDLTest, SharedSubgroupIsBuiltOnce)
{
	// Both parents take over the end effectors of the one "hand" object in the group map.
	const auto& groups = *tree.getGroups();
	// The comparison is by pointer. If each parent built its own "hand", the effectors would have
	// equal names but be different objects, and both checks below would fail.
	const auto gripper = groups.item("hand").value()->endEffectors()->item("gripper").value();
	EXPECT_EQ(groups.item("arm_hand").value()->endEffectors()->item("gripper").value(), gripper);
	EXPECT_EQ(groups.item("hand_only").value()->endEffectors()->item("gripper").value(), gripper);
}

TEST(RobotTreeKDLGroupsTest, UnresolvableGroupsAndTheirParentsAreLeftOut)
{
	// One unresolved part drops the whole group: missing_link goes although link_1 exists. The
	// loss passes upward, so holds_missing falls in spite of its sound "arm", and grand_parent
	// falls with it. Of the eight groups only arm and by_joint remain.
	const std::string srdf = TinyRobot::srdfWith(R"(
  <group name="missing_link"><link name="link_1"/><link name="ghost"/></group>
  <group name="arm"><chain base_link="base_link" tip_link="tool"/></group>
  <group name="holds_missing"><group name="arm"/><group name="missing_link"/></group>
  <group name="missing_chain"><chain base_link="base_link" tip_link="ghost"/></group>
  <group name="missing_joint"><joint name="ghost_joint"/></group>
  <group name="missing_subgroup"><group name="ghost_group"/></group>
  <group name="by_joint"><joint name="joint_2"/><joint name="joint_3"/></group>
  <group name="grand_parent"><group name="holds_missing"/></group>
)");
	CapturingLogSink log;
	const RobotTreeKDL tree(TinyRobot::urdf(), srdf);
	EXPECT_EQ(tree.getGroups()->names(), (Names{"arm", "by_joint"}));
	// A joint brings the segment it hangs from.
	EXPECT_EQ(tree.getGroups()->item("by_joint").value()->segments().names(), (Names{"link_1", "link_2"}));
	EXPECT_EQ(log.count("Could not get the chain base_link->ghost"), 1);
	// Three groups fail over a subgroup here (holds_missing, grand_parent and missing_subgroup),
	// yet the message appears once, so it is not written for each group that falls with its
	// subgroup.
	EXPECT_EQ(log.count("This should never happen: SRDF groups and subgroups should be in sync."), 1);
}

TEST(RobotTreeKDLGroupsTest, SubgroupCycleIsAnErrorNotARecursion)
{
	// Three ways of meeting a cycle: a and b contain each other, self contains itself, and
	// uses_cycle is in no cycle but leads into one. All of them are left out, even a and b with
	// their valid links, while the unrelated "fine" survives.
	const std::string srdf = TinyRobot::srdfWith(R"(
  <group name="a"><link name="link_1"/><group name="b"/></group>
  <group name="b"><link name="link_2"/><group name="a"/></group>
  <group name="self"><group name="self"/></group>
  <group name="uses_cycle"><group name="b"/></group>
  <group name="fine"><link name="tool"/></group>
)");
	CapturingLogSink log;
	const RobotTreeKDL tree(TinyRobot::urdf(), srdf);
	EXPECT_EQ(tree.getGroups()->names(), Names{"fine"});
	// Only messages of level 4 are gathered, so notes of other levels may appear without upsetting
	// the check on the first error.
	std::vector<std::string> errors;
	for (const auto& message : log.messages())
		if (message.level == 4)
			errors.push_back(message.message);
	// Guards the access to the first element below.
	ASSERT_FALSE(errors.empty());
	// The error spells out the path walked, from the group where it started to the one met again.
	// The search is for a part of the text, so the wording around the path may change freely.
	EXPECT_NE(errors[0].find("a->b->a"), std::string::npos) << errors[0];
	EXPECT_EQ(log.countContaining("self->self"), 1);
}
