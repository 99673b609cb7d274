/*
 * Checks the planning descriptions (SRDF) and property files that belong to the built-in robots.
 * readSrdf turns an SRDF into a SemanticDescription of plain maps and lists, which the Panda and
 * UR tests compare with literal expectations. A further test parses the matching URDF as well and
 * looks up the names and joint values of the SRDF in it. The property files are read twice, once
 * as raw XML to pin their exact content and once through PropertiesIO to confirm that the values
 * arrive as integers.
 */
#include "Resources/RobotFilesFixture.h"

#include <gtest/gtest.h>

#include <Core/PropertiesIO.h>

#include <tinyxml2.h>
#include <urdf_parser/urdf_parser.h>

#include <map>

namespace Vantorel::Robotics::Test
{
	namespace
	{
		constexpr double kPi = 3.141592653589793;
		using JointValues = std::map<std::string, double>;

		/// What a planning description says, read with plain XML so that the test does not
		/// depend on the semantic reader it is meant to feed.
		struct SemanticDescription
		{
			std::string robot;
			// Keyed by group name, each pair holding base link and tip link. A group without a
			// chain element gets no key here, and the same goes for links and joints, so count()
			// tells whether a group has that kind of member.
			std::map<std::string, std::vector<std::pair<std::string, std::string>>> chains;
			std::map<std::string, std::vector<std::string>> links;
			std::map<std::string, std::vector<std::string>> joints;
			// The maps sort by name, so the order of the groups in the file is kept here.
			std::vector<std::string> groupOrder;
			std::map<std::string, std::map<std::string, JointValues>> states; // group -> state -> values
			std::map<std::string, std::vector<std::string>> endEffectors;     // name -> parent link, group, parent group
			std::vector<std::string> passiveJoints;
		};

		std::string attribute(const tinyxml2::XMLElement* element, const char* name)
		{
			// Attribute returns null when the attribute is absent, and a std::string must not be
			// built from null. An absent attribute therefore looks the same as an empty one.
			const char* value = element->Attribute(name);
			return value ? value : "";
		}

		std::optional<SemanticDescription> readSrdf(const std::string& entry)
		{
			const std::string text = readRobotFile(entry);
			tinyxml2::XMLDocument document;
			// readRobotFile returns an empty string for a file it cannot read, so that case ends
			// here together with malformed XML.
			if (text.empty() || document.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS)
			{
				return std::nullopt;
			}
			const auto* robot = document.FirstChildElement("robot");
			if (!robot)
			{
				return std::nullopt;
			}
			SemanticDescription srdf;
			srdf.robot = attribute(robot, "name");
			for (auto* group = robot->FirstChildElement("group"); group; group = group->NextSiblingElement("group"))
			{
				const std::string name = attribute(group, "name");
				srdf.groupOrder.push_back(name);
				for (auto* chain = group->FirstChildElement("chain"); chain; chain = chain->NextSiblingElement("chain"))
				{
					srdf.chains[name].emplace_back(attribute(chain, "base_link"), attribute(chain, "tip_link"));
				}
				for (auto* link = group->FirstChildElement("link"); link; link = link->NextSiblingElement("link"))
				{
					srdf.links[name].push_back(attribute(link, "name"));
				}
				for (auto* joint = group->FirstChildElement("joint"); joint; joint = joint->NextSiblingElement("joint"))
				{
					srdf.joints[name].push_back(attribute(joint, "name"));
				}
			}
			for (auto* state = robot->FirstChildElement("group_state"); state; state = state->NextSiblingElement("group_state"))
			{
				// Taking the reference creates the entry, so a state without joints still appears,
				// with an empty map. Two states with the same group and name would merge into one.
				JointValues& values = srdf.states[attribute(state, "group")][attribute(state, "name")];
				for (auto* joint = state->FirstChildElement("joint"); joint; joint = joint->NextSiblingElement("joint"))
				{
					// DoubleAttribute gives 0 when the attribute is missing or not a number.
					values[attribute(joint, "name")] = joint->DoubleAttribute("value");
				}
			}
			for (auto* effector = robot->FirstChildElement("end_effector"); effector;
				 effector = effector->NextSiblingElement("end_effector"))
			{
				// The tests address these by position: 0 is the parent link, 1 the effector's own
				// group, 2 the parent group.
				srdf.endEffectors[attribute(effector, "name")] = {
					attribute(effector, "parent_link"), attribute(effector, "group"), attribute(effector, "parent_group")};
			}
			for (auto* passive = robot->FirstChildElement("passive_joint"); passive;
				 passive = passive->NextSiblingElement("passive_joint"))
			{
				srdf.passiveJoints.push_back(attribute(passive, "name"));
			}
			return srdf;
		}

		// Joint names count from 1 while the list counts from 0: q[0] becomes panda_joint1 and
		// q[6] panda_joint7.
		JointValues pandaState(const std::vector<double>& q)
		{
			JointValues values;
			for (std::size_t i = 0; i < q.size(); ++i)
			{
				values["panda_joint" + std::to_string(i + 1)] = q[i];
			}
			return values;
		}

		// About 0, -0.785, 0, -2.356, 0, 1.571, 0.785 radians. The tests compare the maps with ==,
		// without tolerance, so the file must carry enough digits to parse to the very same
		// doubles.
		const JointValues kReady = pandaState({0, -kPi / 4, 0, -3 * kPi / 4, 0, kPi / 2, kPi / 4});
		const JointValues kExtended = pandaState({0, 0, 0, -0.1, 0, kPi / 2, kPi / 4});

		JointValues urState(const std::vector<double>& q)
		{
			// Order in which the values of q are given; q may hold at most these six.
			const char* names[] = {"shoulder_pan_joint", "shoulder_lift_joint", "elbow_joint", "wrist_1_joint", "wrist_2_joint", "wrist_3_joint"};
			JointValues values;
			for (std::size_t i = 0; i < q.size(); ++i)
			{
				values[names[i]] = q[i];
			}
			return values;
		}

		using Chains = std::vector<std::pair<std::string, std::string>>;
	}

	TEST(PandaSemantics, ArmHasOnlyThePandaArmGroupWithItsStates)
	{
		// Not const, because operator[] is used on the maps below. A missing group then yields an
		// empty entry that fails the comparison instead of throwing.
		auto srdf = readSrdf("franka/franka_description/urdf/panda_arm.srdf");
		ASSERT_TRUE(srdf);
		EXPECT_EQ(srdf->robot, "panda");
		EXPECT_EQ(srdf->groupOrder, std::vector<std::string>{"panda_arm"});
		EXPECT_EQ(srdf->chains["panda_arm"], (Chains{{"panda_link0", "panda_link8"}}));
		// Counted before operator[] touches the map, since that could insert an entry and change
		// the size.
		ASSERT_EQ(srdf->states.size(), 1u);
		EXPECT_EQ(srdf->states["panda_arm"], (std::map<std::string, JointValues>{{"ready", kReady}, {"extended", kExtended}}));
		EXPECT_TRUE(srdf->endEffectors.empty());
		EXPECT_TRUE(srdf->passiveJoints.empty());
	}

	TEST(PandaSemantics, HandAddsManipulatorHandStatesEndEffectorsAndPassiveFinger)
	{
		auto srdf = readSrdf("franka/franka_description/urdf/panda_arm_hand.srdf");
		ASSERT_TRUE(srdf);
		EXPECT_EQ(srdf->robot, "panda");
		EXPECT_EQ(srdf->groupOrder, (std::vector<std::string>{"panda_manipulator", "panda_arm", "hand"}));
		EXPECT_EQ(srdf->chains["panda_manipulator"], (Chains{{"panda_link0", "panda_hand_tcp"}}));
		EXPECT_EQ(srdf->chains["panda_arm"], (Chains{{"panda_link0", "panda_link8"}}));
		EXPECT_EQ(srdf->links["hand"], (std::vector<std::string>{"panda_hand", "panda_leftfinger", "panda_rightfinger"}));
		EXPECT_EQ(srdf->joints["hand"], std::vector<std::string>{"panda_finger_joint1"});
		EXPECT_EQ(srdf->passiveJoints, std::vector<std::string>{"panda_finger_joint2"});
		// The arm group and the manipulator group, whose chain reaches on to the hand's tool
		// point, must offer identical arm poses.
		const std::map<std::string, JointValues> armStates = {{"ready", kReady}, {"extended", kExtended}};
		EXPECT_EQ(srdf->states["panda_manipulator"], armStates);
		EXPECT_EQ(srdf->states["panda_arm"], armStates);
		// Both fingers are listed, although the group itself names only the first joint and the
		// second is passive.
		const JointValues open = {{"panda_finger_joint1", 0.035}, {"panda_finger_joint2", 0.035}};
		const JointValues close = {{"panda_finger_joint1", 0.0}, {"panda_finger_joint2", 0.0}};
		EXPECT_EQ(srdf->states["hand"], (std::map<std::string, JointValues>{{"open", open}, {"close", close}}));
		// Comparing whole maps also fails on an end effector that is not listed here.
		EXPECT_EQ(srdf->endEffectors, (std::map<std::string, std::vector<std::string>>{
										  {"hand_tcp", {"panda_hand_tcp", "hand", "panda_manipulator"}},
										  {"hand", {"panda_link8", "hand", "panda_arm"}}}));
	}

	TEST(URSemantics, AllModelsShareOneTextWithTheManipulatorGroup)
	{
		const std::string path = "universal_robot/ur_description/urdf/";
		const std::string ur5 = readRobotFile(path + "ur5/ur5.srdf");
		// Without this, four unreadable files would all read as empty and count as equal.
		ASSERT_FALSE(ur5.empty());
		for (const char* model : {"ur5e", "ur10", "ur10e"})
		{
			// The raw text is compared, so even a differing blank fails. In return, parsing the
			// ur5 file below is enough for all four models.
			EXPECT_EQ(readRobotFile(path + model + "/" + model + ".srdf"), ur5) << model;
		}
		auto srdf = readSrdf(path + "ur5/ur5.srdf");
		ASSERT_TRUE(srdf);
		EXPECT_EQ(srdf->robot, "ur");
		EXPECT_EQ(srdf->groupOrder, std::vector<std::string>{"ur_manipulator"});
		EXPECT_EQ(srdf->chains["ur_manipulator"], (Chains{{"base_link", "tool0"}}));
		// The named states write -1.5707, not -pi/2.
		EXPECT_EQ(srdf->states["ur_manipulator"], (std::map<std::string, JointValues>{
													  {"home", urState({0, -1.5707, 0, 0, 0, 0})},
													  {"up", urState({0, -1.5707, 0, -1.5707, 0, 0})},
													  {"test_configuration", urState({1.54, -1.62, 1.4, -1.2, -1.6, -0.11})}}));
		EXPECT_TRUE(srdf->endEffectors.empty());
		EXPECT_TRUE(srdf->passiveJoints.empty());
	}

	// Every name a planning description uses exists in its URDF, and every named state lies
	// within the joint limits there.
	TEST(RobotSemantics, NamesAndStatesFitTheirDescriptions)
	{
		// Paths without extension: ".urdf" and ".srdf" are appended below, so each pair must share
		// folder and base name, as in ".../urdf/ur5/ur5".
		std::vector<std::string> bases = {"franka/franka_description/urdf/panda_arm", "franka/franka_description/urdf/panda_arm_hand"};
		for (const char* model : {"ur5", "ur5e", "ur10", "ur10e"})
		{
			bases.push_back(std::string("universal_robot/ur_description/urdf/") + model + "/" + model);
		}
		for (const auto& base : bases)
		{
			// Adds the path to each failure message in this iteration, as the messages below name
			// only groups, links or joints.
			SCOPED_TRACE(base);
			const auto urdf = urdf::parseURDF(readRobotFile(base + ".urdf"));
			const auto srdf = readSrdf(base + ".srdf");
			// parseURDF returns a null pointer for a description it refuses, and both results are
			// dereferenced from here on.
			ASSERT_TRUE(urdf && srdf);
			EXPECT_EQ(srdf->robot, urdf->getName());
			for (const auto& [group, chains] : srdf->chains)
			{
				for (const auto& [root, tip] : chains)
				{
					EXPECT_TRUE(urdf->getLink(root) && urdf->getLink(tip)) << group;
				}
			}
			for (const auto& [group, links] : srdf->links)
			{
				for (const auto& link : links)
				{
					EXPECT_TRUE(urdf->getLink(link)) << link;
				}
			}
			for (const auto& [name, effector] : srdf->endEffectors)
			{
				EXPECT_TRUE(urdf->getLink(effector[0])) << name;
				// The parent group must be defined by a chain and the effector's own group by
				// links, as with "panda_manipulator" and "hand". A group defined in another way
				// would need a different check.
				EXPECT_TRUE(srdf->chains.count(effector[2]) && srdf->links.count(effector[1])) << name;
			}
			for (const auto& joint : srdf->passiveJoints)
			{
				EXPECT_TRUE(urdf->getJoint(joint)) << joint;
			}
			for (const auto& [group, states] : srdf->states)
			{
				for (const auto& [state, values] : states)
				{
					for (const auto& [name, value] : values)
					{
						const auto joint = urdf->getJoint(name);
						// Fatal, because the limits are dereferenced next and are null for a joint
						// without a limit element. It ends the whole test, so later descriptions
						// are not examined after such a failure.
						ASSERT_TRUE(joint && joint->limits) << state << " " << name;
						// Both bounds are inclusive: a state may sit exactly on a limit.
						EXPECT_GE(value, joint->limits->lower) << state << " " << name;
						EXPECT_LE(value, joint->limits->upper) << state << " " << name;
					}
				}
			}
		}
	}

	// ---------------------------------------------------------------- property files

	class RobotPropertyFile : public ::testing::TestWithParam<std::pair<std::string, int>>
	{
	};

	TEST_P(RobotPropertyFile, HoldsExactlyTheGuiSettings)
	{
		const auto& [entry, rotOffset] = GetParam();
		const std::string text = readRobotFile(entry);
		tinyxml2::XMLDocument document;
		ASSERT_EQ(document.Parse(text.c_str(), text.size()), tinyxml2::XML_SUCCESS) << entry;
		const auto* root = document.RootElement();
		ASSERT_TRUE(root);
		EXPECT_STREQ(root->Name(), "propertyfile");
		EXPECT_EQ(attribute(root, "version"), "1.1");
		std::map<std::string, std::string> params;
		// Iterates over elements of any name, so that a stray tag is caught by the check below
		// rather than skipped.
		for (auto* param = root->FirstChildElement(); param; param = param->NextSiblingElement())
		{
			EXPECT_STREQ(param->Name(), "param");
			const std::string key = attribute(param, "name");
			// Tested before the assignment, which would silently replace the earlier value.
			EXPECT_EQ(params.count(key), 0u) << "repeated key " << key;
			// GetText returns null for an element without text.
			params[key] = param->GetText() ? param->GetText() : "";
		}
		const std::map<std::string, std::string> expected = {{"axis", "2"}, {"transOffset", "20"}, {"transAxialOffset", "30"},
			{"rotOffset", std::to_string(rotOffset)}, {"radius", "35"}, {"radiusDelta", "15"}};
		// Equality of the maps rejects missing and additional keys alike. Values are compared as
		// text, so "35.0" would not pass for "35".
		EXPECT_EQ(params, expected);

		// The robot model reads the file through the host's property-file reader as integers.
		const auto properties = Vantorel::PropertiesIO::loadFromString(text);
		ASSERT_TRUE(properties);
		int value = 0;
		ASSERT_TRUE(properties->param("rotOffset", value));
		EXPECT_EQ(value, rotOffset);
		ASSERT_TRUE(properties->param("radiusDelta", value));
		EXPECT_EQ(value, 15);
	}

	// Each pair is a file and its expected rotOffset, the one setting that differs between the
	// robots. The suffix depends on the index alone: a third entry would be named UR too, and
	// GoogleTest requires unique names, so extend the lambda along with the list.
	INSTANTIATE_TEST_SUITE_P(BuiltInRobots, RobotPropertyFile,
		::testing::Values(std::pair<std::string, int>{"franka/franka_description/properties.xml", -180},
			std::pair<std::string, int>{"universal_robot/ur_description/properties.xml", -150}),
		[](const auto& info) { return info.index == 0 ? std::string("Panda") : std::string("UR"); });
}
