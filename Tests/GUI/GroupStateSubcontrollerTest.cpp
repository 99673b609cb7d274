// The group-state page: its list follows the active group, "Set as Goal" builds the joint goal.

#include "GUI/GoalPanelTestSupport.h"
#include "GUI/GroupStateSubcontroller.h"

#include "HostGui/GuiTestSupport.h"
#include "Support/CapturingLogSink.h"

#include "ui_GroupStateSubcontroller.h"

#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <vector>

using namespace Vantorel;
using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;
using Vantorel::Testing::FakeGoalStateVisualization;

namespace
{
	struct Recorder
	{
		explicit Recorder(GroupStateSubcontroller& panel)
		{
			panel.groupStateGoalSelected.connect(&receiver, [this](const Eigen::VectorXd& goal) { goals.push_back(goal); });
		}
		Vantorel::SignalReceiver receiver;
		std::vector<Eigen::VectorXd> goals;
	};

	QStringList entries(const GroupStateSubcontroller& panel)
	{
		QStringList names;
		for (int i = 0; i < panel.form().comboBox->count(); ++i)
			names << panel.form().comboBox->itemText(i);
		return names;
	}

	void choose(GroupStateSubcontroller& panel, const QString& name)
	{
		panel.form().comboBox->setCurrentText(name);
		ASSERT_EQ(panel.form().comboBox->currentText(), name);
		QTest::mouseClick(panel.form().pushButton, Qt::LeftButton);
	}

	/// The "GroupStateSubcontroller" messages logged, as (level, text).
	std::vector<std::pair<int, std::string>> panelMessages(const CapturingLogSink& log)
	{
		std::vector<std::pair<int, std::string>> logged;
		for (const auto& message : log.messages())
			if (message.category == "GroupStateSubcontroller")
				logged.emplace_back(message.level, message.message);
		return logged;
	}
}

TEST(GroupStateSubcontroller, FormCarriesItsNamesAndTexts)
{
	GroupStateSubcontroller panel;
	EXPECT_EQ(panel.objectName(), "GroupStateSubcontroller");
	EXPECT_EQ(panel.windowTitle(), "Form");
	EXPECT_EQ(panel.size(), QSize(454, 77));
	EXPECT_EQ(panel.form().label->text(), "Group state:");
	EXPECT_EQ(panel.form().pushButton->text(), "Set as Goal");
	EXPECT_EQ(panel.form().horizontalLayout_2->contentsMargins().bottom(), 0);
	EXPECT_EQ(panel.form().comboBox->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
}

TEST(GroupStateSubcontroller, PandaReadyGivesExactlyItsSevenValues)
{
	FakeGoalStateVisualization panda(Testing::pandaModel());
	panda.setGoal(Eigen::VectorXd::Constant(7, 0.3));
	GroupStateSubcontroller panel;
	ASSERT_TRUE(panel.init(&panda));
	// The description's maps keep the SRDF's order.
	EXPECT_EQ(entries(panel), QStringList({"ready", "extended"}));
	Recorder recorder(panel);

	choose(panel, "ready");
	ASSERT_EQ(recorder.goals.size(), 1u);
	// The values of the SRDF text.
	const Eigen::VectorXd ready =
		(Eigen::VectorXd(7) << 0, -0.7853981633974483, 0, -2.356194490192345, 0, 1.5707963267948966, 0.7853981633974483).finished();
	EXPECT_EQ(recorder.goals[0], ready);

	choose(panel, "extended");
	ASSERT_EQ(recorder.goals.size(), 2u);
	EXPECT_EQ(recorder.goals[1][3], -0.1);
}

TEST(GroupStateSubcontroller, AStateChangesOnlyTheJointsItNames)
{
	FakeGoalStateVisualization tiny(Testing::tinyModel());
	// joint_1, joint_2, joint_3, finger_joint_a, finger_joint_b
	const Eigen::VectorXd goal = (Eigen::VectorXd(5) << 0.1, 0.2, 30.0, 5.0, 6.0).finished();
	tiny.setGoal(goal);
	GroupStateSubcontroller panel;
	ASSERT_TRUE(panel.init(&tiny));
	EXPECT_EQ(entries(panel), QStringList({"ready", "extended"}));
	Recorder recorder(panel);

	choose(panel, "ready");
	ASSERT_EQ(recorder.goals.size(), 1u);
	EXPECT_EQ(recorder.goals[0], (Eigen::VectorXd(5) << 0.5, -0.25, 0.01, 5.0, 6.0).finished());

	// "open" names finger_joint_a only; its mimic keeps the goal's value. The values are taken
	// as the description gives them.
	ASSERT_TRUE(tiny.instance->setActiveGroup("hand", nullptr));
	EXPECT_EQ(entries(panel), QStringList({"open"}));
	choose(panel, "open");
	ASSERT_EQ(recorder.goals.size(), 2u);
	EXPECT_EQ(recorder.goals[1], (Eigen::VectorXd(5) << 0.1, 0.2, 30.0, 0.04, 6.0).finished());
}

TEST(GroupStateSubcontroller, AGroupWithAnEmptyStateMapEmptiesTheList)
{
	CapturingLogSink log;
	FakeGoalStateVisualization tiny(Testing::tinyModel());
	GroupStateSubcontroller panel;
	ASSERT_TRUE(panel.init(&tiny));
	Recorder recorder(panel);

	// Groups of the description without states have an empty map.
	ASSERT_TRUE(tiny.instance->setActiveGroup("arm_hand", nullptr));
	EXPECT_TRUE(entries(panel).isEmpty());
	QTest::mouseClick(panel.form().pushButton, Qt::LeftButton);
	EXPECT_TRUE(recorder.goals.empty());
	EXPECT_EQ(panelMessages(log), (std::vector<std::pair<int, std::string>>{{4, "Invalid state selected"}}));
}

TEST(GroupStateSubcontroller, AGroupWithoutAStateMapKeepsTheOldNamesWhichThenAreInvalid)
{
	// Only a group the model makes up has no state map: the robot's group of all segments
	// when the description defines none. The panel meets it when the visualisation's robot
	// answers with such a group after a group change.
	CapturingLogSink log;
	FakeGoalStateVisualization tiny(Testing::tinyModel());
	const auto withoutGroups = std::make_shared<RobotInstance>(Testing::tinyModel(Testing::TinyRobot::srdfWith("")));
	ASSERT_FALSE(withoutGroups->activeGroup()->states().has_value());
	GroupStateSubcontroller panel;
	ASSERT_TRUE(panel.init(&tiny));
	Recorder recorder(panel);
	const auto armInstance = tiny.instance;

	tiny.instance = withoutGroups;
	ASSERT_TRUE(armInstance->setActiveGroup("arm", nullptr));
	EXPECT_EQ(entries(panel), QStringList({"ready", "extended"}));
	choose(panel, "ready");
	EXPECT_TRUE(recorder.goals.empty());
	EXPECT_EQ(panelMessages(log), (std::vector<std::pair<int, std::string>>{{4, "Invalid state selected"}}));
}

TEST(GroupStateSubcontroller, UnboundTheButtonDoesNothingAndInitIsRefusedTwiceAndWithoutARobot)
{
	CapturingLogSink log;
	GroupStateSubcontroller panel;
	Recorder recorder(panel);
	QTest::mouseClick(panel.form().pushButton, Qt::LeftButton);
	EXPECT_TRUE(recorder.goals.empty());
	EXPECT_TRUE(panelMessages(log).empty());

	FakeGoalStateVisualization empty(nullptr);
	FakeGoalStateVisualization panda(Testing::pandaModel());
	EXPECT_FALSE(panel.init(nullptr));
	EXPECT_FALSE(panel.init(&empty));
	EXPECT_TRUE(entries(panel).isEmpty());
	EXPECT_TRUE(panel.init(&panda));
	EXPECT_FALSE(panel.init(&panda));
	EXPECT_EQ(panelMessages(log),
		(std::vector<std::pair<int, std::string>>{{4, "Invalid goal"}, {4, "Invalid goal"}, {4, "Already initialized"}}));
}
