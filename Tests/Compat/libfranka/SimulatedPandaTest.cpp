// The simulated Panda behind the robot library: registry, kinematics, clocks, faults, the
// recorder and the library's rules for concurrent calls.

#include "SimulatedPandaFixture.h"

#include <franka/exception.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace FrankaTesting;
using franka::simulation::ClockMode;
using franka::simulation::SimulatedPanda;

namespace
{
	// Upper bound on the waits for another thread in the two concurrency tests. Each wait returns
	// as soon as its event happens, so a passing run does not spend this time.
	constexpr auto kDeadline = std::chrono::seconds(20);
}

TEST(SimulatedPandaRegistryTest, OnlyRegisteredAddressesConnect)
{
	EXPECT_THROW(franka::Robot("sim-panda-nobody", franka::RealtimeConfig::kIgnore), franka::NetworkException);
	auto arm = SimulatedPanda::add("sim-panda-registry");
	EXPECT_EQ(SimulatedPanda::find("sim-panda-registry"), arm);
	EXPECT_NO_THROW(franka::Robot("sim-panda-registry", franka::RealtimeConfig::kIgnore));
	EXPECT_TRUE(SimulatedPanda::remove("sim-panda-registry"));
	EXPECT_FALSE(SimulatedPanda::remove("sim-panda-registry"));
	// The arm variable still holds the object here, so a null result shows that removal takes the
	// entry out of the registry even while the object lives.
	EXPECT_EQ(SimulatedPanda::find("sim-panda-registry"), nullptr);
	EXPECT_THROW(franka::Robot("sim-panda-registry", franka::RealtimeConfig::kIgnore), franka::NetworkException);
}

// Check values computed from the published DH figures, independently of the simulation.
TEST_F(SimulatedPandaTest, FlangeAndEffectorFollowThePublishedKinematics)
{
	auto robot = connect();
	struct Case
	{
		std::array<double, 7> q;
		std::array<double, 3> flange;
	};
	for (const Case& c : {Case{{0, 0, 0, 0, 0, 0, 0}, {0.088, 0.0, 0.926}}, Case{kReady, {0.306891, 0.0, 0.590282}},
			 Case{{0, 0, 0, -0.1, 0, 1.5707963267948966, 0.7853981633974483}, {0.153999, 0.0, 1.116196}}})
	{
		arm->setJointPositions(c.q);
		const franka::RobotState s = robot->readOnce();
		// Elements 12 to 14 of the column-major matrix are x, y and z of the pose. The expected
		// figures have six decimals, so rounding alone can account for 5e-7, half the tolerance.
		for (int i = 0; i < 3; ++i)
			EXPECT_NEAR(s.O_T_EE[12 + i], c.flange[i], 1e-6);
		EXPECT_EQ(s.q, c.q);
		EXPECT_EQ(s.q_d, c.q);
	}

	// O_T_EE = flange · F_T_NE · NE_T_EE, and F_T_EE = F_T_NE · NE_T_EE.
	arm->setJointPositions(kReady);
	// Read while no end effector is set, so O_T_EE is still the bare flange pose; it serves below
	// as the left factor of the expected product.
	const auto flange = robot->readOnce().O_T_EE;
	const auto F_T_NE = translation(0.0, 0.0, 0.1034);
	const auto NE_T_EE = translation(0.01, 0.02, 0.03);
	arm->setNominalEndEffector(F_T_NE);
	robot->setEE(NE_T_EE);
	const franka::RobotState s = robot->readOnce();
	EXPECT_EQ(s.F_T_NE, F_T_NE);
	EXPECT_EQ(s.NE_T_EE, NE_T_EE);
	// Both factors are pure translations, so the product is one too: (0.01, 0.02, 0.1034 + 0.03 =
	// 0.1334). The next check also involves the flange's rotation and has a looser bound.
	EXPECT_LT(maxDifference(s.F_T_EE, multiply(F_T_NE, NE_T_EE)), 1e-15);
	EXPECT_LT(maxDifference(s.O_T_EE, multiply(flange, s.F_T_EE)), 1e-12);
	EXPECT_EQ(s.robot_mode, franka::RobotMode::kIdle);
}

TEST_F(SimulatedPandaTest, TheDeterministicClockAdvancesByItsStepPerStateAndByInjectedMissedCycles)
{
	auto robot = connect();
	// Each state read moves the clock, so an extra read anywhere in this test shifts every later
	// expectation and the count of seven at the end (four single reads and three in the loop).
	const uint64_t t0 = robot->readOnce().time.toMSec();
	EXPECT_EQ(robot->readOnce().time.toMSec(), t0 + 1);
	arm->setStep(franka::Duration(4));
	EXPECT_EQ(robot->readOnce().time.toMSec(), t0 + 5);
	// The two missed cycles and the delivered one each take the 4 ms step: 3 · 4 = 12, from t0+5
	// to t0+17. The injection is used up by that read, as the next state comes only 4 ms later.
	arm->injectMissedCycles(2);
	EXPECT_EQ(robot->readOnce().time.toMSec(), t0 + 5 + 12);

	std::vector<uint64_t> times;
	robot->read([&](const franka::RobotState& s) {
		times.push_back(s.time.toMSec());
		return times.size() < 3;
	});
	EXPECT_EQ(times, (std::vector<uint64_t>{t0 + 21, t0 + 25, t0 + 29}));
	EXPECT_EQ(arm->deliveredStates(), 7u);
}

// Only a lower bound is checked: a busy machine can make the gaps longer than 1 ms, but two states
// must never share a millisecond.
TEST_F(SimulatedPandaTest, TheRealTimeClockDeliversAtMostOneStatePerMillisecond)
{
	arm->setClockMode(ClockMode::kRealTime);
	auto robot = connect();
	std::vector<uint64_t> times;
	robot->read([&](const franka::RobotState& s) {
		times.push_back(s.time.toMSec());
		return times.size() < 20;
	});
	for (size_t i = 1; i < times.size(); ++i)
		EXPECT_GE(times[i], times[i - 1] + 1);
}

TEST_F(SimulatedPandaTest, FaultsAtConnection)
{
	arm->setRefuseConnections(true);
	EXPECT_THROW(connect(), franka::NetworkException);
	arm->setRefuseConnections(false);

	// Without real-time scheduling the connection is made; a control loop that enforces it
	// is refused before it starts, and reading works.
	arm->setRealtimeAvailable(false);
	franka::Robot enforcing(address, franka::RealtimeConfig::kEnforce);
	// The refusal comes from the loop, not from the constructor: the same connection still reads
	// afterwards, and the arm is idle because no motion began.
	EXPECT_THROW(enforcing.control([](const franka::RobotState& s, franka::Duration) { return franka::MotionFinished(franka::JointPositions(s.q)); }),
		franka::RealtimeException);
	EXPECT_EQ(enforcing.readOnce().robot_mode, franka::RobotMode::kIdle);
	franka::Robot ignoring(address, franka::RealtimeConfig::kIgnore);
	EXPECT_NO_THROW(ignoring.control([](const franka::RobotState& s, franka::Duration) { return franka::MotionFinished(franka::JointPositions(s.q)); }));
	arm->setRealtimeAvailable(true);

	auto robot = connect();
	arm->setModelFailure(true);
	EXPECT_THROW(robot->loadModel(), franka::ModelException);
	arm->setModelFailure(false);
	EXPECT_NO_THROW(robot->loadModel());
}

TEST_F(SimulatedPandaTest, ALostConnectionStaysLostForItsRobotsAndANewRobotConnects)
{
	auto robot = connect();
	auto other = connect();
	// Five more states are delivered and the request for the sixth fails. The callback always asks
	// for more, so the exception is the only way out of the read.
	arm->loseConnectionAfter(5);
	int seen = 0;
	EXPECT_THROW(robot->read([&](const franka::RobotState&) {
		++seen;
		return true;
	}),
		franka::NetworkException);
	EXPECT_EQ(seen, 5);
	// The second robot never read anything, yet it was connected when the loss came and is lost
	// too. Reading, control, a setting and model loading are tried separately, since each must
	// report the loss.
	for (franka::Robot* broken : {robot.get(), other.get()})
	{
		EXPECT_THROW(broken->readOnce(), franka::NetworkException);
		EXPECT_THROW(broken->control([](const franka::RobotState& s, franka::Duration) { return franka::MotionFinished(franka::JointPositions(s.q)); }),
			franka::NetworkException);
		EXPECT_THROW(broken->setEE(FrankaTesting::kIdentity), franka::NetworkException);
		EXPECT_THROW(broken->loadModel(), franka::NetworkException);
	}
	EXPECT_EQ(arm->currentState().robot_mode, franka::RobotMode::kIdle) << "no motion was started";
	auto fresh = connect();
	EXPECT_NO_THROW(fresh->readOnce());
	EXPECT_NO_THROW(fresh->control([](const franka::RobotState& s, franka::Duration) { return franka::MotionFinished(franka::JointPositions(s.q)); }));
}

TEST_F(SimulatedPandaTest, ModesErrorsAndRecovery)
{
	auto robot = connect();
	for (auto mode : {franka::RobotMode::kOther, franka::RobotMode::kMove, franka::RobotMode::kGuiding, franka::RobotMode::kReflex,
			 franka::RobotMode::kUserStopped, franka::RobotMode::kAutomaticErrorRecovery})
	{
		arm->setRobotMode(mode);
		EXPECT_EQ(robot->readOnce().robot_mode, mode);
	}
	franka::Errors errors;
	errors.cartesian_reflex = true;
	arm->setCurrentErrors(errors);
	EXPECT_TRUE(robot->readOnce().current_errors.cartesian_reflex);

	arm->setRecoveryFailure(true);
	EXPECT_THROW(robot->automaticErrorRecovery(), franka::CommandException);
	// The loop above already left the arm in this mode, so the check shows that a failed recovery
	// does not bring it back to idle.
	EXPECT_EQ(robot->readOnce().robot_mode, franka::RobotMode::kAutomaticErrorRecovery);
	arm->setRecoveryFailure(false);
	robot->automaticErrorRecovery();
	const auto s = robot->readOnce();
	EXPECT_EQ(s.robot_mode, franka::RobotMode::kIdle);
	EXPECT_FALSE(static_cast<bool>(s.current_errors));
}

TEST_F(SimulatedPandaTest, RecordsEveryCallWithItsArguments)
{
	auto robot = connect(17);
	robot->setCollisionBehavior({1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 7}, {10, 20, 30, 40, 50, 60}, {10, 20, 30, 40, 50, 60});
	robot->setCartesianImpedance({1000, 1000, 1000, 100, 100, 100});
	robot->setLoad(0.5, {0.0, 0.0, 0.05}, {0.1, 0, 0, 0, 0.2, 0, 0, 0, 0.3});
	robot->stop();

	const auto calls = arm->calls();
	// The connection itself is the first entry, followed by the four commands in call order; the
	// indices below rely on that.
	ASSERT_EQ(calls.size(), 5u);
	EXPECT_EQ(calls[0].name, "Robot");
	EXPECT_EQ(calls[0].text, address);
	EXPECT_EQ(calls[0].arguments, (std::vector<std::vector<double>>{{static_cast<double>(franka::RealtimeConfig::kIgnore)}, {17.0}}));
	EXPECT_EQ(calls[1].name, "setCollisionBehavior");
	EXPECT_EQ(calls[1].arguments.size(), 4u);
	EXPECT_EQ(calls[1].arguments[2], (std::vector<double>{10, 20, 30, 40, 50, 60}));
	EXPECT_EQ(calls[2].arguments[0], (std::vector<double>{1000, 1000, 1000, 100, 100, 100}));
	EXPECT_EQ(calls[3].arguments, (std::vector<std::vector<double>>{{0.5}, {0.0, 0.0, 0.05}, {0.1, 0, 0, 0, 0.2, 0, 0, 0, 0.3}}));
	EXPECT_EQ(arm->calls("stop").size(), 1u);
	EXPECT_EQ(robot->readOnce().m_load, 0.5);
	arm->clearCalls();
	EXPECT_TRUE(arm->calls().empty());
}

TEST_F(SimulatedPandaTest, OverlappingReadsOnOneRobotAreRefusedAndOtherRobotsReadOnTheirOwn)
{
	auto robot = connect();
	// Two promises fix the overlap without sleeping: inside tells that the reader is in its
	// callback, release lets it leave.
	std::promise<void> inside;
	std::promise<void> release;
	auto reader = std::async(std::launch::async, [&] {
		bool first = true;
		robot->read([&](const franka::RobotState&) {
			if (first)
			{
				first = false;
				inside.set_value();
				release.get_future().wait();
			}
			return false;
		});
	});
	ASSERT_EQ(inside.get_future().wait_for(kDeadline), std::future_status::ready);
	// The refusal must be immediate: a call that waited for the reader would never return, because
	// this same thread releases the reader further down.
	EXPECT_THROW(robot->readOnce(), franka::InvalidOperationException);
	EXPECT_THROW(robot->read([](const franka::RobotState&) { return false; }), franka::InvalidOperationException);
	EXPECT_THROW(robot->control([](const franka::RobotState& s, franka::Duration) { return franka::MotionFinished(franka::JointPositions(s.q)); }),
		franka::InvalidOperationException);
	// Settings are commands, not reads: allowed while reading.
	EXPECT_NO_THROW(robot->setEE(kIdentity));
	auto other = connect();
	EXPECT_NO_THROW(other->readOnce());
	release.set_value();
	// Must follow the release, or it waits for ever; get also rethrows anything the reader threw.
	reader.get();
	EXPECT_NO_THROW(robot->readOnce());
}

TEST_F(SimulatedPandaTest, CommandsDuringControlAreRejectedAndStopFromAnotherThreadPreemptsIt)
{
	arm->setClockMode(ClockMode::kRealTime);
	auto robot = connect();
	auto commander = connect();
	std::atomic<bool> rejected{false};
	auto control = std::async(std::launch::async, [&] {
		robot->control([&](const franka::RobotState& s, franka::Duration) {
			try
			{
				// Sent through another robot, so the rejection depends on the arm being under
				// control, not on which connection runs the loop. Caught here, because an
				// exception leaving the callback would end the loop by itself.
				commander->setCartesianImpedance({1, 1, 1, 1, 1, 1});
			}
			catch (const franka::CommandException&)
			{
				rejected = true;
			}
			// Holds the desired position and never reports the motion finished, so the loop runs
			// until the stop.
			return franka::JointPositions(s.q_d);
		});
	});
	ASSERT_TRUE(arm->waitForDeliveredStates(5, kDeadline));
	EXPECT_TRUE(arm->controlRunning());
	commander->stop();
	ASSERT_EQ(control.wait_for(kDeadline), std::future_status::ready);
	EXPECT_THROW(control.get(), franka::ControlException);
	EXPECT_TRUE(rejected);
	EXPECT_FALSE(arm->controlRunning());
	EXPECT_EQ(robot->readOnce().robot_mode, franka::RobotMode::kIdle);
	EXPECT_NO_THROW(commander->setCartesianImpedance({1, 1, 1, 1, 1, 1}));
}
