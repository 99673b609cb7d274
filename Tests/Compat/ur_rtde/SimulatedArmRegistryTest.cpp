#include "UrRtdeTestArm.h"

#include <ur_rtde/extensions.h>
#include <ur_rtde/robot_state.h>
#include <ur_rtde/rtde_control_interface.h>
#include <ur_rtde/rtde_receive_interface.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace ur_rtde;
using namespace ur_rtde::simulation;
using namespace UrRtdeTesting;

TEST(SimulatedArmRegistry, AnUnknownHostIsRefusedLikeAnArmThatDoesNotAnswer)
{
	EXPECT_THROW(RTDEReceiveInterface("ur-sim-nobody"), std::runtime_error);
	EXPECT_THROW(RTDEControlInterface("ur-sim-nobody"), std::runtime_error);
	{
		ScopedArm arm("ur-sim-gone", ArmModel::UR5e, ClockMode::Manual);
		EXPECT_NO_THROW(RTDEReceiveInterface("ur-sim-gone"));
	}
	EXPECT_THROW(RTDEReceiveInterface("ur-sim-gone"), std::runtime_error) << "an unregistered arm no longer answers";
}

TEST(SimulatedArmRegistry, NamesThatAreNetworkAddressesEmptyOrTakenAreRefused)
{
	for (const char* name : {"", "localhost", "127.0.0.1", "127.1", "::1", "0:0:0:0:0:0:0:1"})
	{
		SCOPED_TRACE(name);
		EXPECT_THROW(registerArm(name, ArmModel::UR5e, ClockMode::Manual), std::invalid_argument);
	}
	ScopedArm arm("ur-sim-taken", ArmModel::UR5e, ClockMode::Manual);
	EXPECT_THROW(registerArm("ur-sim-taken", ArmModel::UR10, ClockMode::Manual), std::invalid_argument);
	EXPECT_EQ(findArm("ur-sim-taken"), arm.get());
	EXPECT_EQ(findArm("ur-sim-untaken"), nullptr);
}

TEST(SimulatedArmRegistry, ModelNamesAndRtdePeriods)
{
	struct Case
	{
		const char* name;
		ArmModel model;
		std::chrono::nanoseconds period;
	};
	// e-Series controllers send at 500 Hz, CB3 controllers at 125 Hz.
	for (const Case& c : {Case{"UR5", ArmModel::UR5, 8ms}, Case{"UR5e", ArmModel::UR5e, 2ms}, Case{"UR10", ArmModel::UR10, 8ms},
			 Case{"UR10e", ArmModel::UR10e, 2ms}})
	{
		SCOPED_TRACE(c.name);
		EXPECT_EQ(armModelFromName(c.name), c.model);
		EXPECT_EQ(armModelName(c.model), c.name);
		ScopedArm arm(std::string("ur-sim-") + c.name, c.model, ClockMode::Manual);
		EXPECT_EQ(arm->period(), c.period);
	}
	EXPECT_EQ(armModelFromName("ur5e"), std::nullopt);
	EXPECT_EQ(armModelFromName("UR3"), std::nullopt);
}

TEST(SimulatedArmRegistry, TwoArmsMoveIndependently)
{
	ScopedArm a("ur-sim-a", ArmModel::UR5e, ClockMode::Manual);
	ScopedArm b("ur-sim-b", ArmModel::UR10, ClockMode::Manual);
	a->setJointPositions(workingJoints());
	b->setJointPositions(workingJoints());
	RTDEControlInterface controlA("ur-sim-a");
	RTDEControlInterface controlB("ur-sim-b");
	RTDEReceiveInterface receiveB("ur-sim-b");

	std::vector<double> targetA = workingJoints();
	targetA[0] += 0.5;
	ASSERT_TRUE(controlA.moveJ(targetA, 1.0, 2.0, true));
	EXPECT_TRUE(a->isMoving());
	EXPECT_FALSE(b->isMoving());
	EXPECT_TRUE(controlB.isSteady());
	EXPECT_FALSE(controlA.isSteady());

	EXPECT_TRUE(a->advanceUntilSteady(5s));
	b->advance(1s);
	EXPECT_LT(maxDifference(a->jointPositions(), targetA), 1e-12);
	EXPECT_EQ(b->jointPositions(), workingJoints());
	EXPECT_EQ(ur_rtde::extensions::robot_state(receiveB)->getActual_q(), workingJoints());
	EXPECT_TRUE(b->callsNamed("moveJ").empty());
	EXPECT_EQ(a->callsNamed("moveJ").size(), 1u);
}

// Run by the test below in a child process whose environment names two arms; skipped otherwise.
TEST(SimulatedArmRegistryEnvironment, ArmsNamedInTheEnvironmentAreRegistered)
{
	if (!std::getenv("VANTOREL_UR_RTDE_ENVIRONMENT_CHILD"))
		GTEST_SKIP() << "runs only as the child of ArmsComeFromTheEnvironmentVariable";
	const auto a = findArm("ur-env-a");
	const auto b = findArm("ur-env-b");
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(a->model(), ArmModel::UR5e);
	EXPECT_EQ(b->model(), ArmModel::UR10);
	EXPECT_EQ(a->clockMode(), ClockMode::Steady);
	for (const char* leftOut : {"127.0.0.1", "ur-env-c", "ur-env-d"})
		EXPECT_EQ(findArm(leftOut), nullptr) << leftOut;
	RTDEReceiveInterface receive("ur-env-b");
	EXPECT_TRUE(receive.isConnected());
	EXPECT_NE(ur_rtde::extensions::robot_state(receive), nullptr) << "an arm on the steady clock has its first package at hand";
}

TEST(SimulatedArmRegistry, ArmsComeFromTheEnvironmentVariable)
{
	// The registry reads the variable once, when first used, so a fresh process is needed.
	const pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0)
	{
		setenv("VANTOREL_SIMULATED_UR_ARMS", " ur-env-a=UR5e, ur-env-b = UR10 ,127.0.0.1=UR5,ur-env-c=UR3,ur-env-d,,", 1);
		setenv("VANTOREL_UR_RTDE_ENVIRONMENT_CHILD", "1", 1);
		const std::string filter = "--gtest_filter=SimulatedArmRegistryEnvironment.*";
		execl("/proc/self/exe", "child", filter.c_str(), static_cast<char*>(nullptr));
		_exit(127);
	}
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed; its output is above";
}
