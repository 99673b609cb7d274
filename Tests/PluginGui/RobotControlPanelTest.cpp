// The robot control panel end to end, on a real X display: a simulated Panda made from the main
// window's menu is driven only through its panel's widgets (clicks, typing, a drag in the 3-D
// view). Each goal kind is set and run with "Go!": the status label shows "Moving" and then
// "Ready", the goal panel is locked meanwhile, and the published state reaches the goal. Then
// the registration moves the drawn robots, and a playback panel in the same window plays a
// trajectory. The pictures stay under <build>/Testing/Pictures/.

#include "GUI/CartesianGoalSubcontroller.h"
#include "GUI/DisplacementGoalSubcontroller.h"
#include "GUI/GoalStateVisualization.h"
#include "GUI/GroupStateSubcontroller.h"
#include "GUI/JointGoalSubcontroller.h"
#include "GUI/JointSliderWidget.h"
#include "GUI/JointTrajectoryVisualizationSubcontroller.h"
#include "GUI/RobotGoalSubcontroller.h"
#include "GUI/RobotMatrixTransformer.h"
#include "GUI/RobotMotionSubcontroller.h"
#include "HostGui/GuiTestSupport.h"
#include "HostGui/PictureTestSupport.h"
#include "Plugin/ManageRobotStreamController.h"
#include "PluginGui/PandaInTheMainWindow.h"
#include "RobotInstance.h"
#include "RobotState.h"
#include "RobotStateStream.h"
#include "ui_DisplacementGoalSubcontroller.h"
#include "ui_GroupStateSubcontroller.h"
#include "ui_JointSliderWidget.h"
#include "ui_JointTrajectoryVisualizationSubcontroller.h"
#include "ui_RobotGoalSubcontroller.h"
#include "ui_RobotMotionSubcontroller.h"

#include <GL/GlTransformers.h>
#include <Gui/DisplayWidget.h>
#include <Gui/ExpandableGroupBox.h>
#include <Gui/ImageView3D.h>
#include <Gui/MainWindow.h>
#include <Gui/TransformationMatrixWidget.h>

#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace Vantorel;
using namespace Vantorel::Robotics;
using Vantorel::Testing::differentPixels;
using Vantorel::Testing::processEventsUntil;

namespace
{
	const double kPi = 3.14159265358979323846;
	constexpr auto kMotionDeadline = std::chrono::seconds(60);

	/// Pixels of the ghost's orange: red well above green, green well above blue.
	int orangePixels(const QImage& picture)
	{
		return Testing::countPixels(picture, [](QRgb p) { return qRed(p) > qGreen(p) + 40 && qGreen(p) > qBlue(p) + 40; });
	}

	void clickTab(QTabWidget* tabs, const QString& title)
	{
		for (int i = 0; i < tabs->count(); ++i)
		{
			if (tabs->tabText(i) == title)
			{
				QTabBar* bar = tabs->tabBar();
				QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(i).center());
				return;
			}
		}
		ADD_FAILURE() << "no tab " << title.toStdString();
	}

	/// Replaces the text of a field or spin box by typing, then confirms with Return.
	void typeInto(QWidget* field, const QString& text)
	{
		QTest::mouseClick(field, Qt::LeftButton);
		QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
		QTest::keyClicks(field, text);
		QTest::keyClick(field, Qt::Key_Return);
	}

	/// Chooses `text` in a combo box with the keyboard.
	void chooseByKeys(QComboBox* box, const QString& text)
	{
		box->setFocus();
		QTest::keyClick(box, Qt::Key_Home);
		for (int i = 0; i < box->count() && box->currentText() != text; ++i)
			QTest::keyClick(box, Qt::Key_Down);
		EXPECT_EQ(box->currentText(), text);
	}

	void mouse(ImageView3D& view, QEvent::Type type, const QPointF& at, Qt::MouseButton button, Qt::MouseButtons buttons)
	{
		QMouseEvent event(type, at, view.mapToGlobal(at.toPoint()), button, buttons, Qt::NoModifier);
		QCoreApplication::sendEvent(&view, &event);
	}

	double angleBetween(const Eigen::Isometry3d& a, const Eigen::Isometry3d& b) { return Eigen::AngleAxisd(a.linear().transpose() * b.linear()).angle(); }

	/// The robot, its panels and the pictures of one run.
	class ControlPanelRun
	{
	public:
		explicit ControlPanelRun(Testing::PandaInTheMainWindow& panda)
			: panda(panda)
			, panel(panda.panel())
			, goal(dynamic_cast<RobotGoalSubcontroller*>(panel->goalPanel()))
			, motion(dynamic_cast<RobotMotionSubcontroller*>(panel->motionPanel()))
			, view(panda.window().display()->view3D(0))
		{
		}

		/// The view with both robots hidden, the reference of the "drawn" checks.
		void takeEmptyView()
		{
			panel->showCurrentStateCheckBox()->setChecked(false);
			panel->showGoalStateCheckBox()->setChecked(false);
			Testing::flushEvents();
			empty = view->grabFramebuffer();
			Testing::savePicture(empty, "control-panel-empty-view.png");
			panel->showCurrentStateCheckBox()->setChecked(true);
			panel->showGoalStateCheckBox()->setChecked(true);
			Testing::flushEvents();
		}

		/// Saves the window and checks that the robots are drawn in the view.
		void picture(const char* name)
		{
			Testing::flushEvents();
			const QImage shown = view->grabFramebuffer();
			Testing::savePicture(panda.window().grab().toImage(), name);
			const int pixels = shown.width() * shown.height();
			EXPECT_GE(differentPixels(shown, empty), pixels / 100) << name << ": the robots cover at least 1 % of the view";
		}

		/// The ghost shows before the motion reaches the goal.
		void expectGhost(const char* step)
		{
			Testing::flushEvents();
			const QImage shown = view->grabFramebuffer();
			EXPECT_GE(orangePixels(shown), 500) << step << ": the orange ghost";
		}

		/// Waits until the goal has stayed the same for half a second: inverse-kinematics answers
		/// to earlier requests may still be on their way.
		void waitForSettledGoal()
		{
			Eigen::VectorXd last;
			auto since = std::chrono::steady_clock::now();
			EXPECT_TRUE(processEventsUntil([&] {
				const auto now = goalNow();
				const Eigen::VectorXd q = now ? now->jointPos : Eigen::VectorXd();
				if (q.size() != last.size() || !q.isApprox(last, 0.0))
				{
					last = q;
					since = std::chrono::steady_clock::now();
				}
				return std::chrono::steady_clock::now() - since > std::chrono::milliseconds(500);
			}));
		}

		/// Clicks "Go!" and follows the motion to its end: "Moving" with the goal panel locked,
		/// then "Ready" with it free again. Gives the goal the motion was started for.
		std::unique_ptr<RobotGoalSubcontroller::MotionGoal> go(const char* step)
		{
			SCOPED_TRACE(step);
			waitForSettledGoal();
			const auto& f = motion->form();
			EXPECT_TRUE(processEventsUntil([&] { return f.pushButton_execute->isEnabled(); }));
			auto started = goalNow();
			QTest::mouseClick(f.pushButton_execute, Qt::LeftButton);
			go(f);
			return started;
		}

		void go(const Ui::RobotMotionSubcontroller& f)
		{
			// The lock and the label are refreshed by separate posts to the GUI thread: follow
			// both through the whole motion.
			bool sawMoving = false;
			bool lockedWhileMoving = false;
			ASSERT_TRUE(processEventsUntil(
				[&] {
					if (f.label_status->text() == "Moving")
					{
						sawMoving = true;
						lockedWhileMoving = lockedWhileMoving || !goal->isEnabled();
						return false;
					}
					return sawMoving && f.label_status->text() == "Ready" && goal->isEnabled();
				},
				kMotionDeadline))
				<< (sawMoving ? "the motion never ended" : "the label never showed \"Moving\"");
			EXPECT_TRUE(lockedWhileMoving) << "the goal panel is locked while the robot moves";
			ASSERT_TRUE(motion->lastMotionResult() && motion->lastMotionResult()->future);
			const bool endedWell = motion->lastMotionResult()->future->get();
			// The panel may show "Ready" a moment before it has read the result; a failed motion
			// then turns it to "Error" with the reason (the log's errors of the motion) as its tip.
			if (!endedWell)
				processEventsUntil([&] { return f.label_status->text() == "Error"; });
			EXPECT_TRUE(endedWell) << "the motion ended well; the panel says: " << f.label_status->toolTip().toStdString();
			// The last record of the motion reaches the panel's stream a cycle later at most.
			Testing::flushEvents();
		}

		/// Runs the joint goal just set on the "Joint" interpolation tab and checks that the
		/// robot reaches it.
		void runJointGoal(const char* step, const char* pictureName)
		{
			const auto target = goalNow();
			ASSERT_TRUE(target);
			expectGhost(step);
			clickTab(motion->form().tabWidget_interp, "Joint");
			const auto started = go(step);
			ASSERT_TRUE(started);
			EXPECT_TRUE(started->jointPos.isApprox(target->jointPos, 1e-12));
			expectJointsReached(target->jointPos, 1e-3);
			picture(pictureName);
		}

		/// Runs the pose goal just set on the "Cartesian" interpolation tab, checks that the
		/// flange reaches it and gives the goal the motion was started for (null on failure).
		std::unique_ptr<RobotGoalSubcontroller::MotionGoal> runCartesianGoal(const char* step, const char* pictureName)
		{
			expectGhost(step);
			clickTab(motion->form().tabWidget_interp, "Cartesian");
			auto started = go(step);
			EXPECT_TRUE(started) << step;
			if (started)
				expectFlangeReached(started->jointPos);
			picture(pictureName);
			return started;
		}

		Eigen::VectorXd currentJoints() const { return panda.robot()->lastData()->robotState()->jointState().position.measured; }
		Eigen::Isometry3d currentFlange() const { return *panda.robot()->lastData()->robotState()->world_T_flange(); }
		Eigen::Isometry3d flangeAt(const Eigen::VectorXd& q) const
		{
			JointState joints;
			joints.position.measured = q;
			return *RobotState(panda.robot()->robotInstance(), joints).world_T_flange();
		}

		std::unique_ptr<RobotGoalSubcontroller::MotionGoal> goalNow() const { return goal->currentMotionGoal(); }

		void expectJointsReached(const Eigen::VectorXd& target, double tolerance)
		{
			EXPECT_LT((currentJoints() - target).cwiseAbs().maxCoeff(), tolerance) << "state " << currentJoints().transpose() << "\ngoal " << target.transpose();
		}

		void expectFlangeReached(const Eigen::VectorXd& goalJoints)
		{
			const Eigen::Isometry3d target = flangeAt(goalJoints);
			const Eigen::Isometry3d reached = currentFlange();
			EXPECT_LT((reached.translation() - target.translation()).norm(), 1.0) << "mm";
			EXPECT_LT(angleBetween(reached, target), 0.1 * kPi / 180);
		}

		Testing::PandaInTheMainWindow& panda;
		ManageRobotStreamController* panel;
		RobotGoalSubcontroller* goal;
		RobotMotionSubcontroller* motion;
		ImageView3D* view;
		QImage empty;
	};

}

// Runs in a child of this program on an X server of its own (see the test below).
TEST(RobotControlPanelOnDisplay, DISABLED_EveryGoalKindFromTheWidgets)
{
	if (!std::getenv(Testing::childVariable()))
		GTEST_SKIP() << "Only run as the picture child.";

	Testing::PandaInTheMainWindow panda;
	ASSERT_TRUE(panda.open());
	ControlPanelRun run(panda);
	ASSERT_NE(run.goal, nullptr);
	ASSERT_NE(run.motion, nullptr);
	ASSERT_TRUE(run.view->hasOpenGL());
	const auto& goalForm = run.goal->form();
	const auto& motionForm = run.motion->form();

	// What a simulated Panda shows and hides.
	ASSERT_NE(run.panel->collisionBox(), nullptr);
	EXPECT_TRUE(run.panel->collisionBox()->isHidden()) << "the simulated Panda has no collision presets";
	EXPECT_TRUE(goalForm.groupBox_trajectory->isHidden());
	EXPECT_FALSE(motionForm.pushButton_setJointPosition->isHidden());

	run.takeEmptyView();
	run.picture("control-panel-opened.png");

	// Speed and acceleration boxes at their maxima.
	for (QDoubleSpinBox* box : {motionForm.doubleSpinBox_cart_speed_mmPerSec, motionForm.doubleSpinBox_cart_speed_degPerSec,
			 motionForm.doubleSpinBox_cart_acc_mmPerSecSq, motionForm.doubleSpinBox_cart_acc_degPerSecSq, motionForm.doubleSpinBox_joint_speed_mmPerSec,
			 motionForm.doubleSpinBox_joint_speed_degPerSec, motionForm.doubleSpinBox_joint_acc_mmPerSecSq, motionForm.doubleSpinBox_joint_acc_degPerSecSq})
	{
		typeInto(box, QString::number(box->maximum(), 'f', 2));
		EXPECT_DOUBLE_EQ(box->value(), box->maximum()) << box->objectName().toStdString();
	}

	{
		SCOPED_TRACE("joint 1 to 30 degrees");
		clickTab(goalForm.tabWidget_goalType, "Joint Position");
		const auto& sliders = goalForm.widget_jointPosition->jointSliders();
		ASSERT_FALSE(sliders.empty());
		typeInto(sliders[0]->form().doubleSpinBox, "30");
		EXPECT_NEAR(run.goalNow()->jointPos[0], 30 * kPi / 180, 1e-9);
		run.runJointGoal("joint 1 to 30 degrees", "control-panel-1-joint.png");
	}

	{
		SCOPED_TRACE("group state ready");
		clickTab(goalForm.tabWidget_goalType, "Group State");
		chooseByKeys(goalForm.widget_groupState->form().comboBox, "ready");
		QTest::mouseClick(goalForm.widget_groupState->form().pushButton, Qt::LeftButton);
		EXPECT_GT((run.goalNow()->jointPos - run.currentJoints()).cwiseAbs().maxCoeff(), 0.1) << "\"ready\" is elsewhere";
		run.runJointGoal("group state ready", "control-panel-2-group-state.png");
	}

	{
		SCOPED_TRACE("Cartesian goal 100 mm lower");
		clickTab(goalForm.tabWidget_goalType, "Cartesian Position");
		const Eigen::Isometry3d before = run.goalNow()->world_T_endpoint;
		QLineEdit* z = goalForm.widget_cartesian->transformationWidget()->translationField(2);
		typeInto(z, QString::number(z->text().toDouble() - 100.0, 'f', 3));
		ASSERT_TRUE(processEventsUntil([&] {
			const auto now = run.goalNow();
			return now && std::abs(now->world_T_endpoint.translation().z() - (before.translation().z() - 100.0)) < 1e-2;
		})) << "the inverse kinematics answer became the goal";
		const auto started = run.runCartesianGoal("Cartesian goal 100 mm lower", "control-panel-3-cartesian.png");
		ASSERT_TRUE(started);
		EXPECT_NEAR(started->world_T_endpoint.translation().z(), before.translation().z() - 100.0, 1e-2);
	}

	{
		SCOPED_TRACE("50 mm along world z");
		clickTab(goalForm.tabWidget_goalType, "Displacement");
		const auto& d = goalForm.widget_displacement->form();
		chooseByKeys(d.comboBox_transl_frame, "World");
		chooseByKeys(d.comboBox_transl_axis, "Z");
		const Eigen::Isometry3d start = run.currentFlange();
		typeInto(d.doubleSpinBox_transl_mm, "50");
		ASSERT_TRUE(processEventsUntil([&] {
			const auto now = run.goalNow();
			return now && (run.flangeAt(now->jointPos).translation() - (start.translation() + Eigen::Vector3d(0, 0, 50))).norm() < 0.1;
		})) << "the displaced pose became the goal";
		const auto started = run.runCartesianGoal("50 mm along world z", "control-panel-4-displacement.png");
		ASSERT_TRUE(started);
		EXPECT_LT((run.flangeAt(started->jointPos).translation() - (start.translation() + Eigen::Vector3d(0, 0, 50))).norm(), 0.1);
	}

	{
		SCOPED_TRACE("a 60 px drag of the z arrow");
		clickTab(goalForm.tabWidget_goalType, "Cartesian Position");
		GlTranslationTransformer* arrow = nullptr;
		for (InteractiveObject* part : run.goal->goalStateVisualization()->transformer().parts())
			if (auto* found = dynamic_cast<GlTranslationTransformer*>(part->glObject()); found && found->axis() == 2)
				arrow = found;
		ASSERT_NE(arrow, nullptr);
		const Eigen::Vector3d origin = arrow->frame().translation();
		const Eigen::Vector3d axis = arrow->worldAxis();
		ImageView3D::Camera camera = run.view->camera();
		camera.centre = origin;
		camera.distance = 1400;
		run.view->setCamera(camera);
		Testing::flushEvents();
		const Eigen::Isometry3d before = run.goalNow()->world_T_endpoint;
		const QPointF press = *run.view->projectToWidget(origin + (arrow->axialOffset() + 40) * axis);
		QPointF along = *run.view->projectToWidget(origin + (arrow->axialOffset() + 80) * axis) - *run.view->projectToWidget(origin + arrow->axialOffset() * axis);
		along /= std::hypot(along.x(), along.y());
		mouse(*run.view, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
		for (int k = 1; k <= 6; ++k)
			mouse(*run.view, QEvent::MouseMove, press + along * (10.0 * k), Qt::NoButton, Qt::LeftButton);
		mouse(*run.view, QEvent::MouseButtonRelease, press + along * 60.0, Qt::LeftButton, Qt::NoButton);
		ASSERT_TRUE(processEventsUntil([&] {
			const auto now = run.goalNow();
			return now && (now->world_T_endpoint.translation() - before.translation()).dot(axis) > 10.0;
		})) << "the dragged pose became the goal";
		const auto started = run.runCartesianGoal("a 60 px drag of the z arrow", "control-panel-5-drag.png");
		ASSERT_TRUE(started);
	}

	{
		SCOPED_TRACE("hold for 0.5 s");
		clickTab(goalForm.tabWidget_goalType, "Hold");
		QTest::mouseClick(goalForm.checkBox_holdPositionLimitedDuration, Qt::LeftButton);
		ASSERT_TRUE(goalForm.checkBox_holdPositionLimitedDuration->isChecked());
		typeInto(goalForm.doubleSpinBox_holdPositionDurationSec, "0.5");
		EXPECT_DOUBLE_EQ(goalForm.doubleSpinBox_holdPositionDurationSec->value(), 0.5);
		const Eigen::VectorXd held = run.currentJoints();
		run.expectGhost("hold for 0.5 s");
		run.go("hold for 0.5 s");
		run.expectJointsReached(held, 1e-4);
		run.picture("control-panel-6-hold.png");
	}

	{
		SCOPED_TRACE("registration 200 mm along x");
		ExpandableGroupBox* transforms = run.panel->transformsBox();
		ASSERT_NE(transforms, nullptr);
		transforms->setExpanded(true);
		const auto matrices = run.panel->transformsPanel()->findChildren<TransformationMatrixWidget*>();
		ASSERT_EQ(matrices.size(), 2);
		Testing::flushEvents();
		const QImage before = run.view->grabFramebuffer();
		QLineEdit* x = matrices[0]->translationField(0);
		typeInto(x, QString::number(x->text().toDouble() + 200.0, 'f', 3));
		EXPECT_NEAR(run.panda.robot()->robotInstance()->world_T_base().translation().x(), 200.0, 1e-9);
		Testing::flushEvents();
		QImage moved;
		EXPECT_TRUE(processEventsUntil([&] {
			moved = run.view->grabFramebuffer();
			return differentPixels(before, moved) >= moved.width() * moved.height() / 100;
		})) << "the robot and its ghost moved in the picture";
		run.picture("control-panel-7-registration.png");
	}

	{
		SCOPED_TRACE("trajectory playback");
		auto* playback = new JointTrajectoryVisualizationSubcontroller();
		run.panel->layout()->addWidget(playback);
		playback->init(run.panda.robot(), run.view);
		std::vector<Eigen::VectorXd> positions;
		std::vector<double> times;
		const Eigen::VectorXd start = run.currentJoints();
		for (int i = 0; i < 50; ++i)
		{
			Eigen::VectorXd q = start;
			q[0] += 1.2 * i / 49.0;
			q[3] += 0.6 * i / 49.0;
			positions.push_back(q);
			times.push_back(100.0 * i);
		}
		const auto trajectory = run.panda.robot()->robotInstance()->createTrajectory(positions, times);
		ASSERT_TRUE(trajectory);
		// Only the played robot: the others are taken out of the picture.
		run.panel->showCurrentStateCheckBox()->setChecked(false);
		run.panel->showGoalStateCheckBox()->setChecked(false);
		playback->setTrajectory(trajectory);
		QSlider* position = playback->form().horizontalSlider_position;
		ASSERT_TRUE(processEventsUntil([&] { return position->value() <= 5; }));
		Testing::flushEvents();
		// The playback loops over the samples, and a picture can take seconds under a
		// sanitizer: each picture is compared by the sample it shows. The slider moves only
		// while events are handled, and none is between a picture and the reading after it.
		const QImage early = run.view->grabFramebuffer();
		const int earlySample = position->value();
		Testing::savePicture(early, "control-panel-8-playback-early.png");
		ASSERT_TRUE(processEventsUntil([&] { return std::abs(position->value() - earlySample) >= 25; }, kMotionDeadline));
		const QImage late = run.view->grabFramebuffer();
		const int lateSample = position->value();
		Testing::savePicture(panda.window().grab().toImage(), "control-panel-8-playback-late.png");
		ASSERT_GE(std::abs(lateSample - earlySample), 10) << "samples " << earlySample << " and " << lateSample;
		EXPECT_GE(differentPixels(early, late), late.width() * late.height() / 200)
			<< "the played robot moved from sample " << earlySample << " to " << lateSample;
		EXPECT_GE(differentPixels(late, run.empty), late.width() * late.height() / 100) << "the played robot is drawn";
		playback->form().checkBox_animate->setChecked(false);
		delete playback;
	}
}

TEST(RobotControlPanel, EndToEndUnderXvfb)
{
	VANTOREL_EXPECT_PASSES_UNDER_XVFB("RobotControlPanelOnDisplay.DISABLED_EveryGoalKindFromTheWidgets");
}
