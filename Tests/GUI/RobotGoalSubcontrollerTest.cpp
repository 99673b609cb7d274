// The goal panel: goals for the motion panel, Cartesian goals and displacements through
// asynchronous inverse kinematics, the form's group, endpoint and frame boxes, the motion lock,
// refreshes posted from other threads, configuration and the inert trajectory page.

#include "GUI/RobotGoalSubcontroller.h"

#include "Errors.h"
#include "GUI/GoalPanelTestSupport.h"
#include "GUI/GoalStateVisualization.h"
#include "GUI/RobotGuiPropsSubcontroller.h"
#include "GUI/RobotMatrixTransformer.h"
#include "GUI/RobotTrajectorySubcontroller.h"
#include "HostGui/GuiTestSupport.h"
#include "Model/RobotGUIProperties.h"
#include "Model/RobotGroup.h"
#include "Model/RobotModel.h"
#include "ui_RobotGoalSubcontroller.h"
#include "ui_RobotGuiPropsSubcontroller.h"
#include "ui_RobotTrajectorySubcontroller.h"

#include <Core/Properties.h>
#include <GL/GlCoordinateSystem.h>
#include <GL/GlTransformers.h>
#include <Gui/ImageView3D.h>
#include <Gui/QtHelpers.h>
#include <Gui/TransformationMatrixWidget.h>
#include <Support/CapturingLogSink.h>
#include <Support/PassiveRobotStream.h>
#include <Support/Retried.h>

#include <QtCore/QCoreApplication>
#include <QtTest/QTest>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <set>
#include <thread>

namespace Vantorel::Robotics
{
	/// Reaches the panel's goal model where the tests need it.
	struct RobotGoalSubcontrollerProbe
	{
		using Source = RobotGoalSubcontroller::Source;
		// Passes on the panel's own answer for a source. It is empty when the goal has been
		// cleared or the source is not one of the enumerators, so callers check before
		// dereferencing.
		static std::optional<RobotState> lastSrcState(const RobotGoalSubcontroller& p, Source s) { return p.lastSrcState(s); }
		// World pose of a named link in the chosen source's state. It is empty for an unknown link
		// name, and for `CurrentState` until the stream has published a state.
		static std::optional<isom3> world_T_srcLink(const RobotGoalSubcontroller& p, Source s, const std::string& link)
		{
			return p.world_T_srcLink(s, link);
		}
		static Eigen::VectorXd goalJointPos(const RobotGoalSubcontroller& p) { return p.goalJointPos(); }
		// Hands the panel a null goal, which leaves `goalJointPos` with size 0 and
		// `lastSrcState(GoalState)` empty.
		static void clearGoal(RobotGoalSubcontroller& p) { p.setGoalSilent(nullptr); }
		static void displace(RobotGoalSubcontroller& p, DisplacementGoalSubcontroller::Displacement d) { p.onDisplacementChanged(std::move(d)); }
		static void motionStarted(RobotGoalSubcontroller& p) { p.onMotionStarted(); }
		static void motionFinished(RobotGoalSubcontroller& p) { p.onMotionFinished(); }
		static void refresh(RobotGoalSubcontroller& p, bool joints) { p.updateInGUIThread(joints); }
	};
}

using namespace Vantorel;
using namespace Vantorel::Robotics;
using Probe = Vantorel::Robotics::RobotGoalSubcontrollerProbe;
using Source = RobotGoalSubcontroller::Source;
using Vantorel::Testing::CapturingLogSink;
using Vantorel::Testing::processEventsUntil;
namespace TinyRobot = Vantorel::Testing::TinyRobot;

namespace
{
	const double kPi = 3.14159265358979323846;

	// A pure shift in millimetres, the unit of the poses throughout these tests; rotations are
	// multiplied on at the right where a test needs them.
	Eigen::Isometry3d translation(double x, double y, double z) { return Eigen::Isometry3d(Eigen::Translation3d(x, y, z)); }

	// Seven joint angles in radians. Only the first and last vary between tests, so poses built
	// from different arguments are distinct, and running forward kinematics on them yields goals
	// that are reachable by construction.
	Eigen::VectorXd pandaPose(double q1 = 0.0, double q7 = 0.8)
	{
		Eigen::VectorXd q(7);
		q << q1, -0.4, 0.0, -2.0, 0.0, 1.8, q7;
		return q;
	}

	/// Translation within 1e-3 mm, rotation within 1e-4 rad.
	::testing::AssertionResult posesMatch(const Eigen::Isometry3d& actual, const Eigen::Isometry3d& expected)
	{
		const double distance = (actual.translation() - expected.translation()).norm();
		// Actual transposed times expected is the rotation left over between the two; it is the
		// identity when they agree, so its angle is the orientation error whatever the axis.
		const double angle = Eigen::AngleAxisd(actual.linear().transpose() * expected.linear()).angle();
		if (distance <= 1e-3 && angle <= 1e-4)
			return ::testing::AssertionSuccess();
		return ::testing::AssertionFailure() << "off by " << distance << " mm and " << angle << " rad";
	}

	// Takes the 4x4 as it is, without checking that it is a rigid motion.
	Eigen::Isometry3d isoOf(const Eigen::Matrix4d& m) { return Eigen::Isometry3d(m); }

	/// Counts `goalChanged`.
	struct GoalChanges : SignalReceiver
	{
		// The lambda captures `this`, so a counter has to be declared after its panel and stay in
		// place while connected.
		explicit GoalChanges(RobotGoalSubcontroller& panel) { panel.goalChanged.connect(this, [this] { ++count; }); }
		// Disconnects in the destructor body, while `count` still exists, so an emission from the
		// panel cannot reach a dead counter.
		~GoalChanges() override { disconnectAll(); }
		std::atomic<int> count{0};
	};

	/// A Panda stream whose instance carries a tool of 100 mm along the flange's z axis and
	/// stands away from the world origin, turned about z.
	class PandaGoalPanelTest : public ::testing::Test
	{
	protected:
		// Tool and base are set before the stream takes the instance, so each panel made later
		// starts from them. A failed assertion here keeps the test body from running.
		void SetUp() override
		{
			instance = std::make_shared<RobotInstance>(Testing::pandaModel());
			tool = translation(0, 0, 100);
			instance->set_flange_T_effector_override(tool);
			// Turned first, then shifted: 30 degrees about z and (100, -200, 50) mm. With a base
			// different from the identity, a calculation that leaves it out gives a visibly
			// different pose.
			base = translation(100, -200, 50) * Eigen::AngleAxisd(kPi / 6, Eigen::Vector3d::UnitZ());
			instance->set_world_T_base(base);
			ASSERT_TRUE(stream.init(instance));
		}

		// Publishes a state that carries measured positions only. Some tests call it from a worker
		// thread to stand in for a robot that reports while the GUI thread is busy.
		void publish(const Eigen::VectorXd& q)
		{
			JointState joints;
			joints.position.measured = q;
			stream.publishNewData(std::make_shared<const RobotState>(instance, joints));
		}

		// The panel is given raw pointers to the fixture's stream and view. The tests keep the
		// panel in a local variable, so it is gone before those members are.
		std::unique_ptr<RobotGoalSubcontroller> makePanel() { return std::make_unique<RobotGoalSubcontroller>(&stream, &view, nullptr, nullptr); }

		/// The world pose of the Panda's flange at `q`, from the stream's instance.
		Eigen::Isometry3d world_T_flange(const Eigen::VectorXd& q) const
		{
			JointState joints;
			joints.position.measured = q;
			return *RobotState(instance, joints).world_T_flange();
		}

		// Takes the goal's joints and runs them through the stream's instance, so the result does
		// not lean on a pose the panel computed. Without a goal it returns a zero matrix, which
		// matches no pose the tests expect.
		Eigen::Isometry3d goalFlange(const RobotGoalSubcontroller& panel) const
		{
			const auto goal = Probe::lastSrcState(panel, Source::GoalState);
			return goal ? world_T_flange(goal->jointState().position.measured) : Eigen::Isometry3d(Eigen::Matrix4d::Zero());
		}

		// The matrix as the editor displays it, hence relative to the frame chosen in the frame
		// box and not necessarily in world.
		Eigen::Isometry3d shownMatrix(const RobotGoalSubcontroller& panel) const
		{
			return isoOf(panel.form().widget_cartesian->transformationWidget()->matrix());
		}

		std::shared_ptr<RobotInstance> instance;
		Eigen::Isometry3d tool;
		Eigen::Isometry3d base;
		Testing::PassiveRobotStream stream{"Franka Emika Panda", RobotStreamType::Simulated, "Goal Panda"};
		ImageView3D view;
	};

	/// The tiny robot (flange link_3, effector tool) on a stream.
	class TinyGoalPanelTest : public ::testing::Test
	{
	protected:
		// Takes the model as an argument because the tests differ in their descriptions. It must
		// run before `makePanel`, since a panel on a stream without a robot model stays empty and
		// disabled.
		void init(std::shared_ptr<const RobotModel> model)
		{
			instance = std::make_shared<RobotInstance>(std::move(model));
			ASSERT_TRUE(stream.init(instance));
		}
		std::unique_ptr<RobotGoalSubcontroller> makePanel() { return std::make_unique<RobotGoalSubcontroller>(&stream, &view, nullptr, nullptr); }

		std::shared_ptr<RobotInstance> instance;
		Testing::PassiveRobotStream stream{"Tiny", RobotStreamType::Simulated, "Goal Tiny"};
		ImageView3D view;
	};

	/// Two links and no chain in any group: the model names no flange.
	std::shared_ptr<const RobotModel> tinyModelWithoutFlange()
	{
		// Both joints start at `base`, so `top` and `side` are siblings and the group "both"
		// cannot be read as one chain. "hand" holds `side` alone, which makes that link its one
		// endpoint.
		const std::string urdf = R"(<robot name="bare"><link name="base"/><link name="top"/><link name="side"/>
  <joint name="lift" type="prismatic"><parent link="base"/><child link="top"/><axis xyz="0 0 1"/><limit lower="0" upper="0.1" effort="1" velocity="1"/></joint>
  <joint name="slide" type="prismatic"><parent link="base"/><child link="side"/><axis xyz="1 0 0"/><limit lower="0" upper="0.1" effort="1" velocity="1"/></joint>
</robot>)";
		const std::string srdf = R"(<robot name="bare"><group name="both"><link name="top"/><link name="side"/></group>
  <group name="hand"><link name="side"/></group></robot>)";
		return std::make_shared<const RobotModel>(RobotModel::loadFromBuffers("", urdf, srdf, "", RobotModel::NotableFrames{}));
	}

	// The search resumes behind the inserted text, so a replacement that contains `from` is not
	// replaced again. `from` must not be empty, because an empty string matches at every position.
	std::string replacedAll(std::string text, const std::string& from, const std::string& to)
	{
		for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
			text.replace(at, from.size(), to);
		return text;
	}
}

// ---- Goals for the motion panel ----

TEST_F(PandaGoalPanelTest, HoldGivesAHoldGoalAndEveryOtherPageTheGoalStatesJoints)
{
	publish(pandaPose());
	auto panel = makePanel();
	const Eigen::VectorXd q = pandaPose(0.3, -0.2);
	panel->onNewJointGoal(q);

	QTabWidget* tabs = panel->form().tabWidget_goalType;
	// Page 4 is the hold page; pages 0 to 3, walked through below, each give a motion goal.
	tabs->setCurrentIndex(4);
	auto hold = panel->currentGoal();
	auto* holdGoal = dynamic_cast<RobotGoalSubcontroller::HoldPositionGoal*>(hold.get());
	ASSERT_NE(holdGoal, nullptr);
	EXPECT_FALSE(holdGoal->duration.has_value());
	panel->form().checkBox_holdPositionLimitedDuration->setChecked(true);
	panel->form().doubleSpinBox_holdPositionDurationSec->setValue(2.5);
	// The duration is read from the form when a goal is asked for, so a new goal has to be fetched
	// after the boxes change. `holdGoal` still points at the earlier object and must be taken
	// again.
	hold = panel->currentGoal();
	holdGoal = dynamic_cast<RobotGoalSubcontroller::HoldPositionGoal*>(hold.get());
	ASSERT_NE(holdGoal, nullptr);
	ASSERT_TRUE(holdGoal->duration.has_value());
	EXPECT_EQ(*holdGoal->duration, 2.5);

	for (int page = 0; page < 4; ++page)
	{
		tabs->setCurrentIndex(page);
		const auto goal = panel->currentGoal();
		const auto* motion = dynamic_cast<const RobotGoalSubcontroller::MotionGoal*>(goal.get());
		ASSERT_NE(motion, nullptr) << page;
		// Compared exactly: the joint vector passes through the panel without being solved or
		// rounded, whichever page is open.
		EXPECT_EQ(motion->jointPos, q) << page;
	}
}

TEST_F(PandaGoalPanelTest, AnEffectorEndpointCarriesTheToolOverride)
{
	publish(pandaPose());
	auto panel = makePanel();
	const Eigen::VectorXd q = pandaPose(0.3, -0.2);
	panel->onNewJointGoal(q);
	// The Panda's arm group ends at panda_link8, which is also its effector.
	ASSERT_EQ(Testing::pandaModel()->endEffectorName(), "panda_link8");
	// The panel opens on the TCP endpoint, so the endpoint pose is the flange pose followed by the
	// 100 mm tool.
	auto goal = panel->currentMotionGoal();
	ASSERT_NE(goal, nullptr);
	EXPECT_TRUE(goal->world_T_endpoint.isApprox(world_T_flange(q) * tool, 1e-9));

	// The override is removed on the stream's instance after the panel was built. The next goal
	// must reflect that, so the tool may not be remembered from construction; flange and effector
	// are the same link, which leaves the bare flange pose.
	instance->set_flange_T_effector_override(std::nullopt);
	goal = panel->currentMotionGoal();
	ASSERT_NE(goal, nullptr);
	EXPECT_TRUE(goal->world_T_endpoint.isApprox(world_T_flange(q), 1e-9));
}

TEST_F(TinyGoalPanelTest, ATwoTipGroupGivesTheTipWhoseNameSortsFirst)
{
	// "hand" ends at pad_a and finger_b; renamed, pad_a sorts before finger_b.
	for (const auto& [urdf, first] : {std::pair<std::string, std::string>{TinyRobot::urdf(), "finger_b"},
			 std::pair<std::string, std::string>{replacedAll(TinyRobot::urdf(), "\"pad_a\"", "\"a_pad\""), "a_pad"}})
	{
		// The semantic description has to be renamed together with the URDF or its group would
		// name a missing link. In the first round the text is replaced by itself and nothing
		// changes.
		const std::string srdf = replacedAll(TinyRobot::srdf(), "\"pad_a\"", first == "a_pad" ? "\"a_pad\"" : "\"pad_a\"");
		// The renaming keeps each link's place in the description. The winner moves from
		// "finger_b" (before "pad_a") to "a_pad" (before "finger_b"), so the name decides and not
		// the order of declaration.
		instance = std::make_shared<RobotInstance>(
			std::make_shared<const RobotModel>(RobotModel::loadFromBuffers("", urdf, srdf, "arm", {"base_link", "link_3", "tool"})));
		Testing::PassiveRobotStream tiny("Tiny", RobotStreamType::Simulated, "Two tips");
		ASSERT_TRUE(tiny.init(instance));
		RobotGoalSubcontroller panel(&tiny, &view, nullptr, nullptr);
		panel.onGroupSelected("hand");
		ASSERT_EQ(instance->robotModel()->groups()->names().size(), 4u);
		Eigen::VectorXd q(5);
		q << 0.4, -0.3, 0.05, 0.02, 0.02;
		panel.onNewJointGoal(q);
		const auto goal = panel.currentMotionGoal();
		ASSERT_NE(goal, nullptr) << first;
		// The expected pose comes from the same goal state by link name, so the tolerance can be
		// tight: this is about which tip was chosen, not about kinematics.
		const auto expected = Probe::world_T_srcLink(panel, Source::GoalState, first);
		ASSERT_TRUE(expected) << first;
		EXPECT_TRUE(goal->world_T_endpoint.isApprox(*expected, 1e-12)) << first;
		const auto other = Probe::world_T_srcLink(panel, Source::GoalState, first == "a_pad" ? "finger_b" : "pad_a");
		ASSERT_TRUE(other);
		EXPECT_FALSE(other->isApprox(*expected, 1e-6)) << "the two tips must differ for the test to tell them apart";
	}
}

// ---- Cartesian goals ----

TEST_F(PandaGoalPanelTest, ACartesianGoalPutsTheToolOrTheFlangeOnIt)
{
	publish(pandaPose());
	auto panel = makePanel();
	GoalChanges changes(*panel);
	ASSERT_EQ(panel->currentEndpoint(), TCP_ENDPOINT_NAME);

	// Reachable goals: where the tool and the flange are at another pose.
	const Eigen::VectorXd aim = pandaPose(0.25, 0.5);
	// Forward kinematics of a second pose, so a solution is known to exist before the solver is
	// asked.
	const Eigen::Isometry3d toolGoal = world_T_flange(aim) * tool;
	int before = changes.count;
	panel->onNewCartesianGoal(toolGoal);
	// The solver answers on another thread and the goal changes once the GUI thread handles that
	// answer, so events have to be processed until the count rises above the value noted before
	// the request.
	ASSERT_TRUE(processEventsUntil([&] { return changes.count > before; }));
	// Poses are compared instead of joints, because a seven-joint arm reaches one pose in many
	// ways and the solver need not find the configuration in `aim`.
	EXPECT_TRUE(posesMatch(goalFlange(*panel) * tool, toolGoal));

	// The same link without the tool: a goal for this endpoint places the flange itself, so a tool
	// applied by mistake would put it 100 mm off.
	const_cast<QComboBox*>(panel->form().comboBox_endpoint)->setCurrentText("panda_link8");
	ASSERT_EQ(panel->currentEndpoint(), "panda_link8");
	const Eigen::Isometry3d flangeGoal = world_T_flange(pandaPose(-0.2, 0.3));
	before = changes.count;
	panel->onNewCartesianGoal(flangeGoal);
	ASSERT_TRUE(processEventsUntil([&] { return changes.count > before; }));
	EXPECT_TRUE(posesMatch(goalFlange(*panel), flangeGoal));
}

TEST_F(PandaGoalPanelTest, APoseEnteredInBaseIsTakenRelativeToTheBase)
{
	publish(pandaPose());
	auto panel = makePanel();
	std::vector<Eigen::Isometry3d> worldGoals;
	SignalReceiver receiver;
	panel->cartesianGoalChanged.connect(&receiver, [&](Eigen::Isometry3d g) { worldGoals.push_back(g); });
	auto* frames = const_cast<QComboBox*>(panel->form().comboBox_frame);
	frames->setCurrentIndex(1);
	ASSERT_EQ(frames->currentText(), "Base");

	const Eigen::Isometry3d entered = translation(400, 30, 500) * Eigen::AngleAxisd(kPi, Eigen::Vector3d::UnitX());
	// Emits the editor's signal directly in place of typing. The world goal is announced within
	// the call, so the next line needs no event loop.
	panel->form().widget_cartesian->goalMatrixChanged.emitSignal(entered);
	ASSERT_EQ(worldGoals.size(), 1u);
	// The base is multiplied on the left. For the entered point (400, 30, 500) x becomes 100 + 400
	// cos 30° - 30 sin 30° = 431.4, y becomes -200 + 400 sin 30° + 30 cos 30° = 26.0 and z becomes
	// 550.
	EXPECT_TRUE(worldGoals[0].isApprox(base * entered, 1e-12));
	receiver.disconnectAll();
}

TEST_F(PandaGoalPanelTest, DisplacementsMoveAlongWorldAxesAndTurnAboutTheFlangeAxis)
{
	const Eigen::VectorXd q = pandaPose();
	publish(q);
	auto panel = makePanel();
	std::vector<Eigen::Isometry3d> worldGoals;
	SignalReceiver receiver;
	panel->cartesianGoalChanged.connect(&receiver, [&](Eigen::Isometry3d g) { worldGoals.push_back(g); });
	GoalChanges changes(*panel);
	const Eigen::Isometry3d world_T_tool = world_T_flange(q) * tool;

	// A world-frame shift adds to the tool's position and leaves its orientation alone, even
	// though the tool's own axes are not those of the world.
	DisplacementGoalSubcontroller::Displacement along;
	along.transform = translation(10, 0, 0);
	along.translationFrame = ReferenceFrame::World;
	along.rotationFrame = ReferenceFrame::World;
	int before = changes.count;
	Probe::displace(*panel, along);
	ASSERT_EQ(worldGoals.size(), 1u);
	EXPECT_TRUE(worldGoals[0].translation().isApprox(world_T_tool.translation() + Eigen::Vector3d(10, 0, 0), 1e-9));
	EXPECT_TRUE(worldGoals[0].linear().isApprox(world_T_tool.linear(), 1e-12));
	ASSERT_TRUE(processEventsUntil([&] { return changes.count > before; }));
	EXPECT_TRUE(posesMatch(goalFlange(*panel) * tool, worldGoals[0]));

	// 90° about the flange's z axis, through the tool's own origin.
	DisplacementGoalSubcontroller::Displacement turn;
	turn.transform = Eigen::Isometry3d(Eigen::AngleAxisd(kPi / 2, Eigen::Vector3d::UnitZ()));
	turn.translationFrame = ReferenceFrame::World;
	turn.rotationFrame = ReferenceFrame::Flange;
	// The displacement starts from the published state and not from the goal the first one left.
	// The expected position is therefore the original tool origin, without the 10 mm from before.
	Probe::displace(*panel, turn);
	ASSERT_EQ(worldGoals.size(), 2u);
	const Eigen::Vector3d flangeZ = world_T_flange(q).linear().col(2);
	EXPECT_TRUE(worldGoals[1].translation().isApprox(world_T_tool.translation(), 1e-9));
	// The flange's z axis is expressed in world coordinates, so the turn is multiplied on the
	// left. Multiplying on the right would read the axis in the tool's own frame.
	EXPECT_TRUE(worldGoals[1].linear().isApprox(Eigen::AngleAxisd(kPi / 2, flangeZ) * world_T_tool.linear(), 1e-9));
	receiver.disconnectAll();
}

TEST_F(PandaGoalPanelTest, TheGuiThreadNeverWaitsForTheSolver)
{
	publish(pandaPose());
	auto panel = makePanel();
	GoalChanges changes(*panel);
	const Eigen::VectorXd before = Probe::goalJointPos(*panel);

	// Hold the goal instance's solver thread with a request of our own.
	std::promise<void> latch;
	std::shared_future<void> opened = latch.get_future().share();
	std::promise<void> held;
	const auto goalInstance = panel->goalStateVisualization()->robotInstance();
	// The callback runs on the solver thread and blocks there until the latch opens, so a later
	// request on this instance has to wait behind it.
	goalInstance->inverseKinematicsAsync(
		[opened, &held](const std::optional<RobotInstance::IkResult>&) {
			held.set_value();
			opened.wait();
		},
		world_T_flange(pandaPose()) * tool, Eigen::VectorXd());
	// Opens the latch once, by call or by destructor. The flag is needed because a second
	// `set_value` on a promise throws; the destructor covers an assertion that ends the test
	// early, and runs before the latch and the panel are destroyed.
	struct Opener
	{
		std::promise<void>& latch;
		bool open = false;
		void operator()()
		{
			if (!open)
				latch.set_value();
			open = true;
		}
		~Opener() { (*this)(); }
	} opener{latch};
	// Waits until the solver thread is really inside the callback. Without this the panel's
	// request might be answered before the thread is held, and the checks below would prove
	// nothing.
	ASSERT_EQ(held.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

	const int count = changes.count;
	// Has to return while the solver is blocked. If the panel waited for the answer here, the test
	// would hang, since the latch is opened further down on this same thread.
	panel->onNewCartesianGoal(world_T_flange(pandaPose(0.3, 0.5)) * tool);
	QCoreApplication::processEvents();
	EXPECT_EQ(changes.count, count);
	EXPECT_EQ(Probe::goalJointPos(*panel), before);

	// Releases the solver. The queued request is now solved and its answer comes in through the
	// event loop, which shows the request was kept and not dropped.
	opener();
	ASSERT_TRUE(processEventsUntil([&] { return changes.count > count; }));
	EXPECT_NE(Probe::goalJointPos(*panel), before);
}

TEST_F(PandaGoalPanelTest, AJointGoalChosenWhileTheSolverWorksIsNotOverwrittenByTheOlderAnswer)
{
	publish(pandaPose());
	auto panel = makePanel();
	const auto goalInstance = panel->goalStateVisualization()->robotInstance();
	const Eigen::Isometry3d reachable = world_T_flange(pandaPose(0.3, 0.5)) * tool;

	// The solver thread waits in a request of ours until released (also when an assertion ends
	// the test early), so the panel's request is answered only after the joint goal is chosen.
	struct Hold
	{
		std::promise<void> release;
		std::promise<void> holding;
		~Hold() { release.set_value(); }
	};
	// Held by pointer so that `reset` can release the solver at a chosen moment; an early return
	// releases it as well.
	auto hold = std::make_unique<Hold>();
	std::shared_future<void> released = hold->release.get_future().share();
	// The shared future is captured by value, so the waiting callback keeps its own handle even
	// after `Hold` is destroyed.
	goalInstance->inverseKinematicsAsync(
		[released, holding = &hold->holding](const std::optional<RobotInstance::IkResult>&) {
			holding->set_value();
			released.wait();
		},
		reachable, Eigen::VectorXd());
	ASSERT_EQ(hold->holding.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

	panel->onNewCartesianGoal(reachable);
	const Eigen::VectorXd chosen = pandaPose(-0.6, 0.2);
	// The order matters: the Cartesian request is already queued when the joint goal is chosen, so
	// its answer arrives later although it is the older wish.
	panel->onNewJointGoal(chosen);
	hold.reset();

	// Requests are answered in order: once a later request of ours is answered, so is the panel's.
	std::promise<void> after;
	goalInstance->inverseKinematicsAsync([&after](const std::optional<RobotInstance::IkResult>&) { after.set_value(); }, reachable, Eigen::VectorXd());
	ASSERT_EQ(after.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
	// The panel's answer may still be waiting in the GUI thread's queue. Delivering it before the
	// checks gives it the chance to overwrite the goal, which is what must not happen.
	Testing::flushEvents();
	EXPECT_EQ(Probe::goalJointPos(*panel), chosen);
	const auto goal = panel->currentMotionGoal();
	ASSERT_NE(goal, nullptr);
	EXPECT_EQ(goal->jointPos, chosen);
}

TEST_F(PandaGoalPanelTest, BeforeAnyStateTheDefaultStateAndNoLinkWithoutAGoalNoSeed)
{
	auto panel = makePanel();
	const auto current = Probe::lastSrcState(*panel, Source::CurrentState);
	ASSERT_TRUE(current);
	// Before the first published state the source falls back to a default state of the instance,
	// yet the link query below refuses to give a pose for it. The goal has link poses from the
	// start.
	EXPECT_EQ(current->jointState().position.measured, RobotState(instance).jointState().position.measured);
	EXPECT_FALSE(Probe::world_T_srcLink(*panel, Source::CurrentState, "panda_link8"));
	EXPECT_TRUE(Probe::world_T_srcLink(*panel, Source::GoalState, "panda_link8"));
	EXPECT_FALSE(Probe::world_T_srcLink(*panel, Source::GoalState, "no_such_link"));
	EXPECT_FALSE(Probe::lastSrcState(*panel, static_cast<Source>(7)));

	Probe::clearGoal(*panel);
	EXPECT_EQ(Probe::goalJointPos(*panel).size(), 0);
	EXPECT_FALSE(Probe::lastSrcState(*panel, Source::GoalState));
	CapturingLogSink log;
	EXPECT_EQ(panel->currentMotionGoal(), nullptr);
	EXPECT_EQ(log.count("Could not fetch current goal state"), 1);

	// Without a seed the solver starts where it starts without one: the same answer as an
	// unseeded request of our own.
	// The solver gives up when its time budget is spent, which a slow or instrumented machine
	// may do first: a refused request is asked again (see Testing::retried).
	GoalChanges changes(*panel);
	const Eigen::Isometry3d target = world_T_flange(pandaPose(0.3, 0.5)) * tool;
	for (int attempt = 0; attempt < 20 && changes.count == 0; ++attempt)
	{
		// Refusals are counted before each attempt, so the wait ends on either outcome: a changed
		// goal, or one refusal more than before.
		const int refusedBefore = log.countContaining("No inverse-kinematics solution for the goal");
		panel->onNewCartesianGoal(target);
		ASSERT_TRUE(processEventsUntil([&] { return changes.count > 0 || log.countContaining("No inverse-kinematics solution for the goal") > refusedBefore; }));
	}
	ASSERT_GT(changes.count, 0);
	// A separate instance with the same base and tool, because the target is a world pose of the
	// tool. It has had no goals, so nothing but the request can influence its answer.
	RobotInstance reference(Testing::pandaModel());
	reference.set_world_T_base(base);
	reference.set_flange_T_effector_override(tool);
	const std::optional<Eigen::VectorXd> unseeded = Vantorel::Testing::retried([&]() -> std::optional<Eigen::VectorXd> {
		std::promise<Eigen::VectorXd> answer;
		reference.inverseKinematicsAsync(
			[&](const std::optional<RobotInstance::IkResult>& r) { answer.set_value(r && *r ? r->value() : Eigen::VectorXd()); }, target, Eigen::VectorXd());
		// Blocks until the callback has run, which keeps the locals it captured by reference
		// alive. An empty vector stands for a refused request and makes `retried` ask again.
		Eigen::VectorXd q = answer.get_future().get();
		if (q.size() == 0)
			return std::nullopt;
		return q;
	});
	ASSERT_TRUE(unseeded);
	// Joints are compared here, not poses: many configurations reach the target, so agreement to
	// 1e-12 shows that both searches began at the same place.
	EXPECT_TRUE(Probe::goalJointPos(*panel).isApprox(*unseeded, 1e-12));
}

// ---- Bad input ----

TEST_F(PandaGoalPanelTest, AnUnreachableGoalTypedIntoThePoseEditorIsSaidAndTheStandingGoalShown)
{
	publish(pandaPose());
	auto panel = makePanel();
	panel->show();
	// The editor is filled through the event loop. Reading the field earlier would record an empty
	// text as the standing value and make the later comparison meaningless.
	ASSERT_TRUE(processEventsUntil([&] { return !panel->form().widget_cartesian->transformationWidget()->translationField(0)->text().isEmpty(); }));
	const Eigen::VectorXd before = Probe::goalJointPos(*panel);
	QLineEdit* x = panel->form().widget_cartesian->transformationWidget()->translationField(0);
	const QString standing = x->text();
	QLabel* said = panel->form().label_goalRefused;
	EXPECT_TRUE(said->isHidden());

	// Three metres away from the base: no Panda reaches it. Typed as a user types it.
	CapturingLogSink log;
	x->setFocus();
	// Selecting the old text makes the typed digits replace it; otherwise they would be inserted
	// into the existing number.
	x->selectAll();
	QTest::keyClicks(x, "3000");
	QTest::keyClick(x, Qt::Key_Return);
	ASSERT_TRUE(processEventsUntil([&] { return !said->isHidden(); })) << "the refusal reaches the panel";
	EXPECT_EQ(said->text().toStdString(), "No inverse-kinematics solution for the goal");
	EXPECT_FALSE(said->toolTip().isEmpty()) << "the solver's reason";
	EXPECT_EQ(Probe::goalJointPos(*panel), before) << "the refused goal never becomes the goal";
	EXPECT_EQ(x->text(), standing) << "the editor shows the goal that stands";
	// Counts messages that begin with the prefix, since `rfind` with position 0 can match nowhere
	// else. The solver's reason follows the colon and is not compared, as its wording is not the
	// panel's.
	int matching = 0;
	for (const auto& message : log.messages())
		if (message.message.rfind("No inverse-kinematics solution for the goal: ", 0) == 0)
		{
			++matching;
			EXPECT_EQ(message.level, 3);
			EXPECT_EQ(message.category, "RobotGoalSubcontroller");
		}
	EXPECT_EQ(matching, 1);

	// A goal that is taken clears the message.
	const Eigen::VectorXd reachable = pandaPose(0.3);
	panel->onNewJointGoal(reachable);
	ASSERT_TRUE(processEventsUntil([&] { return said->isHidden(); }));
	EXPECT_EQ(Probe::goalJointPos(*panel), reachable);
}

TEST_F(PandaGoalPanelTest, AMissingStateOrFrameGivesNoGoalAndOneWarning)
{
	// No state published: the current pose of a link is unknown.
	auto panel = makePanel();
	GoalChanges changes(*panel);
	const Eigen::VectorXd before = Probe::goalJointPos(*panel);
	// Choosing a link as the endpoint makes the displacement depend on that link's current pose,
	// which is missing until a state is published. The request ends there, before a world goal is
	// announced or the solver is asked.
	const_cast<QComboBox*>(panel->form().comboBox_endpoint)->setCurrentText("panda_link8");
	CapturingLogSink log;
	DisplacementGoalSubcontroller::Displacement along;
	along.transform = translation(10, 0, 0);
	std::vector<Eigen::Isometry3d> worldGoals;
	SignalReceiver receiver;
	panel->cartesianGoalChanged.connect(&receiver, [&](Eigen::Isometry3d g) { worldGoals.push_back(g); });
	Probe::displace(*panel, along);
	QCoreApplication::processEvents();
	EXPECT_TRUE(worldGoals.empty());
	EXPECT_EQ(changes.count, 0);
	EXPECT_EQ(Probe::goalJointPos(*panel), before);
	int warnings = 0;
	for (const auto& message : log.messages())
		warnings += message.level == 3 ? 1 : 0;
	EXPECT_EQ(warnings, 1);
	receiver.disconnectAll();
}

TEST_F(PandaGoalPanelTest, AnUnknownGroupLeavesTheActiveGroup)
{
	auto panel = makePanel();
	const auto goalInstance = panel->goalStateVisualization()->robotInstance();
	const std::string active = goalInstance->activeGroup()->name();
	// The name is looked up in the model's groups; when it is not found, neither the goal
	// instance's active group nor the endpoint box may change.
	panel->onGroupSelected("no such group");
	EXPECT_EQ(goalInstance->activeGroup()->name(), active);
	EXPECT_EQ(panel->form().comboBox_endpoint->currentText().toStdString(), TCP_ENDPOINT_NAME);
}

// ---- Mends ----

TEST_F(PandaGoalPanelTest, GoalChangedListenersReadTheNewGoal)
{
	publish(pandaPose());
	auto panel = makePanel();
	Eigen::VectorXd heard;
	SignalReceiver receiver;
	// The listener asks the panel for its goal from inside the signal. This works only if the
	// panel stores the new goal before it emits, and `heard` is checked without processing events,
	// so the emission must be direct.
	panel->goalChanged.connect(&receiver, [&] {
		if (const auto goal = panel->currentMotionGoal())
			heard = goal->jointPos;
	});
	const Eigen::VectorXd q = pandaPose(0.7, 0.1);
	panel->onNewJointGoal(q);
	EXPECT_EQ(heard, q);
	receiver.disconnectAll();
}

namespace
{
	/// Counts the functions queued for the main thread without a context (main-thread tasks).
	struct PostedCommands : QObject
	{
		// Installed on the application, it sees events on their way to their receivers. Returning
		// false lets them through, so the counted functions still run.
		bool eventFilter(QObject*, QEvent* event) override
		{
			if (QtHelpers::isQueuedFunctionFor(event, nullptr))
				++count;
			return false;
		}
		int count = 0;
	};
}

TEST_F(PandaGoalPanelTest, AThousandStatesDuringAMotionQueueOneRefreshOfTheLatest)
{
	publish(pandaPose());
	auto panel = makePanel();
	// With the flange as reference the shown matrix depends on the robot's state, so a refresh
	// leaves a visible result.
	const_cast<QComboBox*>(panel->form().comboBox_frame)->setCurrentIndex(static_cast<int>(ReferenceFrame::Flange));
	// Clears what building the panel and starting the motion have queued, here and after
	// `motionStarted`, so that the filter counts nothing but the effect of the states.
	Testing::flushEvents();
	Probe::motionStarted(*panel);
	Testing::flushEvents();

	PostedCommands posted;
	QCoreApplication::instance()->installEventFilter(&posted);
	// The GUI thread is busy (it waits here) while the stream publishes.
	Eigen::VectorXd last;
	// Waiting on the future keeps the GUI thread from handling events, so the posts pile up as
	// they would behind a long operation.
	std::async(std::launch::async, [&] {
		for (int k = 0; k < 1000; ++k)
		{
			// The first joint runs from -0.5 to -0.5 + 0.999 = 0.499 rad, so each state has its
			// own flange pose and the last can be told from the others.
			last = pandaPose(-0.5 + 0.001 * k, 0.8);
			publish(last);
		}
	}).get();
	Testing::flushEvents();
	QCoreApplication::instance()->removeEventFilter(&posted);
	// The first state posts a refresh and the other 999 find it pending. The refresh reads the
	// state when it runs, not when it was posted, which is why one is enough to show the latest.
	EXPECT_EQ(posted.count, 1);
	// It drew the latest state: the goal seen from the last state's flange.
	const Eigen::Isometry3d expected = world_T_flange(last).inverse() * goalFlange(*panel) * tool;
	EXPECT_TRUE(shownMatrix(*panel).isApprox(expected, 1e-9));
	Probe::motionFinished(*panel);
	Testing::flushEvents();
}

TEST_F(PandaGoalPanelTest, CommandsPostedForAPanelThatWentAreDropped)
{
	publish(pandaPose());
	auto panel = makePanel();
	Testing::flushEvents();
	// Posted even when called on the GUI thread, so it is still pending when the panel goes; it is
	// one of the three counted at the end.
	panel->setEditable(false);
	Probe::refresh(*panel, true);
	std::async(std::launch::async, [&] {
		panel->setEditable(true);
		Probe::refresh(*panel, false);
	}).get();
	Testing::QueuedFunctionCounter dropped;
	// Destroys the panel with functions still queued for it. The flush that follows runs them, and
	// they must notice that the panel is gone instead of touching it.
	panel.reset();
	Testing::flushEvents();
	// Both editability changes and the one refresh (the second found the first pending) reached
	// the GUI thread after the panel.
	EXPECT_EQ(dropped.count(), 3);
}

TEST_F(TinyGoalPanelTest, AGroupWithoutEndpointsRefusesCartesianGoals)
{
	init(Testing::tinyModel(TinyRobot::srdfWith("<group name=\"empty\"/>")));
	auto panel = makePanel();
	panel->onGroupSelected("empty");
	const auto goalInstance = panel->goalStateVisualization()->robotInstance();
	// Whether a group without members can be selected depends on the loader. If it was refused,
	// the active group is another one and the rest would test the wrong case.
	if (goalInstance->activeGroup()->name() != "empty")
		GTEST_SKIP() << "the description loader refuses an empty group";
	ASSERT_TRUE(goalInstance->activeGroup()->segments().endpoints().empty());
	// The TCP entry is the only one: clear it to have no endpoint at all.
	const_cast<QComboBox*>(panel->form().comboBox_endpoint)->clear();
	EXPECT_EQ(panel->currentEndpoint(), "");
	CapturingLogSink log;
	GoalChanges changes(*panel);
	panel->onNewCartesianGoal(translation(100, 0, 0));
	QCoreApplication::processEvents();
	EXPECT_EQ(changes.count, 0);
	ASSERT_EQ(log.count("No endpoint in the active group"), 1);
	EXPECT_EQ(log.messages().back().level, 4);
}

// ---- Form ----

TEST_F(TinyGoalPanelTest, WithoutAFlangeThereIsNoTcpEntryAndAGroupChangeSelectsNoEndpoint)
{
	init(tinyModelWithoutFlange());
	auto panel = makePanel();
	QComboBox* endpoints = panel->form().comboBox_endpoint;
	for (int i = 0; i < endpoints->count(); ++i)
		EXPECT_NE(endpoints->itemText(i).toStdString(), TCP_ENDPOINT_NAME);
	// An endpoint selection would show the endpoint's goal pose in the editor: mark the editor.
	Testing::flushEvents();
	// A position the small robot, with joint travel of 0.1 m, does not show by itself, so an
	// overwritten editor is recognisable.
	const Eigen::Isometry3d marker = translation(1234, 0, 0);
	panel->form().widget_cartesian->setMatrix(marker);
	const_cast<QComboBox*>(panel->form().comboBox_group)->setCurrentText("hand");
	ASSERT_EQ(panel->goalStateVisualization()->robotInstance()->activeGroup()->name(), "hand");
	EXPECT_EQ(endpoints->currentIndex(), 0);
	EXPECT_EQ(endpoints->currentText(), "side");
	// Zero tolerance: the matrix must be the very one set above. The box did change to "side", so
	// the check tells a refilled list from an endpoint selection that was acted upon.
	EXPECT_TRUE(isoOf(panel->form().widget_cartesian->transformationWidget()->matrix()).isApprox(marker, 0)) << "no endpoint selection followed";

	// Neither flange nor effector: listed, not choosable.
	QComboBox* frames = panel->form().comboBox_frame;
	ASSERT_EQ(frames->count(), 4);
	// Single entries of a combo box are disabled through its item model; the entry stays in the
	// list, so the indexes of the frames do not shift.
	auto* items = qobject_cast<QStandardItemModel*>(frames->model());
	ASSERT_NE(items, nullptr);
	EXPECT_TRUE(items->item(0)->isEnabled());
	EXPECT_TRUE(items->item(1)->isEnabled());
	EXPECT_FALSE(items->item(2)->isEnabled());
	EXPECT_EQ(frames->itemText(2), "Flange");
}

TEST_F(TinyGoalPanelTest, GroupsWithEndEffectorsLockCartesianEditing)
{
	init(Testing::tinyModel());
	auto panel = makePanel();
	std::string withEffectors, without;
	// The conditional picks which string to assign, so each ends up with the last group of its
	// kind. Both must be found for the test to cover the two directions.
	for (const auto& group : instance->robotModel()->groups()->items())
		(group->endEffectors() ? withEffectors : without) = group->name();
	ASSERT_FALSE(withEffectors.empty());
	ASSERT_FALSE(without.empty());
	const auto handlesVisible = [&](bool visible) {
		const auto parts = panel->goalStateVisualization()->transformer().parts();
		// The check for an empty list is needed because `all_of` is true for an empty range, which
		// would pass for a visualization with no handles.
		return !parts.empty() && std::all_of(parts.begin(), parts.end(), [visible](InteractiveObject* part) { return part->isVisible() == visible; });
	};
	panel->onGroupSelected(QString::fromStdString(withEffectors));
	EXPECT_FALSE(panel->form().tab_endEffector->isEnabled());
	EXPECT_TRUE(handlesVisible(false));
	// Switching back must undo the lock, so the tab and the handles follow the group now selected
	// and do not stay as the previous one left them.
	panel->onGroupSelected(QString::fromStdString(without));
	EXPECT_TRUE(panel->form().tab_endEffector->isEnabled());
	EXPECT_TRUE(handlesVisible(true));
}

TEST_F(PandaGoalPanelTest, OpensOnTheTcpWithItsGoalInWorld)
{
	publish(pandaPose());
	auto panel = makePanel();
	EXPECT_EQ(panel->form().comboBox_endpoint->currentText().toStdString(), TCP_ENDPOINT_NAME);
	EXPECT_EQ(panel->form().comboBox_frame->currentText(), "World");
	Testing::flushEvents();
	EXPECT_TRUE(shownMatrix(*panel).isApprox(world_T_flange(pandaPose()) * tool, 1e-9));
	EXPECT_TRUE(panel->form().groupBox_trajectory->isHidden());
	// `showAll` reveals the panel's boxes, but the trajectory box has to stay hidden after it as
	// well.
	panel->showAll();
	EXPECT_TRUE(panel->form().groupBox_trajectory->isHidden());

	// "Base" moves the glyph there and shows the goal relative to it.
	const_cast<QComboBox*>(panel->form().comboBox_frame)->setCurrentIndex(1);
	EXPECT_TRUE(isoOf(panel->goalStateVisualization()->coordinateSystem()->object()->matrix()).isApprox(base, 1e-9));
	// The goal itself has not moved. The inverse of the base on the left turns its world pose into
	// base coordinates, the reverse of how an entered pose is taken.
	EXPECT_TRUE(shownMatrix(*panel).isApprox(base.inverse() * world_T_flange(pandaPose()) * tool, 1e-9));
}

TEST_F(PandaGoalPanelTest, SetEditableFromAWorkerTakesEffectOnTheGuiThread)
{
	publish(pandaPose());
	auto panel = makePanel();
	Testing::flushEvents();
	ASSERT_TRUE(panel->isEnabled());
	std::async(std::launch::async, [&] { panel->setEditable(false); }).get();
	// The worker has finished, yet the panel is still enabled: the change is merely queued,
	// because widgets may be touched on the GUI thread alone. It takes effect once events are
	// processed.
	EXPECT_TRUE(panel->isEnabled());
	EXPECT_TRUE(processEventsUntil([&] { return !panel->isEnabled(); }));
	std::async(std::launch::async, [&] { panel->setEditable(true); }).get();
	EXPECT_TRUE(processEventsUntil([&] { return panel->isEnabled(); }));
}

TEST_F(PandaGoalPanelTest, DuringAMotionTheMatrixFollowsTheRobotAndTheGlyphJumpsAfterwards)
{
	publish(pandaPose());
	auto panel = makePanel();
	const_cast<QComboBox*>(panel->form().comboBox_frame)->setCurrentIndex(static_cast<int>(ReferenceFrame::Flange));
	Testing::flushEvents();
	const Eigen::VectorXd goal = Probe::goalJointPos(*panel);
	// The goal in world, noted before the motion. It stays fixed while the flange moves, so the
	// matrix expected later is the inverse of the new flange pose times this one.
	const Eigen::Isometry3d goalTool = goalFlange(*panel) * tool;

	Probe::motionStarted(*panel);
	EXPECT_TRUE(processEventsUntil([&] { return !panel->isEnabled(); }));
	EXPECT_FALSE(panel->goalStateVisualization()->coordinateSystem()->isVisible());
	const Eigen::VectorXd moved = pandaPose(0.4, 0.2);
	std::async(std::launch::async, [&] { publish(moved); }).get();
	EXPECT_TRUE(processEventsUntil([&] { return shownMatrix(*panel).isApprox(world_T_flange(moved).inverse() * goalTool, 1e-9); }));
	// Following changes how the goal is displayed, not the goal: the joints stay as they were
	// while the robot moves.
	EXPECT_EQ(Probe::goalJointPos(*panel), goal);

	Probe::motionFinished(*panel);
	EXPECT_TRUE(processEventsUntil([&] { return panel->isEnabled(); }));
	EXPECT_TRUE(panel->goalStateVisualization()->coordinateSystem()->isVisible());
	// The glyph was hidden during the motion and not moved along; when it returns it has to stand
	// at the flange pose of the last published state.
	EXPECT_TRUE(isoOf(panel->goalStateVisualization()->coordinateSystem()->object()->matrix()).isApprox(world_T_flange(moved), 1e-9));
	// No longer following.
	const Eigen::Isometry3d shown = shownMatrix(*panel);
	// A state after the motion's end must not reach the matrix, even with the flange still chosen
	// as the frame.
	std::async(std::launch::async, [&] { publish(pandaPose(-0.4, 0.2)); }).get();
	Testing::flushEvents();
	EXPECT_TRUE(shownMatrix(*panel).isApprox(shown, 1e-12));
}

TEST_F(PandaGoalPanelTest, ConfigurationRestoresTheManipulatorSettingsOnAFreshPanel)
{
	publish(pandaPose());
	Properties properties("GoalSubcontroller");
	{
		auto panel = makePanel();
		// Each setting gets a different value, so two keys swapped between writing and reading
		// would show up.
		auto settings = std::make_shared<RobotGUIProperties>();
		settings->axis = 0;
		settings->transOffset = 11;
		settings->transAxialOffset = 22;
		settings->rotOffset = -33;
		settings->radius = 44;
		settings->radiusDelta = 9;
		auto* props = panel->form().widget_guiProps;
		props->setGuiProperties(settings);
		// Writes the settings into `properties`. The first panel is destroyed at the end of this
		// block, so what the fresh one restores can come from there alone.
		panel->configuration(&properties);
	}
	auto fresh = makePanel();
	fresh->configure(&properties);
	const auto restored = fresh->form().widget_guiProps->guiProperties();
	ASSERT_NE(restored, nullptr);
	EXPECT_EQ(restored->axis.value(), 0);
	EXPECT_EQ(restored->transOffset.value(), 11);
	EXPECT_EQ(restored->transAxialOffset.value(), 22);
	EXPECT_EQ(restored->rotOffset.value(), -33);
	EXPECT_EQ(restored->radius.value(), 44);
	EXPECT_EQ(restored->radiusDelta.value(), 9);
	// In the ghost: the ring about the tool axis (x) spans radius to radius + delta, the
	// others radius - delta to radius.
	int rings = 0;
	// The parts include handles that are not rings; the cast picks out the rotation rings, one for
	// each axis.
	for (InteractiveObject* part : fresh->goalStateVisualization()->transformer().parts())
		if (auto* ring = dynamic_cast<GlRotationTransformer*>(part->glObject()))
		{
			++rings;
			// With radius 44 and delta 9 the ring on axis 0 reaches from 44 to 53 and the other
			// two from 35 to 44, so they meet at 44 without overlapping.
			EXPECT_EQ(ring->innerRadius(), ring->axis() == 0 ? 44 : 35) << ring->axis();
			EXPECT_EQ(ring->outerRadius(), ring->axis() == 0 ? 53 : 44) << ring->axis();
		}
	EXPECT_EQ(rings, 3);
}

// ---- Trajectory page ----

TEST_F(PandaGoalPanelTest, TheTrajectoryPageAddsNoKeyAndNoGoal)
{
	publish(pandaPose());
	auto panel = makePanel();
	const Eigen::VectorXd goal = Probe::goalJointPos(*panel);
	Properties written("GoalSubcontroller");
	panel->configuration(&written);
	std::set<std::string> keys;
	for (const auto& name : written.paramNames())
		keys.insert(name);
	// Compared as a whole set, so an additional key fails the test just as a missing one does.
	EXPECT_EQ(keys, (std::set<std::string>{"axis", "transOffset", "transAxialOffset", "rotOffset", "radius", "radiusDelta"}));
	auto* trajectory = panel->form().widget_trajectory;
	// Zeros differ from the standing goal, which came from the published pose, so a joint goal
	// passed on by the trajectory page would be noticed.
	trajectory->setJointGoal(Eigen::VectorXd::Zero(7));
	Testing::flushEvents();
	EXPECT_EQ(Probe::goalJointPos(*panel), goal);
}

TEST(RobotGoalSubcontrollerWithoutModel, StaysEmptyAndDisabled)
{
	// `init` is not called, so the stream has no robot instance and the panel has no model to
	// build a goal from.
	Testing::PassiveRobotStream unbound("Franka Emika Panda", RobotStreamType::Simulated, "Unbound");
	ImageView3D view;
	CapturingLogSink log;
	RobotGoalSubcontroller panel(&unbound, &view, nullptr, nullptr);
	EXPECT_EQ(log.count("The stream has no robot model: no goal can be edited"), 1);
	EXPECT_FALSE(panel.isEnabled());
	// Without a model these entry points must return without effect, as there is no goal state to
	// write to and no solver to ask.
	panel.onNewJointGoal(Eigen::VectorXd::Zero(7));
	panel.onNewCartesianGoal(Eigen::Isometry3d::Identity());
	panel.setGoalToCurrent();
	EXPECT_EQ(panel.currentGoal(), nullptr);
	EXPECT_EQ(panel.currentEndpoint(), "");
	// Runs whatever the calls may have queued while the panel still exists, so deferred work is
	// covered too.
	Testing::flushEvents();
}
