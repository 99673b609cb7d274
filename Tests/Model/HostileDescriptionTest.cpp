// Hostile robot descriptions: refused at load with a reason instead of crashing the host or
// loading a model that gives NaN; a robot that does not move; links whose inertia is not physical.

#include "Model/RobotDescriptionChecks.h"
#include "Model/RobotModel.h"
#include "Model/RobotSolver.h"
#include "Model/RobotTree.h"
#include "RobotInstance.h"

#include <Support/CapturingLogSink.h>
#include <Support/HostileDescriptions.h>
#include <Support/ResourceFiles.h>
#include <Support/TemporaryFolder.h>
#include <Support/TinyRobot.h>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;
namespace Hostile = Vantorel::Testing::HostileDescriptions;

namespace
{
	/// The text of the exception that loading the pair throws; empty when it loads.
	std::string loadError(const std::string& urdf, const std::string& srdf)
	{
		try
		{
			RobotModel::loadFromBuffers("", urdf, srdf, "", {});
		}
		catch (const std::exception& e)
		{
			return e.what();
		}
		return std::string();
	}

	std::string nestedRobot(int levels)
	{
		std::string text = "<robot name=\"tiny\"><link name=\"base\"/>";
		for (int i = 1; i < levels; ++i)
			text += "<n>";
		for (int i = 1; i < levels; ++i)
			text += "</n>";
		return text + "</robot>";
	}
}

TEST(HostileDescriptionTest, EveryHostileDescriptionIsRefusedWithItsReason)
{
	for (const auto& description : Hostile::refused())
	{
		SCOPED_TRACE(description.name);
		const std::string error = loadError(description.urdf, description.srdf);
		EXPECT_NE(error.find(description.reason), std::string::npos) << error;
	}
}

TEST(HostileDescriptionTest, LimitsAreStatedAndTheLimitsThemselvesLoad)
{
	using namespace DescriptionChecks;
	// A chain of exactly the limit loads and its kinematics reach its last link.
	{
		const RobotModel model = RobotModel::loadFromBuffers("", Hostile::chainOfLinks(kMaxChainLinks), Hostile::emptySrdf(), "", {});
		EXPECT_EQ(model.numberOfJoints(), static_cast<std::size_t>(kMaxChainLinks - 1));
		const auto state = model.forwardKinematics(Eigen::VectorXd::Zero(kMaxChainLinks - 1));
		ASSERT_TRUE(state.has_value());
		ASSERT_TRUE(state->base_T_effector.has_value());
		EXPECT_NEAR(state->base_T_effector->translation().z(), 10.0 * (kMaxChainLinks - 1), 1e-6);
	}
	EXPECT_NE(loadError(Hostile::chainOfLinks(kMaxChainLinks + 1), Hostile::emptySrdf()).find("more than 1000 links"), std::string::npos);

	{
		const RobotModel model = RobotModel::loadFromBuffers("", Hostile::allFixed(), Hostile::nestedGroups(kMaxGroupNesting, "b"), "g0", {});
		EXPECT_EQ(model.group()->name(), "g0");
		EXPECT_EQ(model.groups()->size(), static_cast<std::size_t>(kMaxGroupNesting));
	}
	EXPECT_NE(loadError(Hostile::allFixed(), Hostile::nestedGroups(kMaxGroupNesting + 1, "b")).find("The SRDF group g0 nests subgroups deeper than 100"),
		std::string::npos);

	EXPECT_EQ(loadError(nestedRobot(kMaxXmlDepth), Hostile::emptySrdf()), "");
	EXPECT_EQ(loadError(nestedRobot(kMaxXmlDepth + 1), Hostile::emptySrdf()), "The URDF nests XML elements deeper than 100 levels");

	// Limits and origins of the largest stated magnitude load.
	EXPECT_EQ(loadError(Hostile::robotWithJoint(R"(<joint name="j1" type="prismatic"><parent link="base"/><child link="arm"/>
		<origin xyz="1e6 -1e6 0"/><axis xyz="0 0 2"/><limit lower="-1e6" upper="1e6" effort="1" velocity="1"/></joint>)"),
				  Hostile::emptySrdf()),
		"");
}

TEST(HostileDescriptionTest, XmlDepthScanSkipsWhatIsNotAnElement)
{
	using DescriptionChecks::checkXmlDepth;
	// Comments, CDATA, declarations, processing instructions, self-closing tags and quoted '>'
	// and '/>' do not open levels; 100 real levels pass, 101 do not.
	std::string noise = "<?xml version=\"1.0\"?><!DOCTYPE robot><!-- <c><d> -->";
	for (int i = 0; i < 150; ++i)
		noise += "<![CDATA[<x>]]><?pi <y> ?><e a=\"1>2\" b='/>'/><!-- <z> --><!ELEMENT y ANY><1 x>";
	std::string open;
	std::string close;
	for (int i = 0; i < 99; ++i)
	{
		open += "<n k=\"<m>\">";
		close += "</n>";
	}
	EXPECT_NO_THROW(checkXmlDepth(noise + "<robot>" + open + "<leaf/>" + noise + close + "</robot>", "URDF"));
	EXPECT_THROW(checkXmlDepth(noise + "<robot>" + open + "<leaf></leaf><n>" + close + "</robot>", "URDF"), std::runtime_error);
	// A comment never closed runs to the end for the reader too.
	EXPECT_NO_THROW(checkXmlDepth("<robot><!-- never closed <a><a>", "URDF"));
}

TEST(HostileDescriptionTest, DeepNestingBehindAConstructTheReaderEndsEarlierIsRefused)
{
	// The reader ends "<?…", "<!…" and a '<' before a non-letter at the first '>', and parses
	// what follows: 100,000 levels there overflowed its stack. Each case is refused instead.
	const std::string robot = "<robot name=\"r\"><link name=\"base\"/></robot>";
	std::string deep;
	for (int i = 0; i < 100000; ++i)
		deep += "<n>";
	for (int i = 0; i < 100000; ++i)
		deep += "</n>";
	std::string strayEnds;
	for (int i = 0; i < 100000; ++i)
		strayEnds += "</n>";
	const std::string tooDeep = "nests XML elements deeper than 100 levels";
	const std::string badDeclaration = "XML declaration that is not a list of name=\"value\" pairs";
	const struct
	{
		const char* name;
		std::string urdf;
		std::string reason;
	} cases[] = {
		{"processing instruction without ?>", "<?xml version=\"1.0\"?><?foo bar >" + robot + deep, tooDeep},
		{"document type with an open bracket", "<!DOCTYPE robot [ >" + robot + deep, tooDeep},
		{"document type inside the robot", "<robot name=\"r\"><!DOCTYPE x [ ><link name=\"base\"/>" + deep + "</robot>", tooDeep},
		{"unknown tag with an open quote", "<robot name=\"r\"><link name=\"base\"/><1 \">" + deep + "\"></robot>", tooDeep},
		{"end tags before the robot", strayEnds + robot + deep, tooDeep},
		{"'>' inside a declared value", "<?xml version=\"1>\"?>" + robot, badDeclaration},
		{"declaration ending in > only", "<?xml version=\"1.0\">" + robot, badDeclaration},
		{"lead byte that takes a quote", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><robot name=\"r\xC3\"><link name=\"base\"/></robot>",
			"is declared UTF-8 but is not valid UTF-8 at byte 52"},
		{"lead byte without a declaration's encoding", "<?xml version=\"1.0\"?><robot name=\"r\"><!-- \xE2< --><link name=\"base\"/></robot>",
			"is not valid UTF-8"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string error = loadError(c.urdf, Hostile::emptySrdf());
		EXPECT_NE(error.find("The URDF"), std::string::npos) << error;
		EXPECT_NE(error.find(c.reason), std::string::npos) << error;
	}

	// What the reader and the check read alike still loads: declarations it reads, a style
	// sheet instruction, text in another declared encoding, valid UTF-8.
	for (const std::string& prefix :
		{std::string("<?xml version='1.0' encoding=\"utf-8\" standalone='yes' ?>"), std::string("<?xml version=\"1.0\"?><?xml-stylesheet href=\"a.xsl\" type=\"text/xsl\"?>"),
			std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><!-- caf\xE9 -->"), std::string("\xEF\xBB\xBF<!-- caf\xC3\xA9 \xE2\x82\xAC -->")})
	{
		SCOPED_TRACE(prefix);
		EXPECT_EQ(loadError(prefix + nestedRobot(DescriptionChecks::kMaxXmlDepth), Hostile::emptySrdf()), "");
	}
}

TEST(HostileDescriptionTest, RobotWithoutMovableJointsHasEveryFrameFixed)
{
	for (const auto& [name, urdf] : {std::pair<std::string, std::string>{"single link", Hostile::singleLink()}, {"all fixed", Hostile::allFixed()}})
	{
		SCOPED_TRACE(name);
		auto model = std::make_shared<const RobotModel>(RobotModel::loadFromBuffers("", urdf, Hostile::emptySrdf(), "", {}));
		EXPECT_EQ(model->numberOfJoints(), 0u);
		const Eigen::VectorXd none(0);

		const auto state = model->forwardKinematics(none);
		ASSERT_TRUE(state.has_value());
		ASSERT_TRUE(state->base_T_effector.has_value());

		const auto solver = model->generateSolver();
		const auto poses = solver->treeFk(none);
		ASSERT_TRUE(poses.hasValue());
		EXPECT_EQ(poses->size(), model->robotTree()->numSegments());

		// The instance's forward kinematics are what a tracking stream asks for; a robot of one
		// link has that link as its flange, so the stream follows its base.
		RobotInstance instance(model);
		const auto instanceState = instance.forwardKinematics(none);
		ASSERT_TRUE(instanceState.has_value());
		if (name == "single link")
		{
			EXPECT_EQ(model->flangeName(), std::optional<std::string>("solo"));
			EXPECT_TRUE(instanceState->base_T_flange.has_value());
		}

		// Nothing to solve for: an answer of no joints or an error, never an abort.
		const auto ik = model->inverseKinematics(*state->base_T_effector, none);
		if (ik)
			EXPECT_EQ(ik->size(), 0);
		(void)model->computeJacobian(none);
		(void)model->computeGravity(none);
	}

	// base -> a: 0.1 m up; a -> b: 0.2 m along x, turned a quarter about z.
	const RobotModel model = RobotModel::loadFromBuffers("", Hostile::allFixed(), Hostile::emptySrdf(), "", {"base", "", ""});
	const auto poses = model.generateSolver()->treeFk(Eigen::VectorXd(0));
	ASSERT_TRUE(poses.hasValue());
	const Eigen::Isometry3d b = poses->at("b");
	EXPECT_TRUE(b.translation().isApprox(Eigen::Vector3d(200, 0, 100), 1e-9)) << b.translation().transpose();
	EXPECT_TRUE(b.linear().isApprox(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix(), 1e-9));
	const auto state = model.forwardKinematics(Eigen::VectorXd(0));
	ASSERT_TRUE(state && state->base_T_effector);
	EXPECT_EQ(model.endEffectorName(), "b");
	EXPECT_TRUE(state->base_T_effector->isApprox(b, 1e-9));
}

TEST(HostileDescriptionTest, UnphysicalInertiaLoadsWithAWarningAndRefusesDynamics)
{
	struct Case
	{
		std::string inertial;
		std::string warning;
	};
	const Case cases[] = {
		{R"(<inertial><mass value="-1"/><inertia ixx="0.1" ixy="0" ixz="0" iyy="0.1" iyz="0" izz="0.1"/></inertial>)",
			"Link arm has a negative mass (-1): the dynamics of chains through it are not computed"},
		{R"(<inertial><mass value="1"/><inertia ixx="-0.1" ixy="0" ixz="0" iyy="0.1" iyz="0" izz="0.1"/></inertial>)",
			"Link arm has an inertia that is not positive semi-definite: the dynamics of chains through it are not computed"},
		// Positive moments, but one larger than the other two together.
		{R"(<inertial><mass value="1"/><inertia ixx="0.1" ixy="0" ixz="0" iyy="0.1" iyz="0" izz="0.3"/></inertial>)",
			"Link arm has an inertia whose principal moments break the triangle inequality: the dynamics of chains through it are not computed"},
		{R"(<inertial><mass value="1"/><origin xyz="0 0 1e300"/><inertia ixx="0.1" ixy="0" ixz="0" iyy="0.1" iyz="0" izz="0.1"/></inertial>)",
			"Link arm has an inertial origin that is not finite or exceeds 1e+06 m"},
		{R"(<inertial><mass value="1"/><inertia ixx="1e308" ixy="1e308" ixz="1e308" iyy="1e308" iyz="1e308" izz="1e308"/></inertial>)",
			"Link arm has an inertia that is not finite"},
		// The same fault hidden in off-diagonal terms: principal moments 0.05, 0.15, 0.3.
		{R"(<inertial><mass value="1"/><inertia ixx="0.1" ixy="0.05" ixz="0" iyy="0.1" iyz="0" izz="0.3"/></inertial>)",
			"Link arm has an inertia whose principal moments break the triangle inequality"},
		// Values the parser cannot read, which it replaces by a massless link.
		{R"(<inertial><mass value="nan"/><inertia ixx="0.1" ixy="0" ixz="0" iyy="0.1" iyz="0" izz="0.1"/></inertial>)",
			"Link arm has an inertial value that cannot be read (the mass \"nan\"): the dynamics of chains through it are not computed"},
		{R"(<inertial><mass value="1"/><inertia ixx="0.1" ixy="0" ixz="0" iyy="abc" iyz="0" izz="0.1"/></inertial>)",
			"Link arm has an inertial value that cannot be read (the inertia iyy \"abc\")"},
		{R"(<inertial><mass value="1"/><origin xyz="nan 0 0"/><inertia ixx="0.1" ixy="0" ixz="0" iyy="0.1" iyz="0" izz="0.1"/></inertial>)",
			"Link arm has an inertial value that cannot be read (the inertial origin xyz \"nan 0 0\")"},
		{R"(<inertial><mass value="1"/><inertia ixx="0.1" ixy="0" ixz="0" iyy="0.1" izz="0.1"/></inertial>)",
			"Link arm has an inertial value that cannot be read (no inertia iyz)"},
	};
	const Eigen::Vector2d q(0.3, -0.2);
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.warning);
		CapturingLogSink log;
		const RobotModel model = RobotModel::loadFromBuffers("", Hostile::armWithInertial(c.inertial), Hostile::emptySrdf(), "", {"base", "", "tool"});
		int warnings = 0;
		for (const auto& message : log.messages())
		{
			if (message.message.find(c.warning) == 0)
			{
				++warnings;
				EXPECT_EQ(message.level, 3);
			}
		}
		EXPECT_EQ(warnings, 1) << ::testing::PrintToString(log.texts());

		const auto gravity = model.computeGravity(q);
		EXPECT_FALSE(gravity.hasValue());
		if (!gravity)
			EXPECT_NE(gravity.error().message().find("Link arm has"), std::string::npos) << gravity.error().message();
		EXPECT_FALSE(model.computeCoriolis(q, Eigen::Vector2d(0.1, 0.1)).hasValue());
		// Kinematics do not depend on the inertia.
		EXPECT_TRUE(model.computeJacobian(q).hasValue());
		EXPECT_TRUE(model.forwardKinematics(q).has_value());
	}
}

TEST(HostileDescriptionTest, FloatingAndPlanarJointsLoadAsFixedWithAWarningNamingTheJoint)
{
	for (const std::string type : {"floating", "planar"})
	{
		SCOPED_TRACE(type);
		CapturingLogSink log;
		const RobotModel model = RobotModel::loadFromBuffers("",
			Hostile::robotWithJoint(R"(<joint name="j1" type=")" + type + R"("><parent link="base"/><child link="arm"/><origin xyz="0 0 0.2"/></joint>)"),
			Hostile::emptySrdf(), "", {"base", "", "tool"});
		EXPECT_EQ(log.count("The URDF joint j1 is " + type + ", which the kinematics do not support: it is taken as a fixed joint"), 1)
			<< ::testing::PrintToString(log.texts());
		EXPECT_EQ(model.numberOfJoints(), 0u);
		const auto state = model.forwardKinematics(Eigen::VectorXd(0));
		ASSERT_TRUE(state && state->base_T_effector);
		EXPECT_TRUE(state->base_T_effector->translation().isApprox(Eigen::Vector3d(0, 0, 300), 1e-9));
	}
}

TEST(HostileDescriptionTest, MasslessLinkAndTiltedInertiaArePhysical)
{
	// Gravity holding torques of the point mass of 1 kg on tool, 0.05 m past j2, j2 0.3 m above
	// j1, both turning about y with g = 9.81 m/s² along -z: the mass sits at
	// x = 0.3 sin q1 + 0.05 sin(q1 + q2).
	const Eigen::Vector2d q(0.3, -0.2);
	const double g = 9.81;
	const double tau2 = -g * 0.05 * std::sin(q[0] + q[1]);
	const double tau1 = -g * (0.3 * std::sin(q[0]) + 0.05 * std::sin(q[0] + q[1]));
	for (const std::string& inertial : {std::string(), std::string(R"(<inertial><mass value="0"/><inertia ixx="0" ixy="0" ixz="0" iyy="0" iyz="0" izz="0"/></inertial>)")})
	{
		CapturingLogSink log;
		const RobotModel model = RobotModel::loadFromBuffers("", Hostile::armWithInertial(inertial), Hostile::emptySrdf(), "", {"base", "", "tool"});
		EXPECT_EQ(log.countContaining("Link "), 0) << ::testing::PrintToString(log.texts());
		const auto gravity = model.computeGravity(q);
		ASSERT_TRUE(gravity.hasValue());
		EXPECT_NEAR((*gravity)[0], tau1, 1e-9);
		EXPECT_NEAR((*gravity)[1], tau2, 1e-9);
	}

	// A flat disc (moments 0.1, 0.1, 0.2: the triangle's edge case) turned about x: off-diagonal
	// terms, still physical.
	CapturingLogSink log;
	RobotModel::loadFromBuffers("", Hostile::armWithInertial(R"(<inertial><mass value="2"/>
		<inertia ixx="0.1" ixy="0" ixz="0" iyy="0.15" iyz="0.05" izz="0.15"/></inertial>)"),
		Hostile::emptySrdf(), "", {"base", "", "tool"});
	EXPECT_EQ(log.countContaining("Link arm"), 0) << ::testing::PrintToString(log.texts());
}

TEST(HostileDescriptionTest, BuiltInDescriptionsPassEveryCheck)
{
	// The tiny robot's and the built-ins' figures are real: no refusal and no inertia warning.
	using namespace Vantorel::Testing;
	CapturingLogSink log;
	EXPECT_EQ(loadError(TinyRobot::urdf(), TinyRobot::srdf()), "");
	EXPECT_EQ(loadError(pandaArmUrdf(), pandaArmSrdf()), "");
	EXPECT_EQ(loadError(pandaArmHandUrdf(), pandaArmHandSrdf()), "");
	for (const char* ur : {"ur5", "ur5e", "ur10", "ur10e"})
		EXPECT_EQ(loadError(urUrdf(ur), urSrdf(ur)), "") << ur;
	EXPECT_EQ(log.countContaining("the dynamics of chains through it"), 0) << ::testing::PrintToString(log.texts());
}

TEST(HostileDescriptionTest, DescriptionsLargerThanTheLimitAreRefusedNamingTheFileAndTheLimit)
{
	using DescriptionChecks::kMaxDescriptionBytes;
	Vantorel::Testing::TemporaryFolder folder;
	folder.writeTinyRobot();
	// Empty elements: the text that grows most once parsed. One byte past the limit.
	std::string huge = "<robot name=\"huge\"><link name=\"base\"/>";
	huge.append(kMaxDescriptionBytes + 1 - huge.size() - std::string("</robot>").size(), ' ');
	huge += "</robot>";
	ASSERT_EQ(huge.size(), kMaxDescriptionBytes + 1);
	folder.write("huge.urdf", huge);
	std::string hugeSrdf = "<robot name=\"huge\">";
	hugeSrdf.append(kMaxDescriptionBytes + 1 - hugeSrdf.size() - std::string("</robot>").size(), ' ');
	folder.write("huge.srdf", hugeSrdf + "</robot>");
	const std::string limit = "more than the 4 MB (" + std::to_string(kMaxDescriptionBytes) + " bytes) a robot description may have";
	struct Case
	{
		const char* urdf;
		const char* srdf;
		std::string refused;
	};
	for (const Case& c : {Case{"huge.urdf", "tiny.srdf", "URDF file " + folder.file("huge.urdf")}, Case{"tiny.urdf", "huge.srdf", "SRDF file " + folder.file("huge.srdf")}})
	{
		SCOPED_TRACE(c.refused);
		CapturingLogSink log;
		EXPECT_EQ(RobotModel::loadFromFiles(folder.path(), Vantorel::Filesystem::Path(c.urdf), Vantorel::Filesystem::Path(c.srdf), "", {}), nullptr);
		EXPECT_EQ(log.count("The " + c.refused + " is " + std::to_string(kMaxDescriptionBytes + 1) + " bytes long, " + limit), 1);
	}
	// Texts in memory meet the same limit; the tiny robot's own files load.
	EXPECT_EQ(loadError(huge, Hostile::emptySrdf()), "The URDF is " + std::to_string(kMaxDescriptionBytes + 1) + " bytes long, " + limit);
	EXPECT_NE(RobotModel::loadFromFiles(folder.path(), Vantorel::Filesystem::Path("tiny.urdf"), Vantorel::Filesystem::Path("tiny.srdf"), "", {}), nullptr);
}
