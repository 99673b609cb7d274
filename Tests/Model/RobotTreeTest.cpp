// RobotTree: parsing, comparators, roots, counts and chain validity.

#include "Model/RobotTree.h"
#include "Model/RobotTreeKDL.h"
#include "Support/CapturingLogSink.h"
#include "Support/TinyRobot.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace Vantorel::Robotics;
namespace TinyRobot = Vantorel::Testing::TinyRobot;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	// Returns the text of the std::runtime_error thrown by the constructor, or "no error" when a
	// tree is built, so that a table of bad descriptions can be checked by string equality. An
	// exception of another type is not caught here and passes on to the calling test.
	std::string runtimeErrorOf(const std::string& urdf, const std::string& srdf)
	{
		try
		{
			RobotTree tree(urdf, srdf);
		}
		catch (const std::runtime_error& error)
		{
			return error.what();
		}
		return "no error";
	}

	// Exposes the SRDF group lookup that the concrete tree uses while it builds groups.
	class GroupLookup : public RobotTreeKDL
	{
	public:
		using RobotTreeKDL::RobotTreeKDL;
		using RobotTreeImpl::getSrdfGroup;
	};
}

TEST(RobotTreeComparerTest, OrdersListedNamesByPositionAndOthersByString)
{
	// The position in the list decides, not the alphabet: c is 0, a is 1 and b is 2, so c comes
	// before a although "a" is the smaller string.
	const auto list = RobotTreeImpl::createComparer(std::vector<std::string>{"c", "a", "b"});
	EXPECT_TRUE(list("c", "a"));
	EXPECT_TRUE(list("a", "b"));
	EXPECT_TRUE(list("c", "b"));
	EXPECT_FALSE(list("a", "c"));
	// A strict order must be false for a name against itself, otherwise sorting and ordered
	// containers keyed by it break.
	EXPECT_FALSE(list("a", "a"));

	// A repeated name keeps its first position: a stays before b.
	const auto repeated = RobotTreeImpl::createComparer(std::vector<std::string>{"a", "b", "a"});
	EXPECT_TRUE(repeated("a", "b"));
	EXPECT_FALSE(repeated("b", "a"));

	struct Case
	{
		std::string a, b;
		bool less;
	};
	// All five results agree with plain string order. The pairs with "a" and "c" mix a listed name
	// with an unlisted one: the list has no say there, so "ab" does not come before "a", while "c"
	// comes before "zz".
	const std::vector<Case> unlisted = {{"x", "y", true}, {"y", "x", false}, {"ab", "a", false}, {"a", "ab", true}, {"c", "zz", true}};
	for (const auto& test : unlisted)
		EXPECT_EQ(list(test.a, test.b), test.less) << test.a << " < " << test.b;

	const auto byIndex = RobotTreeImpl::createComparer(std::unordered_map<std::string, int>{{"late", 2}, {"early", 1}, {"twin", 1}});
	EXPECT_TRUE(byIndex("early", "late"));
	// Equal indices are one key.
	EXPECT_FALSE(byIndex("early", "twin"));
	EXPECT_FALSE(byIndex("twin", "early"));
}

TEST(RobotTreeTest, RootIsTheUrdfRootOrTheFirstLinkByName)
{
	// No joint has world as its child, which makes it the URDF root. The smallest of the four
	// names is base_link, so the two root queries have different answers, and the links are
	// declared in neither order.
	const std::string urdf = R"(<robot name="r">
  <link name="world"/><link name="link_2"/><link name="base_link"/><link name="link_1"/>
  <joint name="j0" type="fixed"><parent link="world"/><child link="base_link"/></joint>
  <joint name="j1" type="revolute"><parent link="base_link"/><child link="link_1"/><limit lower="-1" upper="1" effort="1" velocity="1"/></joint>
  <joint name="j2" type="revolute"><parent link="link_1"/><child link="link_2"/><limit lower="-1" upper="1" effort="1" velocity="1"/></joint>
</robot>)";
	const RobotTree tree(urdf, TinyRobot::srdfWith(""));
	ASSERT_NE(tree.root(false), nullptr);
	EXPECT_EQ(tree.root(false)->name(), "world");
	ASSERT_NE(tree.root(true), nullptr);
	EXPECT_EQ(tree.root(true)->name(), "base_link");
	// Compares pointers: the segment tree and the robot tree must share one root object, not hold
	// equal copies.
	EXPECT_EQ(tree.segments()->root(), tree.root(false));
}

TEST(RobotTreeTest, TextsThatDoNotParseThrow)
{
	struct Case
	{
		std::string urdf, srdf, error;
	};
	// Each row pairs one bad text with a good one, so the message shows which of the two was
	// refused. A URDF without links is refused too, although its XML is well formed, and so is an
	// SRDF whose root element is not robot.
	const std::vector<Case> cases = {
		{"", TinyRobot::srdf(), "Could not parse URDF"},
		{"<robot name=\"r\"><link name=\"a\"></robot>", TinyRobot::srdf(), "Could not parse URDF"},
		{"<robot name=\"r\"></robot>", TinyRobot::srdf(), "Could not parse URDF"},
		{TinyRobot::urdf(), "<robot name=\"tiny\"><group name=\"g\">", "Could not parse SRDF"},
		{TinyRobot::urdf(), "", "Could not parse SRDF"},
		{TinyRobot::urdf(), "<semantics name=\"tiny\"/>", "Could not parse SRDF"},
	};
	for (const auto& test : cases)
		EXPECT_EQ(runtimeErrorOf(test.urdf, test.srdf), test.error) << test.urdf.substr(0, 40) << " / " << test.srdf;
}

TEST(RobotTreeTest, CountsSegmentsJointsAndLeafs)
{
	const RobotTree tree(TinyRobot::urdf(), TinyRobot::srdf());
	// The root segment is included: KDL reports 8 segments for the same robot, and the tree
	// reports 9.
	EXPECT_EQ(tree.numSegments(), 9u);
	EXPECT_EQ(tree.numJoints(false), tree.numSegments());
	// joint_1, joint_2, joint_3 and the two finger joints (one passive, one mimicking).
	EXPECT_EQ(tree.numJoints(true), 5u);
	std::vector<std::string> leafs;
	for (const auto& leaf : tree.leafs())
		leafs.push_back(leaf->name());
	// Comparing whole vectors fixes the order as well as the names; pad_a before finger_b is not
	// alphabetical.
	EXPECT_EQ(leafs, (std::vector<std::string>{"pad_a", "finger_b"}));
	EXPECT_EQ(tree.segment("link_2").value()->joint()->name(), "joint_2");
	// An unknown name gives an empty optional rather than an exception.
	EXPECT_FALSE(tree.segment("no_such_link").has_value());
	EXPECT_FALSE(tree.group("no_such_group").has_value());
	EXPECT_EQ(tree.getUrdf()->getName(), "tiny");
	EXPECT_EQ(tree.getSrdf()->getGroups().size(), 4u);
	EXPECT_EQ(tree.impl()->urdf(), tree.getUrdf());
	ASSERT_NE(tree.tree(), nullptr);
	EXPECT_EQ(tree.tree()->getNrOfSegments() + 1, tree.numSegments()); // KDL does not count its root
}

TEST(RobotTreeTest, ChainIsValidWhenTheTreeJoinsItsEnds)
{
	const RobotTree tree(TinyRobot::urdf(), TinyRobot::srdf());
	const auto chain = tree.getChain("base_link", "tool");
	ASSERT_TRUE(chain.has_value());
	EXPECT_TRUE(tree.isChainValid(*chain));
	EXPECT_FALSE(tree.isChainValid(nullptr));

	CapturingLogSink log;
	const auto segments = (*chain)->segments();
	// The foreign segment borrows the joint of the real tip, so its link is what sets it apart and
	// what must cause the refusal.
	const auto foreignTip = std::make_shared<const RobotSegment>(RobotLink("elsewhere", {}), segments.back()->joint());
	// Each variant starts from a fresh copy of the segments and replaces one end, so the other end
	// stays valid.
	auto withForeignTip = segments;
	withForeignTip.back() = foreignTip;
	EXPECT_FALSE(tree.isChainValid(std::make_shared<const RobotChain>(withForeignTip)));
	auto withForeignBase = segments;
	withForeignBase.front() = foreignTip;
	EXPECT_FALSE(tree.isChainValid(std::make_shared<const RobotChain>(withForeignBase)));

	// Only the ends count.
	const auto shortcut = std::make_shared<const RobotChain>(std::vector<std::shared_ptr<const RobotSegment>>{segments.front(), segments.back()});
	EXPECT_TRUE(tree.isChainValid(shortcut));
}

TEST(RobotTreeTest, SrdfGroupLookupLogsWhatItCannotFind)
{
	const GroupLookup tree(TinyRobot::urdf(), TinyRobot::srdf());
	// Created after the tree, so the check for an empty log covers the successful lookups and not
	// the construction.
	CapturingLogSink log;
	ASSERT_TRUE(tree.getSrdfGroup("hand").has_value());
	EXPECT_EQ(tree.getSrdfGroup("hand")->links_.size(), 4u);
	EXPECT_TRUE(log.messages().empty());

	EXPECT_FALSE(tree.getSrdfGroup("ghost").has_value());
	// The second failed lookup must log again: two calls give two messages, with no suppression of
	// repeats.
	EXPECT_FALSE(tree.getSrdfGroup("ghost").has_value());
	const auto messages = log.messages();
	ASSERT_EQ(messages.size(), 2u);
	EXPECT_EQ(messages[0].level, 4);
	EXPECT_EQ(messages[0].category, "");
	EXPECT_EQ(messages[0].message, "This should never happen: SRDF groups and subgroups should be in sync.");
	EXPECT_EQ(messages[0].line, -1);
}

TEST(RobotTreeTest, ItemsOutliveTheTree)
{
	// Declared outside the inner block so that the group is still held when the tree is destroyed
	// at the closing brace.
	std::shared_ptr<const RobotGroup> arm;
	{
		const RobotTree tree(TinyRobot::urdf(), TinyRobot::srdf());
		arm = tree.group("arm").value();
	}
	const auto chain = arm->asChain();
	ASSERT_TRUE(chain.has_value());
	EXPECT_EQ((*chain)->boundsNames(), std::make_pair(std::string("base_link"), std::string("tool")));
	// Goes from a segment to its link and on to a child link after the tree is gone. A child kept
	// alive by the tree alone would be dangling here.
	EXPECT_EQ((*chain)->segments()[1]->link().children().front()->name(), "link_2");
}
