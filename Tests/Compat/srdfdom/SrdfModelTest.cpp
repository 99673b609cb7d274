/*
 * Checks how SRDF text or a parsed XML document is read into srdf::Model against a small URDF
 * robot. The fixture parses that robot anew for each test and offers an empty model, which is then
 * filled and inspected through its getters. What the reader reports goes through console_bridge,
 * so tests that count errors or warnings put a capturing handler in place before they read.
 * Together they separate three outcomes: a whole document is refused, a single entry is dropped
 * with an error, or an entry is kept with a warning.
 */
#include <srdfdom/model.h>

#include <console_bridge/console.h>
#include <urdf_parser/urdf_parser.h>

#include <gtest/gtest.h>

#include <locale>

#include <string>
#include <vector>

namespace
{
	// The link and joint names here are the known ones; names starting with ghost_ in the tests
	// below are deliberately absent.
	const char* const urdfText = R"(
<robot name="arm">
  <link name="base"/>
  <link name="upper"/>
  <link name="tool"/>
  <joint name="shoulder" type="revolute">
    <parent link="base"/><child link="upper"/>
    <limit lower="-1" upper="1" effort="1" velocity="1"/>
  </joint>
  <joint name="wrist" type="fixed">
    <parent link="upper"/><child link="tool"/>
  </joint>
</robot>)";

	// Collects console_bridge messages while alive (the reader reports through it).
	class ConsoleCapture : public console_bridge::OutputHandler
	{
	public:
		// Registers itself as a process-wide handler by raw pointer, so the object must stay where
		// it is until the destructor unregisters it. The level is saved before it is lowered to
		// debug, where no message is filtered out.
		ConsoleCapture()
		{
			m_previousLevel = console_bridge::getLogLevel();
			console_bridge::setLogLevel(console_bridge::CONSOLE_BRIDGE_LOG_DEBUG);
			console_bridge::useOutputHandler(this);
		}
		// Unregisters while messages still exists, so no later report can reach a destroyed
		// object, and gives other tests their log level back.
		~ConsoleCapture() override
		{
			console_bridge::restorePreviousOutputHandler();
			console_bridge::setLogLevel(m_previousLevel);
		}
		void log(const std::string& text, console_bridge::LogLevel level, const char*, int) override
		{
			messages.push_back({level, text});
		}
		// Counts only the exact level, so errors are not included when warnings are asked for.
		int count(console_bridge::LogLevel level) const
		{
			int n = 0;
			for (const auto& m : messages)
				n += m.first == level;
			return n;
		}
		std::vector<std::pair<console_bridge::LogLevel, std::string>> messages;

	private:
		console_bridge::LogLevel m_previousLevel;
	};

	class SrdfModelTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			urdf = urdf::parseURDF(urdfText);
			// A fatal failure in SetUp keeps the test body from running, which would otherwise
			// dereference a null pointer.
			ASSERT_TRUE(urdf);
		}
		urdf::ModelInterfaceSharedPtr urdf;
		srdf::Model model;
	};
}

TEST_F(SrdfModelTest, ReadsGroupsStatesEndEffectorsAndPassiveJointsInDocumentOrder)
{
	// The text starts directly after the parenthesis because an XML declaration is only allowed at
	// the very beginning of a document.
	const std::string srdfText = R"(<?xml version="1.0"?>
<robot name="arm">
  <virtual_joint name="fixed_base" type="fixed" parent_frame="world" child_link="base"/>
  <group name="zeta">
    <chain base_link="base" tip_link="tool"/>
    <link name="upper"/>
    <joint name="shoulder"/>
    <group name="alpha"/>
  </group>
  <group name="alpha">
    <link name="tool"/>
  </group>
  <group_state name="ready" group="zeta">
    <joint name="shoulder" value="0.5"/>
    <joint name="wrist" value="1 -2.25 3e-1"/>
  </group_state>
  <group_state name="home" group="alpha"/>
  <end_effector name="gripper" parent_link="tool" group="alpha" parent_group="zeta"/>
  <end_effector name="bare" parent_link="upper" group="zeta"/>
  <passive_joint name="wrist"/>
  <disable_collisions link1="base" link2="upper" reason="Adjacent"/>
</robot>)";
	ASSERT_TRUE(model.initString(*urdf, srdfText));
	EXPECT_EQ(model.getName(), "arm");

	const auto& groups = model.getGroups();
	ASSERT_EQ(groups.size(), 2u);
	// zeta comes before alpha, which shows that groups are not sorted by name; zeta also refers to
	// alpha before alpha is defined.
	EXPECT_EQ(groups[0].name_, "zeta");
	// The chain from base to tool adds nothing here: it is stored as a pair of names and not
	// expanded into links.
	EXPECT_EQ(groups[0].links_, std::vector<std::string>{"upper"});
	EXPECT_EQ(groups[0].joints_, std::vector<std::string>{"shoulder"});
	ASSERT_EQ(groups[0].chains_.size(), 1u);
	EXPECT_EQ(groups[0].chains_[0], std::make_pair(std::string("base"), std::string("tool")));
	EXPECT_EQ(groups[0].subgroups_, std::vector<std::string>{"alpha"});
	EXPECT_EQ(groups[1].name_, "alpha");
	EXPECT_TRUE(groups[1].subgroups_.empty());

	const auto& states = model.getGroupStates();
	ASSERT_EQ(states.size(), 2u);
	EXPECT_EQ(states[0].name_, "ready");
	EXPECT_EQ(states[0].group_, "zeta");
	EXPECT_EQ(states[0].joint_values_.at("shoulder"), std::vector<double>{0.5});
	// The number of values is not checked against the joint type: wrist is fixed in the URDF and
	// still keeps all three. The exponent form 3e-1 must read as exactly 0.3.
	EXPECT_EQ(states[0].joint_values_.at("wrist"), (std::vector<double>{1.0, -2.25, 0.3}));
	EXPECT_EQ(states[1].name_, "home");
	// A state without joints is valid and kept, unlike one whose joint has an unreadable value.
	EXPECT_TRUE(states[1].joint_values_.empty());

	const auto& effectors = model.getEndEffectors();
	ASSERT_EQ(effectors.size(), 2u);
	EXPECT_EQ(effectors[0].name_, "gripper");
	EXPECT_EQ(effectors[0].parent_link_, "tool");
	EXPECT_EQ(effectors[0].component_group_, "alpha");
	EXPECT_EQ(effectors[0].parent_group_, "zeta");
	// parent_group is optional; leaving it out gives an empty string and does not drop the entry.
	EXPECT_EQ(effectors[1].parent_group_, "");

	ASSERT_EQ(model.getPassiveJoints().size(), 1u);
	EXPECT_EQ(model.getPassiveJoints()[0].name_, "wrist");
}

TEST_F(SrdfModelTest, RejectsTextThatIsNotAnSrdfDocument)
{
	// The last text is well-formed XML and fails only because its root element is not robot.
	const std::vector<std::string> cases = {
		"",
		"<robot name=\"arm\"><group name=\"a\"></robot>",
		"<robot name=\"arm\"",
		"not xml at all",
		"<model name=\"arm\"><group name=\"a\"/></model>",
	};
	for (const auto& text : cases)
	{
		// Created anew in each round, so the error count belongs to this text alone.
		ConsoleCapture console;
		EXPECT_FALSE(model.initString(*urdf, text)) << text;
		EXPECT_GE(console.count(console_bridge::CONSOLE_BRIDGE_LOG_ERROR), 1) << text;
		EXPECT_TRUE(model.getGroups().empty()) << text;
	}
}

TEST_F(SrdfModelTest, FailedReadLeavesNoTraceOfAnEarlierOne)
{
	ASSERT_TRUE(model.initString(*urdf, R"(<robot name="arm"><group name="a"><link name="base"/></group><passive_joint name="wrist"/></robot>)"));
	ASSERT_EQ(model.getGroups().size(), 1u);
	// The failing text breaks off inside the root tag, and the name, groups and passive joints of
	// the first read must still be gone.
	ASSERT_FALSE(model.initString(*urdf, "<robot"));
	EXPECT_TRUE(model.getName().empty());
	EXPECT_TRUE(model.getGroups().empty());
	EXPECT_TRUE(model.getPassiveJoints().empty());

	ASSERT_TRUE(model.initString(*urdf, R"(<robot name="arm"><group name="b"/></robot>)"));
	// Exactly one group shows that a new read replaces the content instead of adding to it.
	ASSERT_EQ(model.getGroups().size(), 1u);
	EXPECT_EQ(model.getGroups()[0].name_, "b");
}

TEST_F(SrdfModelTest, KeepsNamesTheUrdfLacksAndWarnsAboutThem)
{
	ConsoleCapture console;
	ASSERT_TRUE(model.initString(*urdf, R"(<robot name="arm">
  <group name="g">
    <link name="ghost_link"/>
    <joint name="ghost_joint"/>
    <chain base_link="base" tip_link="ghost_tip"/>
    <group name="ghost_group"/>
  </group>
  <end_effector name="e" parent_link="ghost_flange" group="g"/>
  <passive_joint name="ghost_passive"/>
</robot>)"));
	ASSERT_EQ(model.getGroups().size(), 1u);
	const auto& group = model.getGroups()[0];
	EXPECT_EQ(group.links_, std::vector<std::string>{"ghost_link"});
	EXPECT_EQ(group.joints_, std::vector<std::string>{"ghost_joint"});
	EXPECT_EQ(group.chains_[0].second, "ghost_tip");
	EXPECT_EQ(group.subgroups_, std::vector<std::string>{"ghost_group"});
	EXPECT_EQ(model.getEndEffectors()[0].parent_link_, "ghost_flange");
	EXPECT_EQ(model.getPassiveJoints()[0].name_, "ghost_passive");
	// One warning per unknown link or joint; subgroup names are not the URDF's business.
	EXPECT_EQ(console.count(console_bridge::CONSOLE_BRIDGE_LOG_WARN), 5);
	EXPECT_EQ(console.count(console_bridge::CONSOLE_BRIDGE_LOG_ERROR), 0);
}

TEST_F(SrdfModelTest, DropsEntriesThatLackRequiredParts)
{
	ConsoleCapture console;
	// A single bad part costs the whole entry: half_chain disappears with its chain, and bad_value
	// is dropped although its text begins with a readable 1.0.
	ASSERT_TRUE(model.initString(*urdf, R"(<robot name="arm">
  <group><link name="base"/></group>
  <group name="no_link_name"><link/></group>
  <group name="half_chain"><chain base_link="base"/></group>
  <group name="kept"><link name="base"/></group>
  <group_state name="no_group"/>
  <group_state name="bad_value" group="kept"><joint name="shoulder" value="1.0 abc"/></group_state>
  <group_state name="empty_value" group="kept"><joint name="shoulder" value=""/></group_state>
  <group_state name="no_value" group="kept"><joint name="shoulder"/></group_state>
  <group_state name="good" group="kept"><joint name="shoulder" value="-0.25"/></group_state>
  <end_effector name="no_group" parent_link="tool"/>
  <end_effector parent_link="tool" group="kept"/>
  <end_effector name="good" parent_link="tool" group="kept"/>
  <passive_joint/>
</robot>)"));
	ASSERT_EQ(model.getGroups().size(), 1u);
	EXPECT_EQ(model.getGroups()[0].name_, "kept");
	ASSERT_EQ(model.getGroupStates().size(), 1u);
	EXPECT_EQ(model.getGroupStates()[0].name_, "good");
	EXPECT_EQ(model.getGroupStates()[0].joint_values_.at("shoulder"), std::vector<double>{-0.25});
	ASSERT_EQ(model.getEndEffectors().size(), 1u);
	EXPECT_EQ(model.getEndEffectors()[0].name_, "good");
	EXPECT_TRUE(model.getPassiveJoints().empty());
	// Three groups, four states, two end effectors and one passive joint are dropped, with one
	// error for each.
	EXPECT_EQ(console.count(console_bridge::CONSOLE_BRIDGE_LOG_ERROR), 10);
}

TEST_F(SrdfModelTest, ReadsAParsedDocumentAndRejectsAForeignRoot)
{
	tinyxml2::XMLDocument document;
	ASSERT_EQ(document.Parse(R"(<robot name="arm"><group name="g"/></robot>)"), tinyxml2::XML_SUCCESS);
	// The model reads from a document the caller parsed and owns; the text overload is not
	// involved.
	ASSERT_TRUE(model.initXml(*urdf, &document));
	EXPECT_EQ(model.getGroups().size(), 1u);

	ConsoleCapture console;
	// The casts pick the overload, since a bare nullptr would be ambiguous between element and
	// document.
	EXPECT_FALSE(model.initXml(*urdf, static_cast<tinyxml2::XMLElement*>(nullptr)));
	// A group element is valid inside an SRDF but not as its root, so it is refused by its name.
	EXPECT_FALSE(model.initXml(*urdf, document.RootElement()->FirstChildElement("group")));
	EXPECT_FALSE(model.initXml(*urdf, static_cast<tinyxml2::XMLDocument*>(nullptr)));
}

namespace
{
	// Replaces only the decimal point; the remaining number formatting stays as in the base class.
	struct DecimalComma : std::numpunct<char>
	{
		char do_decimal_point() const override { return ','; }
	};
}

TEST_F(SrdfModelTest, NumbersIgnoreTheProcessLocale)
{
	// A global locale with a decimal comma must not change how "0.5" reads.
	const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new DecimalComma));
	const bool read = model.initString(*urdf, R"(<robot name="arm"><group_state name="s" group="g"><joint name="shoulder" value="0.5"/></group_state></robot>)");
	// Restored before the assertion, because a failing ASSERT_TRUE returns at once and would leave
	// the comma active for later tests.
	std::locale::global(previous);
	ASSERT_TRUE(read);
	// The state is kept although no group g is defined: a state must name a group, but the group
	// need not exist.
	EXPECT_EQ(model.getGroupStates()[0].joint_values_.at("shoulder"), std::vector<double>{0.5});
}
