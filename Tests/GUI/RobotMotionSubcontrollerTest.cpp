// The motion panel: which control interface a goal goes to, the limits it carries, the
// controller tabs, the status label and buttons, the simulated robot's lock, and reports of
// the motion thread that arrive after the panel has gone.

#include "GUI/RobotMotionSubcontroller.h"

#include "CartesianInterpolationJointMotionGenerator.h"
#include "CartesianInterpolationMotionGenerator.h"
#include "GUI/GoalPanelTestSupport.h"
#include "GUI/GoalStateVisualization.h"
#include "GUI/RobotGoalSubcontroller.h"
#include "HoldJointPositionMotionGenerator.h"
#include "HostGui/GuiTestSupport.h"
#include "HostGui/PictureTestSupport.h"
#include "JointPositionMotionGenerator.h"
#include "Model/RobotGroup.h"
#include "Model/RobotModel.h"
#include "RoboticsPluginSettings.h"
#include "RobotInstance.h"
#include "RobotState.h"
#include "ui_RobotGoalSubcontroller.h"
#include "ui_RobotMotionSubcontroller.h"

#include <Core/Log.h>
#include <Core/Properties.h>
#include <Gui/ImageView3D.h>
#include <Gui/PropertiesWidget.h>
#include <Lib/GlobalSettings.h>
#include <Support/CapturingLogSink.h>
#include <Support/PassiveRobotStream.h>
#include <Support/Robotics/SimulatedPanda.h>

#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <thread>

using namespace Vantorel;
using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;
using Vantorel::Testing::processEventsUntil;

namespace
{
	// Used to turn the degrees of the form into the radians expected in the limits.
	const double kPi = 3.14159265358979323846;

	// Each value is a separate bit, so a test combines them with | and the stream's constructor
	// checks them one at a time with &.
	enum Offer : unsigned
	{
		Status = 1,
		JointStreaming = 2,
		CartesianStreaming = 4,
		JointPTP = 8,
		CartesianPTP = 16,
		Controllers = 32,
		CollisionPresets = 64
	};

	/// The parameters a generator was built from (its protected member, reached through a
	/// member pointer taken in a derived class).
	template <typename T>
	const MotionGeneratorParametersInterface* parametersOf(const MotionGenerator<T>& generator)
	{
		struct Peek : MotionGenerator<T>
		{
			// A protected member may be named through the derived class. Since m_parameters is
			// declared in the base, the result is a pointer to a member of MotionGenerator<T> and
			// can be applied to a generator that is not a Peek.
			static auto member() { return &Peek::m_parameters; }
		};
		// The generator keeps ownership, so the pointer is valid only as long as the generator
		// lives.
		return (generator.*Peek::member()).get();
	}

	/// One `startMotion` as the stream received it.
	struct StartedMotion
	{
		std::string interface;
		/// The generator's dynamic type, for the streaming interfaces.
		std::string generator;
		// Stays at its default when the generator's parameters carry no limits that startMotion()
		// looks for, as with a hold.
		RateLimits limits;
		std::optional<double> holdDuration;
	};

	/// A robot stream offering the interfaces a test picks, recording every start and reporting
	/// the status a test sets.
	class ScriptedControlStream : public Testing::PassiveRobotStream,
								  public StatusInterface,
								  public JointStreamingControlInterface,
								  public CartesianStreamingControlInterface,
								  public JointPTPControlInterface,
								  public CartesianPTPControlInterface,
								  public ControllerConfigurationInterface,
								  public CollisionDetectionPresetInterface
	{
	public:
		// The class derives from all seven interfaces, but only those whose bit is set are entered
		// in m_controlInterfaces, so a test can leave out exactly the one it needs missing. Each
		// cast selects the base subobject that belongs to the id it is stored under.
		ScriptedControlStream(unsigned offers, RobotStreamType type = RobotStreamType::Simulated)
			: PassiveRobotStream("Franka Emika Panda", type, "Scripted")
			, StatusInterface(RateLimits{})
			, ControllerConfigurationInterface(threeControllers())
		{
			if (offers & Status)
				m_controlInterfaces[StatusInterface::id()] = static_cast<StatusInterface*>(this);
			if (offers & JointStreaming)
				m_controlInterfaces[JointStreamingControlInterface::id()] = static_cast<JointStreamingControlInterface*>(this);
			if (offers & CartesianStreaming)
				m_controlInterfaces[CartesianStreamingControlInterface::id()] = static_cast<CartesianStreamingControlInterface*>(this);
			if (offers & JointPTP)
				m_controlInterfaces[JointPTPControlInterface::id()] = static_cast<JointPTPControlInterface*>(this);
			if (offers & CartesianPTP)
				m_controlInterfaces[CartesianPTPControlInterface::id()] = static_cast<CartesianPTPControlInterface*>(this);
			if (offers & Controllers)
				m_controlInterfaces[ControllerConfigurationInterface::id()] = static_cast<ControllerConfigurationInterface*>(this);
			if (offers & CollisionPresets)
				m_controlInterfaces[CollisionDetectionPresetInterface::id()] = static_cast<CollisionDetectionPresetInterface*>(this);
		}

		// Static because the constructor calls it while the base classes are still being
		// initialised, before the stream itself exists.
		static std::vector<ControllerConfiguration> threeControllers()
		{
			std::vector<ControllerConfiguration> all;
			for (const char* name : {"First", "Second", "Third"})
			{
				ControllerConfiguration c{name, true, Properties()};
				// The same starting value in all three, so that a later 250 can only come from an
				// edit.
				c.parameters.setParam("stiffness", 100.0);
				all.push_back(c);
			}
			return all;
		}

		// Makes a state in which only the measured joint positions are filled. The stream must
		// have been given its robot through init() first, as the state refers to it.
		void publish(const Eigen::VectorXd& q)
		{
			JointState joints;
			joints.position.measured = q;
			publishNewData(std::make_shared<const RobotState>(robotInstance(), joints));
		}

		MotionGeneratorBase* activeMotionGenerator() override { return nullptr; }
		bool isMoving() const override { return moving; }
		bool isError() const override { return error; }
		bool canStartNewMotion() const override { return ready; }
		// Counts the call and reports success: the counter is at least 1 after the increment.
		bool tryRecoverFromError() override { return ++recoveries > 0; }
		void stopMotion() override { ++stops; }

		// Notes what the generator was built with instead of running it. Each cast gives null for
		// a different parameter type, so only the fields that apply to the generator are filled.
		MotionResult startMotion(std::unique_ptr<MotionGenerator<Eigen::VectorXd>>&& generator) override
		{
			StartedMotion m{"JointStreaming", generatorName(generator.get()), {}, {}};
			if (auto* params = dynamic_cast<const HoldJointPositionMotionGenerator::Parameters*>(parametersOf(*generator)))
				m.holdDuration = params->duration;
			if (auto* params = dynamic_cast<const JointPositionMotionGenerator::Parameters*>(parametersOf(*generator)))
				m.limits = params->rateLimits;
			if (auto* params = dynamic_cast<const CartesianInterpolationMotionGenerator::Parameters*>(parametersOf(*generator)))
				m.limits = params->rateLimits;
			return record(m);
		}
		// The Cartesian overload has its own interface name, so a test can tell which of the two
		// streaming interfaces received an interpolated motion.
		MotionResult startMotion(std::unique_ptr<MotionGenerator<Eigen::Isometry3d>>&& generator) override
		{
			StartedMotion m{"CartesianStreaming", generatorName(generator.get()), {}, {}};
			if (auto* params = dynamic_cast<const CartesianInterpolationMotionGenerator::Parameters*>(parametersOf(*generator)))
				m.limits = params->rateLimits;
			return record(m);
		}
		// The point-to-point interfaces get the limits directly and no generator, so the generator
		// name stays empty. The goal itself is not recorded.
		MotionResult startMotion(const Eigen::VectorXd&, RateLimits limits) override { return record({"JointPTP", "", limits, {}}); }
		MotionResult startMotion(const Eigen::Isometry3d&, RateLimits limits) override { return record({"CartesianPTP", "", limits, {}}); }

		// In order of arrival, with refused starts included.
		std::vector<StartedMotion> started;
		// These three flags are independent, and no start or stop changes them. A test sets them
		// and then has the panel read them, which also allows combinations such as ready and
		// moving together.
		bool moving = false;
		bool error = false;
		bool ready = true;
		int stops = 0;
		int recoveries = 0;
		/// How the next starts go: refused, or ended well or not, logging `problem` (when set).
		bool refuses = false;
		bool endsWell = true;
		std::string problem;

	protected:
		bool activateCollisionPresetImpl(CollisionDetectionPreset) override { return true; }

	private:
		static std::string generatorName(const MotionGeneratorBase* generator)
		{
			if (dynamic_cast<const HoldJointPositionMotionGenerator*>(generator))
				return "HoldJointPosition";
			if (dynamic_cast<const JointPositionMotionGenerator*>(generator))
				return "JointPosition";
			if (dynamic_cast<const CartesianInterpolationJointMotionGenerator*>(generator))
				return "CartesianInterpolationJoint";
			if (dynamic_cast<const CartesianInterpolationMotionGenerator*>(generator))
				return "CartesianInterpolation";
			return "other";
		}
		// Notes the start first, then logs the problem while the caller is still inside
		// startMotion(), then decides the outcome. A refusal is a result without a future;
		// otherwise the future is ready at once and holds endsWell.
		MotionResult record(StartedMotion m)
		{
			started.push_back(std::move(m));
			if (!problem.empty())
				VANTOREL_LOG(4, "Scripted", problem);
			if (refuses)
				return {};
			// The promise may end here: its value is already set, and the shared future keeps the
			// state alive.
			std::promise<bool> done;
			done.set_value(endsWell);
			return MotionResult{done.get_future().share()};
		}
	};

	// Seven joint angles in radians. Tests vary only the first, which is enough to tell one pose
	// from another.
	Eigen::VectorXd pandaPose(double q1 = 0.0)
	{
		Eigen::VectorXd q(7);
		q << q1, -0.4, 0.0, -2.0, 0.0, 1.8, 0.8;
		return q;
	}

	/// Every test starts from the default hard limits.
	class MotionPanelTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// Settings are cleared before and after each test, because they are shared by the
			// whole process: limits written by one test would otherwise become the maxima of the
			// next panel.
			GlobalSettings::useFile(std::string());
			GlobalSettings::clear();
		}
		void TearDown() override { GlobalSettings::clear(); }

		/// A Panda on a scripted stream with `offers`, a published state unless told otherwise,
		/// and its goal and motion panels.
		void build(unsigned offers, bool publish = true, RobotStreamType type = RobotStreamType::Simulated)
		{
			stream = std::make_unique<ScriptedControlStream>(offers, type);
			ASSERT_TRUE(stream->init(std::make_shared<RobotInstance>(Testing::pandaModel())));
			// Published before the panels are built, so they find a state when they are
			// constructed.
			if (publish)
				stream->publish(pandaPose());
			// The goal panel comes first because the motion panel is given a pointer to it.
			goal = std::make_unique<RobotGoalSubcontroller>(stream.get(), &view, nullptr, nullptr);
			collision = std::make_unique<QWidget>();
			panel = std::make_unique<RobotMotionSubcontroller>(stream.get(), goal.get(), collision.get(), nullptr);
		}

		// Finds the page by its title, so the tests do not depend on the order of the pages. A
		// title that does not exist leaves the current page selected.
		void selectGoalPage(const QString& title)
		{
			QTabWidget* pages = goal->form().tabWidget_goalType;
			for (int i = 0; i < pages->count(); ++i)
			{
				if (pages->tabText(i) == title)
					pages->setCurrentIndex(i);
			}
		}

		// A simulated click rather than a direct call, so a disabled button lets nothing through.
		void clickGo() { QTest::mouseClick(panel->form().pushButton_execute, Qt::LeftButton); }

		// Members are destroyed in reverse order: the motion panel goes before the goal panel, and
		// both go before the stream and the view they were given.
		ImageView3D view;
		std::unique_ptr<ScriptedControlStream> stream;
		std::unique_ptr<RobotGoalSubcontroller> goal;
		std::unique_ptr<QWidget> collision;
		std::unique_ptr<RobotMotionSubcontroller> panel;
	};
}

// ---- Which interface a goal goes to ----

TEST_F(MotionPanelTest, EachGoalGoesToTheInterfaceItPrefers)
{
	struct Case
	{
		const char* goalPage;
		int interpolationTab; // 0 Cartesian, 1 Joint
		unsigned offers;
		const char* interface; // empty: nothing starts
		const char* generator;
		const char* message;
	};
	// The rows show the order of preference. The joint tab takes joint streaming before
	// point-to-point. The Cartesian tab takes Cartesian point-to-point, then Cartesian streaming,
	// then joint streaming with an interpolating generator. Holding needs joint streaming on
	// either tab. The row with the message offers none of the interfaces that would do.
	const Case cases[] = {
		{"Joint Position", 1, JointStreaming | JointPTP, "JointStreaming", "JointPosition", ""},
		{"Joint Position", 1, JointPTP, "JointPTP", "", ""},
		{"Joint Position", 1, CartesianPTP, "", "", "This robot doesn't support joint motions"},
		{"Joint Position", 0, CartesianPTP | CartesianStreaming, "CartesianPTP", "", ""},
		{"Joint Position", 0, CartesianStreaming | JointStreaming, "CartesianStreaming", "CartesianInterpolation", ""},
		{"Joint Position", 0, JointStreaming, "JointStreaming", "CartesianInterpolationJoint", ""},
		{"Joint Position", 0, JointPTP, "", "", "This robot doesn't support Cartesian linear motions"},
		{"Hold", 0, JointStreaming | JointPTP, "JointStreaming", "HoldJointPosition", ""},
		{"Hold", 1, JointPTP | CartesianPTP, "", "", "This robot can't hold its position without a joint streaming interface"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(std::string(c.goalPage) + " on tab " + std::to_string(c.interpolationTab) + ", offers " + std::to_string(c.offers));
		// Status is added to each case, because without it the Go! button stays disabled and the
		// click would do nothing.
		build(c.offers | Status);
		selectGoalPage(c.goalPage);
		panel->form().tabWidget_interp->setCurrentIndex(c.interpolationTab);
		// Created after the panel, so only messages caused by the click are counted.
		CapturingLogSink log;
		clickGo();

		// Tests the first character: an empty name means that nothing may start.
		if (*c.interface)
		{
			ASSERT_EQ(stream->started.size(), 1u);
			EXPECT_EQ(stream->started[0].interface, c.interface);
			EXPECT_EQ(stream->started[0].generator, c.generator);
			ASSERT_TRUE(panel->lastMotionResult() && panel->lastMotionResult()->future);
		}
		else
		{
			EXPECT_TRUE(stream->started.empty());
			EXPECT_FALSE(panel->lastMotionResult());
		}
		if (*c.message)
		{
			ASSERT_EQ(log.count(c.message), 1);
			// Other messages are allowed in between, so level and category are checked on the one
			// whose text matches.
			for (const auto& m : log.messages())
			{
				if (m.message == c.message)
				{
					EXPECT_EQ(m.level, 4);
					EXPECT_EQ(m.category, "RobotMotionSubcontroller");
				}
			}
		}
	}
}

TEST_F(MotionPanelTest, HoldCarriesTheGoalsDurationAndWithoutAStateNothingStarts)
{
	build(Status | JointStreaming);
	selectGoalPage("Hold");
	// The limit has to be switched on as well as set; the value then has to reach the generator's
	// own parameters.
	goal->form().checkBox_holdPositionLimitedDuration->setChecked(true);
	goal->form().doubleSpinBox_holdPositionDurationSec->setValue(0.5);
	clickGo();
	ASSERT_EQ(stream->started.size(), 1u);
	ASSERT_TRUE(stream->started[0].holdDuration);
	EXPECT_DOUBLE_EQ(*stream->started[0].holdDuration, 0.5);

	// A second, fresh set of panels, this time on a stream that has published nothing, so the
	// counter of starts begins at zero again.
	build(Status | JointStreaming, /*publish*/ false);
	CapturingLogSink log;
	clickGo();
	EXPECT_TRUE(stream->started.empty());
	EXPECT_EQ(log.count("No robot state available"), 1);
}

// ---- Limits ----

TEST_F(MotionPanelTest, SpinBoxesStopAtTheHardLimitsAndDegreesLeaveAsRadians)
{
	// Point-to-point interfaces are offered because they receive the limits directly, so the
	// stream records exactly what the panel sent.
	build(Status | JointPTP | CartesianPTP);
	const auto& f = panel->form();
	struct Box
	{
		QDoubleSpinBox* box;
		double maximum;
	};
	for (const Box& b : {Box{f.doubleSpinBox_cart_speed_degPerSec, 30}, Box{f.doubleSpinBox_cart_acc_degPerSecSq, 30},
			 Box{f.doubleSpinBox_joint_speed_degPerSec, 30}, Box{f.doubleSpinBox_joint_acc_degPerSecSq, 30},
			 Box{f.doubleSpinBox_cart_speed_mmPerSec, 50}, Box{f.doubleSpinBox_cart_acc_mmPerSecSq, 50},
			 Box{f.doubleSpinBox_joint_speed_mmPerSec, 99.99}, Box{f.doubleSpinBox_joint_acc_mmPerSecSq, 99.99}})
	{
		SCOPED_TRACE(b.box->objectName().toStdString());
		EXPECT_DOUBLE_EQ(b.box->maximum(), b.maximum);
		// Far above any of the maxima, so the box has to cut the value. It also leaves all eight
		// boxes at their maximum for the steps below.
		b.box->setValue(1000);
		EXPECT_DOUBLE_EQ(b.box->value(), b.maximum);
	}

	// Four different values, so that two fields exchanged on the way would be noticed.
	f.doubleSpinBox_joint_speed_degPerSec->setValue(10);
	f.doubleSpinBox_joint_acc_degPerSecSq->setValue(20);
	f.doubleSpinBox_joint_speed_mmPerSec->setValue(70);
	f.doubleSpinBox_joint_acc_mmPerSecSq->setValue(80);
	// The selected tab decides which group of boxes is used. The first Go! gives started[0] from
	// the joint tab and the second gives started[1] from the Cartesian tab.
	f.tabWidget_interp->setCurrentIndex(1);
	clickGo();
	f.doubleSpinBox_cart_speed_degPerSec->setValue(10);
	f.doubleSpinBox_cart_speed_mmPerSec->setValue(25);
	f.tabWidget_interp->setCurrentIndex(0);
	clickGo();

	ASSERT_EQ(stream->started.size(), 2u);
	const RateLimits joint = stream->started[0].limits;
	// 10 degrees per second are 0.174533 rad/s. Rotational limits are converted, while
	// translational ones stay in millimetres.
	EXPECT_NEAR(joint.maxRotationalVelocity, 0.174533, 1e-6);
	EXPECT_DOUBLE_EQ(joint.maxRotationalVelocity, 10 * kPi / 180);
	EXPECT_DOUBLE_EQ(joint.maxRotationalAcceleration, 20 * kPi / 180);
	EXPECT_DOUBLE_EQ(joint.maxTranslationalVelocity, 70);
	EXPECT_DOUBLE_EQ(joint.maxTranslationalAcceleration, 80);
	const RateLimits cartesian = stream->started[1].limits;
	EXPECT_DOUBLE_EQ(cartesian.maxRotationalVelocity, 10 * kPi / 180);
	EXPECT_DOUBLE_EQ(cartesian.maxTranslationalVelocity, 25);
	// The Cartesian acceleration boxes were not set again, so they still hold the 50 and 30 to
	// which the loop's 1000 was cut.
	EXPECT_DOUBLE_EQ(cartesian.maxTranslationalAcceleration, 50);
	EXPECT_DOUBLE_EQ(cartesian.maxRotationalAcceleration, 30 * kPi / 180);
}

TEST_F(MotionPanelTest, ANewPanelTakesChangedSettingsAndPushesThemToTheStream)
{
	{
		// This object is gone when the block ends, so the panel built afterwards has to take the
		// values from the stored settings and not from here.
		RoboticsPluginSettings settings;
		settings.maxVelDegPerSec = 20.0;
		settings.maxVelMmPerSec = 40.0;
	}
	build(Status | JointStreaming);
	EXPECT_DOUBLE_EQ(panel->form().doubleSpinBox_joint_speed_degPerSec->maximum(), 20.0);
	EXPECT_DOUBLE_EQ(panel->form().doubleSpinBox_cart_speed_mmPerSec->maximum(), 40.0);
	// The same limits must also arrive in the stream, with degrees converted: 20 degrees per
	// second are about 0.349 rad/s.
	EXPECT_DOUBLE_EQ(stream->rateLimits().maxTranslationalVelocity, 40.0);
	EXPECT_DOUBLE_EQ(stream->rateLimits().maxRotationalVelocity, 20.0 * kPi / 180);
}

// ---- Controller configurations ----

TEST_F(MotionPanelTest, TheSecondTabsEditedConfigurationIsActivatedBeforeAnyCheck)
{
	// No state published: the motion is refused, the configuration still activated.
	build(Status | Controllers | JointStreaming, /*publish*/ false);
	QTabWidget* tabs = panel->form().tabWidget_controlMethod;
	ASSERT_EQ(tabs->count(), 3);
	EXPECT_EQ(tabs->tabText(0), "First");
	EXPECT_EQ(tabs->tabText(1), "Second");
	EXPECT_EQ(tabs->tabText(2), "Third");
	// isHidden() asks for the widget's own flag and so works although the panel is never shown;
	// isVisible() would be false here in either case.
	EXPECT_FALSE(panel->form().groupBox_controlMethod->isHidden());

	tabs->setCurrentIndex(1);
	// Searched within the second page, so the editors of the other two configurations cannot be
	// picked up by mistake.
	auto* editor = tabs->widget(1)->findChild<PropertiesWidget*>();
	ASSERT_NE(editor, nullptr);
	auto* field = qobject_cast<QLineEdit*>(editor->editor("stiffness"));
	ASSERT_NE(field, nullptr);
	field->setText("250");
	// Return completes the edit, as a user would; setting the text alone does not signal that
	// editing is finished.
	QTest::keyClick(field, Qt::Key_Return);

	CapturingLogSink log;
	clickGo();
	EXPECT_EQ(log.count("No robot state available"), 1);
	const ControllerConfiguration active = *stream->activeController();
	EXPECT_EQ(active.name, "Second");
	double stiffness = 0;
	// Checked before the value is used, because a missing parameter would leave stiffness at 0.
	ASSERT_TRUE(active.parameters.param("stiffness", stiffness));
	EXPECT_DOUBLE_EQ(stiffness, 250.0);
}

TEST_F(MotionPanelTest, WithoutConfigurationsTheControlModeIsHiddenAndNothingIsActivated)
{
	build(Status | JointStreaming);
	EXPECT_TRUE(panel->form().groupBox_controlMethod->isHidden());
	clickGo();
	// An empty name shows that Go! did not put a configuration of its own in place.
	EXPECT_TRUE(stream->activeController()->name.empty());
}

TEST_F(MotionPanelTest, TheSimulatedPandaGivesItsThreeConfigurationsInOrder)
{
	auto panda = Testing::makeReadyPanda();
	ASSERT_TRUE(panda);
	RobotGoalSubcontroller goalPanel(panda.get(), &view, nullptr, nullptr);
	RobotMotionSubcontroller motion(panda.get(), &goalPanel, nullptr, nullptr);
	// The expected names come from the stream itself, so the test checks the order of the tabs
	// without repeating the names.
	const auto offered = panda->controllers();
	QTabWidget* tabs = motion.form().tabWidget_controlMethod;
	ASSERT_EQ(tabs->count(), 3);
	for (int i = 0; i < 3; ++i)
		EXPECT_EQ(tabs->tabText(i).toStdString(), offered[i].name);
	// A simulated stream: the simulation controls are there, the collision presets not.
	EXPECT_FALSE(motion.form().pushButton_setJointPosition->isHidden());
	EXPECT_FALSE(motion.form().checkBox_lockCurrentToGoal->isHidden());
}

// ---- Status ----

TEST_F(MotionPanelTest, TheLabelAndButtonsFollowTheStatus)
{
	build(Status | JointStreaming);
	struct Case
	{
		bool ready, moving, error;
		const char* text;
		const char* colour;
	};
	// The last row sets all three flags at once to show the precedence: ready wins over moving and
	// error.
	for (const Case& c : {Case{true, false, false, "Ready", "rgb(0, 100, 0)"}, Case{false, true, false, "Moving", "rgb(0, 0, 255)"},
			 Case{false, false, true, "Error", "rgb(200, 0, 0)"}, Case{false, false, false, "Not Enabled", "rgb(90, 90, 90)"},
			 Case{true, true, true, "Ready", "rgb(0, 100, 0)"}})
	{
		SCOPED_TRACE(c.text);
		stream->ready = c.ready;
		stream->moving = c.moving;
		stream->error = c.error;
		// The flags are plain members that announce no change, so the panel has to be told to read
		// them.
		panel->updateStatus();
		const auto& f = panel->form();
		EXPECT_EQ(f.label_status->text(), c.text);
		EXPECT_EQ(f.label_status->styleSheet(), QString("QLabel { background-color : %1; color : white; font-weight : bold; }").arg(c.colour));
		// Each button follows its own flag and not the label. In the last row the label says
		// "Ready" while all three buttons are enabled.
		EXPECT_EQ(f.pushButton_execute->isEnabled(), c.ready);
		EXPECT_EQ(f.pushButton_stop->isEnabled(), c.moving);
		EXPECT_EQ(f.pushButton_clearErrors->isEnabled(), c.error);
	}

	// Both flags are needed for the clicks below, since a disabled button would ignore them.
	stream->moving = true;
	stream->error = true;
	panel->updateStatus();
	QTest::mouseClick(panel->form().pushButton_stop, Qt::LeftButton);
	QTest::mouseClick(panel->form().pushButton_clearErrors, Qt::LeftButton);
	EXPECT_EQ(stream->stops, 1);
	EXPECT_EQ(stream->recoveries, 1);
}

TEST_F(MotionPanelTest, AFailedMotionShowsErrorWithItsReasonUntilTheNextGoOrClearErrors)
{
	struct Case
	{
		const char* what;
		bool refuses;
		bool endsWell;
		const char* logged;
		const char* reason;
		bool clearWithButton;
	};
	const char* const interrupted = "Control loop interrupted after 12 iterations in 0.012 seconds (1000 it/s)";
	// The rows combine two kinds of failure, a refused start and a motion that ends badly, each
	// with and without a log message. The logged text becomes the tooltip; without one, a general
	// sentence for that kind of failure takes its place.
	for (const Case& c : {Case{"interrupted", false, false, interrupted, interrupted, false},
			 Case{"ended badly without a word", false, false, "", "The motion did not end well", true},
			 Case{"refused", true, true, "Can't start new motion", "Can't start new motion", true},
			 Case{"refused without a word", true, true, "", "The robot refused to start the motion", false}})
	{
		SCOPED_TRACE(c.what);
		// New panels for each row, so an error left from the previous row cannot satisfy this one.
		build(Status | JointStreaming);
		panel->form().tabWidget_interp->setCurrentIndex(1);
		stream->refuses = c.refuses;
		stream->endsWell = c.endsWell;
		stream->problem = c.logged;
		clickGo();
		const auto& f = panel->form();
		// The end of the motion may reach the label through the event loop, so events are handled
		// until the text changes.
		ASSERT_TRUE(processEventsUntil([&] { return f.label_status->text() == "Error"; }));
		EXPECT_EQ(f.label_status->toolTip().toStdString(), c.reason);
		EXPECT_TRUE(f.label_status->styleSheet().contains("rgb(200, 0, 0)"));
		EXPECT_TRUE(f.pushButton_clearErrors->isEnabled());
		// The poll keeps it: the stream itself is ready again.
		panel->updateStatus();
		EXPECT_EQ(f.label_status->text(), "Error");

		// The next start has to succeed, or the Go! used to leave the error state would produce a
		// new one.
		stream->refuses = false;
		stream->endsWell = true;
		stream->problem.clear();
		// Two ways lead out of the error state, and the rows divide them: pressing the clear
		// button, or starting another motion that goes well.
		if (c.clearWithButton)
			QTest::mouseClick(f.pushButton_clearErrors, Qt::LeftButton);
		else
			clickGo();
		ASSERT_TRUE(processEventsUntil([&] { return f.label_status->text() == "Ready"; }));
		EXPECT_TRUE(f.label_status->toolTip().isEmpty());
		EXPECT_FALSE(f.pushButton_clearErrors->isEnabled());
	}

	// A Go! that starts nothing and says why is a failure as well; one that logs nothing is not.
	build(Status | JointStreaming, false);
	clickGo();
	// Checked without waiting: nothing was started, so the failure is already known when the click
	// returns.
	EXPECT_EQ(panel->form().label_status->text(), "Error");
	EXPECT_EQ(panel->form().label_status->toolTip().toStdString(), "No robot state available");
	// With a state available the same button starts a motion, and this success removes the earlier
	// error.
	stream->publish(pandaPose());
	clickGo();
	EXPECT_EQ(panel->form().label_status->text(), "Ready");
}

TEST_F(MotionPanelTest, ATypedValueAboveTheMaximumBecomesTheMaximumAndTheMaximumIsShown)
{
	build(Status | JointStreaming);
	const auto& f = panel->form();
	QDoubleSpinBox* box = f.doubleSpinBox_joint_speed_degPerSec;
	// The typed cases below are built around this maximum, so the test stops if it differs.
	ASSERT_EQ(box->maximum(), 30.0);
	EXPECT_EQ(f.label_speed_degPerSecUnit_2->text().toStdString(), "deg/s (max 30)");
	EXPECT_EQ(f.label_2->text().toStdString(), "mm/s (max 99.99)");
	EXPECT_EQ(f.label_acc_transl->text().toStdString(), "mm/s^2 (max 50)");

	struct Case
	{
		const char* typed;
		double value;
	};
	// Qt's own box refuses the keystroke past the maximum: "50" gave 5 and "45" gave 4.
	for (const Case& c : {Case{"50", 30}, Case{"45", 30}, Case{"12.5", 12.5}, Case{"30", 30}, Case{"7", 7}, Case{"1000", 30}})
	{
		SCOPED_TRACE(c.typed);
		// Selecting the old text makes the typed keys replace it instead of being added to it.
		box->selectAll();
		// Typed key by key, because setValue() limits the number itself and would not touch the
		// handling of typed text.
		QTest::keyClicks(box, c.typed);
		QTest::keyClick(box, Qt::Key_Return);
		EXPECT_DOUBLE_EQ(box->value(), c.value);
	}
	box->selectAll();
	// No Return this time: the edit is still open when Go! is pressed, and 45 must nevertheless
	// reach the stream as 30 degrees per second, about 0.5236 rad/s.
	QTest::keyClicks(box, "45");
	panel->form().tabWidget_interp->setCurrentIndex(1);
	clickGo();
	ASSERT_FALSE(stream->started.empty());
	EXPECT_NEAR(stream->started.back().limits.maxRotationalVelocity, 30 * kPi / 180, 1e-12) << "Go! ends the edit";
}

TEST_F(MotionPanelTest, EveryStatusReadsAtLeastFourAndAHalfToOne)
{
	build(Status | JointStreaming);
	QLabel* label = panel->form().label_status;
	// A fixed size gives the picture room for the text, as no layout pass of a shown window has
	// sized the label.
	label->resize(200, 30);
	struct Case
	{
		bool ready, moving, error;
		const char* text;
	};
	for (const Case& c : {Case{true, false, false, "Ready"}, Case{false, true, false, "Moving"}, Case{false, false, true, "Error"},
			 Case{false, false, false, "Not Enabled"}})
	{
		SCOPED_TRACE(c.text);
		stream->ready = c.ready;
		stream->moving = c.moving;
		stream->error = c.error;
		panel->updateStatus();
		ASSERT_EQ(label->text(), c.text);
		// Measured on the drawn pixels rather than on the colours in the style sheet, so it covers
		// what a reader sees.
		EXPECT_GE(Testing::textContrast(label->grab().toImage()), 4.5);
	}
}

namespace
{
	/// The simulated Panda without its status interface.
	class PandaWithoutStatus : public Testing::SimulatedPanda
	{
	public:
		// Removed in the constructor, so a panel built on this robot finds no status interface
		// from the start.
		PandaWithoutStatus() { removeControlInterface(StatusInterface::id()); }
	};
}

TEST_F(MotionPanelTest, WithoutAStatusInterfaceGoAndStopStayDisabledAndTheLabelUncoloured)
{
	PandaWithoutStatus panda;
	ASSERT_TRUE(panda.init());
	RobotGoalSubcontroller goalPanel(&panda, &view, nullptr, nullptr);
	RobotMotionSubcontroller motion(&panda, &goalPanel, nullptr, nullptr);
	const auto& f = motion.form();
	EXPECT_FALSE(f.pushButton_execute->isEnabled());
	EXPECT_FALSE(f.pushButton_stop->isEnabled());
	// With no status to read, the text stays "Ready" but gets no colour, and the buttons that
	// depend on a status remain disabled.
	EXPECT_EQ(f.label_status->text(), "Ready");
	EXPECT_TRUE(f.label_status->styleSheet().isEmpty());
	EXPECT_FALSE(f.pushButton_setJointPosition->isHidden());
	// Setting the joints depends on the stream being simulated, not on its status.
	EXPECT_TRUE(f.pushButton_setJointPosition->isEnabled());
}

TEST_F(MotionPanelTest, MotionReportsAreReEmittedOnTheirThreadAndRefreshTheLabelOnTheGuiThread)
{
	build(Status | JointStreaming);
	// Atomic because the handlers run on the thread that emits the signal, not on the test's
	// thread.
	std::atomic<int> started{0}, finished{0};
	// Needs no lock: it is written on the motion thread and read after join(), which orders the
	// two.
	std::thread::id startedOn;
	SignalReceiver listener;
	panel->motionStartedSignal.connect(&listener, [&] {
		startedOn = std::this_thread::get_id();
		++started;
	});
	panel->motionFinishedSignal.connect(&listener, [&] { ++finished; });

	// Set before the signal is emitted, because the refresh takes the text from these flags and
	// not from the signal.
	stream->ready = false;
	stream->moving = true;
	std::thread motion([&] { stream->motionStarted.emitSignal(); });
	// Taken before join(), since a joined thread object no longer has an id.
	const std::thread::id motionThread = motion.get_id();
	motion.join();
	// No events have been handled yet, so a count of 1 shows that the signal was passed on
	// directly on the motion thread.
	EXPECT_EQ(started, 1);
	EXPECT_EQ(startedOn, motionThread);
	// The label belongs to the GUI thread and changes only once that thread handles the posted
	// refresh.
	EXPECT_TRUE(processEventsUntil([&] { return panel->form().label_status->text() == "Moving"; }));

	stream->ready = true;
	stream->moving = false;
	std::thread([&] { stream->motionFinished.emitSignal(); }).join();
	EXPECT_EQ(finished, 1);
	EXPECT_TRUE(processEventsUntil([&] { return panel->form().label_status->text() == "Ready"; }));
	// The panel outlives this function, so the handlers that refer to local variables are
	// disconnected before those end.
	listener.disconnectAll();
}

TEST_F(MotionPanelTest, AStatusRefreshPostedForAPanelThatHasGoneIsDropped)
{
	build(Status | JointStreaming);
	// Only the panel's own posts are counted: the goal panel, which follows the same reports,
	// stays out of it, and what the first state's publication posted is done first.
	goal->disconnectAll();
	Testing::flushEvents();
	// Reports from the motion thread post refreshes; the panel ends before they run.
	std::thread([&] {
		// Twenty rounds of two signals give 40 posted refreshes. join() makes sure that all of
		// them are queued before the panel is destroyed.
		for (int i = 0; i < 20; ++i)
		{
			stream->motionStarted.emitSignal();
			stream->motionFinished.emitSignal();
		}
	}).join();
	Testing::QueuedFunctionCounter dropped;
	// Destroys the panel while its refreshes are still waiting; the stream that emitted the
	// signals stays alive.
	panel.reset();
	Testing::flushEvents();
	// The count matches the 2 * 20 signals, so the refreshes were still in the queue when the
	// panel went and were worked off without it.
	EXPECT_EQ(dropped.count(), 40);
	// Reports after the panel are not delivered at all.
	stream->motionStarted.emitSignal();
	Testing::flushEvents();
	// An unchanged count shows that the late signal posted nothing.
	EXPECT_EQ(dropped.count(), 40);
}

// ---- Streams that are not simulated, the lock, the Cartesian tab ----

TEST_F(MotionPanelTest, ARealRobotStreamHidesTheSimulationControlsAndRefusesToSetJoints)
{
	// The type Control is the only difference from the other tests: the interfaces offered are the
	// same, so the type alone hides the controls.
	build(Status | JointStreaming, true, RobotStreamType::Control);
	EXPECT_TRUE(panel->form().pushButton_setJointPosition->isHidden());
	EXPECT_TRUE(panel->form().checkBox_lockCurrentToGoal->isHidden());
	CapturingLogSink log;
	// Called directly because the button is hidden; the method has to refuse on its own.
	panel->onSetJointPositions();
	EXPECT_EQ(log.count("This is not a simulated stream, can't set joint positions"), 1);
}

TEST_F(MotionPanelTest, TheCollisionWidgetShowsOnlyForAStreamWithPresets)
{
	build(Status | JointStreaming);
	EXPECT_TRUE(collision->isHidden());
	// The same stream type and interfaces plus the presets, so the change can be put down to the
	// presets alone.
	build(Status | JointStreaming | CollisionPresets);
	EXPECT_FALSE(collision->isHidden());
}

TEST_F(MotionPanelTest, TheLockCopiesTheGoalIntoTheSimulatedRobotUntilReleased)
{
	auto panda = Testing::makeReadyPanda();
	ASSERT_TRUE(panda);
	RobotGoalSubcontroller goalPanel(panda.get(), &view, nullptr, nullptr);
	RobotMotionSubcontroller motion(panda.get(), &goalPanel, nullptr, nullptr);

	const Eigen::VectorXd first = pandaPose(0.3);
	goalPanel.onNewJointGoal(first);
	// Setting a goal alone must not move the robot, otherwise the check after ticking the lock
	// would prove nothing.
	EXPECT_FALSE(panda->jointPositions().isApprox(first, 1e-12));
	motion.form().checkBox_lockCurrentToGoal->setChecked(true);
	// Ticking the box copies the goal that is already there, without waiting for the next change.
	EXPECT_TRUE(panda->jointPositions().isApprox(first, 1e-12));
	// While the lock keeps robot and goal together, there is nothing to set by hand.
	EXPECT_FALSE(motion.form().pushButton_setJointPosition->isEnabled());

	const Eigen::VectorXd second = pandaPose(-0.5);
	goalPanel.onNewJointGoal(second);
	// As long as the lock is on, a new goal is copied as it arrives.
	EXPECT_TRUE(panda->jointPositions().isApprox(second, 1e-12));

	motion.form().checkBox_lockCurrentToGoal->setChecked(false);
	EXPECT_TRUE(motion.form().pushButton_setJointPosition->isEnabled());
	goalPanel.onNewJointGoal(pandaPose(0.1));
	// After the release the robot stays at the second pose, although the goal has moved on to 0.1.
	EXPECT_TRUE(panda->jointPositions().isApprox(second, 1e-12));

	QTest::mouseClick(motion.form().pushButton_setJointPosition, Qt::LeftButton);
	// Without the lock, the button copies the current goal once.
	EXPECT_TRUE(panda->jointPositions().isApprox(pandaPose(0.1), 1e-12));
}

TEST_F(MotionPanelTest, AGroupWithEndEffectorsDisablesTheCartesianTab)
{
	// The tiny robot has groups with and without end effectors.
	auto model = Testing::tinyModel();
	// The loop leaves the name of the last group of each kind here. Both must be found, or the
	// comparison at the end would lack one side.
	std::string withEffectors, without;
	for (const auto& group : model->groups()->items())
	{
		// The list may be null, which counts as having no end effectors.
		const auto effectors = group->endEffectors();
		(effectors && effectors->size() > 0 ? withEffectors : without) = group->name();
	}
	ASSERT_FALSE(withEffectors.empty());
	ASSERT_FALSE(without.empty());

	Testing::PassiveRobotStream tiny("Tiny", RobotStreamType::Simulated, "Tiny");
	ASSERT_TRUE(tiny.init(std::make_shared<RobotInstance>(model)));
	RobotGoalSubcontroller goalPanel(&tiny, &view, nullptr, nullptr);
	// The plain robot stream offers no motion interface: the tab stays disabled.
	RobotMotionSubcontroller motion(&tiny, &goalPanel, nullptr, nullptr);
	EXPECT_FALSE(motion.form().tabWidget_interp->isTabEnabled(0));

	// For comparison, a Panda with joint streaming has the tab enabled.
	build(Status | JointStreaming);
	EXPECT_TRUE(panel->form().tabWidget_interp->isTabEnabled(0));

	// On the tiny robot with joint streaming: the group decides.
	ScriptedControlStream streaming(Status | JointStreaming);
	// The groups come from the model passed here, so the scripted stream can stand in for the tiny
	// robot as well.
	ASSERT_TRUE(streaming.init(std::make_shared<RobotInstance>(model)));
	RobotGoalSubcontroller tinyGoal(&streaming, &view, nullptr, nullptr);
	RobotMotionSubcontroller tinyMotion(&streaming, &tinyGoal, nullptr, nullptr);
	// Selecting a group has to update the existing motion panel. Going from one kind to the other
	// shows that the tab is switched off and on again, not fixed at construction.
	tinyGoal.onGroupSelected(QString::fromStdString(withEffectors));
	EXPECT_FALSE(tinyMotion.form().tabWidget_interp->isTabEnabled(0));
	tinyGoal.onGroupSelected(QString::fromStdString(without));
	EXPECT_TRUE(tinyMotion.form().tabWidget_interp->isTabEnabled(0));
}

// ---- The simulated robot moving ----

namespace
{
	/// The simulated Panda on the wall clock: a motion takes its real time.
	class WallClockPanda : public Testing::SimulatedPanda
	{
	public:
		WallClockPanda() { setLoopClock(nullptr); }
	};
}

TEST_F(MotionPanelTest, GoReturnsWhileTheRobotMovesAndTheLabelFollowsTheMotion)
{
	WallClockPanda panda;
	ASSERT_TRUE(panda.init());
	panda.setJointPositions(Testing::pandaReadyJoints());
	RobotGoalSubcontroller goalPanel(&panda, &view, nullptr, nullptr);
	RobotMotionSubcontroller motion(&panda, &goalPanel, nullptr, nullptr);
	// Atomic because the robot's motion thread may raise them while the test is waiting.
	std::atomic<int> starts{0}, ends{0};
	SignalReceiver listener;
	motion.motionStartedSignal.connect(&listener, [&] { ++starts; });
	motion.motionFinishedSignal.connect(&listener, [&] { ++ends; });

	Eigen::VectorXd target = Testing::pandaReadyJoints();
	// 0.2 rad are about 11.5 degrees. Speeding up and braking at 30 degrees per second squared
	// takes at least 2 * sqrt(11.46 / 30), about 1.24 s, which leaves time to look at the panel
	// during the motion.
	target[0] += 0.2;
	goalPanel.onNewJointGoal(target);
	// Selects joint interpolation, so the limits of the joint tab apply.
	motion.form().tabWidget_interp->setCurrentIndex(1);
	QTest::mouseClick(motion.form().pushButton_execute, Qt::LeftButton);

	// 0.2 rad at 30°/s and 30°/s² takes over a second: Go! has long returned.
	EXPECT_TRUE(panda.isMoving());
	// Before any event is handled: the label says "Moving" and the goal can no longer be edited.
	EXPECT_EQ(motion.form().label_status->text(), "Moving");
	EXPECT_FALSE(goalPanel.isEnabled()) << "the goal panel is locked as soon as the label says the robot moves";
	EXPECT_TRUE(processEventsUntil([&] { return motion.form().label_status->text() == "Moving"; }));
	EXPECT_TRUE(motion.form().pushButton_stop->isEnabled());
	EXPECT_FALSE(motion.form().pushButton_execute->isEnabled());
	ASSERT_TRUE(motion.lastMotionResult() && motion.lastMotionResult()->future);
	// Waiting on the future handles no events, so the label can change only in the loops below.
	// The 20 seconds keep a stuck motion from blocking the test run.
	ASSERT_EQ(motion.lastMotionResult()->future->wait_for(std::chrono::seconds(20)), std::future_status::ready);
	EXPECT_TRUE(motion.lastMotionResult()->future->get());
	EXPECT_TRUE(processEventsUntil([&] { return motion.form().label_status->text() == "Ready"; }));
	// Waited for separately from the label, as the two need not change within the same event.
	EXPECT_TRUE(processEventsUntil([&] { return goalPanel.isEnabled(); })) << "the motion's end unlocks the goal panel";
	// The simulated motion runs in steps, so the end position is compared with a tolerance of
	// 0.001 rad.
	EXPECT_LT((panda.jointPositions() - target).cwiseAbs().maxCoeff(), 1e-3);
	EXPECT_EQ(starts, 1);
	EXPECT_EQ(ends, 1);
	// The handlers refer to the two counters, so they are disconnected before the function ends.
	listener.disconnectAll();
}

TEST_F(MotionPanelTest, ZeroSpeedIsRefusedAtGoWithTheFieldAndNothingMoves)
{
	auto panda = Testing::makeReadyPanda();
	ASSERT_TRUE(panda);
	RobotGoalSubcontroller goalPanel(panda.get(), &view, nullptr, nullptr);
	RobotMotionSubcontroller motion(panda.get(), &goalPanel, nullptr, nullptr);
	Eigen::VectorXd target = Testing::pandaReadyJoints();
	target[0] += 0.2;
	// The goal differs from the current pose, so a motion that started in spite of the zero would
	// show in the joint positions.
	goalPanel.onNewJointGoal(target);

	struct Case
	{
		// The tab that holds the box, 1 for joint and 0 for Cartesian; a zero in the tab not
		// selected would not be used.
		int tab;
		QDoubleSpinBox* box;
	};
	for (const Case& c : {Case{1, motion.form().doubleSpinBox_joint_speed_degPerSec}, Case{0, motion.form().doubleSpinBox_cart_speed_mmPerSec},
			 Case{0, motion.form().doubleSpinBox_cart_acc_degPerSecSq}})
	{
		SCOPED_TRACE(c.box->objectName().toStdString());
		CapturingLogSink log;
		// Restored right after the click, so that each case has a single zero field and the
		// message can refer only to that one.
		const double kept = c.box->value();
		// The box itself accepts 0, so the check has to happen when Go! is pressed.
		c.box->setValue(0);
		motion.form().tabWidget_interp->setCurrentIndex(c.tab);
		QTest::mouseClick(motion.form().pushButton_execute, Qt::LeftButton);
		c.box->setValue(kept);
		// Should a motion have started after all, it is waited for here, so a failing case does
		// not run on into the next.
		if (motion.lastMotionResult() && motion.lastMotionResult()->future)
		{
			ASSERT_EQ(motion.lastMotionResult()->future->wait_for(std::chrono::seconds(20)), std::future_status::ready);
			EXPECT_FALSE(motion.lastMotionResult()->future->get());
		}
		EXPECT_EQ(log.countContaining("must be above 0 and at most"), 1) << "the field and its range are named";
		EXPECT_FALSE(motion.lastMotionResult() && motion.lastMotionResult()->future) << "refused before the robot saw it";
		EXPECT_TRUE(panda->jointPositions().isApprox(Testing::pandaReadyJoints(), 1e-12));
		// The next case starts only when the robot stands still.
		ASSERT_TRUE(processEventsUntil([&] { return !panda->isMoving(); }));
	}
}
