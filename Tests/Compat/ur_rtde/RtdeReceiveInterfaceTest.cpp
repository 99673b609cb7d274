#include "UrRtdeTestArm.h"

#include <ur_rtde/extensions.h>
#include <ur_rtde/robot_state.h>
#include <ur_rtde/rtde_control_interface.h>
#include <ur_rtde/rtde_receive_interface.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <thread>

using namespace ur_rtde;
using namespace ur_rtde::simulation;
using namespace UrRtdeTesting;

namespace
{
	/// The flange position at all joints zero, in the controller's base frame, from the
	/// published position of tool0 in base_link (x forward) turned by a half turn about z.
	struct ZeroPose
	{
		ArmModel model;
		double x, y, z;
	};
	const ZeroPose kZeroPoses[] = {
		{ArmModel::UR5, -0.81725, -0.19145, -0.005491},
		{ArmModel::UR5e, -0.8172, -0.2329, 0.0628},
		{ArmModel::UR10, -1.1843, -0.256141, 0.0116},
		{ArmModel::UR10e, -1.18425, -0.2907, 0.06085},
	};
}

TEST(RtdeReceiveInterface, TheTcpPoseMatchesThePublishedPositionsOfEachModel)
{
	const std::vector<double> zero(6, 0.0);
	// The "up" state: the arm stands straight, the flange above the base at d1 + a2 + a3 + d5.
	const std::vector<double> up = {0, -1.5707, 0, -1.5707, 0, 0};
	const double upZ[] = {1.001059, 1.0794, 1.4273, 1.4848};
	int index = 0;
	for (const ZeroPose& expected : kZeroPoses)
	{
		SCOPED_TRACE(armModelName(expected.model));
		ScopedArm arm("ur-sim-fk", expected.model, ClockMode::Manual);
		const std::vector<double> pose = arm->tcpPoseOf(zero);
		EXPECT_NEAR(pose[0], expected.x, 1e-6);
		EXPECT_NEAR(pose[1], expected.y, 1e-6);
		EXPECT_NEAR(pose[2], expected.z, 1e-6);
		EXPECT_NEAR(arm->tcpPoseOf(up)[2], upZ[index++], 1e-6);
	}
}

TEST(RtdeReceiveInterface, TheFirstPackageIsInOnReturnAndTheStateIsRefreshedEveryPeriod)
{
	ScopedArm arm("ur-sim-a", ArmModel::UR10, ClockMode::Manual);
	RTDEReceiveInterface receive("ur-sim-a");
	EXPECT_TRUE(receive.isConnected());
	const std::shared_ptr<RobotState> state = ur_rtde::extensions::robot_state(receive);
	ASSERT_NE(state, nullptr);
	EXPECT_DOUBLE_EQ(state->getTimestamp(), 0.0);
	EXPECT_EQ(receive.getSafetyMode(), 1);

	arm->advance(4ms);
	EXPECT_DOUBLE_EQ(state->getTimestamp(), 0.0) << "half a CB3 period holds no package";
	arm->advance(4ms);
	EXPECT_DOUBLE_EQ(state->getTimestamp(), 0.008);
	arm->advance(80ms);
	EXPECT_EQ(ur_rtde::extensions::robot_state(receive), state) << "the same object is refreshed";
	EXPECT_NEAR(state->getTimestamp(), 0.088, 1e-12);
	EXPECT_EQ(arm->ticks(), 11u);
	EXPECT_EQ(receive.getRuntimeState(), 1u) << "no control script runs";
	RTDEControlInterface control("ur-sim-a");
	arm->advance(8ms);
	EXPECT_EQ(receive.getRuntimeState(), 2u) << "the control script plays";
}

TEST(RtdeReceiveInterface, OnlyTheRecipesVariablesAreFilled)
{
	ScopedArm arm("ur-sim-a", ArmModel::UR5e, ClockMode::Manual);
	arm->setToolAnalogInputs(12.5, 3.25);
	arm->setToolAnalogInputTypes(2);
	const std::vector<std::string> recipe = {"timestamp", "actual_q", "actual_TCP_pose", "tool_analog_input0", "tool_analog_input1",
		"tool_analog_input_types"};
	RTDEReceiveInterface partial("ur-sim-a", recipe);
	RTDEReceiveInterface full("ur-sim-a");

	const auto state = ur_rtde::extensions::robot_state(partial);
	ASSERT_NE(state, nullptr);
	EXPECT_EQ(state->getActual_q(), arm->jointPositions());
	EXPECT_LT(maxDifference(state->getActual_TCP_pose(), arm->tcpPose()), 1e-15);
	EXPECT_TRUE(state->getTarget_TCP_pose().empty()) << "not in the recipe";
	EXPECT_EQ(ur_rtde::extensions::getTool_analog_input_0(*state), 12.5);
	EXPECT_EQ(ur_rtde::extensions::getTool_analog_input_1(*state), 3.25);
	EXPECT_EQ(ur_rtde::extensions::getTool_analog_input_types(*state), 2u);
	EXPECT_THROW(partial.getSafetyMode(), std::runtime_error);
	EXPECT_THROW(partial.getRuntimeState(), std::runtime_error);

	EXPECT_EQ(ur_rtde::extensions::robot_state(full)->getTarget_TCP_pose(), ur_rtde::extensions::robot_state(full)->getActual_TCP_pose()) << "the arm follows its set-point";
	EXPECT_EQ(full.getSafetyMode(), 1);

	EXPECT_THROW(RTDEReceiveInterface("ur-sim-a", {"actual_q", "no_such_variable"}), std::invalid_argument);
}

TEST(RtdeReceiveInterface, DisconnectStopsThePackagesAndReconnectResumesThem)
{
	ScopedArm arm("ur-sim-a", ArmModel::UR5e, ClockMode::Manual);
	RTDEReceiveInterface receive("ur-sim-a");
	arm->advance(2ms);
	const auto state = ur_rtde::extensions::robot_state(receive);
	receive.disconnect();
	EXPECT_FALSE(receive.isConnected());
	arm->advance(10ms);
	EXPECT_DOUBLE_EQ(state->getTimestamp(), 0.002);
	EXPECT_TRUE(receive.reconnect());
	EXPECT_DOUBLE_EQ(state->getTimestamp(), 0.012) << "reconnecting brings the current package";
	arm->advance(2ms);
	EXPECT_DOUBLE_EQ(state->getTimestamp(), 0.014);
}

TEST(RtdeReceiveInterface, OnTheSteadyClockPackagesArriveFromTheArmsThreadWhileReadersRead)
{
	ScopedArm arm("ur-sim-a", ArmModel::UR5e, ClockMode::Steady);
	arm->setJointPositions(workingJoints());
	RTDEReceiveInterface receive("ur-sim-a");
	const auto state = ur_rtde::extensions::robot_state(receive);
	ASSERT_NE(state, nullptr) << "the first package is in when the constructor returns";

	// A reader races the arm's thread while a synchronous move runs; each getter sees whole values.
	std::atomic<bool> done{false};
	std::atomic<int> badReads{0};
	std::thread reader([&] {
		while (!done)
		{
			if (state->getActual_q().size() != 6 || state->getActual_TCP_pose().size() != 6)
				++badReads;
		}
	});
	RTDEControlInterface control("ur-sim-a");
	std::vector<double> target = workingJoints();
	target[5] += 0.05;
	EXPECT_TRUE(control.moveJ(target, 1.0, 10.0, false)) << "returns once the arm stands still";
	done = true;
	reader.join();
	EXPECT_EQ(badReads, 0);
	EXPECT_LT(maxDifference(arm->jointPositions(), target), 1e-12);
	EXPECT_TRUE(control.isSteady());
	EXPECT_GT(arm->ticks(), 0u);
}
