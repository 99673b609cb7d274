/*
 * Drives the constant-force controller cycle by cycle with stubbed dynamics and made-up robot
 * states. A test calls init with a state, then runs cycles with rising elapsed times; the force
 * begins switched off, so the first cycle commands zero and a later one shows force. The cases
 * cover the fade-in, the force direction, switching on and off by distance from the commanded
 * pose, and failures, which must end the motion with seven zeros. Tests change the parameters and
 * the dynamics while the controller exists, and it sees those changes.
 */
#include "Controllers/UnalignedConstantForceTorqueController.h"

#include "ControllerTestFixture.h"

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <limits>

using namespace Vantorel::Robotics;
using namespace Vantorel::Testing;

namespace
{
	// The controller works on this dynamics object itself, so dynamics is declared before it and
	// is destroyed after it.
	struct ConstantForceFixture : ::testing::Test
	{
		StubDynamics dynamics;
		// Borrowed: the controller owns the object, so this pointer is valid only as long as the
		// controller.
		UnalignedConstantForceTorqueController::Parameters* parameters = nullptr;
		std::unique_ptr<UnalignedConstantForceTorqueController> controller;

		void SetUp() override
		{
			auto owned = std::make_unique<UnalignedConstantForceTorqueController::Parameters>();
			// Taken before the move below, which leaves owned empty.
			parameters = owned.get();
			parameters->referenceFrame = ReferenceFrame::Base;
			controller = std::make_unique<UnalignedConstantForceTorqueController>(std::move(owned), dynamics);
		}

		/// One cycle `elapsed` seconds in, with the robot `gap` millimetres (along x) from where it
		/// was commanded to be.
		MotionStep<Eigen::VectorXd> cycle(double elapsed, double gap = 0.0, StateValues values = {})
		{
			// Replaces any commanded pose the caller put into values, and needs base_T_effector to
			// be set. The offset is along the effector's own x axis, but its length equals gap for
			// any orientation.
			values.base_T_effectorCommanded = *values.base_T_effector * Eigen::Translation3d(gap, 0, 0);
			return (*controller)(makeCycle(makeState(values), elapsed));
		}
	};
}

TEST_F(ConstantForceFixture, InitNeedsTorqueMeasurementsAndGravity)
{
	StateValues noTorques;
	noTorques.torques.reset();
	const RobotState withoutTorques = makeState(noTorques);
	const RobotState withTorques = makeState(StateValues{});
	{
		CapturingLogSink log;
		EXPECT_FALSE(controller->init(withoutTorques));
		const auto messages = log.messages();
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_EQ(messages[0].level, 4);
		EXPECT_EQ(messages[0].category, "");
		EXPECT_EQ(messages[0].message, "This robot doesn't provide joint torque measurements");
	}
	{
		// Missing gravity is reported with the same message as missing torque measurements, so the
		// log alone doesn't tell the two apart.
		dynamics.gravity.reset();
		CapturingLogSink log;
		EXPECT_FALSE(controller->init(withTorques));
		EXPECT_EQ(log.count("This robot doesn't provide joint torque measurements"), 1);
	}
	dynamics.gravity = Eigen::VectorXd::Constant(7, 0.5);
	EXPECT_TRUE(controller->init(withTorques));
	EXPECT_EQ(dynamics.lastSource, DynamicsInterface::Source::PreferNative);
}

TEST_F(ConstantForceFixture, InitRefusesANonFiniteForceAndAnAxisOutOfRange)
{
	// One controller is used throughout: a refused init must not prevent a later one with valid
	// parameters from succeeding.
	const RobotState state = makeState(StateValues{});
	parameters->force = std::numeric_limits<double>::infinity();
	EXPECT_FALSE(controller->init(state));
	parameters->force = 10.0;
	parameters->axis = static_cast<Axis>(3);
	EXPECT_FALSE(controller->init(state));
	parameters->axis = Axis::X;
	EXPECT_TRUE(controller->init(state));
}

TEST_F(ConstantForceFixture, ForceAlongTheBaseAxisFadesInFromZero)
{
	parameters->axis = Axis::Z;
	ASSERT_TRUE(controller->init(makeState(StateValues{})));

	// The force starts off: the first cycle commands nothing and switches it on.
	const auto first = cycle(0.0);
	ASSERT_FALSE(first.finished);
	EXPECT_TRUE(first.command.isZero(0.0)) << first.command.transpose();

	// With J = [I | 0] the torques are the wrench: only F[2], and it grows towards 10 N.
	double previous = 0.0;
	// Each step must lie strictly between the previous force and 10 N, so a jump straight to the
	// full force fails as well as a stalled one.
	for (int i = 1; i <= 3; ++i)
	{
		const auto step = cycle(0.001 * i);
		ASSERT_FALSE(step.finished);
		ASSERT_FALSE(step.error);
		EXPECT_GT(step.command(2), previous);
		EXPECT_LT(step.command(2), 10.0);
		// Blanks the force entry so that the other six can be checked for exact zeros.
		Eigen::VectorXd others = step.command;
		others(2) = 0.0;
		EXPECT_TRUE(others.isZero(0.0)) << step.command.transpose();
		previous = step.command(2);
	}
}

TEST_F(ConstantForceFixture, ForceAlongTheEffectorAxisFollowsTheEffectorOrientation)
{
	parameters->referenceFrame = ReferenceFrame::Effector;
	parameters->axis = Axis::Z;
	StateValues values;
	// A tilt about a skew axis, so the effector's z axis matches no base axis and a force left in
	// base coordinates would be noticed.
	const Eigen::Matrix3d rotation = Eigen::AngleAxisd(0.8, Eigen::Vector3d(1, 2, -1).normalized()).toRotationMatrix();
	values.base_T_effector = pose({300, 0, 400}, Eigen::Quaterniond(rotation));
	ASSERT_TRUE(controller->init(makeState(values)));
	// Needed to switch the force on; without this cycle the next command would be zero and have no
	// direction to check.
	cycle(0.0, 0.0, values);
	const auto step = cycle(0.001, 0.0, values);
	ASSERT_FALSE(step.error);
	const double magnitude = step.command.head<3>().norm();
	EXPECT_GT(magnitude, 0.0);
	// Column 2 of the rotation is the effector's z axis in base coordinates. Only the direction is
	// compared, because the magnitude depends on the fade-in.
	EXPECT_TRUE(step.command.head<3>().isApprox(rotation.col(2) * magnitude, 1e-12)) << step.command.transpose();
	EXPECT_TRUE(step.command.tail<4>().isZero(0.0));
}

TEST_F(ConstantForceFixture, TooFarFromTheCommandedPoseEndsWithZerosInsteadOfThrowing)
{
	ASSERT_TRUE(controller->init(makeState(StateValues{})));
	// The first cycle (elapsed 0) is exempt.
	EXPECT_FALSE(cycle(0.0, 0.2).error);

	CapturingLogSink log;
	MotionStep<Eigen::VectorXd> result;
	// The limit lies between the 0.15 mm accepted below and this 0.2 mm. The abort isn't
	// remembered: the later cycle passes without another init.
	ASSERT_NO_THROW(result = cycle(0.001, 0.2));
	EXPECT_TRUE(result.finished);
	EXPECT_TRUE(result.error);
	EXPECT_EQ(result.command, Eigen::VectorXd::Zero(7));
	const auto messages = log.messages();
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages[0].level, 4);
	EXPECT_EQ(messages[0].category, "");
	EXPECT_EQ(messages[0].message, "Aborting; too far away from commanded pose!");

	// 0.15 mm is still close enough.
	EXPECT_FALSE(cycle(0.002, 0.15).error);
}

TEST_F(ConstantForceFixture, TheForceSwitchesOffBeyondTheUpperDistanceAndBackOnlyBelowTheLowerOne)
{
	ASSERT_TRUE(controller->init(makeState(StateValues{})));
	cycle(0.0);
	// The starting force for the comparisons: the cycle at 0.0 switched it on, so this one already
	// commands some.
	double force = cycle(0.001).command(2);
	// Runs one cycle and returns how much the force changed since the last one. The sign shows
	// whether the previous cycle left the force on or off.
	const auto next = [&](double elapsed, double gap) {
		const auto step = cycle(elapsed, gap);
		EXPECT_FALSE(step.error);
		const double change = step.command(2) - force;
		force = step.command(2);
		return change;
	};
	// Torques show the force of the previous cycle's decision.
	EXPECT_GT(next(0.002, 0.12), 0.0); // was on; now off
	// The fall comes from the 0.12 mm of the cycle before. That 0.07 mm keeps the force off can
	// only be seen in the next cycle.
	EXPECT_LT(next(0.003, 0.07), 0.0); // off; between the thresholds it stays off
	// 0.03 mm is below the lower threshold and switches the force on, but this command still falls
	// because the decision takes effect one cycle later.
	EXPECT_LT(next(0.004, 0.03), 0.0); // still off; close again: on
	// The same 0.07 mm as before with the opposite outcome, since between the thresholds the last
	// state is kept; the rise in the next cycle proves it.
	EXPECT_GT(next(0.005, 0.07), 0.0); // on; between the thresholds it stays on
	EXPECT_GT(next(0.006, 0.0), 0.0);
}

TEST_F(ConstantForceFixture, CycleFailuresEndWithZeros)
{
	ASSERT_TRUE(controller->init(makeState(StateValues{})));
	struct Case
	{
		const char* what;
		// Deferred, so that the controller runs only after the log sink of its loop pass is in
		// place.
		std::function<MotionStep<Eigen::VectorXd>()> run;
		// Empty means that the log isn't checked for this case.
		std::string message;
	};
	StateValues noFrames;
	noFrames.base_T_effector.reset();
	// The rows leave out the desired torques, then the effector pose, and finally add six torques
	// to a robot with seven joints.
	const Case cases[] = {
		{"no tau_desired", [&] { return (*controller)(makeCycle(makeState(StateValues{}), 0.001, std::nullopt)); },
			"This controller needs tau_desired"},
		{"no effector pose", [&] { return (*controller)(makeCycle(makeState(noFrames), 0.001)); }, ""},
		{"additional torques of the wrong length", [&] { return controller->computeTorque(makeCycle(makeState(StateValues{}), 0.001), Eigen::VectorXd::Zero(6)); },
			""},
	};
	for (const Case& c : cases)
	{
		CapturingLogSink log;
		const auto result = c.run();
		EXPECT_TRUE(result.finished && result.error) << c.what;
		EXPECT_EQ(result.command, Eigen::VectorXd::Zero(7)) << c.what;
		if (!c.message.empty())
		{
			EXPECT_EQ(log.count(c.message), 1) << c.what;
		}
	}

	// The frame is changed after init, so an unsupported one has to be caught in the cycle itself.
	for (const ReferenceFrame frame : {ReferenceFrame::World, ReferenceFrame::Flange})
	{
		parameters->referenceFrame = frame;
		CapturingLogSink log;
		const auto result = cycle(0.001);
		EXPECT_TRUE(result.finished && result.error);
		EXPECT_EQ(result.command, Eigen::VectorXd::Zero(7));
		EXPECT_EQ(log.count("Frame not handled in UnalignedConstantForceTorqueController"), 1);
	}

	// Back to a supported frame, so that the missing Jacobian is the only cause of the failure.
	parameters->referenceFrame = ReferenceFrame::Base;
	dynamics.jacobian.reset();
	const auto result = cycle(0.001);
	EXPECT_TRUE(result.finished && result.error);
	EXPECT_EQ(result.command, Eigen::VectorXd::Zero(7));
}

TEST_F(ConstantForceFixture, ANonFiniteTorqueNeverLeavesTheController)
{
	ASSERT_TRUE(controller->init(makeState(StateValues{})));
	cycle(0.0);
	Eigen::Matrix<double, 6, Eigen::Dynamic> jacobian = *dynamics.jacobian;
	// Row 2 is the force along z and column 4 a joint, so the NaN reaches only that joint's
	// torque. All seven entries must still be zeroed, not just the bad one.
	jacobian(2, 4) = std::numeric_limits<double>::quiet_NaN();
	dynamics.jacobian = jacobian;
	CapturingLogSink log;
	const auto result = cycle(0.001);
	EXPECT_TRUE(result.finished && result.error);
	EXPECT_EQ(result.command, Eigen::VectorXd::Zero(7));
	EXPECT_EQ(log.countContaining("The computed torque is not finite"), 1);
}
