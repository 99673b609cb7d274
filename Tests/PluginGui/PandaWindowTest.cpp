// A simulated Panda in the host's main window used as a person uses it, on a real X display:
// an unreachable goal, problems in the log dock and the status bar, a failed motion, a robot at
// rest that costs no drawing, the focus after "Go!", readable states, numbers as typed, labels
// and a 3-D view that navigates. The pictures stay under <build>/Testing/Pictures/.

#include "Franka/FrankaManagerController.h"
#include "GUI/JointGoalSubcontroller.h"
#include "GUI/JointSliderWidget.h"
#include "GUI/RobotGoalSubcontroller.h"
#include "GUI/RobotMotionSubcontroller.h"
#include "HostGui/GuiTestSupport.h"
#include "HostGui/PictureTestSupport.h"
#include "Plugin/CreateRobotStreamAlgorithm.h"
#include "Plugin/CreateRobotStreamController.h"
#include "Plugin/ManageRobotStreamController.h"
#include "PluginGui/PandaInTheMainWindow.h"
#include "RobotState.h"
#include "RobotStateStream.h"
#include "ui_JointSliderWidget.h"
#include "ui_RobotGoalSubcontroller.h"
#include "ui_RobotMotionSubcontroller.h"

#include <Gui/DisplayWidget.h>
#include <Gui/ImageView3D.h>
#include <Gui/LogWidget.h>
#include <Gui/MainWindow.h>
#include <Gui/PropertiesWidget.h>
#include <Gui/TransformationMatrixWidget.h>

#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTextEdit>

#include <gtest/gtest.h>

#include <optional>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace Vantorel;
using namespace Vantorel::Robotics;
using Vantorel::Testing::PandaPanels;
using Vantorel::Testing::processEventsUntil;
using Vantorel::Testing::typeInto;

namespace
{
	const double kPi = 3.14159265358979323846;

	/// Moves joint 1 of the goal by typing into its slider's box.
	void typeJointOneGoal(RobotGoalSubcontroller& goal, double degrees)
	{
		const auto& form = goal.form();
		form.tabWidget_goalType->setCurrentWidget(form.tab_jointPositions);
		const auto& sliders = form.widget_jointPosition->jointSliders();
		ASSERT_FALSE(sliders.empty());
		typeInto(sliders[0]->form().doubleSpinBox, QString::number(degrees));
	}

	/// Lets the event loop run for `duration`.
	void runFor(std::chrono::milliseconds duration)
	{
		const auto end = std::chrono::steady_clock::now() + duration;
		processEventsUntil([&] { return std::chrono::steady_clock::now() >= end; }, duration + std::chrono::seconds(1));
	}

	/// Lets the event loop run until the view has painted no frame for half a second: what
	/// opening the window or the end of a motion queued has been drawn, however slow the drawing.
	bool waitUntilTheViewIsStill(const ImageView3D& view)
	{
		auto frames = view.framesPainted();
		auto since = std::chrono::steady_clock::now();
		return processEventsUntil(
			[&] {
				if (view.framesPainted() != frames)
				{
					frames = view.framesPainted();
					since = std::chrono::steady_clock::now();
				}
				return std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(500);
			},
			std::chrono::seconds(60));
	}

	bool isEditable(const QWidget* widget)
	{
		if (!widget)
			return false;
		if (auto* line = qobject_cast<const QLineEdit*>(widget))
			return !line->isReadOnly();
		if (auto* box = qobject_cast<const QAbstractSpinBox*>(widget))
			return !box->isReadOnly();
		if (auto* text = qobject_cast<const QTextEdit*>(widget))
			return !text->isReadOnly();
		return false;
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

	bool childOnly() { return std::getenv(Testing::childVariable()) != nullptr; }
}

/// Each child opens the Panda in the main window at 1600 × 1000; outside a picture child the
/// tests are skipped.
class PandaWindowOnDisplay : public ::testing::Test
{
protected:
	void SetUp() override
	{
		if (!childOnly())
			GTEST_SKIP() << "Only run as the picture child.";
		ASSERT_TRUE(panda.open(QSize(1600, 1000)));
		panels.emplace(panda);
	}

	Testing::PandaInTheMainWindow panda;
	std::optional<PandaPanels> panels;
};

// ---- Children: each runs on an X server of its own (see the tests at the end) ----

TEST_F(PandaWindowOnDisplay, DISABLED_AnUnreachableGoalIsSaidBesideTheGoal)
{
	PandaPanels& p = *panels;
	ASSERT_NE(p.goal, nullptr);
	const auto& form = p.goal->form();
	form.tabWidget_goalType->setCurrentWidget(form.tab_endEffector);
	QLineEdit* x = form.widget_cartesian->transformationWidget()->translationField(0);
	ASSERT_TRUE(processEventsUntil([&] { return !x->text().isEmpty(); }));
	const QString standing = x->text();
	const Eigen::VectorXd before = p.goal->currentMotionGoal()->jointPos;

	typeInto(x, "3000");
	ASSERT_TRUE(processEventsUntil([&] { return form.label_goalRefused->isVisible(); }));
	EXPECT_EQ(form.label_goalRefused->text().toStdString(), "No inverse-kinematics solution for the goal");
	EXPECT_EQ(x->text(), standing) << "the field shows the goal that stands";
	EXPECT_EQ(p.goal->currentMotionGoal()->jointPos, before);
	ASSERT_TRUE(processEventsUntil([&] { return p.window.latestProblem().contains("No inverse-kinematics solution for the goal"); }))
		<< "logged, and the log reaches the window";
	Testing::flushEvents();
	Testing::savePicture(p.window.grab().toImage(), "goal-unreachable.png");

	// The next goal that is taken clears the message.
	typeJointOneGoal(*p.goal, 20);
	EXPECT_TRUE(processEventsUntil([&] { return !form.label_goalRefused->isVisible(); }));
}

TEST_F(PandaWindowOnDisplay, DISABLED_AFailedConnectReachesThePanelTheLogDockAndTheStatusBar)
{
	MainWindow& window = panda.window();
	window.dataList()->clearSelection();
	Algorithm* manager = window.openAlgorithm("Robotics.Manage Franka");
	ASSERT_NE(manager, nullptr);
	auto* franka = dynamic_cast<FrankaManagerController*>(window.controllerOf(manager));
	ASSERT_NE(franka, nullptr);
	// Nothing that needs a connection before there is one.
	ASSERT_TRUE(processEventsUntil([&] { return franka->button("Connect") != nullptr; }));
	for (const char* label : {"Unlock", "Activate FCI", "Home Gripper", "Shutdown", "Create Stream"})
		EXPECT_FALSE(franka->button(label)->isEnabled()) << label;
	EXPECT_TRUE(franka->button("Connect")->isEnabled());

	// No user name or password: the connection fails, and says so where the user looks.
	QTest::mouseClick(franka->button("Connect"), Qt::LeftButton);
	auto* reason = franka->findChild<QLabel*>("connectProblem");
	ASSERT_NE(reason, nullptr);
	ASSERT_TRUE(processEventsUntil([&] { return reason->isVisible(); }));
	EXPECT_EQ(reason->text().toStdString(), "Connect failed: Username or password is empty, can't login");
	ASSERT_TRUE(processEventsUntil([&] { return window.latestProblem().startsWith("Error"); }));
	EXPECT_TRUE(window.latestProblem().contains("Username or password is empty, can't login")) << window.latestProblem().toStdString();
	LogWidget* log = window.logWidget();
	bool inTheDock = false;
	for (int row = 0; row < log->shownRows(); ++row)
		inTheDock = inTheDock || (log->shownText(row, 1) == "Error" && log->shownText(row, 3) == "Username or password is empty, can't login");
	EXPECT_TRUE(inTheDock);
	EXPECT_FALSE(franka->button("Unlock")->isEnabled());
	Testing::flushEvents();
	Testing::savePicture(window.grab().toImage(), "log-dock-error.png");
}

TEST_F(PandaWindowOnDisplay, DISABLED_AFailedMotionShowsARedErrorWithItsReasonUntilTheNextGo)
{
	PandaPanels& p = *panels;
	ASSERT_NE(p.motion, nullptr);
	const auto& motion = p.motion->form();
	ASSERT_TRUE(processEventsUntil([&] { return motion.label_status->text() == "Ready"; }));

	// Numbers as typed: above the maximum is the maximum.
	typeInto(motion.doubleSpinBox_cart_speed_degPerSec, "50");
	EXPECT_DOUBLE_EQ(motion.doubleSpinBox_cart_speed_degPerSec->value(), 30.0);
	EXPECT_EQ(motion.label_speed_degPerSecUnit->text().toStdString(), "deg/s (max 30)");

	// A straight line at no speed: refused at Go!, with the reason.
	typeJointOneGoal(*p.goal, 25);
	motion.tabWidget_interp->setCurrentWidget(motion.tab_interpCartesian);
	typeInto(motion.doubleSpinBox_cart_speed_mmPerSec, "0");
	QTest::mouseClick(motion.pushButton_execute, Qt::LeftButton);
	ASSERT_TRUE(processEventsUntil([&] { return motion.label_status->text() == "Error"; }));
	EXPECT_FALSE(motion.label_status->toolTip().isEmpty());
	EXPECT_TRUE(motion.pushButton_clearErrors->isEnabled());
	// Still there after several polls of the stream, which is ready again.
	runFor(std::chrono::milliseconds(1200));
	EXPECT_EQ(motion.label_status->text(), "Error");
	Testing::flushEvents();
	const QImage error = motion.label_status->grab().toImage();
	EXPECT_GE(Testing::textContrast(error), 4.5);
	EXPECT_GT(Testing::countPixels(error, [](QRgb c) { return qRed(c) > 150 && qGreen(c) < 40 && qBlue(c) < 40; }), error.width() * error.height() / 2)
		<< "red";
	for (QWidget* w = motion.label_status->parentWidget(); w; w = w->parentWidget())
		if (auto* scroll = qobject_cast<QScrollArea*>(w))
			scroll->ensureWidgetVisible(motion.label_status);
	Testing::flushEvents();
	Testing::savePicture(p.window.grab().toImage(), "motion-error.png");
	Testing::savePicture(p.panel->controlBox()->grab().toImage(), "motion-error-control.png");

	// The next Go!, with a speed, moves and ends well.
	typeInto(motion.doubleSpinBox_cart_speed_mmPerSec, "50");
	QTest::mouseClick(motion.pushButton_execute, Qt::LeftButton);
	EXPECT_NE(motion.label_status->text(), "Error");
	ASSERT_TRUE(p.motion->lastMotionResult() && p.motion->lastMotionResult()->future);
	ASSERT_EQ(p.motion->lastMotionResult()->future->wait_for(std::chrono::seconds(60)), std::future_status::ready);
	EXPECT_TRUE(p.motion->lastMotionResult()->future->get());
	EXPECT_TRUE(processEventsUntil([&] { return motion.label_status->text() == "Ready"; }));
}

TEST_F(PandaWindowOnDisplay, DISABLED_ARobotAtRestIsNotRedrawnButEveryChangeIs)
{
	PandaPanels& p = *panels;
	ASSERT_TRUE(p.view->hasOpenGL());
	ASSERT_TRUE(waitUntilTheViewIsStill(*p.view)) << "the view stops drawing once the window is open";

	// At rest the robot publishes a thousand equal states a second: none is drawn.
	const auto atRest = p.view->framesPainted();
	runFor(std::chrono::milliseconds(1500));
	EXPECT_LE(p.view->framesPainted() - atRest, 1u);

	// A new goal is drawn.
	const auto beforeGoal = p.view->framesPainted();
	typeJointOneGoal(*p.goal, 30);
	EXPECT_TRUE(processEventsUntil([&] { return p.view->framesPainted() > beforeGoal; }));

	// A moving robot is drawn, and once at rest again nothing more. At the panel's 10 degrees/s
	// the motion takes over 3 s: a frame at the least while it runs, however slow the drawing
	// (under the address sanitizer on a busy machine one frame may take a second or more).
	const auto& motion = p.motion->form();
	motion.tabWidget_interp->setCurrentWidget(motion.tab_interpJoint);
	ASSERT_DOUBLE_EQ(motion.doubleSpinBox_joint_speed_degPerSec->value(), 10.0);
	ASSERT_TRUE(waitUntilTheViewIsStill(*p.view));
	const auto beforeMotion = p.view->framesPainted();
	QTest::mouseClick(motion.pushButton_execute, Qt::LeftButton);
	ASSERT_TRUE(p.motion->lastMotionResult() && p.motion->lastMotionResult()->future);
	const auto ended = [&] { return p.motion->lastMotionResult()->future->wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
	ASSERT_TRUE(processEventsUntil([&] { return p.view->framesPainted() > beforeMotion || ended(); }, std::chrono::seconds(60)));
	EXPECT_GT(p.view->framesPainted(), beforeMotion) << "a frame drawn while the robot moved";
	ASSERT_TRUE(processEventsUntil(ended, std::chrono::seconds(60)));
	ASSERT_TRUE(waitUntilTheViewIsStill(*p.view));
	const auto stopped = p.view->framesPainted();
	runFor(std::chrono::milliseconds(1500));
	EXPECT_LE(p.view->framesPainted() - stopped, 1u);

	// A turned view is drawn.
	const auto beforeTurn = p.view->framesPainted();
	ImageView3D::Camera camera = p.view->camera();
	camera.azimuthDeg += 10;
	p.view->setCamera(camera);
	EXPECT_TRUE(processEventsUntil([&] { return p.view->framesPainted() > beforeTurn; }));
}

TEST_F(PandaWindowOnDisplay, DISABLED_GoNeverHandsTheKeyboardToAField)
{
	PandaPanels& p = *panels;
	const auto& motion = p.motion->form();
	// Xvfb has no window manager: the window is made the active one by hand.
	QApplication::setActiveWindow(&p.window);
	ASSERT_TRUE(p.window.isActiveWindow());

	// The fields after Go! in the tab chain: the control mode's stiffness ("1000 1000 1000").
	std::vector<std::pair<QLineEdit*, QString>> fields;
	for (QLineEdit* line : p.motion->findChildren<QLineEdit*>())
		if (line->isVisible() && !line->isReadOnly())
			fields.emplace_back(line, line->text());
	ASSERT_FALSE(fields.empty());

	typeJointOneGoal(*p.goal, 15);
	motion.tabWidget_interp->setCurrentWidget(motion.tab_interpJoint);
	motion.pushButton_execute->setFocus(Qt::TabFocusReason);
	ASSERT_TRUE(motion.pushButton_execute->hasFocus());
	QTest::keyClick(motion.pushButton_execute, Qt::Key_Space);
	ASSERT_TRUE(processEventsUntil([&] { return !motion.pushButton_execute->isEnabled(); }));
	EXPECT_FALSE(isEditable(QApplication::focusWidget())) << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "");
	if (QWidget* focus = QApplication::focusWidget())
		QTest::keyClicks(focus, "9");
	ASSERT_TRUE(processEventsUntil(
		[&] { return p.motion->lastMotionResult()->future->wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
		std::chrono::seconds(60)));
	ASSERT_TRUE(processEventsUntil([&] { return motion.pushButton_execute->isEnabled(); }));
	EXPECT_FALSE(isEditable(QApplication::focusWidget()));
	if (QWidget* focus = QApplication::focusWidget())
		QTest::keyClicks(focus, "9");
	for (const auto& [field, text] : fields)
		EXPECT_EQ(field->text(), text) << field->objectName().toStdString();
}

TEST_F(PandaWindowOnDisplay, DISABLED_StatesReadWellAndTheTickShows)
{
	PandaPanels& p = *panels;
	const auto& motion = p.motion->form();
	ASSERT_TRUE(processEventsUntil([&] { return motion.label_status->text() == "Ready"; }));
	EXPECT_GE(Testing::textContrast(motion.label_status->grab().toImage()), 4.5) << "Ready";

	typeJointOneGoal(*p.goal, 40);
	motion.tabWidget_interp->setCurrentWidget(motion.tab_interpJoint);
	QTest::mouseClick(motion.pushButton_execute, Qt::LeftButton);
	ASSERT_TRUE(processEventsUntil([&] { return motion.label_status->text() == "Moving"; }));
	EXPECT_GE(Testing::textContrast(motion.label_status->grab().toImage()), 4.5) << "Moving";
	QTest::mouseClick(motion.pushButton_stop, Qt::LeftButton);

	// The tick: a ticked box differs from an unticked one in its indicator, by more than a
	// flat colour would; the colour mark beside the text stays either way.
	QCheckBox* box = p.panel->showCurrentStateCheckBox();
	ASSERT_TRUE(box->isChecked());
	const QImage ticked = box->grab().toImage();
	box->setChecked(false);
	const QImage unticked = box->grab().toImage();
	box->setChecked(true);
	Testing::savePicture(ticked, "show-current-state-ticked.png");
	Testing::savePicture(unticked, "show-current-state-unticked.png");
	const int indicator = box->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box);
	const QRect area(0, 0, indicator + 4, box->height());
	const QImage tickArea = ticked.copy(area);
	const QImage emptyArea = unticked.copy(area);
	EXPECT_GE(Testing::differentPixels(tickArea, emptyArea), indicator) << "a tick mark";
	const auto dark = [](QRgb c) { return qGray(c) < 90; };
	EXPECT_GT(Testing::countPixels(tickArea, dark), Testing::countPixels(emptyArea, dark)) << "the tick is dark on the light box";
	const auto mark = [](QRgb c) { return qRed(c) == 210 && qGreen(c) == 200 && qBlue(c) == 190; };
	EXPECT_GT(Testing::countPixels(ticked, mark), 20);
	EXPECT_GT(Testing::countPixels(unticked, mark), 20);
}

TEST_F(PandaWindowOnDisplay, DISABLED_LabelsAUserCanRead)
{
	PandaPanels& p = *panels;
	Testing::flushEvents();

	// The dock says whose panel it is.
	QDockWidget* dock = p.window.dockOf(p.window.openAlgorithms().front());
	ASSERT_NE(dock, nullptr);
	const std::string name = panda.robot()->name();
	EXPECT_EQ(dock->windowTitle().toStdString(), name);
	EXPECT_EQ(p.window.fullTitleOf(p.window.openAlgorithms().front()).toStdString(), "Manage Robot Stream \u2013 " + name);
	// A second Panda's tab differs from the first one's.
	{
		auto* create = dynamic_cast<CreateRobotStreamAlgorithm*>(p.window.openAlgorithm("Robotics.CreateRobotStream"));
		ASSERT_NE(create, nullptr);
		auto* createPanel = dynamic_cast<CreateRobotStreamController*>(p.window.controllerOf(create));
		ASSERT_NE(createPanel, nullptr);
		QTest::mouseClick(createPanel->computeButton(), Qt::LeftButton);
		ASSERT_TRUE(processEventsUntil([&] { return p.window.openAlgorithms().size() == 2; }));
		QDockWidget* second = p.window.dockOf(p.window.openAlgorithms().back());
		ASSERT_NE(second, nullptr);
		EXPECT_EQ(second->windowTitle().toStdString(), name + " (2)");
		p.window.closeAlgorithm(p.window.openAlgorithms().back());
		Testing::flushEvents();
	}

	// The goal pose names its numbers.
	const TransformationMatrixWidget* pose = p.goal->form().widget_cartesian->transformationWidget();
	for (const char* label : {"x (mm)", "y (mm)", "z (mm)", "rx (\u00b0)", "ry (\u00b0)", "rz (\u00b0)"})
	{
		bool shown = false;
		for (const QLabel* found : pose->findChildren<QLabel*>())
			shown = shown || (found->text() == QString::fromUtf8(label) && found->isVisible());
		EXPECT_TRUE(shown) << label;
	}

	// Go! and STOP in view without scrolling, with the default sections.
	EXPECT_TRUE(shownWithoutScrolling(p.motion->form().pushButton_execute));
	EXPECT_TRUE(shownWithoutScrolling(p.motion->form().pushButton_stop));
	Testing::savePicture(p.window.grab().toImage(), "panda-window-1600x1000.png");
}

TEST_F(PandaWindowOnDisplay, DISABLED_TheViewPansZoomsToTheCursorAndFrames)
{
	PandaPanels& p = *panels;
	ImageView3D* view = p.view;
	ASSERT_TRUE(view->hasOpenGL());
	Testing::flushEvents();
	const QPoint middle(view->width() / 2, view->height() / 2);

	const auto drag = [&](Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint from, QPoint to) {
		QTest::mousePress(view, button, modifiers, from);
		for (int step = 1; step <= 4; ++step)
		{
			QMouseEvent move(QEvent::MouseMove, from + (to - from) * step / 4, Qt::NoButton, button, modifiers);
			QCoreApplication::sendEvent(view, &move);
		}
		QTest::mouseRelease(view, button, modifiers, to);
		Testing::flushEvents();
	};

	// Panning with the middle button: the point under the mouse (at the depth the camera looks
	// at) goes with it.
	const Eigen::Vector3d origin = view->camera().centre;
	const QPointF originBefore = *view->projectToWidget(origin);
	const ImageView3D::Camera before = view->camera();
	drag(Qt::MiddleButton, Qt::NoModifier, middle, middle + QPoint(120, 60));
	const QPointF originAfter = *view->projectToWidget(origin);
	EXPECT_NEAR(originAfter.x() - originBefore.x(), 120, 1);
	EXPECT_NEAR(originAfter.y() - originBefore.y(), 60, 1);
	EXPECT_EQ(view->camera().azimuthDeg, before.azimuthDeg) << "no orbit";
	EXPECT_EQ(view->camera().distance, before.distance);
	Testing::savePicture(view->grabFramebuffer(), "view-panned.png");

	// Shift with the left button pans as well.
	const Eigen::Vector3d looked = view->camera().centre;
	const QPointF shiftBefore = *view->projectToWidget(looked);
	drag(Qt::LeftButton, Qt::ShiftModifier, middle, middle + QPoint(-80, 0));
	EXPECT_NEAR(view->projectToWidget(looked)->x() - shiftBefore.x(), -80, 1);
	EXPECT_EQ(view->camera().elevationDeg, before.elevationDeg);

	// The wheel zooms towards the point under the cursor: that point stays where it is.
	const QPoint cursor(view->width() / 4, view->height() / 3);
	const Eigen::ParametrizedLine<double, 3> ray = view->rayAt(cursor);
	const Eigen::Vector3d eye = ray.origin();
	const Eigen::Vector3d forward = (view->camera().centre - eye).normalized();
	const Eigen::Vector3d pointed = ray.pointAt(view->camera().distance / ray.direction().dot(forward));
	const double distance = view->camera().distance;
	QWheelEvent wheel(QPointF(cursor), view->mapToGlobal(cursor), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
	QCoreApplication::sendEvent(view, &wheel);
	EXPECT_LT(view->camera().distance, distance * 0.8);
	const QPointF stays = *view->projectToWidget(pointed);
	EXPECT_NEAR(stays.x(), cursor.x(), 1.0);
	EXPECT_NEAR(stays.y(), cursor.y(), 1.0);

	// Opening another panel keeps the camera the user made.
	const ImageView3D::Camera navigated = view->camera();
	p.window.dataList()->clearSelection();
	ASSERT_NE(p.window.openAlgorithm("Robotics.Manage Franka"), nullptr);
	Testing::flushEvents();
	EXPECT_TRUE(view->camera().centre.isApprox(navigated.centre));
	EXPECT_EQ(view->camera().distance, navigated.distance);

	// A double-click frames the scene from where the camera looks.
	const QPoint empty(8, 8);
	QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier, empty);
	Testing::flushEvents();
	const Eigen::AlignedBox3d robot = view->volumeView()->visibleBounds();
	ASSERT_FALSE(robot.isEmpty());
	const ImageView3D::Camera framed = view->camera();
	EXPECT_TRUE(robot.contains(framed.centre)) << "looking at the robots";
	EXPECT_FALSE(framed.centre.isApprox(navigated.centre));
	EXPECT_NEAR(framed.azimuthDeg, navigated.azimuthDeg, 1e-9) << "from the same side";
	for (int corner = 0; corner < 8; ++corner)
	{
		const auto seen = view->projectToWidget(robot.corner(static_cast<Eigen::AlignedBox3d::CornerType>(corner)));
		ASSERT_TRUE(seen);
		EXPECT_TRUE(QRectF(0, 0, view->width(), view->height()).contains(*seen)) << "corner " << corner;
	}
	Testing::savePicture(view->grabFramebuffer(), "view-framed.png");

	// The key F frames too, after a pan.
	drag(Qt::MiddleButton, Qt::NoModifier, middle, middle + QPoint(200, 0));
	view->setFocus();
	QTest::keyClick(view, Qt::Key_F);
	EXPECT_TRUE(view->camera().centre.isApprox(framed.centre, 1e-9));
	EXPECT_EQ(view->camera().distance, framed.distance);

	// The floor grid is part of the scene: it turns with the camera and is seen from below.
	p.panel->showCurrentStateCheckBox()->setChecked(false);
	p.panel->showGoalStateCheckBox()->setChecked(false);
	Testing::flushEvents();
	ImageView3D::Camera turned = view->camera();
	const QImage floor = view->grabFramebuffer();
	turned.azimuthDeg += 30;
	view->setCamera(turned);
	const QImage turnedFloor = view->grabFramebuffer();
	EXPECT_GE(Testing::differentPixels(floor, turnedFloor), floor.width() * floor.height() / 200) << "the grid turns";
	// From below, the floor is in front of the robot.
	p.panel->showCurrentStateCheckBox()->setChecked(true);
	turned.elevationDeg = -20;
	view->setCamera(turned);
	view->frame();
	Testing::flushEvents();
	Testing::savePicture(view->grabFramebuffer(), "view-from-below.png");
}

// ---- The tests: each child above on its own X server ----

TEST(PandaWindow, AnUnreachableGoalUnderXvfb) { VANTOREL_EXPECT_PASSES_UNDER_XVFB("PandaWindowOnDisplay.DISABLED_AnUnreachableGoalIsSaidBesideTheGoal"); }
TEST(PandaWindow, LogDockUnderXvfb)
{
	VANTOREL_EXPECT_PASSES_UNDER_XVFB("PandaWindowOnDisplay.DISABLED_AFailedConnectReachesThePanelTheLogDockAndTheStatusBar");
}
TEST(PandaWindow, FailedMotionUnderXvfb)
{
	VANTOREL_EXPECT_PASSES_UNDER_XVFB("PandaWindowOnDisplay.DISABLED_AFailedMotionShowsARedErrorWithItsReasonUntilTheNextGo");
}
TEST(PandaWindow, AtRestUnderXvfb) { VANTOREL_EXPECT_PASSES_UNDER_XVFB("PandaWindowOnDisplay.DISABLED_ARobotAtRestIsNotRedrawnButEveryChangeIs"); }
TEST(PandaWindow, FocusUnderXvfb) { VANTOREL_EXPECT_PASSES_UNDER_XVFB("PandaWindowOnDisplay.DISABLED_GoNeverHandsTheKeyboardToAField"); }
TEST(PandaWindow, ReadableStatesUnderXvfb) { VANTOREL_EXPECT_PASSES_UNDER_XVFB("PandaWindowOnDisplay.DISABLED_StatesReadWellAndTheTickShows"); }
TEST(PandaWindow, LabelsUnderXvfb) { VANTOREL_EXPECT_PASSES_UNDER_XVFB("PandaWindowOnDisplay.DISABLED_LabelsAUserCanRead"); }
TEST(PandaWindow, NavigationUnderXvfb) { VANTOREL_EXPECT_PASSES_UNDER_XVFB("PandaWindowOnDisplay.DISABLED_TheViewPansZoomsToTheCursorAndFrames"); }
