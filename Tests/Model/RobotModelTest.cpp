/*
 * Loads robot models from URDF and SRDF text and checks the frames, groups, display settings,
 * description and poses that come out. Models arrive in two ways: loadFromFiles hands back a
 * pointer, null when a file cannot be read, while loadFromBuffers takes the text itself, returns
 * the model by value and throws on malformed URDF or frames without a chain. The robres addresses
 * depend on path handlers that a global environment registers before the first test runs. Lengths
 * in the models are millimetres, although the URDF gives metres.
 */
#include "Files/PathHandler.h"
#include "Model/RobotGUIProperties.h"
#include "Model/RobotModel.h"
#include "Model/RobotSolver.h"
#include "Model/RobotTree.h"

#include <Support/CapturingLogSink.h>
#include <Support/ResourceFiles.h>
#include <Support/TemporaryFolder.h>
#include <Support/TinyRobot.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;
using Vantorel::Testing::TemporaryFolder;

namespace
{
	// The two roots name the Franka description once by resource address and once as a folder in
	// the source tree, so the tests can load it through both kinds of path.
	const std::string kFrankaRoot = "robres://Robots/franka/franka_description";
	const std::string kFrankaSourceRoot = std::string(VANTOREL_SOURCE_DIR) + "/Resources/Robots/franka/franka_description";

	// GoogleTest calls SetUp after main has started and before the first test, so the handlers are
	// in place by the time a test opens a robres address.
	class PathHandlerEnvironment : public ::testing::Environment
	{
	public:
		void SetUp() override { IO::registerDefaultPathHandlers(); }
	};
	// The variable exists for its initialiser: it registers the environment before main reaches
	// RUN_ALL_TESTS. GoogleTest takes ownership of the object and deletes it, so nothing here may
	// delete it.
	[[maybe_unused]] ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new PathHandlerEnvironment);

	// The three frame names are base, flange and end effector, in that order. Flange and effector
	// are the same link here, which makes the transform between them the identity.
	std::unique_ptr<RobotModel> loadPandaArm()
	{
		return RobotModel::loadFromFiles(kFrankaRoot, "urdf/panda_arm.urdf", "urdf/panda_arm.srdf", "panda_arm", {"panda_link0", "panda_link8", "panda_link8"});
	}
}

TEST(RobotModelLoading, PandaArmFromTheBuiltInFiles)
{
	const auto model = loadPandaArm();
	ASSERT_NE(model, nullptr);
	EXPECT_EQ(model->numberOfJoints(), 7u);
	EXPECT_EQ(model->baseName(), "panda_link0");
	// The flange name is optional, because a model can be loaded without one, so the expected
	// value is wrapped to match.
	EXPECT_EQ(model->flangeName(), std::optional<std::string>("panda_link8"));
	EXPECT_EQ(model->endEffectorName(), "panda_link8");
	EXPECT_EQ(model->group()->name(), "panda_arm");
	EXPECT_TRUE(model->flange_T_effector_original().isApprox(Eigen::Isometry3d::Identity()));
	EXPECT_TRUE(model->base_T_controllerBase().isApprox(Eigen::Isometry3d::Identity()));

	// Only transOffset, rotOffset and radius prove that the settings file was read, since 20, -180
	// and 35 differ from the defaults 0, 0 and 30. The other three values equal their defaults.
	const auto gui = model->guiProperties();
	ASSERT_NE(gui, nullptr);
	EXPECT_EQ(gui->axis.value(), 2);
	EXPECT_EQ(gui->transOffset.value(), 20);
	EXPECT_EQ(gui->transAxialOffset.value(), 30);
	EXPECT_EQ(gui->rotOffset.value(), -180);
	EXPECT_EQ(gui->radius.value(), 35);
	EXPECT_EQ(gui->radiusDelta.value(), 15);

	// The vector needs one entry per movable joint of the model. The pose is in millimetres: the
	// solver's chain query gives 0.088 and 0.926 m for the same joints, which appear here as 88
	// and 926.
	const auto state = model->forwardKinematics(Eigen::VectorXd::Zero(7));
	ASSERT_TRUE(state);
	ASSERT_TRUE(state->base_T_flange);
	EXPECT_TRUE(state->base_T_flange->translation().isApprox(Eigen::Vector3d(88, 0, 926), 1e-9)) << state->base_T_flange->translation().transpose();
}

TEST(RobotModelLoading, HandModelHasTheNominalFlangeToEffectorTransform)
{
	const auto model = RobotModel::loadFromFiles(kFrankaRoot, "urdf/panda_arm_hand.urdf", "urdf/panda_arm_hand.srdf", "panda_manipulator",
		{"panda_link0", "panda_link8", "panda_hand_tcp"});
	ASSERT_NE(model, nullptr);
	// The count covers the whole model, not just the way from base to flange: seven arm joints and
	// two finger joints.
	EXPECT_EQ(model->numberOfJoints(), 9u);
	// This is the effector's pose seen from the flange: 103.4 mm along the flange's z axis and
	// turned by -45 degrees about it.
	const Eigen::Isometry3d flange_T_effector = model->flange_T_effector_original();
	EXPECT_TRUE(flange_T_effector.translation().isApprox(Eigen::Vector3d(0, 0, 103.4), 1e-9)) << flange_T_effector.translation().transpose();
	EXPECT_TRUE(flange_T_effector.linear().isApprox(Eigen::AngleAxisd(-M_PI / 4, Eigen::Vector3d::UnitZ()).toRotationMatrix(), 1e-9));
	EXPECT_TRUE(model->base_T_controllerBase().isApprox(Eigen::Isometry3d::Identity()));
	EXPECT_EQ(model->guiProperties()->rotOffset.value(), -180);
}

TEST(RobotModelLoading, UnreadableFilesGiveNullAndOneError)
{
	// The field "tried" holds the full address that the error message must name, which is the
	// root, a slash and the relative name.
	struct Case
	{
		const char* name;
		std::string urdf;
		std::string srdf;
		std::string tried;
	};
	// When both files are missing, the message names only the URDF, so the URDF is tried first and
	// its failure ends the load.
	const std::vector<Case> cases = {
		{"missing URDF", "urdf/no_such.urdf", "urdf/panda_arm.srdf", kFrankaRoot + "/urdf/no_such.urdf"},
		{"missing SRDF", "urdf/panda_arm.urdf", "urdf/no_such.srdf", kFrankaRoot + "/urdf/no_such.srdf"},
		{"both missing", "a.urdf", "b.srdf", kFrankaRoot + "/a.urdf"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		// A new sink for each case keeps the count of one from including the errors of the case
		// before.
		CapturingLogSink log;
		std::unique_ptr<RobotModel> model;
		// An unreadable file is reported by a null pointer and a log entry, not by an exception.
		// Callers of loadFromFiles therefore have to test the pointer before they use it.
		ASSERT_NO_THROW(model = RobotModel::loadFromFiles(kFrankaRoot, c.urdf, c.srdf, "panda_arm", {}));
		EXPECT_EQ(model, nullptr);
		EXPECT_EQ(log.count(4, "", "Could not read the URDF or SRDF file: " + c.tried), 1) << ::testing::PrintToString(log.texts());
	}
}

TEST(RobotModelLoading, RelativeNamesJoinTheRootAndAbsoluteOnesIgnoreIt)
{
	// An empty root is the working directory: the names are read as they stand.
	{
		TemporaryFolder folder;
		folder.writeTinyRobot();
		// The working directory belongs to the whole process. It is saved here and put back right
		// after the load, before the expectation, so that later tests do not start in the
		// temporary folder.
		const auto previous = std::filesystem::current_path();
		std::filesystem::current_path(folder.path());
		CapturingLogSink log;
		const auto here = RobotModel::loadFromFiles("", "tiny.urdf", "tiny.srdf", "", {});
		std::filesystem::current_path(previous);
		EXPECT_NE(here, nullptr) << ::testing::PrintToString(log.texts());
	}

	// A plain folder as root: relative names and "properties.xml" are read beneath it.
	const auto plain = RobotModel::loadFromFiles(kFrankaSourceRoot, "urdf/panda_arm.urdf", "urdf/panda_arm.srdf", "panda_arm", {});
	ASSERT_NE(plain, nullptr);
	// The default is 0, so -180 can only come from the "properties.xml" beneath the plain folder.
	EXPECT_EQ(plain->guiProperties()->rotOffset.value(), -180);

	// Absolute names under a root that holds nothing: the files load, the display settings keep their defaults.
	TemporaryFolder empty;
	// The sink is created after the plain load, so the check at the end looks at the messages of
	// the absolute load.
	CapturingLogSink log;
	const auto absolute = RobotModel::loadFromFiles(empty.path(), kFrankaSourceRoot + "/urdf/panda_arm.urdf", kFrankaSourceRoot + "/urdf/panda_arm.srdf",
		"panda_arm", {"panda_link0", "panda_link8", "panda_link8"});
	ASSERT_NE(absolute, nullptr);
	EXPECT_EQ(absolute->numberOfJoints(), 7u);
	// The values 0 and 30 are the defaults, whereas the Franka settings hold -180 and 35. The
	// settings are thus looked up under the root and not beside the URDF that was loaded.
	EXPECT_EQ(absolute->guiProperties()->rotOffset.value(), 0);
	EXPECT_EQ(absolute->guiProperties()->radius.value(), 30);
	// A missing "properties.xml" is not worth a message.
	for (const auto& message : log.messages())
		EXPECT_LT(message.level, 3) << message.message;
}

TEST(RobotModelLoading, FramesThatNoChainJoinsThrowTheChainError)
{
	const std::string urdf = Vantorel::Testing::pandaArmUrdf();
	const std::string srdf = Vantorel::Testing::pandaArmSrdf();
	try
	{
		// The flange is left empty and the effector names a link the URDF does not have, so no
		// chain can lead there from panda_link0. The return value is dropped because the call has
		// to throw.
		RobotModel::loadFromBuffers("", urdf, srdf, "panda_arm", {"panda_link0", "", "no_such_link"});
		FAIL() << "no exception";
	}
	catch (const std::runtime_error& error)
	{
		const std::string text = error.what();
		// Calling rfind with position 0 can match only at the very start, which makes this a
		// prefix test. The rest of the message is left open apart from the two frame names below.
		EXPECT_EQ(text.rfind("Could not get the chain ", 0), 0u) << text;
		EXPECT_NE(text.find("panda_link0->no_such_link"), std::string::npos) << text;
	}
	// Broken XML ends in the same exception type as a missing chain, so a caller can handle both
	// with one catch.
	EXPECT_THROW(RobotModel::loadFromBuffers("", "<robot", srdf, "panda_arm", {}), std::runtime_error);
}

TEST(RobotModelLoading, EmptyFrameNamesTakeTheBaseAndTipOfAPlanningGroupThatIsAChain)
{
	// The first group, "arm", is the chain base_link -> tool; "hand" is not a chain.
	for (const std::string group : {"", "arm"})
	{
		SCOPED_TRACE(group);
		// No frame names are given, so base, flange and effector all have to come from the group.
		// An empty group name must lead to the same model as "arm", because "arm" is the first
		// group of the SRDF.
		const auto model = RobotModel::loadFromBuffers("", Vantorel::Testing::TinyRobot::urdf(), Vantorel::Testing::TinyRobot::srdf(), group, {});
		EXPECT_EQ(model.baseName(), "base_link");
		EXPECT_EQ(model.endEffectorName(), "tool");
		EXPECT_EQ(model.flangeName(), "tool");
		// Flange and effector both fell back to the chain's tip, so nothing lies between them.
		EXPECT_TRUE(model.flange_T_effector_original().isApprox(Eigen::Isometry3d::Identity()));
		// The vector has an entry for each movable joint of the tree, five in all, although the
		// chain itself uses only three of them.
		Eigen::VectorXd q = Eigen::VectorXd::Zero(5);
		q[2] = 100.0; // joint_3, the chain's last joint, in millimetres
		const auto state = model.forwardKinematics(q);
		ASSERT_TRUE(state && state->base_T_effector);
		// The tool moves straight up by the 100 mm given to joint_3, from 650 to 750 mm. A value
		// taken as metres would miss this by far.
		EXPECT_TRUE(state->base_T_effector->translation().isApprox(Eigen::Vector3d(0, 0, 750), 1e-9)) << state->base_T_effector->translation();
	}
}

TEST(RobotModelLoading, EmptyFrameNamesTakeTheFirstLinkByNameAndTheFirstLeaf)
{
	// The group "hand" exists but has no base and tip to offer, so the frame names must come from
	// the tree itself.
	const auto model = RobotModel::loadFromBuffers("", Vantorel::Testing::TinyRobot::urdf(), Vantorel::Testing::TinyRobot::srdf(), "hand", {});
	// Without a chain as planning group: "base_link" sorts first, although "world" is the URDF's
	// root; "pad_a" is the first leaf in tree order.
	EXPECT_EQ(model.baseName(), "base_link");
	EXPECT_EQ(model.endEffectorName(), "pad_a");
	// Without a chain group no flange is made up: the name stays empty and the flange-to-effector
	// transform falls back to the identity.
	EXPECT_EQ(model.flangeName(), std::nullopt);
	EXPECT_TRUE(model.flange_T_effector_original().isApprox(Eigen::Isometry3d::Identity()));
}

TEST(RobotModelLoading, MainAndPlanningGroups)
{
	using Vantorel::Testing::TinyRobot::srdfWith;
	const std::string urdf = Vantorel::Testing::TinyRobot::urdf();
	// This group lists all nine links of the tiny robot. A group that spans every segment is taken
	// as the main group, which the third case relies on.
	const std::string allLinks = R"(<group name="everything">
    <link name="world"/><link name="base_link"/><link name="link_1"/><link name="link_2"/><link name="link_3"/>
    <link name="tool"/><link name="finger_a"/><link name="pad_a"/><link name="finger_b"/>
  </group>)";
	const std::string armChain = R"(<group name="arm"><chain base_link="base_link" tip_link="tool"/></group>)";

	struct Case
	{
		const char* name;
		std::string srdf;
		std::string requested;
		std::string mainGroup;
		std::string planningGroup;
	};
	// The cases show the fallbacks. A requested name that does not exist gives way to the first
	// group, "arm". With no groups in the SRDF the planning group is "full". The main group is
	// called "main" unless a group of the SRDF already spans every segment.
	const std::vector<Case> cases = {
		{"requested group exists", Vantorel::Testing::TinyRobot::srdf(), "hand", "main", "hand"},
		{"requested group missing", Vantorel::Testing::TinyRobot::srdf(), "no_such_group", "main", "arm"},
		{"a group spans every segment", srdfWith(armChain + allLinks), "arm", "everything", "arm"},
		{"no groups at all", srdfWith(""), "arm", "main", "full"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		// The frames are given explicitly so that the model loads whatever groups the SRDF holds.
		// Only the choice of groups differs between the cases.
		const auto model = RobotModel::loadFromBuffers("", urdf, c.srdf, c.requested, {"base_link", "tool", "tool"});
		const unsigned int segments = model.robotTreeRef()->numSegments();
		EXPECT_EQ(model.mainGroup()->name(), c.mainGroup);
		// Whatever its name, the main group has to hold every segment of the tree.
		EXPECT_EQ(model.mainGroup()->segments().size(), segments);
		EXPECT_EQ(model.group()->name(), c.planningGroup);
		// The group "full" is built by the loader and not read from the SRDF, so its contents need
		// a check of their own.
		if (c.planningGroup == "full")
		{
			EXPECT_EQ(model.group()->segments().size(), segments);
		}
	}
}

TEST(RobotModelLoading, GuiPropertiesTakeWhatTheFileSetsAndKeepTheRest)
{
	const std::string urdf = Vantorel::Testing::TinyRobot::urdf();
	const std::string srdf = Vantorel::Testing::TinyRobot::srdf();
	// An empty "file" means that no "properties.xml" is written at all, which differs from writing
	// one that cannot be parsed.
	struct Case
	{
		const char* name;
		std::optional<std::string> file;
		int radius;
	};
	const std::vector<Case> cases = {
		{"only radius", R"(<propertyfile version="1.1"><param name="radius">40</param></propertyfile>)", 40},
		{"not XML", "this is not a property file", 30},
		{"no file", std::nullopt, 30},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		// Each case gets its own folder, so a settings file written by an earlier case cannot be
		// picked up by a later one.
		TemporaryFolder folder;
		if (c.file)
			folder.write("properties.xml", *c.file);
		const auto model = RobotModel::loadFromBuffers(folder.path(), urdf, srdf, "arm", {});
		const auto gui = model.guiProperties();
		// Radius is the only setting that a case changes. The expectations below repeat the
		// defaults for every case, so a partial or broken file must not disturb the other values.
		EXPECT_EQ(gui->radius.value(), c.radius);
		EXPECT_EQ(gui->axis.value(), 2);
		EXPECT_EQ(gui->transOffset.value(), 0);
		EXPECT_EQ(gui->transAxialOffset.value(), 30);
		EXPECT_EQ(gui->rotOffset.value(), 0);
		EXPECT_EQ(gui->radiusDelta.value(), 15);
	}
}

TEST(RobotModelLoading, NominalFlangeToEffectorOfAToolFrameAlongTheFlangeAxis)
{
	// The tiny robot's tool sits 0.05 m along link_3's z axis; a prismatic joint lies before it.
	const auto model =
		RobotModel::loadFromBuffers("", Vantorel::Testing::TinyRobot::urdf(), Vantorel::Testing::TinyRobot::srdf(), "arm", {"base_link", "link_3", "tool"});
	// The URDF's 0.05 m becomes 50 mm. The prismatic joint sits between base and flange, so its
	// position does not enter this transform.
	EXPECT_TRUE(model.flange_T_effector_original().translation().isApprox(Eigen::Vector3d(0, 0, 50), 1e-9))
		<< model.flange_T_effector_original().translation().transpose();
	EXPECT_TRUE(model.flange_T_effector_original().linear().isApprox(Eigen::Matrix3d::Identity()));
}

TEST(RobotModelDescription, OneJointAndLinkEntryPerSegmentWithMeshVisuals)
{
	// The base link mixes two meshes with a box between them, and the arm has only a cylinder.
	// This shows both that other shapes are dropped and that the meshes around them keep their
	// order.
	const std::string urdf = R"(<?xml version="1.0"?>
<robot name="shapes">
  <material name="red"><color rgba="1 0 0 0.5"/></material>
  <link name="base">
    <visual>
      <origin xyz="0.1 0 0" rpy="0 0 1.5707963267948966"/>
      <geometry><mesh filename="robres://meshes/base.ply" scale="2 2 2"/></geometry>
      <material name="red"/>
    </visual>
    <visual><geometry><box size="1 1 1"/></geometry></visual>
    <visual><geometry><mesh filename="plain.ply"/></geometry></visual>
  </link>
  <link name="arm">
    <visual><geometry><cylinder radius="0.1" length="1"/></geometry></visual>
  </link>
  <joint name="turn" type="revolute">
    <parent link="base"/><child link="arm"/><axis xyz="0 0 1"/>
    <limit lower="-0.1" upper="0.3" effort="1" velocity="1"/>
  </joint>
</robot>
)";
	CapturingLogSink log;
	const auto model = RobotModel::loadFromBuffers("", urdf, Vantorel::Testing::TinyRobot::srdfWith(""), "", {});
	const auto description = model.description();
	ASSERT_NE(description, nullptr);
	// Both accessors must return the same object, not two equal copies, since the pointers
	// themselves are compared.
	EXPECT_EQ(description, model.robotDescription());
	// The root link has a joint entry too, so the two lists have equal length and joints[i]
	// belongs to links[i]. The URDF's single joint is therefore found at index 1.
	ASSERT_EQ(description->joints.size(), 2u);
	ASSERT_EQ(description->links.size(), 2u);

	const auto& turn = description->joints[1];
	EXPECT_EQ(turn.type, 1);
	EXPECT_EQ(turn.name, "turn");
	ASSERT_NE(turn.urdfJoint, nullptr);
	ASSERT_TRUE(turn.limits);
	// The limits pass through single precision on their way in. Widening -0.1f to double gives
	// about -0.1000000015, so an exact comparison with the plain literal -0.1 would fail.
	EXPECT_EQ(turn.limits->first, static_cast<double>(-0.1f));
	EXPECT_EQ(turn.limits->second, static_cast<double>(0.3f));
	// The root's joint entry has type 0 and carries no limits, so code that walks the list must
	// check the optional before reading it.
	EXPECT_EQ(description->joints[0].type, 0);
	EXPECT_FALSE(description->joints[0].limits);

	const auto& base = description->links[0];
	EXPECT_EQ(base.name, "base");
	EXPECT_NE(base.treeElement, nullptr);
	EXPECT_NE(base.urdfLink, nullptr);
	// Three visuals are given and two remain, because the box is skipped. The entry at index 1 is
	// therefore the second mesh, "plain.ply".
	ASSERT_EQ(base.visuals.size(), 2u);
	const auto& first = base.visuals[0];
	ASSERT_TRUE(first.origin);
	// The origin's 0.1 m becomes 100 mm, while the mesh scale below is a plain factor and stays 2.
	EXPECT_TRUE(first.origin->translation().isApprox(Eigen::Vector3d(100, 0, 0)));
	EXPECT_TRUE(first.origin->linear().isApprox(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix(), 1e-9));
	EXPECT_EQ(first.scale, std::optional<Eigen::Vector3d>(Eigen::Vector3d(2, 2, 2)));
	// The visual only names the material "red". Its colour, including the alpha of 0.5, is looked
	// up in the definition at the top of the robot.
	EXPECT_EQ(first.color, std::optional<Eigen::Vector4d>(Eigen::Vector4d(1, 0, 0, 0.5)));
	// The file name is kept as written in the URDF and is not resolved to a path.
	EXPECT_EQ(first.meshFile, std::optional<std::string>("robres://meshes/base.ply"));
	EXPECT_FALSE(base.visuals[1].color);
	EXPECT_EQ(base.visuals[1].meshFile, std::optional<std::string>("plain.ply"));

	EXPECT_TRUE(description->links[1].visuals.empty());
	// Each skipped shape leaves one message naming its link, so a robot that shows up incomplete
	// can be traced to its URDF.
	EXPECT_EQ(log.count(3, "", "Link base has an unsupported geometry type in the URDF specification, skipping"), 1);
	EXPECT_EQ(log.count(3, "", "Link arm has an unsupported geometry type in the URDF specification, skipping"), 1);
}

TEST(RobotModelDescription, BuiltInPandaHasAMeshPerLink)
{
	const auto model = loadPandaArm();
	ASSERT_NE(model, nullptr);
	const auto description = model->description();
	ASSERT_EQ(description->links.size(), model->robotTreeRef()->numSegments());
	const auto names = model->robotTreeRef()->segments()->names();
	// Links, joints and the tree's segments run in the same order, which lets one index address
	// all three.
	for (std::size_t i = 0; i < description->links.size(); ++i)
	{
		EXPECT_EQ(description->links[i].name, names[i]);
		EXPECT_EQ(description->joints[i].type, model->robotTreeRef()->segments()->items()[i]->joint()->type());
	}
	EXPECT_EQ(description->links[0].name, "panda_link0");
	ASSERT_EQ(description->links[0].visuals.size(), 1u);
	EXPECT_EQ(description->links[0].visuals[0].meshFile, std::optional<std::string>("robres://Robots/franka/franka_description/meshes/visual/link0.ply"));
}

TEST(RobotModelLoading, AMovedModelKeepsItsTreeAndSolver)
{
	auto model = RobotModel::loadFromBuffers(kFrankaSourceRoot, Vantorel::Testing::pandaArmUrdf(), Vantorel::Testing::pandaArmSrdf(), "panda_arm",
		{"panda_link0", "panda_link8", "panda_link8"});
	// The address is taken before the move, because the old model must not be asked for its tree
	// afterwards.
	const RobotTree* tree = model.robotTreeRef();
	RobotModel moved(std::move(model));
	// A solver is built on a pointer to its tree. The move has to hand over the tree at the same
	// address, or the solver would be left pointing at something else.
	EXPECT_EQ(moved.robotTreeRef(), tree);
	// Running the kinematics proves that the solver came along and still works on that tree. The
	// 926 mm match the height of the model that loadPandaArm gives.
	const auto state = moved.forwardKinematics(Eigen::VectorXd::Zero(7));
	ASSERT_TRUE(state && state->base_T_flange);
	EXPECT_NEAR(state->base_T_flange->translation().z(), 926, 1e-9);
	EXPECT_EQ(moved.guiProperties()->rotOffset.value(), -180);
}
