// The trajectory settings page: its two controls, and that it is inert.

#include "GUI/RobotTrajectorySubcontroller.h"

#include "ui_RobotTrajectorySubcontroller.h"

#include <Core/Properties.h>

#include <QtWidgets/QComboBox>
#include <QtWidgets/QSpinBox>

#include <gtest/gtest.h>

using namespace Vantorel;
using namespace Vantorel::Robotics;

// Moves both controls off their defaults, then calls every goal, stream and configuration entry
// point on the same page and checks that nothing was emitted, written or changed.
TEST(RobotTrajectorySubcontroller, OffersPointsAndInterpolationAndIsInert)
{
	RobotTrajectorySubcontroller page;
	QSpinBox* points = page.form().spinBox_numPoints;
	EXPECT_EQ(points->value(), 100);
	// QSpinBox clamps out-of-range values instead of rejecting them, so 5 becomes the minimum, 10.
	points->setValue(5);
	EXPECT_EQ(points->value(), 10);
	points->setValue(20000000);
	EXPECT_EQ(points->value(), 9999999);
	// 250 differs from both the default 100 and the 42 offered later, so a reset or a load would
	// show.
	points->setValue(250);
	QComboBox* interpolation = page.form().comboBox_interpolation;
	ASSERT_EQ(interpolation->count(), 2);
	EXPECT_EQ(interpolation->itemText(0), "Linear");
	EXPECT_EQ(interpolation->itemText(1), "Minimum Jerk");
	EXPECT_EQ(interpolation->currentIndex(), 0);
	interpolation->setCurrentIndex(1);

	int emitted = 0;
	SignalReceiver receiver;
	page.jointGoalChanged.connect(&receiver, [&](Eigen::VectorXd) { ++emitted; });
	page.setJointGoal(Eigen::VectorXd::Ones(7));
	page.setStream(nullptr);
	Properties written("t");
	page.configuration(&written);
	EXPECT_TRUE(written.paramNames().empty());
	Properties other("t");
	// 42 lies within the spin box's range, so clamping cannot hide a load.
	other.setParam("numPoints", 42);
	page.configure(&other);
	EXPECT_EQ(points->value(), 250);
	EXPECT_EQ(interpolation->currentIndex(), 1);
	EXPECT_EQ(emitted, 0);
	receiver.disconnectAll();
}
