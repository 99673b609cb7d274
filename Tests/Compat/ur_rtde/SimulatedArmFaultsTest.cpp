#include "UrRtdeTestArm.h"

#include <ur_rtde/extensions.h>
#include <ur_rtde/robot_state.h>
#include <ur_rtde/rtde_control_interface.h>
#include <ur_rtde/rtde_receive_interface.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

using namespace ur_rtde;
using namespace ur_rtde::simulation;
using namespace UrRtdeTesting;

TEST(SimulatedArmFaults, StatusValuesAnalogInputsAndTimestampReachTheNextPackage)
{
	ScopedArm arm("ur-sim-a", ArmModel::UR5e, ClockMode::Manual);
	RTDEReceiveInterface receive("ur-sim-a");
	arm->setSafetyMode(3);
	arm->setRuntimeState(6);
	arm->setToolAnalogInputs(4.5, 9.75);
	arm->setToolAnalogInputTypes(7);
	arm->setTimestamp(12.3456);
	arm->advance(2ms);
	const auto state = ur_rtde::extensions::robot_state(receive);
	EXPECT_EQ(receive.getSafetyMode(), 3);
	EXPECT_EQ(receive.getRuntimeState(), 6u);
	EXPECT_EQ(ur_rtde::extensions::getTool_analog_input_0(*state), 4.5);
	EXPECT_EQ(ur_rtde::extensions::getTool_analog_input_1(*state), 9.75);
	EXPECT_EQ(ur_rtde::extensions::getTool_analog_input_types(*state), 7u) << "higher bits pass through";
	EXPECT_NEAR(state->getTimestamp(), 12.3476, 1e-12) << "the clock runs on from the new time";
}

TEST(SimulatedArmFaults, ARefusedMoveAFailingReadAndAnEarlySteadyHappenOnce)
{
	ScopedArm arm("ur-sim-a", ArmModel::UR5e, ClockMode::Manual);
	arm->setJointPositions(workingJoints());
	RTDEControlInterface control("ur-sim-a");
	RTDEReceiveInterface receive("ur-sim-a");
	std::vector<double> target = workingJoints();
	target[1] += 0.2;

	arm->refuseNextMove();
	EXPECT_FALSE(control.moveJ(target, 1.0, 1.0, true));
	EXPECT_FALSE(arm->isMoving());
	EXPECT_TRUE(control.moveJ(target, 1.0, 1.0, true));

	arm->steadyAtNextPoll();
	EXPECT_TRUE(control.isSteady());
	EXPECT_FALSE(control.isSteady());

	arm->failNextRead("actual_q");
	arm->advance(2ms);
	const auto state = ur_rtde::extensions::robot_state(receive);
	EXPECT_NO_THROW(state->getTimestamp());
	EXPECT_THROW(state->getActual_q(), std::runtime_error);
	EXPECT_EQ(state->getActual_q().size(), 6u);
	EXPECT_THROW(arm->failNextRead("no_such_variable"), std::invalid_argument);
}

TEST(SimulatedArmFaults, ADroppedConnectionStopsTheArmUntilEachInterfaceReconnects)
{
	ScopedArm arm("ur-sim-a", ArmModel::UR5e, ClockMode::Manual);
	arm->setJointPositions(workingJoints());
	RTDEControlInterface control("ur-sim-a");
	RTDEReceiveInterface receive("ur-sim-a");
	std::vector<double> target = workingJoints();
	target[0] += 1.0;
	ASSERT_TRUE(control.moveJ(target, 1.0, 2.0, true));
	arm->advance(300ms);

	arm->dropConnections();
	EXPECT_FALSE(receive.isConnected());
	EXPECT_FALSE(control.isConnected());
	EXPECT_FALSE(control.isSteady()) << "a lost connection never reports a steady arm";
	EXPECT_FALSE(control.moveJ(workingJoints(), 1.0, 1.0, true));
	EXPECT_TRUE(arm->advanceUntilSteady(5s)) << "the arm brakes by itself";
	EXPECT_GT(maxDifference(arm->jointPositions(), target), 0.3) << "and does not finish the move";

	const double stale = ur_rtde::extensions::robot_state(receive)->getTimestamp();
	arm->advance(10ms);
	EXPECT_EQ(ur_rtde::extensions::robot_state(receive)->getTimestamp(), stale);

	EXPECT_TRUE(control.reconnect());
	EXPECT_TRUE(control.isConnected());
	EXPECT_FALSE(receive.isConnected()) << "each interface reconnects on its own";
	EXPECT_TRUE(receive.reconnect());
	arm->advance(2ms);
	EXPECT_GT(ur_rtde::extensions::robot_state(receive)->getTimestamp(), stale);
	EXPECT_TRUE(control.isSteady());
}

TEST(SimulatedArmFaults, AProtectiveStopRefusesMotionsAndDisconnectingTheControllerBrakesItsMotion)
{
	ScopedArm arm("ur-sim-a", ArmModel::UR5e, ClockMode::Manual);
	arm->setJointPositions(workingJoints());
	{
		RTDEControlInterface control("ur-sim-a");
		std::vector<double> target = workingJoints();
		target[0] += 1.0;
		ASSERT_TRUE(control.moveJ(target, 1.0, 2.0, true));
		arm->advance(200ms);
	}
	EXPECT_TRUE(arm->isMoving()) << "braking";
	EXPECT_TRUE(arm->advanceUntilSteady(1s));

	RTDEControlInterface control("ur-sim-a");
	for (int mode : {3, 4, 7})
	{
		arm->setSafetyMode(mode);
		EXPECT_FALSE(control.moveJ(workingJoints(), 1.0, 1.0, true)) << mode;
	}
	arm->setSafetyMode(2);
	EXPECT_TRUE(control.moveJ(workingJoints(), 1.0, 1.0, true)) << "reduced mode still moves";
}

TEST(SimulatedArmFaults, AStopOfTheSafetySystemHaltsAMovingArmWithinTheStoppingTime)
{
	// Cruising at 3 rad/s with 2 rad/s^2 would need 1.5 s to stop; the safety system allows 0.4 s.
	for (const std::int32_t mode : {3, 5, 7})
	{
		SCOPED_TRACE(mode);
		ScopedArm arm("ur-sim-a", ArmModel::UR5e, ClockMode::Manual);
		arm->setJointPositions(workingJoints());
		RTDEControlInterface control("ur-sim-a");
		std::vector<double> target = workingJoints();
		target[0] += 5.0;
		ASSERT_TRUE(control.moveJ(target, 3.0, 2.0, true));
		arm->advance(1600ms);
		const double before = arm->jointPositions()[0];
		arm->setSafetyMode(mode);
		std::chrono::nanoseconds stopping{0};
		for (; arm->isMoving() && stopping < 5s; stopping += arm->period())
			arm->advance(arm->period());
		EXPECT_LE(stopping, 400ms + arm->period());
		EXPECT_NEAR(arm->jointPositions()[0] - before, 3.0 * 0.4 / 2.0, 1e-2) << "braked, not halted in one tick";
		EXPECT_GT(maxDifference(arm->jointPositions(), target), 1.5);
		EXPECT_TRUE(control.isSteady());
		EXPECT_FALSE(control.moveJ(target, 1.0, 1.0, true));
	}
}

TEST(SimulatedArmFaults, TheRecorderListsEveryControlCallWithItsArguments)
{
	ScopedArm arm("ur-sim-a", ArmModel::UR5e, ClockMode::Manual);
	arm->setJointPositions(workingJoints());
	RTDEControlInterface control("ur-sim-a", RTDEControlInterface::FLAG_UPLOAD_SCRIPT, 50002);
	const std::vector<double> pose = arm->tcpPose();
	control.forceMode({0, 0, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0}, {0, 0, -10, 0, 0, 0}, 2, {2, 2, 2, 1, 1, 1});
	EXPECT_TRUE(arm->inForceMode());
	control.moveL(pose, 0.25, 0.5, true);
	control.isSteady();
	control.stopJ(2.0);
	control.forceModeStop();
	EXPECT_FALSE(arm->inForceMode());
	EXPECT_TRUE(control.teachMode());
	EXPECT_TRUE(arm->inTeachMode());
	EXPECT_FALSE(control.moveJ(workingJoints(), 1.0, 1.0, true)) << "free drive refuses motions";
	control.endTeachMode();
	control.reconnect();
	control.disconnect();

	const std::vector<RecordedCall> expected = {
		{"RTDEControlInterface", {{1}, {50002}}},
		{"forceMode", {{0, 0, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0}, {0, 0, -10, 0, 0, 0}, {2}, {2, 2, 2, 1, 1, 1}}},
		{"moveL", {pose, {0.25}, {0.5}, {1}}},
		{"isSteady", {}},
		{"stopJ", {{2.0}, {0}}},
		{"forceModeStop", {}},
		{"teachMode", {}},
		{"moveJ", {workingJoints(), {1}, {1}, {1}}},
		{"endTeachMode", {}},
		{"reconnect", {}},
		{"disconnect", {}},
	};
	EXPECT_EQ(arm->calls(), expected);
	EXPECT_EQ(arm->commands().size(), expected.size() - 1);
	EXPECT_EQ(arm->callsNamed("forceMode").front().text(), "forceMode([0, 0, 0, 0, 0, 0], [0, 0, 1, 0, 0, 0], [0, 0, -10, 0, 0, 0], 2, [2, 2, 2, 1, 1, 1])");
	arm->clearCalls();
	EXPECT_TRUE(arm->calls().empty());
}
