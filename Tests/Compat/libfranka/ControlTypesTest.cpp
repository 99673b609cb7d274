// The command and time types of the robot library.

#include <franka/control_types.h>
#include <franka/duration.h>
#include <franka/errors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

// Checks the library's value types on their own, with no robot or fixture: each test builds its
// values locally, so none depends on another or on order. Commands keep the numbers they are
// given, and only a list of the wrong length throws.
TEST(FrankaDurationTest, CountsMillisecondsAndSeconds)
{
	const franka::Duration d(250);
	EXPECT_EQ(d.toMSec(), 250u);
	EXPECT_DOUBLE_EQ(d.toSec(), 0.25);
	EXPECT_EQ((d + franka::Duration(5)).toMSec(), 255u);
	EXPECT_EQ((d - franka::Duration(50)).toMSec(), 200u);
	EXPECT_EQ((d * 2).toMSec(), 500u);
	// Dividing by a duration gives a plain count with the remainder dropped: 250 / 100 is 2.
	EXPECT_EQ(d / franka::Duration(100), 2u);
	EXPECT_EQ(franka::Duration().toMSec(), 0u);
	EXPECT_LT(franka::Duration(1), d);
}

TEST(FrankaCartesianPoseTest, TakesAnyMatrixAsItIsWithoutThrowing)
{
	// The check belongs to the control loop, which runs it on every command.
	static_assert(noexcept(franka::CartesianPose(std::array<double, 16>{})));
	static_assert(noexcept(franka::CartesianPose(std::array<double, 16>{}, std::array<double, 2>{})));
	std::array<double, 16> pose{};
	pose[13] = std::nan("");
	const franka::CartesianPose taken(pose);
	// NaN never equals itself, so an equality check could not show that the entry was kept.
	EXPECT_TRUE(std::isnan(taken.O_T_EE[13]));
	EXPECT_FALSE(taken.hasElbow());
	EXPECT_TRUE(franka::CartesianPose(pose, {0.3, -1.0}).hasElbow());
	EXPECT_THROW((franka::CartesianPose{1.0, 2.0}), std::invalid_argument) << "a list of the wrong size";
}

TEST(FrankaCommandTest, ListsMustHaveTheCommandsSize)
{
	// The extra parentheses stop the macro from splitting its arguments at the comma inside the
	// braces.
	EXPECT_THROW((franka::JointPositions{1.0, 2.0}), std::invalid_argument);
	EXPECT_THROW((franka::Torques{1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0}), std::invalid_argument);
	const franka::JointPositions q{1, 2, 3, 4, 5, 6, 7};
	EXPECT_EQ(q.q[6], 7.0);
	EXPECT_FALSE(q.motion_finished);
	// `q` is const, so the flag is set on the returned command.
	EXPECT_TRUE(franka::MotionFinished(q).motion_finished);
}

TEST(FrankaErrorsTest, ReportsWhetherAnyFlagIsSetAndNamesTheSetFlags)
{
	franka::Errors errors;
	EXPECT_FALSE(static_cast<bool>(errors));
	EXPECT_EQ(static_cast<std::string>(errors), "[]");
	errors.joint_reflex = true;
	errors.communication_constraints_violation = true;
	EXPECT_TRUE(static_cast<bool>(errors));
	EXPECT_EQ(static_cast<std::string>(errors), "[\"joint_reflex\", \"communication_constraints_violation\"]");
	// The array must keep the flag order, or other names would come back.
	EXPECT_EQ(static_cast<std::string>(franka::Errors(errors.toArray())), static_cast<std::string>(errors));
}
