// The transforms section: the registration and TCP matrices it shows, edits that reach the
// stream and its robot instance (and the goal panel that follows them), silent updates, refused
// and unsupported TCPs, bad input and a stream without an instance.

#include "GUI/RobotTransformsSubcontroller.h"

#include "GUI/GoalPanelTestSupport.h"
#include "GUI/GoalStateVisualization.h"
#include "GUI/RobotMatrixTransformer.h"
#include "GUI/RobotGoalSubcontroller.h"
#include "HostGui/GuiTestSupport.h"
#include "RobotInstance.h"

#include <Core/Signal.h>
#include <Gui/ImageView3D.h>
#include <Gui/TransformationMatrixWidget.h>
#include <Support/CapturingLogSink.h>
#include <Support/PassiveRobotStream.h>

#include <QtCore/QCoreApplication>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QLineEdit>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace Vantorel::Robotics
{
	/// Reaches the panel's read-back.
	struct RobotTransformsSubcontrollerProbe
	{
		// The panel does not follow changes made on the stream or the instance by itself, so the
		// tests call this to make it fetch both matrices again.
		static void updateTransforms(RobotTransformsSubcontroller& panel) { panel.updateTransforms(); }
	};
}

using namespace Vantorel;
using namespace Vantorel::Robotics;
using Probe = Vantorel::Robotics::RobotTransformsSubcontrollerProbe;
using Vantorel::Testing::CapturingLogSink;
using Vantorel::Testing::PassiveRobotStream;

namespace
{
	const double kPi = 3.14159265358979323846;

	Eigen::Isometry3d translation(double x, double y, double z) { return Eigen::Isometry3d(Eigen::Translation3d(x, y, z)); }
	// Eigen takes the angle in radians. The turn is about the frame's own origin, so
	// translation(100, -200, 50) * turnZ(30) turns first and keeps 100, -200, 50 as its last
	// column.
	Eigen::Isometry3d turnZ(double degrees) { return Eigen::Isometry3d(Eigen::AngleAxisd(degrees * kPi / 180.0, Eigen::Vector3d::UnitZ())); }

	/// A robot stream that offers no planning frame: its holder drops the entry the base made.
	class StreamWithoutPlanningFrame : public PassiveRobotStream
	{
	public:
		StreamWithoutPlanningFrame() : PassiveRobotStream("Franka Emika Panda", RobotStreamType::Simulated, "No frame")
		{
			// This has to run after the base constructor, which makes the entry. From then on
			// controlInterface<PlanningFrameInterface>() returns null, the case the panel has to
			// cope with.
			removeControlInterface(PlanningFrameInterface::id());
		}
	};

	/// A robot stream whose robot refuses every new flange-to-effector transform.
	class RefusingTcpStream : public PassiveRobotStream
	{
	public:
		RefusingTcpStream() : PassiveRobotStream("Franka Emika Panda", RobotStreamType::Simulated, "Refusing TCP") {}

		// Notes what was asked for and leaves the instance alone, so the tool override that SetUp
		// put there stays in force after the refusal.
		bool set_flange_T_effector(const Eigen::Isometry3d& flange_T_effector, bool alsoNominal) override
		{
			refused.push_back(flange_T_effector);
			lastAlsoNominal = alsoNominal;
			return false;
		}

		std::vector<Eigen::Isometry3d> refused;
		// Empty until the first call. An empty optional is unequal to false, so comparing it with
		// false also fails when the panel never asked.
		std::optional<bool> lastAlsoNominal;
	};

	/// Counts the instance's pose and tool signals.
	struct InstanceSignals : SignalReceiver
	{
		explicit InstanceSignals(RobotInstance& instance)
		{
			instance.world_T_baseChanged.connect(this, [this](const Eigen::Isometry3d& pose) { bases.push_back(pose); });
			instance.flange_T_effector_overrideChanged.connect(this, [this](const std::optional<Eigen::Isometry3d>&) { ++tools; });
		}
		// Both slots write into the members through the captured pointer, so they are disconnected
		// here, before the members are destroyed.
		~InstanceSignals() override { disconnectAll(); }
		std::vector<Eigen::Isometry3d> bases;
		int tools = 0;
	};

	/// Types `text` over the field's contents and ends the edit with Return, as a person does.
	void type(QLineEdit* field, const QString& text)
	{
		field->setFocus();
		// With the old text selected, the first key replaces it. Without this, typing 300 would
		// mix its digits into a text such as 100.000.
		field->selectAll();
		QTest::keyClicks(field, text);
		QTest::keyClick(field, Qt::Key_Return);
	}

	/// A Panda on a stream of type `Stream`, standing away from the world origin, turned about
	/// z, with a 50 mm tool; the panel opened on it and shown, ready for typing.
	template <typename Stream>
	class TransformsPanelTestBase : public ::testing::Test
	{
	protected:
		// The order matters: the stream is bound first, then base and tool are set, and the panel
		// comes last because it reads both matrices when it is built. A panel built earlier would
		// show old values until a read-back.
		void SetUp() override
		{
			instance = std::make_shared<RobotInstance>(Testing::pandaModel());
			// A fatal failure here ends SetUp, and GoogleTest then skips the test body, so no test
			// goes on to use a panel that was never made.
			ASSERT_TRUE(stream.init(instance));
			// After binding, so that the stream's world matrix follows.
			instance->set_world_T_base(base);
			instance->set_flange_T_effector_override(tool);
			// Checks the fixture itself: the tests compare the stream with `base`, which says
			// nothing unless the stream took over the instance's pose.
			ASSERT_TRUE(stream.matrixToWorld().isApprox(base.matrix(), 1e-15));
			panel = std::make_unique<RobotTransformsSubcontroller>(&stream, nullptr);
			panel->show();
			ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
			// Qt gives a field the keyboard focus only in an active window, and type() relies on
			// setFocus() before it sends its keys.
			panel->activateWindow();
		}

		TransformationMatrixWidget* registration() const { return panel->registrationMatrixWidget(); }
		TransformationMatrixWidget* tcp() const { return panel->tcpMatrixWidget(); }

		const Eigen::Isometry3d base = translation(100, -200, 50) * turnZ(30);
		const Eigen::Isometry3d tool = translation(0, 0, 50);
		std::shared_ptr<RobotInstance> instance;
		Stream stream;
		// Declared last and so destroyed first: the panel holds a plain pointer to the stream,
		// which must outlive it.
		std::unique_ptr<RobotTransformsSubcontroller> panel;
	};

	// The fixture default-constructs its stream, so the robot's name, the stream type and the
	// label are fixed in a constructor without arguments.
	struct PandaStream : PassiveRobotStream
	{
		PandaStream() : PassiveRobotStream("Franka Emika Panda", RobotStreamType::Simulated, "Transforms Panda") {}
	};

	using TransformsPanelTest = TransformsPanelTestBase<PandaStream>;
	using RefusingTcpTransformsPanelTest = TransformsPanelTestBase<RefusingTcpStream>;
	using NoPlanningFrameTransformsPanelTest = TransformsPanelTestBase<StreamWithoutPlanningFrame>;
}

TEST_F(TransformsPanelTest, OpensWithTheRegistrationAndTheTcpInTwoBoxes)
{
	QLayout* layout = panel->layout();
	ASSERT_NE(layout, nullptr);
	ASSERT_EQ(layout->count(), 2);
	const char* titles[] = {"Registration", "TCP"};
	TransformationMatrixWidget* widgets[] = {registration(), tcp()};
	for (int i = 0; i < 2; ++i)
	{
		SCOPED_TRACE(titles[i]);
		// The cast gives null for a widget of another type, and the check after it stops the test
		// before the box is used.
		auto* box = qobject_cast<QGroupBox*>(layout->itemAt(i)->widget());
		ASSERT_NE(box, nullptr);
		EXPECT_EQ(box->title(), titles[i]);
		ASSERT_EQ(box->layout()->count(), 1);
		EXPECT_EQ(box->layout()->itemAt(0)->widget(), widgets[i]);
		// Both widgets carry the same two captions, so the box title is what tells registration
		// and TCP apart.
		EXPECT_EQ(widgets[i]->findChild<QLabel*>("label_frame1")->text(), "World");
		EXPECT_EQ(widgets[i]->findChild<QLabel*>("label_frame2")->text(), "Data");
		// Translation, rotation and the matrix itself, editable, with units.
		EXPECT_TRUE(widgets[i]->translationField(0)->isVisible());
		EXPECT_TRUE(widgets[i]->rotationField(0)->isVisible());
		EXPECT_FALSE(widgets[i]->translationField(0)->isReadOnly());
		EXPECT_NE(widgets[i]->findChild<QLabel*>("label_m03"), nullptr);
		EXPECT_TRUE(widgets[i]->isEnabled());
	}
	EXPECT_TRUE(registration()->matrix().isApprox(base.matrix(), 1e-12)) << registration()->matrix();
	EXPECT_TRUE(tcp()->matrix().isApprox(tool.matrix(), 1e-12)) << tcp()->matrix();
	// The fields show three decimals and count x, y, z from 0: index 1 is the y shift of -200 mm,
	// and rotation index 2 is the turn about z, in degrees.
	EXPECT_EQ(registration()->translationField(1)->text(), "-200.000");
	EXPECT_EQ(registration()->rotationField(2)->text(), "30.000");
	EXPECT_EQ(tcp()->translationField(2)->text(), "50.000");
}

TEST_F(TransformsPanelTest, ARegistrationEditMovesTheStreamAndItsRobotAndTheSameMatrixChangesNothing)
{
	InstanceSignals signals(*instance);

	// The host widget emits nothing for an unchanged field; the handler gets the stream's own
	// matrix only from the widget's signal itself.
	Q_EMIT registration()->matrixChanged(stream.matrixToWorld());
	// A matrix equal to the one in force must not pass for a move, or listeners of the pose signal
	// would be told of a change that did not happen.
	EXPECT_TRUE(signals.bases.empty());
	EXPECT_TRUE(stream.matrixToWorld().isApprox(base.matrix(), 1e-12));

	type(registration()->translationField(0), "300");
	const Eigen::Isometry3d moved = translation(300, -200, 50) * turnZ(30);
	EXPECT_TRUE(stream.matrixToWorld().isApprox(moved.matrix(), 1e-12)) << stream.matrixToWorld();
	EXPECT_TRUE(instance->world_T_base().isApprox(moved, 1e-12));
	// One edit gives one pose signal, although it passes from the widget through the stream to the
	// instance. The assertion also guards the index used next.
	ASSERT_EQ(signals.bases.size(), 1u);
	EXPECT_TRUE(signals.bases[0].isApprox(moved, 1e-12));

	// A typed angle replaces the old one and is not added to it: the result is a turn of -90
	// degrees, not 30 - 90 = -60. The 300 typed before stays.
	type(registration()->rotationField(2), "-90");
	const Eigen::Isometry3d turned = translation(300, -200, 50) * turnZ(-90);
	EXPECT_TRUE(stream.matrixToWorld().isApprox(turned.matrix(), 1e-12)) << stream.matrixToWorld();
	EXPECT_TRUE(instance->world_T_base().isApprox(turned, 1e-12));
	EXPECT_EQ(signals.bases.size(), 2u);
	EXPECT_TRUE(registration()->matrix().isApprox(turned.matrix(), 1e-12));
	// The two matrices are independent: neither registration edit raises a tool signal or alters
	// what the TCP widget shows.
	EXPECT_EQ(signals.tools, 0);
	EXPECT_TRUE(tcp()->matrix().isApprox(tool.matrix(), 1e-12));
}

TEST_F(TransformsPanelTest, ATcpEditBecomesTheInstancesToolOverride)
{
	InstanceSignals signals(*instance);
	type(tcp()->translationField(2), "120.5");
	ASSERT_TRUE(instance->flange_T_effector_override().has_value());
	EXPECT_TRUE(instance->flange_T_effector_override()->isApprox(translation(0, 0, 120.5), 1e-12));
	// The override that SetUp put in place came before `signals` connected, so the one counted
	// here belongs to the edit.
	EXPECT_EQ(signals.tools, 1);

	type(tcp()->rotationField(2), "90");
	// The rotation edit passes on a whole matrix, not a single angle, so the 120.5 mm of the edit
	// before it must still be in there.
	const Eigen::Isometry3d expected = translation(0, 0, 120.5) * turnZ(90);
	EXPECT_TRUE(instance->flange_T_effector_override()->isApprox(expected, 1e-12));
	EXPECT_TRUE(tcp()->matrix().isApprox(expected.matrix(), 1e-12));
	EXPECT_TRUE(signals.bases.empty());
	EXPECT_TRUE(stream.matrixToWorld().isApprox(base.matrix(), 1e-12));
}

TEST_F(TransformsPanelTest, SilentlySetMatricesReachNeitherTheStreamNorTheRobot)
{
	InstanceSignals signals(*instance);
	const Eigen::Matrix4d other = (translation(1, 2, 3) * turnZ(45)).matrix();
	registration()->setMatrixSilent(other);
	tcp()->setMatrixSilent(other);
	// Lets queued calls run before the checks, so a change that was merely delayed would be
	// noticed as well.
	QCoreApplication::processEvents();
	EXPECT_TRUE(signals.bases.empty());
	EXPECT_EQ(signals.tools, 0);
	EXPECT_TRUE(stream.matrixToWorld().isApprox(base.matrix(), 1e-12));
	EXPECT_TRUE(instance->flange_T_effector_override()->isApprox(tool, 1e-12));

	// Reading back shows what is in force again.
	Probe::updateTransforms(*panel);
	EXPECT_TRUE(registration()->matrix().isApprox(base.matrix(), 1e-12));
	EXPECT_TRUE(tcp()->matrix().isApprox(tool.matrix(), 1e-12));
	// The read-back fills the widgets without counting as an edit. If it did, fetching the
	// matrices would send them straight back to the stream and the robot.
	EXPECT_TRUE(signals.bases.empty());
	EXPECT_EQ(signals.tools, 0);
}

TEST_F(TransformsPanelTest, ChangesMadeElsewhereShowOnlyWhenReadBack)
{
	const Eigen::Isometry3d elsewhereBase = translation(-5, 6, 7) * turnZ(10);
	const Eigen::Isometry3d elsewhereTool = translation(0, 10, 0);
	// The base changes through the stream and the tool directly on the instance, and the panel
	// picks up neither until it is told to read.
	stream.set_world_T_base(elsewhereBase);
	instance->set_flange_T_effector_override(elsewhereTool);
	EXPECT_TRUE(registration()->matrix().isApprox(base.matrix(), 1e-12));
	EXPECT_TRUE(tcp()->matrix().isApprox(tool.matrix(), 1e-12));

	Probe::updateTransforms(*panel);
	EXPECT_TRUE(registration()->matrix().isApprox(elsewhereBase.matrix(), 1e-12));
	EXPECT_TRUE(tcp()->matrix().isApprox(elsewhereTool.matrix(), 1e-12));
}

TEST_F(TransformsPanelTest, TextThatIsNoFiniteNumberLeavesTheRegistrationAndTheTool)
{
	InstanceSignals signals(*instance);
	// 1e999 lies beyond the largest double, about 1.8e308, so it has no finite value either. The
	// words nan and inf can pass a number parser without an error, which is why parsing alone is
	// not enough.
	for (const char* text : {"nan", "inf", "-inf", "1e999", "abc"})
	{
		SCOPED_TRACE(text);
		type(registration()->translationField(0), text);
		type(registration()->rotationField(1), text);
		type(tcp()->translationField(2), text);
		// The rejected text is gone from the field and the value in force is back, so panel and
		// robot still agree. Each pass therefore starts from the same contents.
		EXPECT_EQ(registration()->translationField(0)->text(), "100.000");
		EXPECT_EQ(tcp()->translationField(2)->text(), "50.000");
	}
	EXPECT_TRUE(signals.bases.empty());
	EXPECT_EQ(signals.tools, 0);
	EXPECT_TRUE(stream.matrixToWorld().isApprox(base.matrix(), 1e-12));
	EXPECT_TRUE(instance->world_T_base().isApprox(base, 1e-12));
	EXPECT_TRUE(instance->flange_T_effector_override()->isApprox(tool, 1e-12));
}

TEST_F(TransformsPanelTest, TheGoalPanelsGoalFollowsBothEdits)
{
	ImageView3D view;
	JointState joints;
	Eigen::VectorXd q(7);
	q << 0.2, -0.4, 0.1, -2.0, 0.0, 1.8, 0.8;
	joints.position.measured = q;
	// The published state and the goal set below use the same joints. They stay fixed for the rest
	// of the test, so a move of the endpoint comes from the edits.
	stream.publishNewData(std::make_shared<const RobotState>(instance, joints));
	// This panel is not told of the transforms panel. The edits can reach it only through what
	// both share, the stream and its instance.
	RobotGoalSubcontroller goalPanel(&stream, &view, nullptr, nullptr);
	goalPanel.onNewJointGoal(q);
	// Kept as the reference for the expected endpoint, which is computed from it after the first
	// edit.
	const auto before = goalPanel.currentMotionGoal();
	ASSERT_NE(before, nullptr);

	// The Panda's effector is its flange: the goal endpoint is the flange times the tool.
	type(tcp()->translationField(2), "150");
	const auto withTool = goalPanel.currentMotionGoal();
	ASSERT_NE(withTool, nullptr);
	// The old endpoint already holds the 50 mm tool. Its inverse leads back to the flange and the
	// new tool leads 150 mm out again, a net 100 mm along the flange's z axis.
	const Eigen::Isometry3d expectedTool = before->world_T_endpoint * tool.inverse() * translation(0, 0, 150);
	EXPECT_TRUE(withTool->world_T_endpoint.isApprox(expectedTool, 1e-9)) << withTool->world_T_endpoint.matrix();
	// The ghost's manipulator moves to the new tool centre point.
	const RobotMatrixTransformer& manipulator = goalPanel.goalStateVisualization()->transformer();
	// The goal itself is up to date right after the edit, but the ghost may follow later, so
	// events are processed until its matrix matches.
	EXPECT_TRUE(Testing::processEventsUntil([&] { return manipulator.matrix().isApprox(expectedTool.matrix(), 1e-9); }))
		<< manipulator.matrix();

	// Moving the base by 200 mm along world x moves the goal endpoint by as much.
	type(registration()->translationField(0), "300");
	const auto moved = goalPanel.currentMotionGoal();
	ASSERT_NE(moved, nullptr);
	// The shift is multiplied from the left because it runs along world x. On the right it would
	// run along the endpoint's own, turned x axis. The amount is 300 - 100 = 200 mm.
	EXPECT_TRUE(moved->world_T_endpoint.isApprox(translation(200, 0, 0) * expectedTool, 1e-9)) << moved->world_T_endpoint.matrix();
}

TEST_F(RefusingTcpTransformsPanelTest, ARefusedTcpIsNotShownAsApplied)
{
	type(tcp()->translationField(2), "120");
	ASSERT_EQ(stream.refused.size(), 1u);
	// The robot is asked for the complete new transform, 120 mm, not for the 70 mm by which it
	// differs from the old one.
	EXPECT_TRUE(stream.refused[0].isApprox(translation(0, 0, 120), 1e-12));
	EXPECT_EQ(stream.lastAlsoNominal, false);
	// The tool in force is still the old one, and so is the one on show.
	EXPECT_TRUE(instance->flange_T_effector_override()->isApprox(tool, 1e-12));
	// The typed 120 has to be taken back after the refusal, or the panel would show a tool that
	// the robot does not use.
	EXPECT_TRUE(tcp()->matrix().isApprox(tool.matrix(), 1e-12)) << tcp()->matrix();
	EXPECT_EQ(tcp()->translationField(2)->text(), "50.000");
	// A refusal concerns one value, so another may still be tried. This differs from a stream
	// without a planning frame, where the widget is disabled.
	EXPECT_TRUE(tcp()->isEnabled());
}

TEST_F(NoPlanningFrameTransformsPanelTest, TheTcpIsDisabledOnTheFirstEditOrReadBack)
{
	ASSERT_EQ(stream.controlInterface<PlanningFrameInterface>(), nullptr);
	// Until then it shows the identity and may be edited.
	EXPECT_TRUE(tcp()->isEnabled());
	// The instance does have a 50 mm tool from SetUp, but without the interface the panel does not
	// show it and the widget stays at the identity.
	EXPECT_EQ(tcp()->matrix(), Eigen::Matrix4d::Identity());
	EXPECT_TRUE(registration()->matrix().isApprox(base.matrix(), 1e-12));

	// The edit is what brings out the missing interface: the widget is disabled and the typed
	// value does not reach the instance.
	type(tcp()->translationField(2), "120");
	EXPECT_FALSE(tcp()->isEnabled());
	EXPECT_TRUE(instance->flange_T_effector_override()->isApprox(tool, 1e-12));
	// The registration is the stream's own business and still works.
	EXPECT_TRUE(registration()->isEnabled());
	type(registration()->translationField(2), "75");
	EXPECT_TRUE(instance->world_T_base().isApprox(translation(100, -200, 75) * turnZ(30), 1e-12));
	EXPECT_FALSE(tcp()->isEnabled());

	// The first panel was already disabled by its edit, so a second one is needed to see that a
	// read-back alone has the same effect.
	RobotTransformsSubcontroller fresh(&stream, nullptr);
	EXPECT_TRUE(fresh.tcpMatrixWidget()->isEnabled());
	Probe::updateTransforms(fresh);
	EXPECT_FALSE(fresh.tcpMatrixWidget()->isEnabled());
	EXPECT_TRUE(fresh.registrationMatrixWidget()->isEnabled());
	EXPECT_TRUE(fresh.registrationMatrixWidget()->matrix().isApprox(instance->world_T_base().matrix(), 1e-12));
}

TEST(RobotTransformsSubcontrollerWithoutInstance, SaysSoAndOffersNothingToEdit)
{
	PassiveRobotStream unbound("Franka Emika Panda", RobotStreamType::Simulated, "Unbound");
	// The sink has to exist before the panel, because the message comes from the panel's
	// constructor.
	CapturingLogSink log;
	RobotTransformsSubcontroller panel(&unbound, nullptr);
	const auto messages = log.messages();
	// One message stands for both matrices: the missing instance is not reported a second time for
	// the TCP.
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages[0].message, "The RobotStateStream has no instance, can't query registration matrix");
	EXPECT_EQ(messages[0].level, 4);
	EXPECT_EQ(messages[0].category, "RobotTransformsSubcontroller");
	EXPECT_FALSE(panel.registrationMatrixWidget()->isEnabled());
	EXPECT_FALSE(panel.tcpMatrixWidget()->isEnabled());

	// Emptied so that the count below covers the read-back alone. It reports the missing instance
	// again and does not enable the widgets.
	log.clear();
	Probe::updateTransforms(panel);
	EXPECT_EQ(log.count("The RobotStateStream has no instance, can't query registration matrix"), 1);
	EXPECT_FALSE(panel.registrationMatrixWidget()->isEnabled());
}
