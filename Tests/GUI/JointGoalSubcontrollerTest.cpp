// The joint goal panel and its sliders, on the Panda and on the tiny robot with its mimic joint.

#include "GUI/GoalPanelTestSupport.h"
#include "GUI/JointGoalSubcontroller.h"
#include "GUI/JointSliderWidget.h"
#include "Model/RobotJoint.h"

#include "HostGui/GuiTestSupport.h"
#include "Support/CapturingLogSink.h"

#include "ui_JointSliderWidget.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Vantorel;
using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;
using Vantorel::Testing::FakeGoalStateVisualization;

namespace
{
	constexpr double kDeg = M_PI / 180.0;

	std::shared_ptr<const RobotJoint> joint(const std::string& name, RobotJoint::Type type, double lower, double upper,
		std::optional<std::string> mimics = std::nullopt)
	{
		return std::make_shared<const RobotJoint>(name, name + "_link", "parent", type, std::make_pair(lower, upper), false, std::move(mimics));
	}

	/// Types `text` over the spin box's contents, as a person does.
	void type(QDoubleSpinBox* box, const QString& text)
	{
		box->setFocus();
		box->selectAll();
		QTest::keyClicks(box, text);
		QTest::keyClick(box, Qt::Key_Return);
	}

	/// Every emitted goal, as host signals deliver them.
	struct GoalRecorder
	{
		explicit GoalRecorder(JointGoalSubcontroller& panel)
		{
			panel.jointGoalChanged.connect(&receiver, [this](const Eigen::VectorXd& goal) { goals.push_back(goal); });
		}
		Vantorel::SignalReceiver receiver;
		std::vector<Eigen::VectorXd> goals;
	};

	Eigen::VectorXd sliderValues(const JointGoalSubcontroller& panel)
	{
		Eigen::VectorXd values(static_cast<Eigen::Index>(panel.jointSliders().size()));
		for (std::size_t i = 0; i < panel.jointSliders().size(); ++i)
			values[static_cast<Eigen::Index>(i)] = panel.jointSliders()[i]->value();
		return values;
	}

	const Eigen::VectorXd kPandaReady = (Eigen::VectorXd(7) << 0, -M_PI / 4, 0, -3 * M_PI / 4, 0, M_PI / 2, M_PI / 4).finished();

	/// A bound panel, shown, on a robot.
	struct BoundPanel
	{
		explicit BoundPanel(std::shared_ptr<const RobotModel> model)
			: visualization(std::move(model))
		{
		}
		void bind()
		{
			ASSERT_TRUE(panel.init(&visualization));
			panel.show();
			ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
			panel.activateWindow();
		}
		FakeGoalStateVisualization visualization;
		JointGoalSubcontroller panel;
	};
}

TEST(JointSliderWidget, RangesLabelsAndDecimalsFollowTheJoint)
{
	struct Case
	{
		std::shared_ptr<const RobotJoint> joint;
		const char* label;
		int sliderMin, sliderMax;
		double boxMin, boxMax;
	};
	// Degrees by hand: 1.5 rad = 85.9437°, 2.8973 rad = 166.0031°, 0.0698 rad = 3.9992°.
	const Case cases[] = {
		{joint("j", RobotJoint::Rotational, -1.5, 1.5), "j (deg)", -86, 86, -85.94, 85.94},
		{joint("panda_joint1", RobotJoint::Rotational, -2.8973, 2.8973), "panda_joint1 (deg)", -167, 167, -166.0, 166.0},
		{joint("panda_joint4", RobotJoint::Rotational, -3.0718, -0.0698), "panda_joint4 (deg)", -177, -3, -176.0, -4.0},
		{joint("slide", RobotJoint::Prismatic, -100.0, 200.0), "slide (mm)", -100, 200, -100.0, 200.0},
		{joint("finger", RobotJoint::Prismatic, 0.0, 40.0, "other"), "finger (mm)", 0, 40, 0.0, 40.0},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.label);
		JointSliderWidget widget(c.joint, 3);
		const Ui::JointSliderWidget& ui = widget.form();
		EXPECT_EQ(ui.label_jointName->text(), c.label);
		EXPECT_EQ(ui.horizontalSlider->minimum(), c.sliderMin);
		EXPECT_EQ(ui.horizontalSlider->maximum(), c.sliderMax);
		EXPECT_EQ(ui.doubleSpinBox->decimals(), 2);
		EXPECT_NEAR(ui.doubleSpinBox->minimum(), c.boxMin, 0.006);
		EXPECT_NEAR(ui.doubleSpinBox->maximum(), c.boxMax, 0.006);
		EXPECT_EQ(widget.jointID(), 3);
	}
	JointSliderWidget widget(cases[0].joint, 0);
	EXPECT_DOUBLE_EQ(widget.form().doubleSpinBox->minimum(), -85.94);
	EXPECT_DOUBLE_EQ(widget.form().doubleSpinBox->maximum(), 85.94);
	EXPECT_EQ(widget.windowTitle(), "Form");
	EXPECT_EQ(widget.size(), QSize(261, 46));
}

TEST(JointSliderWidget, KeepsTheExactValueItWasGivenAndShowsItRounded)
{
	JointSliderWidget widget(joint("j", RobotJoint::Rotational, -1.5, 1.5), 0);
	QSignalSpy emitted(&widget, &JointSliderWidget::valueChanged);
	widget.setValue(0.1234);
	EXPECT_EQ(widget.value(), 0.1234);
	EXPECT_DOUBLE_EQ(widget.form().doubleSpinBox->value(), 7.07); // 7.0703°
	EXPECT_EQ(widget.form().horizontalSlider->value(), 7);
	// A value beyond the limits (a measured state) is kept as given, and shown within the controls.
	widget.setValue(1.6);
	EXPECT_EQ(widget.value(), 1.6);
	EXPECT_EQ(widget.form().horizontalSlider->value(), 86);
	// Not a number: ignored.
	widget.setValue(std::nan(""));
	widget.setValue(INFINITY);
	EXPECT_EQ(widget.value(), 1.6);
	EXPECT_EQ(emitted.count(), 0);
	// Halves go away from zero on the slider.
	widget.setValue(-2.5 * kDeg);
	EXPECT_EQ(widget.form().horizontalSlider->value(), -3);
}

TEST(JointSliderWidget, TheSlidersWholeDegreeEndsAreLimitedToTheJointsLimits)
{
	JointSliderWidget widget(joint("j", RobotJoint::Rotational, -1.5, 1.5), 2);
	QSignalSpy emitted(&widget, &JointSliderWidget::valueChanged);
	widget.form().horizontalSlider->setValue(-86); // as a drag does
	ASSERT_EQ(emitted.count(), 1);
	EXPECT_EQ(emitted.at(0).at(0).toInt(), 2);
	EXPECT_EQ(emitted.at(0).at(1).toDouble(), -1.5) << "-86° is past the limit";
	EXPECT_EQ(widget.value(), -1.5);
	EXPECT_DOUBLE_EQ(widget.form().doubleSpinBox->value(), -85.94);
	EXPECT_EQ(widget.form().horizontalSlider->value(), -86);
	EXPECT_EQ(emitted.count(), 1) << "moving the controls back in step emits nothing";
}

TEST(JointGoalSubcontroller, TypingAnAngleEmitsTheJointAndThenTheWholeGoalOnPandaAndTinyRobot)
{
	struct Case
	{
		const char* robot;
		std::shared_ptr<const RobotModel> model;
		int slider;
	};
	const Case cases[] = {{"Panda", Testing::pandaModel(), 2}, {"tiny", Testing::tinyModel(), 0}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.robot);
		BoundPanel bound(c.model);
		ASSERT_NO_FATAL_FAILURE(bound.bind());
		JointSliderWidget& slider = *bound.panel.jointSliders()[static_cast<std::size_t>(c.slider)];
		ASSERT_TRUE(slider.isEnabled());
		QSignalSpy joints(&slider, &JointSliderWidget::valueChanged);
		GoalRecorder recorder(bound.panel);

		type(slider.form().doubleSpinBox, "45");
		// The spin box follows every key: "4", then "45"; each change gives one joint value
		// and then one goal.
		ASSERT_GE(joints.count(), 1);
		ASSERT_EQ(recorder.goals.size(), static_cast<std::size_t>(joints.count()));
		EXPECT_EQ(joints.last().at(0).toInt(), c.slider);
		EXPECT_NEAR(joints.last().at(1).toDouble(), 0.785398, 1e-6);
		EXPECT_EQ(slider.form().horizontalSlider->value(), 45);
		const Eigen::VectorXd& goal = recorder.goals.back();
		ASSERT_EQ(goal.size(), static_cast<Eigen::Index>(c.model->numberOfJoints()));
		EXPECT_TRUE(goal.isApprox(sliderValues(bound.panel))) << goal.transpose();
		EXPECT_NEAR(goal[c.slider], M_PI / 4, 1e-12);

		// Dragging the slider goes the same way, with whole degrees.
		const int before = joints.count();
		slider.form().horizontalSlider->setValue(30);
		EXPECT_EQ(joints.count(), before + 1);
		EXPECT_NEAR(recorder.goals.back()[c.slider], 30 * kDeg, 1e-12);
		EXPECT_DOUBLE_EQ(slider.form().doubleSpinBox->value(), 30.0);
	}
}

TEST(JointGoalSubcontroller, AGoalOnOneJointStaysExactWhenAnotherJointsSliderMoves)
{
	BoundPanel bound(Testing::pandaModel());
	ASSERT_NO_FATAL_FAILURE(bound.bind());
	Eigen::VectorXd goal = kPandaReady;
	goal[0] = 0.1234;
	bound.panel.setJointGoal(goal);
	GoalRecorder recorder(bound.panel);

	bound.panel.jointSliders()[1]->form().horizontalSlider->setValue(-30);
	ASSERT_EQ(recorder.goals.size(), 1u);
	EXPECT_EQ(recorder.goals[0][0], 0.1234) << "no rounding to whole degrees (7°)";
	for (int i = 2; i < 7; ++i)
		EXPECT_EQ(recorder.goals[0][i], kPandaReady[i]) << "joint " << i + 1;
	EXPECT_NEAR(recorder.goals[0][1], -30 * kDeg, 1e-12);
	EXPECT_EQ(bound.panel.jointSliders()[0]->value(), 0.1234);
}

TEST(JointGoalSubcontroller, EmittedGoalsStayWithinEveryJointsLimits)
{
	BoundPanel bound(Testing::pandaModel());
	ASSERT_NO_FATAL_FAILURE(bound.bind());
	// A goal pushed in from a measured state a hair beyond joint 1's upper limit.
	Eigen::VectorXd goal = kPandaReady;
	goal[0] = 2.9;
	bound.panel.setJointGoal(goal);
	GoalRecorder recorder(bound.panel);
	bound.panel.jointSliders()[3]->form().horizontalSlider->setValue(bound.panel.jointSliders()[3]->form().horizontalSlider->minimum());
	ASSERT_EQ(recorder.goals.size(), 1u);
	const auto joints = Testing::pandaModel()->mainGroup()->segments().joints(true);
	for (int i = 0; i < 7; ++i)
	{
		EXPECT_GE(recorder.goals[0][i], joints[static_cast<std::size_t>(i)]->limits().first) << i;
		EXPECT_LE(recorder.goals[0][i], joints[static_cast<std::size_t>(i)]->limits().second) << i;
	}
	EXPECT_EQ(recorder.goals[0][0], joints[0]->limits().second);
	EXPECT_EQ(recorder.goals[0][3], joints[3]->limits().first) << "the slider's -177° end is past -3.0718 rad";
}

TEST(JointGoalSubcontroller, SetJointGoalChangesOnlyTheCommonPartAndEmitsNothing)
{
	BoundPanel bound(Testing::pandaModel());
	ASSERT_NO_FATAL_FAILURE(bound.bind());
	bound.panel.setJointGoal(kPandaReady);
	GoalRecorder recorder(bound.panel);
	std::vector<std::unique_ptr<QSignalSpy>> spies;
	for (const auto& slider : bound.panel.jointSliders())
		spies.push_back(std::make_unique<QSignalSpy>(slider.get(), &JointSliderWidget::valueChanged));

	bound.panel.setJointGoal((Eigen::VectorXd(3) << 0.1, 0.2, 0.3).finished());
	Eigen::VectorXd expected = kPandaReady;
	expected.head(3) << 0.1, 0.2, 0.3;
	EXPECT_EQ(sliderValues(bound.panel), expected);

	Eigen::VectorXd longer = Eigen::VectorXd::Constant(9, -0.5);
	bound.panel.setJointGoal(longer);
	EXPECT_EQ(sliderValues(bound.panel), Eigen::VectorXd::Constant(7, -0.5));
	bound.panel.setJointGoal(Eigen::VectorXd());
	EXPECT_EQ(sliderValues(bound.panel), Eigen::VectorXd::Constant(7, -0.5));

	EXPECT_TRUE(recorder.goals.empty());
	for (const auto& spy : spies)
		EXPECT_EQ(spy->count(), 0);
	EXPECT_EQ(bound.panel.jointSliders()[6]->form().horizontalSlider->value(), -29); // -28.65°
}

TEST(JointGoalSubcontroller, StartsAtTheGoalStateAndEnablesOnlyTheActiveGroupsIndependentJoints)
{
	BoundPanel bound(Testing::tinyModel());
	const Eigen::VectorXd start = (Eigen::VectorXd(5) << 0.5, -0.25, 10.0, 20.0, 20.0).finished();
	bound.visualization.setGoal(start);
	ASSERT_NO_FATAL_FAILURE(bound.bind());
	const auto& sliders = bound.panel.jointSliders();
	ASSERT_EQ(sliders.size(), 5u);
	EXPECT_EQ(sliderValues(bound.panel), start);

	struct Expectation
	{
		const char* group;
		std::vector<bool> enabled; // joint_1, joint_2, joint_3, finger_joint_a, finger_joint_b
	};
	const Expectation table[] = {
		{"arm", {true, true, true, false, false}},
		{"hand", {false, false, false, true, false}},
		{"arm_hand", {true, true, true, true, false}},
	};
	for (const Expectation& e : table)
	{
		SCOPED_TRACE(e.group);
		ASSERT_TRUE(bound.visualization.instance->setActiveGroup(e.group, nullptr));
		for (std::size_t i = 0; i < sliders.size(); ++i)
			EXPECT_EQ(sliders[i]->isEnabled(), e.enabled[i]) << sliders[i]->joint()->name();
	}
}

TEST(JointGoalSubcontroller, AMimicJointFollowsItsMasterAndJointsOutsideTheGroupStillContribute)
{
	BoundPanel bound(Testing::tinyModel());
	ASSERT_NO_FATAL_FAILURE(bound.bind());
	const auto& sliders = bound.panel.jointSliders();
	ASSERT_EQ(sliders[4]->joint()->name(), "finger_joint_b");
	bound.panel.setJointGoal((Eigen::VectorXd(5) << 0.1, 0.2, 30.0, 15.0, 7.0).finished());
	GoalRecorder recorder(bound.panel);

	// "arm" is active: the fingers are disabled yet take part in every goal.
	bound.panel.jointSliders()[0]->form().horizontalSlider->setValue(20);
	ASSERT_EQ(recorder.goals.size(), 1u);
	EXPECT_TRUE(recorder.goals[0].isApprox((Eigen::VectorXd(5) << 20 * kDeg, 0.2, 30.0, 15.0, 15.0).finished(), 1e-12))
		<< recorder.goals[0].transpose();

	// The mimic joint's controls react to nothing.
	QSignalSpy mimic(sliders[4].get(), &JointSliderWidget::valueChanged);
	sliders[4]->form().horizontalSlider->setValue(3);
	sliders[4]->form().doubleSpinBox->setValue(4.0);
	EXPECT_EQ(mimic.count(), 0);
	EXPECT_EQ(recorder.goals.size(), 1u);

	// The master moved by the user: the mimic's entry equals it.
	ASSERT_TRUE(bound.visualization.instance->setActiveGroup("hand", nullptr));
	type(sliders[3]->form().doubleSpinBox, "25");
	ASSERT_FALSE(recorder.goals.empty());
	EXPECT_EQ(recorder.goals.back()[3], 25.0);
	EXPECT_EQ(recorder.goals.back()[4], 25.0);
	EXPECT_EQ(recorder.goals.back()[0], 20 * kDeg);
}

TEST(JointGoalSubcontroller, InitIsRefusedTwiceAndWithoutARobot)
{
	CapturingLogSink log;
	FakeGoalStateVisualization panda(Testing::pandaModel());
	FakeGoalStateVisualization empty(nullptr);
	JointGoalSubcontroller panel;

	EXPECT_FALSE(panel.init(nullptr));
	EXPECT_FALSE(panel.init(static_cast<FakeGoalStateVisualization*>(nullptr)));
	EXPECT_FALSE(panel.init(&empty));
	EXPECT_TRUE(panel.jointSliders().empty());
	EXPECT_TRUE(panel.init(&panda));
	EXPECT_EQ(panel.jointSliders().size(), 7u);
	EXPECT_FALSE(panel.init(&panda));
	EXPECT_EQ(panel.jointSliders().size(), 7u);

	std::vector<std::pair<int, std::string>> logged;
	for (const auto& message : log.messages())
		if (message.category == "JointGoalSubcontroller")
			logged.emplace_back(message.level, message.message);
	const std::vector<std::pair<int, std::string>> expected = {
		{4, "Invalid goal"}, {4, "Invalid goal"}, {4, "Invalid goal"}, {4, "Already initialized"}};
	EXPECT_EQ(logged, expected);
}

TEST(JointGoalSubcontroller, AGroupChangeAfterThePanelEndedReachesNothing)
{
	FakeGoalStateVisualization tiny(Testing::tinyModel());
	{
		JointGoalSubcontroller panel;
		ASSERT_TRUE(panel.init(&tiny));
		EXPECT_EQ(tiny.instance->activeGroupChanged.connectionCount(), 1u);
	}
	EXPECT_EQ(tiny.instance->activeGroupChanged.connectionCount(), 0u);
	EXPECT_TRUE(tiny.instance->setActiveGroup("hand", nullptr));
}
