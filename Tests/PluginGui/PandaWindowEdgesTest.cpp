// A simulated Panda in the host's main window at 1600 × 1000, on a real X display, at the edges a
// new user finds: numbers typed beyond a field's range, the wheel over fields, a second robot's
// panel closed, several docks of the same kind, an unreachable goal beside Go!, values the robot
// cannot use, the log and the manager's fields, and a straight-line motion's end. The pictures
// stay under <build>/Testing/Pictures/.

#include "Franka/FrankaManagerAlgorithm.h"
#include "Franka/FrankaManagerController.h"
#include "GUI/ClampingDoubleSpinBox.h"
#include "GUI/DisplacementGoalSubcontroller.h"
#include "GUI/GroupStateSubcontroller.h"
#include "GUI/JointGoalSubcontroller.h"
#include "GUI/JointSliderWidget.h"
#include "GUI/RobotGoalSubcontroller.h"
#include "GUI/RobotMotionSubcontroller.h"
#include "HostGui/GuiTestSupport.h"
#include "HostGui/PictureTestSupport.h"
#include "Model/RobotJoint.h"
#include "Plugin/CreateRobotStreamAlgorithm.h"
#include "Plugin/CreateRobotStreamController.h"
#include "Plugin/ManageRobotStreamController.h"
#include "PluginGui/PandaInTheMainWindow.h"
#include "RobotState.h"
#include "RobotStateStream.h"
#include "ui_DisplacementGoalSubcontroller.h"
#include "ui_GroupStateSubcontroller.h"
#include "ui_JointSliderWidget.h"
#include "ui_RobotGoalSubcontroller.h"
#include "ui_RobotMotionSubcontroller.h"

#include <Core/Log.h>
#include <Gui/DisplayWidget.h>
#include <Gui/ImageView3D.h>
#include <Gui/LogWidget.h>
#include <Gui/MainWindow.h>
#include <Gui/PropertiesWidget.h>
#include <Gui/TransformationMatrixWidget.h>
#include <Support/CapturingLogSink.h>
#include <Support/ClosedLoopbackPort.h>

#include <QtGui/QHelpEvent>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtGui/QWheelEvent>
#include <QtTest/QTest>
#include <QtTest/qtestspontaneevent.h>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSlider>
#include <QtWidgets/QStyleOptionTab>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableView>
#include <QtWidgets/QToolTip>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace Vantorel;
using namespace Vantorel::Robotics;
using Vantorel::Testing::PandaPanels;
using Vantorel::Testing::processEventsUntil;
using Vantorel::Testing::typeInto;

namespace
{
	constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;

	/// The tool tip that `widget` shows when the mouse rests at `at` (its own coordinates).
	QString toolTipAt(QWidget* widget, QPoint at)
	{
		QToolTip::hideText();
		QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
		QApplication::sendEvent(widget, &help);
		const QString text = QToolTip::isVisible() ? QToolTip::text() : QString();
		QToolTip::hideText();
		return text;
	}

	/// One notch of the wheel over the middle of `widget`, as the window system delivers it: a
	/// spontaneous event that the application hands on to the parents when it is not taken.
	void wheelOver(QWidget* widget, int notches)
	{
		// The window system hands the wheel to the innermost widget under the mouse (a spin
		// box's line edit, for instance).
		const QPoint centre = widget->rect().center();
		QWidget* target = widget->childAt(centre);
		if (!target)
			target = widget;
		const QPoint at = target->mapFrom(widget, centre);
		QWheelEvent wheel(QPointF(at), QPointF(target->mapToGlobal(at)), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
			Qt::NoScrollPhase, false);
		QSpontaneKeyEvent::setSpontaneous(&wheel);
		qApp->notify(target, &wheel);
	}

	/// Whether `widget` is wholly inside what its scroll area shows now.
	bool shownWithoutScrolling(const QWidget* widget)
	{
		const QScrollArea* scroll = nullptr;
		for (const QWidget* w = widget->parentWidget(); w && !scroll; w = w->parentWidget())
			scroll = qobject_cast<const QScrollArea*>(w);
		if (!scroll || !widget->isVisible())
			return false;
		const QRect inViewport(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
		return scroll->viewport()->rect().contains(inViewport);
	}

	QScrollArea* scrollAreaOf(const QWidget* widget)
	{
		for (QWidget* w = widget->parentWidget(); w; w = w->parentWidget())
			if (auto* scroll = qobject_cast<QScrollArea*>(w))
				return scroll;
		return nullptr;
	}

	/// What the X server shows of `widget` now, without asking anything to repaint.
	QImage onScreen(QWidget* widget)
	{
		const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
		return widget->screen()->grabWindow(0, origin.x(), origin.y(), widget->width(), widget->height()).toImage();
	}

	void runFor(std::chrono::milliseconds duration)
	{
		const auto end = std::chrono::steady_clock::now() + duration;
		processEventsUntil([&] { return std::chrono::steady_clock::now() >= end; }, duration + std::chrono::seconds(1));
	}

	/// Opens one more Panda the way a user does, through "Robotics;Create Robot Stream".
	ManageRobotStreamController* openAnotherPanda(MainWindow& window)
	{
		const std::size_t before = window.openAlgorithms().size();
		window.dataList()->clearSelection();
		auto* create = dynamic_cast<CreateRobotStreamAlgorithm*>(window.openAlgorithm("Robotics.CreateRobotStream"));
		if (!create)
			return nullptr;
		auto* createPanel = dynamic_cast<CreateRobotStreamController*>(window.controllerOf(create));
		if (!createPanel)
			return nullptr;
		QTest::mouseClick(createPanel->computeButton(), Qt::LeftButton);
		if (!processEventsUntil([&] { return window.openAlgorithms().size() == before + 1; }))
			return nullptr;
		return dynamic_cast<ManageRobotStreamController*>(window.controllerOf(window.openAlgorithms().back()));
	}

	bool childOnly() { return std::getenv(Testing::childVariable()) != nullptr; }
}

class PandaWindowEdges : public ::testing::Test
{
protected:
	void SetUp() override
	{
		if (!childOnly())
			GTEST_SKIP() << "Only run as the picture child.";
		ASSERT_TRUE(panda.open(QSize(1600, 1000)));
		panels.emplace(panda);
		ASSERT_NE(panels->goal, nullptr);
		ASSERT_NE(panels->motion, nullptr);
		// Xvfb has no window manager: the window is made the active one by hand, so that focus
		// and the wheel behave as on a desktop.
		QApplication::setActiveWindow(&panda.window());
	}

	Testing::PandaInTheMainWindow panda;
	std::optional<PandaPanels> panels;
};

// ---- Children: each runs on an X server of its own (see the tests at the end) ----

TEST_F(PandaWindowEdges, DISABLED_TypedNumbersAreClampedToTheFieldsRange)
{
	PandaPanels& p = *panels;
	const auto& goalForm = p.goal->form();
	goalForm.tabWidget_goalType->setCurrentWidget(goalForm.tab_jointPositions);
	const auto& sliders = goalForm.widget_jointPosition->jointSliders();
	ASSERT_GE(sliders.size(), 7u);
	QDoubleSpinBox* joint1 = sliders[0]->form().doubleSpinBox;
	const auto [lower, upper] = sliders[0]->joint()->limits();
	ASSERT_NEAR(upper * kDegreesPerRadian, 166.0, 0.01) << "panda_joint1";

	// Beyond the joint's limits the goal goes to the limit, never to the number's first digits.
	struct JointCase
	{
		const char* typed;
		double goalDeg;
	};
	for (const JointCase& c : {JointCase{"170", upper * kDegreesPerRadian}, JointCase{"-3000", lower * kDegreesPerRadian}, JointCase{"45", 45.0}})
	{
		typeInto(joint1, c.typed);
		ASSERT_TRUE(processEventsUntil([&] { return std::abs(p.goal->currentMotionGoal()->jointPos[0] * kDegreesPerRadian - c.goalDeg) < 0.01; }))
			<< c.typed << " left the goal at " << p.goal->currentMotionGoal()->jointPos[0] * kDegreesPerRadian << " deg";
		EXPECT_NEAR(joint1->value(), c.goalDeg, 0.006) << c.typed;
	}
	EXPECT_EQ(toolTipAt(joint1, joint1->rect().center()).toStdString(), "From -166.00 to 166.00") << "the box shows its range";

	// The displacement boxes: a typed amount beyond the range is the end of the range.
	goalForm.tabWidget_goalType->setCurrentWidget(goalForm.tab_displacement);
	const auto& displacement = goalForm.widget_displacement->form();
	struct BoxCase
	{
		QDoubleSpinBox* box;
		const char* typed;
		double shown;
	};
	for (const BoxCase& c : {BoxCase{displacement.doubleSpinBox_transl_mm, "3000", 999.99}, BoxCase{displacement.doubleSpinBox_transl_mm, "-3000", -999.0},
			 BoxCase{displacement.doubleSpinBox_rot_deg, "1500", 999.99}, BoxCase{displacement.doubleSpinBox_transl_mm, "12.5", 12.5}})
	{
		typeInto(c.box, c.typed);
		EXPECT_DOUBLE_EQ(c.box->value(), c.shown) << c.box->objectName().toStdString() << " " << c.typed;
	}
	EXPECT_DOUBLE_EQ(goalForm.widget_displacement->displacement().transform.translation().norm(), 12.5);
	EXPECT_FALSE(toolTipAt(displacement.doubleSpinBox_rot_deg, displacement.doubleSpinBox_rot_deg->rect().center()).isEmpty());

	// Every number field of the goal and motion panels clamps: none is a plain Qt box.
	for (QWidget* panel : {static_cast<QWidget*>(p.goal), static_cast<QWidget*>(p.motion)})
		for (QAbstractSpinBox* box : panel->findChildren<QAbstractSpinBox*>())
			EXPECT_TRUE(dynamic_cast<ClampingDoubleSpinBox*>(box) || dynamic_cast<ClampingSpinBox*>(box)) << box->objectName().toStdString();
}

TEST_F(PandaWindowEdges, DISABLED_TheWheelChangesOnlyTheFieldThatHasTheFocus)
{
	PandaPanels& p = *panels;
	const auto& goalForm = p.goal->form();
	goalForm.tabWidget_goalType->setCurrentWidget(goalForm.tab_jointPositions);
	const auto& sliders = goalForm.widget_jointPosition->jointSliders();
	ASSERT_FALSE(sliders.empty());
	const auto& motion = p.motion->form();
	// A panel taller than its dock, so that there is something to scroll.
	p.window.resize(1600, 600);
	Testing::flushEvents();
	QScrollArea* scroll = scrollAreaOf(p.motion);
	ASSERT_NE(scroll, nullptr);
	ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0);
	p.motion->form().pushButton_execute->setFocus();

	const std::vector<QWidget*> fields = {sliders[0]->form().doubleSpinBox, sliders[0]->form().horizontalSlider, motion.doubleSpinBox_joint_speed_degPerSec,
		goalForm.widget_displacement->form().comboBox_transl_frame};
	for (QWidget* field : fields)
	{
		scroll->ensureWidgetVisible(field);
		Testing::flushEvents();
		const int scrolled = scroll->verticalScrollBar()->value();
		const Eigen::VectorXd goal = p.goal->currentMotionGoal()->jointPos;
		const double speed = motion.doubleSpinBox_joint_speed_degPerSec->value();
		const int frame = goalForm.widget_displacement->form().comboBox_transl_frame->currentIndex();

		// Not chosen: the panel scrolls, the field keeps its value and does not take the focus.
		wheelOver(field, scrolled > 0 ? 1 : -1);
		Testing::flushEvents();
		EXPECT_NE(scroll->verticalScrollBar()->value(), scrolled) << field->objectName().toStdString() << ": the panel scrolls";
		EXPECT_EQ(p.goal->currentMotionGoal()->jointPos, goal) << field->objectName().toStdString();
		EXPECT_EQ(motion.doubleSpinBox_joint_speed_degPerSec->value(), speed) << field->objectName().toStdString();
		EXPECT_EQ(goalForm.widget_displacement->form().comboBox_transl_frame->currentIndex(), frame) << field->objectName().toStdString();
		EXPECT_FALSE(field->hasFocus()) << field->objectName().toStdString();
	}

	// Chosen with a click: the wheel changes it.
	QDoubleSpinBox* joint1 = sliders[0]->form().doubleSpinBox;
	scroll->ensureWidgetVisible(joint1);
	QTest::mouseClick(joint1, Qt::LeftButton, Qt::NoModifier, QPoint(4, joint1->height() / 2));
	ASSERT_TRUE(joint1->hasFocus());
	const double before = joint1->value();
	wheelOver(joint1, 1);
	Testing::flushEvents();
	EXPECT_DOUBLE_EQ(joint1->value(), before + joint1->singleStep());
}

TEST_F(PandaWindowEdges, DISABLED_AClosedPanelsRobotLeavesTheView)
{
	PandaPanels& p = *panels;
	ASSERT_TRUE(p.view->hasOpenGL());
	ManageRobotStreamController* second = openAnotherPanda(p.window);
	ASSERT_NE(second, nullptr);
	// The second robot's goal stands apart from everything of the first one.
	auto* secondGoal = dynamic_cast<RobotGoalSubcontroller*>(second->goalPanel());
	ASSERT_NE(secondGoal, nullptr);
	secondGoal->form().tabWidget_goalType->setCurrentWidget(secondGoal->form().tab_jointPositions);
	typeInto(secondGoal->form().widget_jointPosition->jointSliders()[0]->form().doubleSpinBox, "120");
	runFor(std::chrono::milliseconds(1500));
	const QImage withTwo = onScreen(p.view);
	const std::size_t objectsWithTwo = p.view->volumeView()->objects().size();

	// Closed with the dock's ×, as a user closes it; the panel ends at the next turn of the loop.
	QDockWidget* dock = p.window.dockOf(p.window.openAlgorithms().back());
	ASSERT_NE(dock, nullptr);
	const auto framesBefore = p.view->framesPainted();
	dock->close();
	ASSERT_TRUE(processEventsUntil([&] { return p.view->volumeView()->objects().size() < objectsWithTwo; })) << "the second robot left the scene";
	EXPECT_TRUE(processEventsUntil([&] { return p.view->framesPainted() > framesBefore; }, std::chrono::seconds(5)))
		<< "nothing asked for a frame without the closed robot";
	runFor(std::chrono::milliseconds(500));
	const QImage afterClose = onScreen(p.view);
	// What the screen shows is what it shows once the view is made to draw again.
	const auto framesAfterClose = p.view->framesPainted();
	p.view->update();
	ASSERT_TRUE(processEventsUntil([&] { return p.view->framesPainted() > framesAfterClose; }));
	runFor(std::chrono::milliseconds(300));
	const QImage redrawn = onScreen(p.view);
	Testing::savePicture(withTwo, "closed-panel-before.png");
	Testing::savePicture(afterClose, "closed-panel-after.png");
	EXPECT_GT(Testing::differentPixels(withTwo, afterClose), withTwo.width() * withTwo.height() / 200) << "the second ghost is gone";
	EXPECT_LT(Testing::differentPixels(afterClose, redrawn), afterClose.width() * afterClose.height() / 1000) << "nothing stale stays on the screen";
}

TEST_F(PandaWindowEdges, DISABLED_TabsAndDataRowsAUserCanTellApart)
{
	PandaPanels& p = *panels;
	ASSERT_NE(openAnotherPanda(p.window), nullptr);
	ASSERT_NE(openAnotherPanda(p.window), nullptr);
	p.window.dataList()->clearSelection();
	ASSERT_NE(p.window.openAlgorithm("Robotics.Manage Franka"), nullptr);
	Testing::flushEvents();
	runFor(std::chrono::milliseconds(300));

	const std::string name = panda.robot()->name();
	std::vector<std::string> titles;
	for (Algorithm* algorithm : p.window.openAlgorithms())
		titles.push_back(p.window.dockOf(algorithm)->windowTitle().toStdString());
	EXPECT_EQ(titles, (std::vector<std::string>{name, name + " (2)", name + " (3)", "Manage Franka"}));
	EXPECT_EQ(p.window.fullTitleOf(p.window.openAlgorithms()[1]).toStdString(), "Manage Robot Stream \u2013 " + name + " (2)");

	// The tabs tell each other apart as drawn (squeezed, a title loses its middle, never its
	// number) and tell the full title in their tip.
	QTabBar* tabs = nullptr;
	for (QTabBar* bar : p.window.findChildren<QTabBar*>())
		if (bar->isVisible() && bar->count() == 4)
			tabs = bar;
	ASSERT_NE(tabs, nullptr);
	struct DrawnTab : QTabBar
	{
		using QTabBar::initStyleOption;
	};
	std::set<QString> shown;
	for (int i = 0; i < tabs->count(); ++i)
	{
		const QString text = tabs->tabText(i);
		QStyleOptionTab option;
		(tabs->*(&DrawnTab::initStyleOption))(&option, i);
		shown.insert(option.text);
		if (text.endsWith(')'))
			EXPECT_TRUE(option.text.endsWith(text.right(4))) << option.text.toStdString() << " lost the number of " << text.toStdString();
		const std::string tip = toolTipAt(tabs, tabs->tabRect(i).center()).toStdString();
		if (text.toStdString() == "Manage Franka")
			EXPECT_EQ(tip, "Manage Franka");
		else
			EXPECT_EQ(tip, "Manage Robot Stream \u2013 " + text.toStdString());
	}
	EXPECT_EQ(shown.size(), 4u);

	// The data list: rows that differ in front, the kind in the tip.
	QListWidget* list = p.window.dataList();
	ASSERT_EQ(list->count(), 3);
	for (int row = 0; row < 3; ++row)
	{
		const std::string expected = row == 0 ? name : name + " (" + std::to_string(row + 1) + ")";
		EXPECT_EQ(list->item(row)->text().toStdString(), expected);
		EXPECT_TRUE(list->item(row)->toolTip().startsWith(QString::fromStdString(expected + ": ")));
		EXPECT_GE(list->viewport()->width(), list->fontMetrics().horizontalAdvance(list->item(row)->text())) << "row " << row << " is cut";
	}
	Testing::savePicture(p.window.grab().toImage(), "tabs-told-apart.png");
}

TEST_F(PandaWindowEdges, DISABLED_TheGoalMessageNeverHidesGoAndLeavesWithItsGoal)
{
	PandaPanels& p = *panels;
	const auto& form = p.goal->form();
	const auto& motion = p.motion->form();
	ASSERT_TRUE(processEventsUntil([&] { return motion.label_status->text() == "Ready"; }));
	const auto refuse = [&] {
		form.tabWidget_goalType->setCurrentWidget(form.tab_endEffector);
		QLineEdit* x = form.widget_cartesian->transformationWidget()->translationField(0);
		EXPECT_TRUE(processEventsUntil([&] { return !x->text().isEmpty(); }));
		typeInto(x, "3000");
		return processEventsUntil([&] { return form.label_goalRefused->isVisible(); });
	};

	ASSERT_TRUE(refuse());
	Testing::flushEvents();
	EXPECT_TRUE(shownWithoutScrolling(motion.pushButton_execute)) << "Go!";
	EXPECT_TRUE(shownWithoutScrolling(motion.pushButton_stop)) << "STOP";
	EXPECT_TRUE(shownWithoutScrolling(motion.pushButton_clearErrors)) << "Clear Errors";
	EXPECT_TRUE(shownWithoutScrolling(form.label_goalRefused));
	Testing::savePicture(p.window.grab().toImage(), "goal-message-beside-go.png");

	// Another goal page: the refused pose is no longer what the panel shows.
	form.tabWidget_goalType->setCurrentWidget(form.tab_jointPositions);
	EXPECT_TRUE(processEventsUntil([&] { return !form.label_goalRefused->isVisible(); }));
	form.tabWidget_goalType->setCurrentWidget(form.tab_endEffector);
	Testing::flushEvents();
	EXPECT_FALSE(form.label_goalRefused->isVisible()) << "it does not come back";

	// Go! moves to the goal that stands: the message about the refused one leaves.
	ASSERT_TRUE(refuse());
	motion.tabWidget_interp->setCurrentWidget(motion.tab_interpJoint);
	QTest::mouseClick(motion.pushButton_execute, Qt::LeftButton);
	EXPECT_TRUE(processEventsUntil([&] { return !form.label_goalRefused->isVisible(); }));
	ASSERT_TRUE(p.motion->lastMotionResult() && p.motion->lastMotionResult()->future);
	EXPECT_EQ(p.motion->lastMotionResult()->future->wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

TEST_F(PandaWindowEdges, DISABLED_ValuesTheRobotCannotUseAreRefusedWithTheirRange)
{
	PandaPanels& p = *panels;
	const auto& goalForm = p.goal->form();
	const auto& motion = p.motion->form();
	ASSERT_TRUE(processEventsUntil([&] { return motion.label_status->text() == "Ready"; }));
	goalForm.tabWidget_goalType->setCurrentWidget(goalForm.tab_jointPositions);
	typeInto(goalForm.widget_jointPosition->jointSliders()[0]->form().doubleSpinBox, "30");
	ASSERT_TRUE(processEventsUntil([&] { return std::abs(p.goal->currentMotionGoal()->jointPos[0] * kDegreesPerRadian - 30) < 0.01; }));
	const auto joints = [&] { return Eigen::VectorXd(panda.robot()->lastData()->robotState()->jointState().position.measured); };
	const Eigen::VectorXd standing = joints();

	// A joint speed of 0: refused at Go!, naming the field and what it takes.
	motion.tabWidget_interp->setCurrentWidget(motion.tab_interpJoint);
	typeInto(motion.doubleSpinBox_joint_speed_degPerSec, "0");
	QTest::mouseClick(motion.pushButton_execute, Qt::LeftButton);
	ASSERT_TRUE(processEventsUntil([&] { return motion.label_status->text() == "Error"; }));
	const std::string speedReason = motion.label_status->toolTip().toStdString();
	EXPECT_NE(speedReason.find("Joint speed must be above 0 and at most"), std::string::npos) << speedReason;
	EXPECT_NE(speedReason.find("deg/s"), std::string::npos) << speedReason;
	EXPECT_FALSE(p.motion->lastMotionResult() && p.motion->lastMotionResult()->future) << "no motion started";
	QTest::mouseClick(motion.pushButton_clearErrors, Qt::LeftButton);
	typeInto(motion.doubleSpinBox_joint_speed_degPerSec, "20");

	// A stiffness that is no number: refused at Go!, naming the parameter.
	QTabWidget* modes = motion.tabWidget_controlMethod;
	int impedance = -1;
	for (int i = 0; i < modes->count(); ++i)
		if (modes->tabText(i) == "Native Cartesian Impedance")
			impedance = i;
	ASSERT_GE(impedance, 0);
	modes->setCurrentIndex(impedance);
	auto* properties = modes->currentWidget()->findChild<PropertiesWidget*>();
	ASSERT_NE(properties, nullptr);
	QWidget* stiffness = properties->editor("Translational Stiffness");
	ASSERT_NE(stiffness, nullptr);
	typeInto(stiffness, "abc");
	QTest::mouseClick(motion.pushButton_execute, Qt::LeftButton);
	ASSERT_TRUE(processEventsUntil([&] { return motion.label_status->text() == "Error"; }));
	const std::string stiffnessReason = motion.label_status->toolTip().toStdString();
	EXPECT_NE(stiffnessReason.find("Translational Stiffness takes 3 numbers of at least 0, not \"abc\""), std::string::npos) << stiffnessReason;
	EXPECT_FALSE(p.motion->lastMotionResult() && p.motion->lastMotionResult()->future) << "no motion started";
	runFor(std::chrono::milliseconds(300));
	EXPECT_TRUE(joints().isApprox(standing)) << "the robot did not move";
	Testing::savePicture(p.panel->controlBox()->grab().toImage(), "refused-stiffness.png");

	// Mended, the motion runs.
	QTest::mouseClick(motion.pushButton_clearErrors, Qt::LeftButton);
	typeInto(stiffness, "800 800 800");
	QTest::mouseClick(motion.pushButton_execute, Qt::LeftButton);
	ASSERT_TRUE(p.motion->lastMotionResult() && p.motion->lastMotionResult()->future);
	ASSERT_EQ(p.motion->lastMotionResult()->future->wait_for(std::chrono::seconds(60)), std::future_status::ready);
	EXPECT_TRUE(p.motion->lastMotionResult()->future->get());
}

TEST_F(PandaWindowEdges, DISABLED_MessagesAUserCanActOn)
{
	PandaPanels& p = *panels;
	LogWidget* log = p.window.logWidget();
	Testing::flushEvents();

	// The levels in their order, each "from" level showing that level and the ones above.
	QComboBox* levels = log->levelBox();
	std::vector<std::string> names;
	for (int i = 0; i < levels->count(); ++i)
	{
		names.push_back(levels->itemText(i).toStdString());
		if (i > 0)
			EXPECT_GT(levels->itemData(i).toInt(), levels->itemData(i - 1).toInt());
	}
	EXPECT_EQ(names, (std::vector<std::string>{"Trace", "Detail", "Info", "Warning", "Error", "Fatal"}));

	// After a filter change the newest rows stay in view.
	for (int i = 0; i < 300; ++i)
		Log::log(i % 3 == 0 ? Log::Debug : Log::Info, "Chatter", "line " + std::to_string(i));
	Log::log(Log::Debug, "Chatter", "the newest");
	ASSERT_TRUE(processEventsUntil([&] { return log->shownRows() > 0 && log->shownText(log->shownRows() - 1, 3) == "the newest"; }));
	levels->setCurrentIndex(levels->findText("Info"));
	Testing::flushEvents();
	auto* table = log->findChild<QTableView*>("logView");
	ASSERT_NE(table, nullptr);
	EXPECT_EQ(table->verticalScrollBar()->value(), table->verticalScrollBar()->maximum()) << "the newest rows in view";
	for (int row = 0; row < log->shownRows(); ++row)
		EXPECT_NE(log->shownText(row, 1), "Detail") << "from Info shows no details";

	// The manager's fields in words; closing it after a failed Connect says nothing of a logout.
	p.window.dataList()->clearSelection();
	Algorithm* manager = p.window.openAlgorithm("Robotics.Manage Franka");
	ASSERT_NE(manager, nullptr);
	auto* franka = dynamic_cast<FrankaManagerController*>(p.window.controllerOf(manager));
	ASSERT_NE(franka, nullptr);
	auto* fields = franka->findChild<PropertiesWidget*>();
	ASSERT_NE(fields, nullptr);
	std::vector<std::string> labels;
	for (const std::string& path : fields->paths())
		labels.push_back(fields->label(path).toStdString());
	for (const char* raw : {"robotIp", "username", "password", "forceRequestingControl", "certificateFile"})
		EXPECT_EQ(std::count(labels.begin(), labels.end(), raw), 0) << raw;
	EXPECT_EQ(fields->label("robotIp").toStdString(), "Robot IP address");
	Testing::savePicture(franka->grab().toImage(), "manage-franka-fields.png");

	Testing::ClosedLoopbackPort closed;
	auto* algorithm = dynamic_cast<FrankaManagerAlgorithm*>(manager);
	ASSERT_NE(algorithm, nullptr);
	algorithm->robotIp = closed.address();
	algorithm->username = "admin";
	algorithm->password = "secret";
	Testing::CapturingLogSink captured;
	QTest::mouseClick(franka->button("Connect"), Qt::LeftButton);
	ASSERT_TRUE(processEventsUntil([&] { return captured.countContaining("Login failed") > 0; }));
	p.window.dockOf(manager)->close();
	ASSERT_TRUE(processEventsUntil([&] { return p.window.openAlgorithms().size() == 1; }));
	Testing::flushEvents();
	EXPECT_EQ(captured.countContaining("Could not get ID of active control token"), 0);
	EXPECT_EQ(captured.countContaining("Already logged out"), 0);
}

TEST_F(PandaWindowEdges, DISABLED_AStraightLineMotionEndsAsItLogs)
{
	PandaPanels& p = *panels;
	const auto& goalForm = p.goal->form();
	const auto& motion = p.motion->form();
	ASSERT_TRUE(processEventsUntil([&] { return motion.label_status->text() == "Ready"; }));

	// The goal: the group state "ready", reached along a straight line.
	goalForm.tabWidget_goalType->setCurrentWidget(goalForm.tab_groupState);
	const auto& groupStates = goalForm.widget_groupState->form();
	const int ready = groupStates.comboBox->findText("ready");
	ASSERT_GE(ready, 0);
	groupStates.comboBox->setCurrentIndex(ready);
	QTest::mouseClick(groupStates.pushButton, Qt::LeftButton);
	Testing::flushEvents();
	motion.tabWidget_interp->setCurrentWidget(motion.tab_interpCartesian);
	// The panel says that the arm may end in another configuration than the ghost.
	EXPECT_TRUE(motion.label_cartesianEndNote->isVisible());
	EXPECT_FALSE(motion.label_cartesianEndNote->text().isEmpty());
	EXPECT_TRUE(shownWithoutScrolling(motion.pushButton_execute)) << "Go!";

	Testing::CapturingLogSink captured;
	QTest::mouseClick(motion.pushButton_execute, Qt::LeftButton);
	ASSERT_TRUE(p.motion->lastMotionResult() && p.motion->lastMotionResult()->future);
	ASSERT_EQ(p.motion->lastMotionResult()->future->wait_for(std::chrono::seconds(90)), std::future_status::ready);
	ASSERT_TRUE(processEventsUntil([&] { return motion.label_status->text() != "Moving"; }));
	runFor(std::chrono::milliseconds(200));
	// Errors logged during the motion and a motion that ends "Ready" do not go together.
	int errors = 0;
	for (const auto& message : captured.messages())
		errors += message.level >= Log::Error && message.message.find("nverse kinematics") != std::string::npos ? 1 : 0;
	if (errors > 0)
	{
		EXPECT_EQ(motion.label_status->text(), "Error");
		EXPECT_NE(motion.label_status->toolTip().toStdString().find("nverse kinematics"), std::string::npos);
	}
	else
		EXPECT_EQ(motion.label_status->text(), "Ready");
	Testing::savePicture(p.window.grab().toImage(), "straight-line-end.png");
}

// ---- The tests: each child above on its own X server ----

TEST(PandaWindowEdgesUnderXvfb, TypedNumbers) { VANTOREL_EXPECT_PASSES_UNDER_XVFB("PandaWindowEdges.DISABLED_TypedNumbersAreClampedToTheFieldsRange"); }
TEST(PandaWindowEdgesUnderXvfb, Wheel) { VANTOREL_EXPECT_PASSES_UNDER_XVFB("PandaWindowEdges.DISABLED_TheWheelChangesOnlyTheFieldThatHasTheFocus"); }
TEST(PandaWindowEdgesUnderXvfb, ClosedPanel) { VANTOREL_EXPECT_PASSES_UNDER_XVFB("PandaWindowEdges.DISABLED_AClosedPanelsRobotLeavesTheView"); }
TEST(PandaWindowEdgesUnderXvfb, Tabs) { VANTOREL_EXPECT_PASSES_UNDER_XVFB("PandaWindowEdges.DISABLED_TabsAndDataRowsAUserCanTellApart"); }
TEST(PandaWindowEdgesUnderXvfb, GoalMessage) { VANTOREL_EXPECT_PASSES_UNDER_XVFB("PandaWindowEdges.DISABLED_TheGoalMessageNeverHidesGoAndLeavesWithItsGoal"); }
TEST(PandaWindowEdgesUnderXvfb, UnusableValues) { VANTOREL_EXPECT_PASSES_UNDER_XVFB("PandaWindowEdges.DISABLED_ValuesTheRobotCannotUseAreRefusedWithTheirRange"); }
TEST(PandaWindowEdgesUnderXvfb, Messages) { VANTOREL_EXPECT_PASSES_UNDER_XVFB("PandaWindowEdges.DISABLED_MessagesAUserCanActOn"); }
TEST(PandaWindowEdgesUnderXvfb, StraightLineEnd) { VANTOREL_EXPECT_PASSES_UNDER_XVFB("PandaWindowEdges.DISABLED_AStraightLineMotionEndsAsItLogs"); }
