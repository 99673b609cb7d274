// The Cartesian goal page: its form, the matrix it passes on and "Set to current".

#include "GUI/CartesianGoalSubcontroller.h"

#include "HostGui/GuiTestSupport.h"

#include "ui_CartesianGoalSubcontroller.h"

#include <Gui/TransformationMatrixWidget.h>

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QLineEdit>

#include <gtest/gtest.h>

#include <vector>

using namespace Vantorel;
using namespace Vantorel::Robotics;

namespace
{
	// Operates the Cartesian goal page through its own widgets and records what it signals. The
	// recorder connects to both signals of the page, keeps each pose in order and counts the
	// requests for the current pose. The tests rest on one distinction: a matrix set by the
	// program is silent, while an edit by the user gives one goal. The slots capture the
	// recorder's address, so it has to stay where it was built.
	struct Recorder
	{
		explicit Recorder(CartesianGoalSubcontroller& panel)
		{
			panel.goalMatrixChanged.connect(&receiver, [this](const Eigen::Isometry3d& pose) { poses.push_back(pose); });
			panel.setToCurrentRequested.connect(&receiver, [this] { ++setToCurrent; });
		}
		Vantorel::SignalReceiver receiver;
		std::vector<Eigen::Isometry3d> poses;
		int setToCurrent = 0;
	};

	// A turn about a skew axis and three different offsets, so that a transposed rotation or
	// swapped coordinates would not go unnoticed.
	Eigen::Isometry3d pose()
	{
		Eigen::Isometry3d p = Eigen::Isometry3d::Identity();
		p.linear() = Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
		p.translation() << 400.0, -50.0, 250.0;
		return p;
	}
}

TEST(CartesianGoalSubcontroller, FormCarriesItsNamesAndTexts)
{
	CartesianGoalSubcontroller panel;
	const auto& ui = panel.form();
	EXPECT_EQ(panel.objectName(), "CartesianGoalSubcontroller");
	EXPECT_EQ(panel.windowTitle(), "Form");
	EXPECT_EQ(panel.size(), QSize(400, 300));
	EXPECT_EQ(ui.groupBox_3->title(), "Teaching");
	EXPECT_EQ(ui.pushButton_sampleTargetPose->text(), "Set to current");
	EXPECT_EQ(ui.pushButton_teachingEnable->text(), "Enable teaching");
	EXPECT_EQ(ui.pushButton_teachingDisable->text(), "Disable teaching");
	// The matrix sits below the "Teaching" box, starting at the identity.
	ASSERT_EQ(ui.widgetHolder_transformation->count(), 2);
	EXPECT_EQ(ui.widgetHolder_transformation->itemAt(0)->widget(), ui.groupBox_3);
	EXPECT_EQ(ui.widgetHolder_transformation->itemAt(1)->widget(), panel.transformationWidget());
	EXPECT_EQ(panel.transformationWidget()->matrix(), Eigen::Matrix4d::Identity());
}

TEST(CartesianGoalSubcontroller, EachMatrixEditGivesOneGoalAndPushedMatricesGiveNone)
{
	CartesianGoalSubcontroller panel;
	panel.show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
	// The window is exposed and activated so that the field below can take the keyboard focus.
	panel.activateWindow();
	Recorder recorder(panel);

	// The recorder is already connected, so a signal from setMatrix would show in its list.
	panel.setMatrix(pose());
	EXPECT_TRUE(panel.transformationWidget()->matrix().isApprox(pose().matrix(), 1e-15));
	EXPECT_TRUE(recorder.poses.empty());

	QLineEdit* y = panel.transformationWidget()->translationField(1);
	y->setFocus();
	// With everything selected, the typed digits replace the old value instead of being inserted
	// into it.
	y->selectAll();
	QTest::keyClicks(y, "75");
	QTest::keyClick(y, Qt::Key_Return);
	// Two digits and Return give one goal: the intermediate "7" must not be passed on, as a robot
	// goal could follow it.
	ASSERT_EQ(recorder.poses.size(), 1u);
	Eigen::Isometry3d expected = pose();
	expected.translation().y() = 75.0;
	// The bound of 1e-12 also covers the elements nobody edited, so they must keep their full
	// precision and not be read back from rounded text.
	EXPECT_TRUE(recorder.poses[0].isApprox(expected, 1e-12)) << recorder.poses[0].matrix();

	// Signals the host widget emits itself are passed on one for one.
	Q_EMIT panel.transformationWidget()->matrixChanged(Eigen::Matrix4d::Identity());
	ASSERT_EQ(recorder.poses.size(), 2u);
	EXPECT_EQ(recorder.poses[1].matrix(), Eigen::Matrix4d::Identity());
}

TEST(CartesianGoalSubcontroller, SetToCurrentAsksForTheCurrentPoseAndLeavesTheMatrix)
{
	CartesianGoalSubcontroller panel;
	Recorder recorder(panel);
	panel.setMatrix(pose());
	QTest::mouseClick(panel.form().pushButton_sampleTargetPose, Qt::LeftButton);
	// The click raises only the request. The page keeps its matrix until someone answers by
	// calling setMatrix.
	EXPECT_EQ(recorder.setToCurrent, 1);
	EXPECT_TRUE(recorder.poses.empty());
	EXPECT_TRUE(panel.transformationWidget()->matrix().isApprox(pose().matrix(), 1e-15));
	// The teaching buttons do nothing.
	QTest::mouseClick(panel.form().pushButton_teachingEnable, Qt::LeftButton);
	QTest::mouseClick(panel.form().pushButton_teachingDisable, Qt::LeftButton);
	EXPECT_EQ(recorder.setToCurrent, 1);
	EXPECT_TRUE(recorder.poses.empty());
}
