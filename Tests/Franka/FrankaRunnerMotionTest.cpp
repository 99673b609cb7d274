// Motions of the Panda runner on a simulated arm: the control loop and its callback, the end of a
// motion and its result, the velocity guard, failures of generators and of the robot, stopping
// and recovery.

#include "CartesianInterpolationMotionGenerator.h"
#include "ControlIterationInfo.h"
#include "ControllerConstants.h"
#include "Franka/FrankaLocation.h"
#include "Franka/FrankaModels.h"
#include "Franka/FrankaRunner.h"
#include "Franka/FrankaStateConversions.h"
#include "HoldJointPositionMotionGenerator.h"
#include "JointPositionMotionGenerator.h"
#include "RobotInstance.h"

#include "Support/CapturingLogSink.h"

#include <franka/exception.h>
#include <franka/robot.h>
#include <franka/simulated_panda.h>

#include <Support/WaitUntil.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <future>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

using namespace Vantorel::Robotics;
using franka::simulation::SimulatedPanda;
using Vantorel::Testing::CapturingLogSink;
using Status = RobotRunner::RunnerStatus;

namespace
{
	constexpr auto kDeadline = std::chrono::seconds(30);
	const char* const kCategory = "Robotics.FrankaRunner";
	const char* const kStartCategory = "FrankaRunner::startMotion";

	using Vantorel::Testing::waitUntil;

	// For messages whose end varies. rfind from position 0 matches only at the start of the text,
	// and each match adds one.
	int countStartingWith(const CapturingLogSink& log, const std::string& category, const std::string& start)
	{
		int n = 0;
		for (const auto& m : log.messages())
			n += m.category == category && m.message.rfind(start, 0) == 0;
		return n;
	}

	/// Whether the motion's future is ready within the deadline.
	bool ends(const MotionResult& result) { return result.future && result.future->wait_for(kDeadline) == std::future_status::ready; }

	/// Whether the ended motion's future reports a broken promise.
	bool brokenPromise(const MotionResult& result)
	{
		// get() blocks until the motion has ended, so callers check ends() first. The result stays
		// readable: expectEndedWellAtRest calls get() again after this. Any other future error
		// counts as not broken, and a stored exception of another type passes through to the test.
		try
		{
			result.future->get();
		}
		catch (const std::future_error& e)
		{
			return e.code() == std::future_errc::broken_promise;
		}
		return false;
	}

	struct NoParameters : MotionGeneratorParametersBase<NoParameters>
	{
	};

	/// A generator whose every step a test function gives.
	template <typename T>
	class ScriptedGenerator : public MotionGenerator<T>
	{
	public:
		/// `initWorks` false: `init` refuses.
		using Script = std::function<MotionStep<T>(const ControlIterationInfo&, const RobotState& initial)>;
		// With initWorks false the runner meets a generator whose init fails, before any step is
		// asked for.
		explicit ScriptedGenerator(Script script, bool initWorks = true)
			: MotionGenerator<T>(std::make_unique<NoParameters>()), m_script(std::move(script)), m_initWorks(initWorks)
		{
		}
		// The script also gets the state kept from init, so a step is valid only after init has
		// run.
		MotionStep<T> operator()(const ControlIterationInfo& info) override { return m_script(info, *this->m_initialState); }

	protected:
		bool initImpl() override { return m_initWorks; }

	private:
		Script m_script;
		bool m_initWorks;
	};

	using JointScript = ScriptedGenerator<Eigen::VectorXd>;
	using CartesianScript = ScriptedGenerator<Eigen::Isometry3d>;

	// Giving a robot the position it is already steering to keeps it still, so scripts return this
	// when the motion itself does not matter.
	Eigen::VectorXd desired(const ControlIterationInfo& info) { return info.state->jointState().position.desiredOrMeasured(); }

	std::unique_ptr<MotionGenerator<Eigen::VectorXd>> hold(std::optional<double> seconds)
	{
		// With a number the motion ends by itself after that many seconds; with nullopt it runs
		// until it is asked to stop.
		HoldJointPositionMotionGenerator::Parameters parameters;
		parameters.duration = seconds;
		return std::make_unique<HoldJointPositionMotionGenerator>(std::move(parameters));
	}

	class FrankaRunnerMotionTest : public ::testing::Test
	{
	protected:
		// The arm is registered before the runner is built for its address. The runner is left
		// unconnected, since some tests check that state or activate another controller first.
		void SetUp() override
		{
			arm = SimulatedPanda::add(address);
			arm->setClockMode(franka::simulation::ClockMode::kDeterministic);
			instance = std::make_shared<RobotInstance>(frankaPandaArmRobotModel());
			runner = std::make_unique<FrankaRunner>(FrankaLocation(address), instance, RateLimits{});
			// The order is translational velocity, rotational velocity, then both accelerations.
			// The second value, 2 rad/s, is also what the runner holds each joint's measured speed
			// to.
			runner->setRateLimits(RateLimits{100.0, 2.0, 100.0, 2.0});
			runner->activateController(*runner->controllerWithName(CONTROLLER_NATIVE_JOINT_IMPEDANCE));
		}
		void TearDown() override
		{
			// The runner goes first, so that it is shut down while the arm it talks to still
			// exists.
			runner.reset();
			SimulatedPanda::remove(address);
		}

		/// Connects and waits until the runner is ready for a motion.
		void connect()
		{
			ASSERT_TRUE(runner->connect());
			ASSERT_TRUE(waitUntil([&] { return runner->canStartNewMotion(); }));
		}

		/// Waits until the ended motion's thread has left and the robot reads idle again.
		bool backToReady() { return waitUntil([&] { return runner->status() == Status::Idle; }); }

		/// Puts the idle arm at rest in the "ready" configuration and waits until the runner
		/// shows it there.
		bool restAtReady()
		{
			// The arm may be placed only once no motion steers it.
			if (!backToReady())
				return false;
			arm->setJointPositions(kReady);
			// Motions start from the runner's last state, so the placed position has to show up
			// there before the next start.
			return waitUntil([&] { return (runner->lastState()->jointState().position.measured - readyVector()).norm() < 1e-12; });
		}

		/// The motion ended well (true) and left the arm idle, without errors and at rest.
		void expectEndedWellAtRest(const MotionResult& result, const CapturingLogSink& log)
		{
			// Waiting comes first because the next line blocks on get(). The robot is then read
			// directly, once the runner is idle, so that the checks do not depend on the runner's
			// last state.
			ASSERT_TRUE(ends(result));
			ASSERT_FALSE(brokenPromise(result)) << ::testing::PrintToString(log.texts());
			EXPECT_TRUE(result.future->get());
			ASSERT_TRUE(backToReady());
			const franka::RobotState end = arm->currentState();
			EXPECT_EQ(end.robot_mode, franka::RobotMode::kIdle);
			EXPECT_FALSE(static_cast<bool>(end.last_motion_errors)) << static_cast<std::string>(end.last_motion_errors);
			for (int i = 0; i < 7; ++i)
				EXPECT_EQ(end.dq[i], 0.0) << "at rest";
		}

		static constexpr std::array<double, 7> kReady{0.0, -M_PI / 4, 0.0, -3 * M_PI / 4, 0.0, M_PI / 2, M_PI / 4};
		static Eigen::Matrix<double, 7, 1> readyVector() { return Eigen::Map<const Eigen::Matrix<double, 7, 1>>(kReady.data()); }

		const std::string address = "sim-panda-motion";
		std::shared_ptr<SimulatedPanda> arm;
		std::shared_ptr<RobotInstance> instance;
		std::unique_ptr<FrankaRunner> runner;
	};
}

TEST_F(FrankaRunnerMotionTest, RefusedStartsReturnNothingAndCommandNothing)
{
	{
		CapturingLogSink log;
		EXPECT_FALSE(runner->startMotion(hold(0.1)).future) << "not connected";
		EXPECT_FALSE(runner->startMotion(std::make_unique<CartesianScript>([](const ControlIterationInfo&, const RobotState&) {
			return MotionStep<Eigen::Isometry3d>{true, false, Eigen::Isometry3d::Identity()};
		})).future);
		EXPECT_EQ(log.count(4, kStartCategory, "The robot is not ready to start a motion"), 2);
	}
	connect();
	{
		CapturingLogSink log;
		// Typed null pointers, because a bare nullptr would fit both overloads.
		EXPECT_FALSE(runner->startMotion(std::unique_ptr<MotionGenerator<Eigen::VectorXd>>()).future);
		EXPECT_FALSE(runner->startMotion(std::unique_ptr<MotionGenerator<Eigen::Isometry3d>>()).future);
		EXPECT_EQ(log.count(4, kStartCategory, "Invalid motion generator"), 2);
	}
	{
		CapturingLogSink log;
		// Held as a pointer to the base class: a unique_ptr<JointScript> would be converted to a
		// temporary and emptied by that conversion, and the check that a refused generator stays
		// with the caller would fail.
		std::unique_ptr<MotionGenerator<Eigen::VectorXd>> refusing = std::make_unique<JointScript>([](const ControlIterationInfo& info, const RobotState&) {
			return MotionStep<Eigen::VectorXd>{true, false, desired(info)};
		}, false);
		EXPECT_FALSE(runner->startMotion(std::move(refusing)).future) << "the generator's init failed";
		EXPECT_TRUE(refusing) << "a refused generator stays with the caller";
		EXPECT_TRUE(log.messages().empty());
	}
	{
		// A robot that moves on its own (here: guided) is not ready either.
		arm->setRobotMode(franka::RobotMode::kGuiding);
		// The runner learns of the mode from the states it reads, so the refusal is tested only
		// once its status has changed.
		ASSERT_TRUE(waitUntil([&] { return runner->status() == Status::MovingExternally; }));
		CapturingLogSink log;
		EXPECT_FALSE(runner->startMotion(hold(0.1)).future);
		EXPECT_EQ(log.count(4, kStartCategory, "The robot is not ready to start a motion"), 1);
		arm->setRobotMode(franka::RobotMode::kIdle);
	}
	EXPECT_TRUE(arm->calls("control").empty());
	ASSERT_TRUE(backToReady());

	// A running motion is left alone by a second start.
	const MotionResult running = runner->startMotion(hold(std::nullopt));
	ASSERT_TRUE(running.future);
	// The status is Moving as soon as startMotion returns, without a wait, so a second start right
	// behind it is refused.
	EXPECT_EQ(runner->status(), Status::Moving);
	EXPECT_FALSE(runner->startMotion(hold(0.1)).future);
	runner->stopMotion();
	ASSERT_TRUE(ends(running));
	EXPECT_TRUE(running.future->get());
	EXPECT_EQ(arm->calls("control").size(), 1u);
}

TEST_F(FrankaRunnerMotionTest, AGeneratorFinishingAtItsFirstCallRunsOneCycleInTheActiveNativeMode)
{
	struct Case
	{
		std::string configuration;
		franka::ControllerMode mode;
		std::string impedanceCall;
	};
	for (const Case& c : {Case{CONTROLLER_NATIVE_JOINT_IMPEDANCE, franka::ControllerMode::kJointImpedance, "setJointImpedance"},
			 Case{CONTROLLER_NATIVE_CARTESIAN_IMPEDANCE, franka::ControllerMode::kCartesianImpedance, "setCartesianImpedance"}})
	{
		SCOPED_TRACE(c.configuration);
		runner->activateController(*runner->controllerWithName(c.configuration));
		// On the second pass the runner is still connected; connect() must succeed then too.
		connect();
		arm->clearCalls();
		CapturingLogSink log;
		// The runner destroys the generator with the motion; the count lives here.
		std::atomic<int> calls{0};
		auto generator = std::make_unique<JointScript>([&calls](const ControlIterationInfo& info, const RobotState&) {
			++calls;
			return MotionStep<Eigen::VectorXd>{true, false, desired(info)};
		});
		const MotionResult result = runner->startMotion(std::move(generator));
		ASSERT_TRUE(ends(result));
		EXPECT_TRUE(result.future->get());
		ASSERT_TRUE(backToReady());
		EXPECT_EQ(calls, 1) << "the first command ended the robot's loop";
		// Iterations count from 0, so a motion ended by its first step reports none.
		EXPECT_EQ(log.count(2, kCategory, "motion finished after 0 iterations"), 1);
		ASSERT_TRUE(backToReady());
		EXPECT_EQ(arm->calls(c.impedanceCall).size(), 1u);
		const auto control = arm->calls("control");
		ASSERT_EQ(control.size(), 1u);
		EXPECT_EQ(control[0].text, "JointPositions");
		// The recorded arguments are the controller mode as a number, the rate limiter switch and
		// the cutoff frequency of the robot's command filter in Hz.
		EXPECT_EQ(control[0].arguments[0], std::vector<double>{static_cast<double>(c.mode)});
		EXPECT_EQ(control[0].arguments[1], std::vector<double>{0.0}) << "the robot's rate limiter is off";
		EXPECT_EQ(control[0].arguments[2], std::vector<double>{100.0});
		for (const auto& m : log.messages())
			EXPECT_LT(m.level, 3) << m.message;
	}
}

TEST_F(FrankaRunnerMotionTest, WithoutANativeConfigurationNothingIsCommandedAndThePromiseBreaks)
{
	// Named but not native: it shows that the native flag decides and not whether a configuration
	// was activated.
	ControllerConfiguration ours;
	ours.name = "Constant Force";
	ours.native = false;
	// A fresh runner's active configuration is the empty, non-native one.
	for (const std::optional<ControllerConfiguration>& active : {std::optional<ControllerConfiguration>(), std::optional(ours)})
	{
		SCOPED_TRACE(active ? active->name : "nothing activated");
		// The new runner is built before the assignment destroys the old one, so for a moment two
		// exist for the same arm, the new one not yet connected.
		runner = std::make_unique<FrankaRunner>(FrankaLocation(address), instance, RateLimits{});
		if (active)
			runner->activateController(*active);
		connect();
		CapturingLogSink log;
		// The start is accepted and the future valid; the failure arrives afterwards, as a broken
		// promise.
		const MotionResult result = runner->startMotion(hold(0.01));
		ASSERT_TRUE(ends(result));
		EXPECT_TRUE(brokenPromise(result));
		EXPECT_EQ(log.count(4, kCategory, "Not tested yet!"), 1);
		EXPECT_TRUE(backToReady());
		EXPECT_TRUE(arm->calls("control").empty());
	}
}

TEST_F(FrankaRunnerMotionTest, AReflexIsReportedWithTheRateTheLoopAchievedAndTheRobotsLog)
{
	connect();
	std::vector<std::size_t> logSizes;
	std::mutex logSizesMutex;
	// Two callbacks, to see that each registered one is called once. They add to the vector under
	// a lock, since they need not run on the test's thread.
	for (int i = 0; i < 2; ++i)
		runner->addExceptionLoggingCallback([&](const std::vector<franka::Record>& records) {
			std::lock_guard<std::mutex> lock(logSizesMutex);
			logSizes.push_back(records.size());
		});
	// The 500th cycle trips the reflex, which leaves 499 completed iterations; at 1 ms each that
	// is 0.499 s, or 1000 per second.
	arm->reflexAfter(500);
	CapturingLogSink log;
	const MotionResult result = runner->startMotion(hold(std::nullopt));
	ASSERT_TRUE(ends(result));
	EXPECT_TRUE(brokenPromise(result));
	ASSERT_TRUE(waitUntil([&] { return runner->status() == Status::Error; }));
	EXPECT_EQ(log.count(4, kCategory, "Control loop interrupted after 499 iterations in 0.499 seconds (1000 it/s)"), 1);
	EXPECT_EQ(log.countContaining("You might need to check the performance"), 0);
	EXPECT_EQ(countStartingWith(log, kCategory, "Reason for failure:\nlibfranka: Move command aborted: motion aborted by reflex!"), 1);
	{
		std::lock_guard<std::mutex> lock(logSizesMutex);
		EXPECT_EQ(logSizes, (std::vector<std::size_t>{50, 50})) << "each callback once, with the robot's log of the last 50 cycles";
	}
	EXPECT_FALSE(runner->canStartNewMotion());
	EXPECT_TRUE(runner->tryRecoverFromError());
	EXPECT_TRUE(backToReady());
}

TEST_F(FrankaRunnerMotionTest, ASlowLoopIsToldToCheckItsPerformance)
{
	connect();
	// 100 cycles a millisecond apart but one 101 ms late: 100 iterations in 0.2 s.
	auto generator = std::make_unique<JointScript>([this](const ControlIterationInfo& info, const RobotState&) {
		// One gap of 100 cycles: the iteration count stays the same while the robot's clock
		// advances, so the rate halves to 100 / 0.2 = 500 per second.
		if (info.iteration == 1)
			arm->injectMissedCycles(100);
		return MotionStep<Eigen::VectorXd>{false, false, desired(info)};
	});
	// One more than the 100 iterations expected, as the cycle that trips the reflex is not
	// counted.
	arm->reflexAfter(101);
	CapturingLogSink log;
	const MotionResult result = runner->startMotion(std::move(generator));
	ASSERT_TRUE(ends(result));
	EXPECT_TRUE(brokenPromise(result));
	EXPECT_EQ(log.count(4, kCategory, "Control loop interrupted after 100 iterations in 0.2 seconds (500 it/s)"), 1) << ::testing::PrintToString(log.texts());
	EXPECT_EQ(log.count(3, kCategory, "You might need to check the performance of your control loop (it ideally should perform 1000 it/s)"), 1);
}

TEST_F(FrankaRunnerMotionTest, AJointFasterThanTheRotationalLimitInEitherDirectionEndsTheMotion)
{
	struct Case
	{
		double guard;       ///< the runner's rotational velocity limit, rad/s
		double jointThree;  ///< how far joint 3 moves, rad
	};
	// The generator's own limit (0.6 rad/s) lies above the runner's; a runner built with a
	// limit of zero or one that is not a number stops at the first moving joint.
	const double inf = std::numeric_limits<double>::infinity();
	// Zero, NaN and infinity all make the guard strict rather than switch it off: a test of the
	// form speed > limit alone would let NaN and infinity pass every joint.
	for (const Case& c : {Case{0.5, 0.5}, Case{0.5, -0.5}, Case{0.0, 0.2}, Case{std::nan(""), 0.2}, Case{inf, 0.2}, Case{-inf, 0.2}})
	{
		SCOPED_TRACE(::testing::Message() << "guard " << c.guard << ", joint 3 by " << c.jointThree);
		// The constructor takes the limits unchecked, unlike setRateLimits below, so it is the way
		// to give the guard a limit of zero, NaN or infinity.
		runner = std::make_unique<FrankaRunner>(FrankaLocation(address), instance, RateLimits{100.0, c.guard, 100.0, 2.0});
		runner->activateController(*runner->controllerWithName(CONTROLLER_NATIVE_JOINT_IMPEDANCE));
		{
			// Limits that are not finite positive numbers are refused; the guard keeps its limit.
			CapturingLogSink refusals;
			for (const double bad : {std::nan(""), inf, 0.0, -0.6})
				EXPECT_FALSE(runner->setRateLimits(RateLimits{100.0, bad, 100.0, 2.0}));
			EXPECT_FALSE(runner->setRateLimits(RateLimits{std::nan(""), 0.6, 100.0, 2.0}));
			EXPECT_EQ(refusals.countContaining("every limit must be a finite positive number"), 5);
			// NaN equals nothing, itself included, so that case needs isnan.
			EXPECT_TRUE(std::isnan(c.guard) ? std::isnan(runner->rateLimits().maxRotationalVelocity) : runner->rateLimits().maxRotationalVelocity == c.guard);
		}
		connect();
		const Eigen::VectorXd start = runner->lastState()->jointState().position.measured;
		JointPositionMotionGenerator::Parameters parameters;
		parameters.target = start;
		parameters.target[2] += c.jointThree;
		// At a steady 2 rad/s² the joint passes the guard's 0.5 rad/s after about 0.25 s and 0.06
		// rad, before it gets to the generator's own 0.6 rad/s.
		parameters.rateLimits = RateLimits{100.0, 0.6, 100.0, 2.0};
		CapturingLogSink log;
		const MotionResult result = runner->startMotion(std::make_unique<JointPositionMotionGenerator>(std::move(parameters)));
		ASSERT_TRUE(ends(result));
		EXPECT_TRUE(brokenPromise(result));
		EXPECT_EQ(log.count(4, kCategory, "Exceeded joint velocity"), 1);
		EXPECT_EQ(log.countContaining("Control loop interrupted"), 0) << "the robot ended the loop on the finished command, within its limits";
		EXPECT_TRUE(backToReady());
		// Read from the arm, not the runner. The product with the wanted move is positive only if
		// the joint moved the right way.
		const double moved = arm->jointPositions()[2] - start[2];
		EXPECT_GT(std::abs(moved), 0.0);
		EXPECT_LT(std::abs(moved), std::abs(c.jointThree) / 2) << "stopped while accelerating";
		EXPECT_GT(moved * c.jointThree, 0.0);
	}
}

TEST_F(FrankaRunnerMotionTest, FailingGeneratorsEndTheMotionAndLeaveTheRunnerUsable)
{
	struct Case
	{
		const char* name;
		std::function<MotionResult(FrankaRunner&)> start;
		/// The one message that says how the motion ended.
		int level;
		const char* category;
		const char* message;
	};
	const std::vector<Case> cases{
		{"an error step without a command",
			[](FrankaRunner& r) {
				return r.startMotion(std::make_unique<JointScript>([](const ControlIterationInfo& info, const RobotState&) {
					// Error and finished together, with an empty command: the error must be looked
					// at first, or the empty vector would be reported as a command the robot
					// cannot take.
					return info.iteration < 3 ? MotionStep<Eigen::VectorXd>{false, false, desired(info)} : MotionStep<Eigen::VectorXd>{true, true, {}};
				}));
			},
			4, kCategory, "The motion generator failed after 3 iterations; stopping the motion"},
		{"an error step without the finished flag",
			[](FrankaRunner& r) {
				return r.startMotion(std::make_unique<JointScript>([](const ControlIterationInfo& info, const RobotState&) {
					return MotionStep<Eigen::VectorXd>{false, info.iteration >= 3, desired(info)};
				}));
			},
			4, kCategory, "The motion generator failed after 3 iterations; stopping the motion"},
		{"a runtime error",
			[](FrankaRunner& r) {
				return r.startMotion(std::make_unique<JointScript>([](const ControlIterationInfo& info, const RobotState&) {
					// The exception leaves the generator inside the robot's control callback and
					// must unwind through the robot library's loop before the runner can report
					// it.
					if (info.iteration == 3)
						throw std::runtime_error("generator broke");
					return MotionStep<Eigen::VectorXd>{false, false, desired(info)};
				}));
			},
			4, kCategory, "Reason for failure:\ngenerator broke"},
		{"a logic error",
			[](FrankaRunner& r) {
				return r.startMotion(std::make_unique<JointScript>([](const ControlIterationInfo& info, const RobotState&) {
					// A logic_error does not derive from runtime_error, so a handler for
					// runtime_error alone would let it through.
					if (info.iteration == 3)
						throw std::logic_error("generator is wrong");
					return MotionStep<Eigen::VectorXd>{false, false, desired(info)};
				}));
			},
			4, kCategory, "Reason for failure:\ngenerator is wrong"},
		{"a short joint command",
			[](FrankaRunner& r) {
				return r.startMotion(std::make_unique<JointScript>([](const ControlIterationInfo& info, const RobotState&) {
					// Three values instead of seven: caught by size, before they are converted for
					// the robot.
					return MotionStep<Eigen::VectorXd>{false, false, info.iteration < 3 ? desired(info) : Eigen::VectorXd::Zero(3)};
				}));
			},
			4, kCategory, "The motion generator gave a command the robot cannot take after 3 iterations; stopping the motion"},
		{"a joint command that is not a number",
			[](FrankaRunner& r) {
				return r.startMotion(std::make_unique<JointScript>([](const ControlIterationInfo& info, const RobotState&) {
					Eigen::VectorXd q = desired(info);
					if (info.iteration >= 3)
						q[1] = std::nan("");
					return MotionStep<Eigen::VectorXd>{false, false, q};
				}));
			},
			4, kCategory, "The motion generator gave a command the robot cannot take after 3 iterations; stopping the motion"},
		{"a finished step with an infinite joint command",
			[](FrankaRunner& r) {
				return r.startMotion(std::make_unique<JointScript>([](const ControlIterationInfo& info, const RobotState&) {
					Eigen::VectorXd q = desired(info);
					if (info.iteration >= 3)
						q[4] = std::numeric_limits<double>::infinity();
					// Finished does not excuse a bad command: it is reported as unusable and not
					// as the end of the motion.
					return MotionStep<Eigen::VectorXd>{info.iteration >= 3, false, q};
				}));
			},
			4, kCategory, "The motion generator gave a command the robot cannot take after 3 iterations; stopping the motion"},
		{"a pose that is not a number",
			[](FrankaRunner& r) {
				return r.startMotion(std::make_unique<CartesianScript>([](const ControlIterationInfo& info, const RobotState&) {
					Eigen::Isometry3d pose = *info.state->world_T_effector();
					if (info.iteration >= 3)
						pose.translation().x() = std::nan("");
					return MotionStep<Eigen::Isometry3d>{false, false, pose};
				}));
			},
			4, kCategory, "The motion generator gave a command the robot cannot take after 3 iterations; stopping the motion"},
		{"a process without real-time scheduling",
			[this](FrankaRunner& r) {
				// The robot library refuses the control loop before it starts; the arm stays put.
				arm->setRealtimeAvailable(false);
				MotionResult result = r.startMotion(hold(0.005));
				// The refusal comes after startMotion has returned its future, so real-time
				// scheduling is given back only once the motion has ended; earlier, the loop might
				// start after all.
				if (result.future)
					result.future->wait();
				arm->setRealtimeAvailable(true);
				return result;
			},
			4, kCategory, "Reason for failure:\nlibfranka: Running kernel does not have realtime capabilities."},
		{"an invalid transform",
			[](FrankaRunner& r) {
				return r.startMotion(std::make_unique<CartesianScript>([](const ControlIterationInfo& info, const RobotState&) {
					Eigen::Isometry3d pose = *info.state->world_T_effector();
					// The values stay finite, but the doubled rotation part is no longer a
					// rotation, so a check for numbers alone would pass it.
					if (info.iteration >= 3)
						pose.linear() *= 2.0;
					return MotionStep<Eigen::Isometry3d>{false, false, pose};
				}));
			},
			4, kCategory, "The motion generator gave a command the robot cannot take after 3 iterations; stopping the motion"},
	};
	connect();
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		CapturingLogSink log;
		const MotionResult result = c.start(*runner);
		ASSERT_TRUE(ends(result));
		EXPECT_TRUE(brokenPromise(result));
		ASSERT_TRUE(backToReady()) << "the motion record and the control flag are cleared on every exit";
		// The thread wrapper logs once the control thread has unwound, after the motion's end.
		EXPECT_TRUE(waitUntil([&] { return log.count(c.level, c.category, c.message) == 1; })) << ::testing::PrintToString(log.texts());
		EXPECT_EQ(log.countContaining("motion finished after"), 0);
		EXPECT_NE(arm->currentState().robot_mode, franka::RobotMode::kReflex) << "the robot was never commanded out of its limits";
		EXPECT_EQ(log.countContaining("Caught unhandled exception in thread"), 0) << "the runner handles what the robot library throws";

		// Started on the same connection, without any recovery: a failed generator must not leave
		// the runner in its error state.
		const MotionResult next = runner->startMotion(hold(0.005));
		ASSERT_TRUE(ends(next));
		EXPECT_TRUE(next.future->get()) << "the runner stays usable";
		ASSERT_TRUE(backToReady());
	}
}

TEST_F(FrankaRunnerMotionTest, TheCartesianCommandIsTheRobotsEndEffectorInItsBase)
{
	// Against the plain matrix product with general inverses.
	std::mt19937 random(7);
	std::uniform_real_distribution<double> value(-1.0, 1.0);
	// Four random numbers normalised to a quaternion give a proper rotation; translations reach
	// 500 mm along each axis. The random engine has a fixed seed, so that a failure repeats.
	const auto randomPose = [&] {
		Eigen::Isometry3d T = Eigen::Isometry3d::Identity();
		T.linear() = Eigen::Quaterniond(value(random), value(random), value(random), value(random)).normalized().toRotationMatrix();
		T.translation() = 500.0 * Eigen::Vector3d(value(random), value(random), value(random));
		return T;
	};
	for (int i = 0; i < 20; ++i)
	{
		const Eigen::Isometry3d P = randomPose(), W = randomPose(), E = randomPose(), F = randomPose();
		// P is the effector in the world, W the base in the world, E the effector and F the
		// robot's end effector, both at the flange. The product leads from the base through world,
		// effector and flange to the end effector, all in millimetres.
		const Eigen::Matrix4d expected = W.matrix().inverse() * P.matrix() * E.matrix().inverse() * F.matrix();
		EXPECT_LT((frankaCartesianCommand(P, W, E, F).matrix() - expected).cwiseAbs().maxCoeff(), 1e-9);
	}
}

TEST_F(FrankaRunnerMotionTest, CartesianMotionsCommandTheRobotsEndEffectorFrame)
{
	struct Case
	{
		const char* name;
		Eigen::Isometry3d world_T_base;
		std::optional<Eigen::Isometry3d> flange_T_effector;
		std::optional<Eigen::Isometry3d> flange_T_EE;
	};
	Eigen::Isometry3d W = Eigen::Isometry3d::Identity();
	// translate and rotate both multiply from the right, so the offset is given in the parent
	// frame and is not turned by the rotation after it.
	W.translate(Eigen::Vector3d(300.0, -200.0, 50.0)).rotate(Eigen::AngleAxisd(0.7, Eigen::Vector3d(0.2, 0.3, 1.0).normalized()));
	Eigen::Isometry3d E = Eigen::Isometry3d::Identity();
	E.translate(Eigen::Vector3d(10.0, 0.0, 120.0)).rotate(Eigen::AngleAxisd(-0.4, Eigen::Vector3d::UnitX()));
	Eigen::Isometry3d F = Eigen::Isometry3d::Identity();
	F.translate(Eigen::Vector3d(0.0, 5.0, 103.4)).rotate(Eigen::AngleAxisd(-0.785, Eigen::Vector3d::UnitZ()));
	std::vector<std::array<double, 16>> commands;
	std::mutex commandsMutex;
	// The robot's log, handed out when a reflex ends the loop, is where the commands can be read
	// as the robot took them. Each record holds one cycle.
	runner->addExceptionLoggingCallback([&](const std::vector<franka::Record>& records) {
		std::lock_guard<std::mutex> lock(commandsMutex);
		for (const auto& record : records)
			commands.push_back(record.command.motion.O_T_EE_c);
	});
	for (const Case& c : {Case{"identities", Eigen::Isometry3d::Identity(), std::nullopt, std::nullopt}, Case{"W, E and F", W, E, F}})
	{
		SCOPED_TRACE(c.name);
		instance->set_world_T_base(c.world_T_base);
		instance->set_flange_T_effector_override(c.flange_T_effector);
		connect();
		if (c.flange_T_EE)
		{
			ASSERT_TRUE(runner->setEndEffectorOffset(*c.flange_T_EE));
		}
		// The next state carries the new end-effector frame.
		ASSERT_TRUE(waitUntil([&] { return (runner->endEffectorOffset().matrix() - c.flange_T_EE.value_or(Eigen::Isometry3d::Identity()).matrix()).norm() < 1e-9; }));
		ASSERT_TRUE(backToReady());

		// The generator holds the effector where the state reports it, in the world.
		std::vector<Eigen::Isometry3d> given;
		auto generator = std::make_unique<CartesianScript>([&](const ControlIterationInfo& info, const RobotState&) {
			given.push_back(instance->world_T_base() * info.state->cartesianFrames()->effector->pose.measured);
			return MotionStep<Eigen::Isometry3d>{false, false, given.back()};
		});
		{
			std::lock_guard<std::mutex> lock(commandsMutex);
			commands.clear();
		}
		// The reflex in the third cycle ends the loop and yields the log: three commands, one for
		// each of the three generator calls.
		arm->reflexAfter(3);
		// Read before the motion. The arm is to hold its pose, so this one value is right for all
		// three commands.
		const std::array<double, 16> O_T_EE = arm->currentState().O_T_EE;
		const MotionResult result = runner->startMotion(std::move(generator));
		ASSERT_TRUE(ends(result));
		ASSERT_TRUE(waitUntil([&] { return runner->status() == Status::Error; }));
		std::lock_guard<std::mutex> lock(commandsMutex);
		ASSERT_EQ(commands.size(), 3u);
		ASSERT_EQ(given.size(), 3u);
		for (std::size_t i = 0; i < 3; ++i)
		{
			// The command is the robot's own O_T_EE: W⁻¹·P·E⁻¹·F with P = W·(O_T_EE·F⁻¹)·E.
			for (int k = 0; k < 16; ++k)
				EXPECT_NEAR(commands[i][k], O_T_EE[k], 1e-9) << "entry " << k;
			if (!c.flange_T_effector)
			{
				// Without anything between, the command is the generator's pose in metres.
				Eigen::Matrix4d inMetres = given[i].matrix();
				inMetres.block<3, 1>(0, 3) /= 1000.0;
				// Franka poses run by column: entry k is row k % 4 and column k / 4, so 12 to 14
				// are the translation.
				for (int k = 0; k < 16; ++k)
					EXPECT_NEAR(commands[i][k], inMetres(k % 4, k / 4), 1e-9) << "entry " << k;
			}
		}
		EXPECT_EQ(arm->calls("control").back().text, "CartesianPose");
		// The reflex left the runner in its error state; it has to recover before the next case
		// can run, which then connects anew.
		ASSERT_TRUE(runner->tryRecoverFromError());
		ASSERT_TRUE(backToReady());
		runner->disconnect();
	}
}

TEST_F(FrankaRunnerMotionTest, StopMotionAsksTheGeneratorOrWithoutAMotionTheRobot)
{
	connect();
	{
		CapturingLogSink log;
		arm->clearCalls();
		runner->stopMotion();
		EXPECT_EQ(log.count(3, kCategory, "Neither a motion generator nor a pure torque controller are active; requesting stop"), 1);
		EXPECT_EQ(arm->calls("stop").size(), 1u);
		EXPECT_EQ(runner->status(), Status::Idle) << "the stop mark is cleared once the robot's stop returned";
	}
	const MotionResult result = runner->startMotion(hold(std::nullopt));
	ASSERT_TRUE(result.future);
	// Twenty states further on the control loop is surely running, so the stop meets a motion and
	// not its start.
	ASSERT_TRUE(arm->waitForDeliveredStates(arm->deliveredStates() + 20, kDeadline));
	EXPECT_NE(runner->activeMotionGenerator(), nullptr);
	arm->clearCalls();
	runner->stopMotion();
	ASSERT_TRUE(ends(result));
	EXPECT_TRUE(result.future->get()) << "the generator finished on the request";
	EXPECT_TRUE(arm->calls("stop").empty());
	EXPECT_TRUE(backToReady());
	EXPECT_EQ(runner->activeMotionGenerator(), nullptr);
}

TEST_F(FrankaRunnerMotionTest, MonitoringCallbacksSeeEveryTenthQueuedStateOfAMotion)
{
	connect();
	std::vector<uint64_t> seen;
	std::mutex seenMutex;
	runner->addMonitoringCallback([&](const franka::RobotState& state) {
		std::lock_guard<std::mutex> lock(seenMutex);
		// The robot's time identifies a state; the generator notes the same clock through
		// timestampDevice, so both lists can be compared.
		seen.push_back(state.time.toMSec());
	});
	std::vector<uint64_t> cycles;
	auto generator = std::make_unique<JointScript>([&](const ControlIterationInfo& info, const RobotState&) {
		cycles.push_back(info.state->timestampDevice);
		return MotionStep<Eigen::VectorXd>{info.iteration == 99, false, desired(info)};
	});
	const MotionResult result = runner->startMotion(std::move(generator));
	ASSERT_TRUE(ends(result));
	ASSERT_TRUE(result.future->get());
	ASSERT_TRUE(backToReady()) << "the monitor has drained the queue";
	ASSERT_EQ(cycles.size(), 100u);
	std::vector<uint64_t> expected;
	// The first state counts, so the indices are 0, 10 and so on to 90: ten states.
	for (std::size_t i = 0; i < cycles.size(); i += 10)
		expected.push_back(cycles[i]);
	std::lock_guard<std::mutex> lock(seenMutex);
	EXPECT_EQ(seen, expected);
}

TEST_F(FrankaRunnerMotionTest, StopAndStatusFromAnotherThreadWhileMotionsEnd)
{
	connect();
	std::atomic<bool> done{false};
	std::atomic<int> stops{0};
	// Calls what another thread may use while motions begin and end. The results are ignored; what
	// matters is that no call upsets a motion's end or hangs.
	std::thread racer([&] {
		while (!done.load())
		{
			std::this_thread::yield();
			runner->stopMotion();
			(void)runner->status();
			(void)runner->activeMotionGenerator();
			(void)runner->currentMotionFuture();
			++stops;
		}
	});
	int started = 0;
	const auto until = std::chrono::steady_clock::now() + kDeadline;
	// Refused starts do not count toward the 20, so the clock bounds the loop if starts keep being
	// refused.
	while (started < 20 && std::chrono::steady_clock::now() < until)
	{
		// A start may meet a stop pending from the racer; that refusal is fine.
		const MotionResult result = runner->startMotion(hold(0.002));
		if (!result.future)
			continue;
		++started;
		ASSERT_TRUE(ends(result));
		(void)waitUntil([&] { return runner->status() != Status::Moving; });
	}
	// Set before join, which would otherwise wait forever.
	done = true;
	racer.join();
	EXPECT_EQ(started, 20);
	EXPECT_GT(stops.load(), 0);
}

TEST_F(FrankaRunnerMotionTest, ACallerWokenByATrueResultStartsTheNextMotionAtOnce)
{
	// Joint and Cartesian motions one after the other, each started the moment the previous
	// one's result is true. On the deterministic clock, so that the arm's own pace decides
	// nothing: the status is ready because the runner read the robot after the motion.
	{
		runner->activateController(*runner->controllerWithName(CONTROLLER_NATIVE_CARTESIAN_IMPEDANCE));
		connect();
		CapturingLogSink log;
		// Motion 1; each pass below waits for one motion and starts the next, 13 in all.
		MotionResult result = runner->startMotion(hold(0.003));
		for (int motion = 1; motion <= 12; ++motion)
		{
			ASSERT_TRUE(ends(result)) << "motion " << motion;
			ASSERT_TRUE(result.future->get()) << "motion " << motion;
			// Read without waiting: the result turns true only after the runner has seen the robot
			// idle. Were it the other way round, the start below could be refused.
			EXPECT_EQ(runner->status(), Status::Idle) << "motion " << motion;
			if (motion % 2 == 1)
			{
				CartesianInterpolationMotionGenerator::Parameters parameters;
				// Passes 1, 5 and 9 go 5 mm forward and passes 3, 7 and 11 back, so the arm stays
				// near its start. The target builds on the runner's last state, which must
				// therefore already be the one after the motion.
				parameters.target = Eigen::Translation3d(motion % 4 == 1 ? 5.0 : -5.0, 0.0, 0.0) * *runner->lastState()->world_T_effector();
				parameters.rateLimits = RateLimits{100.0, 0.5, 1000.0, 1.0};
				result = runner->startMotion(std::make_unique<CartesianInterpolationMotionGenerator>(std::move(parameters)));
			}
			else
				result = runner->startMotion(hold(0.003));
			ASSERT_TRUE(result.future) << "motion " << motion + 1 << " refused: " << ::testing::PrintToString(log.texts());
		}
		ASSERT_TRUE(ends(result));
		EXPECT_EQ(log.count(4, kStartCategory, "The robot is not ready to start a motion"), 0);
		ASSERT_TRUE(runner->disconnect());
	}
}

TEST_F(FrankaRunnerMotionTest, DestroyingTheRunnerDuringAMotionStopsTheRobot)
{
	connect();
	// This generator never finishes, even when asked to stop.
	const MotionResult result = runner->startMotion(std::make_unique<JointScript>([](const ControlIterationInfo& info, const RobotState&) {
		return MotionStep<Eigen::VectorXd>{false, false, desired(info)};
	}));
	ASSERT_TRUE(result.future);
	ASSERT_TRUE(arm->waitForDeliveredStates(arm->deliveredStates() + 20, kDeadline));
	// Does not end the motion, since the generator ignores the request, so it is still running
	// when the runner is destroyed. Clearing the calls afterwards leaves only the destructor's
	// stop to be counted.
	runner->stopMotion();
	arm->clearCalls();
	runner.reset();
	ASSERT_TRUE(ends(result));
	EXPECT_TRUE(brokenPromise(result));
	EXPECT_EQ(arm->calls("stop").size(), 1u);
	EXPECT_FALSE(arm->controlRunning());
	EXPECT_EQ(arm->currentState().robot_mode, franka::RobotMode::kIdle);
}

namespace
{
	/// A motion that asks itself to stop in a given cycle, as the panel's STOP would.
	template <typename Generator, typename T>
	class StoppedMotion : public MotionGenerator<T>
	{
	public:
		// The wrapper has no parameters of its own; the given ones go to the generator it wraps,
		// to which init and each step are passed on.
		StoppedMotion(typename Generator::Parameters parameters, int stopAt)
			: MotionGenerator<T>(std::make_unique<NoParameters>()), m_inner(std::make_unique<Generator>(std::move(parameters))), m_stopAt(stopAt)
		{
		}
		MotionStep<T> operator()(const ControlIterationInfo& info) override
		{
			// The request is made on the control thread and before the step, so the generator
			// knows of it in exactly this cycle; a stop from the test's thread could fall in a
			// different cycle each time.
			if (info.iteration == m_stopAt)
				m_inner->requestStop();
			return (*m_inner)(info);
		}

	protected:
		bool initImpl() override { return m_inner->init(*this->m_initialState); }

	private:
		std::unique_ptr<Generator> m_inner;
		int m_stopAt;
	};
	using StoppedJointMotion = StoppedMotion<JointPositionMotionGenerator, Eigen::VectorXd>;
	using StoppedCartesianMotion = StoppedMotion<CartesianInterpolationMotionGenerator, Eigen::Isometry3d>;

	/// The Panda's published joint limits, per joint: rad/s, rad/s², rad/s³.
	const std::array<double, 7> kPandaVelocityLimit{2.175, 2.175, 2.175, 2.175, 2.61, 2.61, 2.61};
	const std::array<double, 7> kPandaAccelerationLimit{15, 7.5, 10, 12.5, 15, 20, 20};
	const std::array<double, 7> kPandaJerkLimit{7500, 3750, 5000, 6250, 7500, 10000, 10000};

	/// The largest joint velocity, acceleration and jerk of a motion, per joint.
	struct JointPeaks
	{
		// Zero at the start, because peaks() keeps the larger of old and new.
		std::array<double, 7> velocity{}, acceleration{}, jerk{};
	};

	/// The joint positions the runner published, by the robot's time, and their peaks by finite
	/// differences (one state per millisecond on the robot's clock).
	struct PublishedJoints
	{
		std::mutex mutex;
		std::vector<std::pair<std::uint64_t, Eigen::VectorXd>> states;

		void add(const RobotState& state)
		{
			std::lock_guard<std::mutex> lock(mutex);
			// A motion's first cycle repeats the robot time of the last state read before it.
			if (!states.empty() && states.back().first == state.timestampDevice)
				states.pop_back();
			// With the repeated state replaced by the later one, the times can rise by one from
			// entry to entry, as peaks() demands.
			states.emplace_back(state.timestampDevice, state.jointState().position.measured);
		}
		void clear()
		{
			std::lock_guard<std::mutex> lock(mutex);
			states.clear();
		}
		std::size_t size()
		{
			std::lock_guard<std::mutex> lock(mutex);
			return states.size();
		}
		/// Peaks over consecutive states; false when a state is missing in between.
		bool peaks(JointPeaks& peaks)
		{
			std::lock_guard<std::mutex> lock(mutex);
			// A jerk takes four positions: three velocities, two accelerations, one jerk. With
			// fewer than four states nothing is computed and the result is still true, so callers
			// check size() first.
			for (std::size_t k = 3; k < states.size(); ++k)
			{
				// The times are unsigned, so one that runs backwards wraps to a huge difference
				// and fails too.
				if (states[k].first - states[k - 1].first != 1u)
					return false;
				// Each division by 0.001 s magnifies: positions 0, 0, 0 and 1e-6 rad give 0.001
				// rad/s, 1 rad/s² and 1000 rad/s³. A small jump in one state therefore shows
				// clearly in the jerk.
				const Eigen::VectorXd v0 = (states[k - 2].second - states[k - 3].second) / 0.001;
				const Eigen::VectorXd v1 = (states[k - 1].second - states[k - 2].second) / 0.001;
				const Eigen::VectorXd v2 = (states[k].second - states[k - 1].second) / 0.001;
				const Eigen::VectorXd a1 = (v1 - v0) / 0.001;
				const Eigen::VectorXd a2 = (v2 - v1) / 0.001;
				const Eigen::VectorXd j2 = (a2 - a1) / 0.001;
				for (int i = 0; i < 7; ++i)
				{
					peaks.velocity[i] = std::max(peaks.velocity[i], std::abs(v2[i]));
					peaks.acceleration[i] = std::max(peaks.acceleration[i], std::abs(a2[i]));
					peaks.jerk[i] = std::max(peaks.jerk[i], std::abs(j2[i]));
				}
			}
			return true;
		}
	};

	void expectWithinThePandasJointLimits(const JointPeaks& peaks)
	{
		for (int i = 0; i < 7; ++i)
		{
			EXPECT_LE(peaks.velocity[i], kPandaVelocityLimit[i]) << "joint " << i + 1;
			EXPECT_LE(peaks.acceleration[i], kPandaAccelerationLimit[i]) << "joint " << i + 1;
			EXPECT_LE(peaks.jerk[i], kPandaJerkLimit[i]) << "joint " << i + 1;
		}
	}
}

TEST_F(FrankaRunnerMotionTest, AStopOfAJointMotionBrakesWithinThePandasVelocityAccelerationAndJerkLimits)
{
	PublishedJoints published;
	// Connected before the runner is, so that no state is missed. The recorder is declared first
	// and so outlives the connection.
	const auto recording = runner->signalNewState.connect([&](std::shared_ptr<const RobotState> state) { published.add(*state); });
	// Ends the recording however the test ends: the listener uses this scope's locals.
	const std::unique_ptr<void, std::function<void(void*)>> stopRecording(reinterpret_cast<void*>(1), [&](void*) { recording->disconnect(); });
	connect();
	// At a steady acceleration the cruising speed of 1.5 rad/s takes 3 s at 0.5 rad/s² and 0.15 s
	// at 10 rad/s². The two stop times thus catch the arm both speeding up and cruising.
	for (const double acceleration : {0.5, 2.0, 5.0, 10.0})
		for (const int stopAt : {100, 600})
		{
			SCOPED_TRACE(::testing::Message() << "acceleration " << acceleration << " rad/s², stop after " << stopAt << " ms");
			ASSERT_TRUE(restAtReady());
			// Only after the arm has been put in place: the jump there would otherwise appear as
			// an enormous speed in the peaks.
			published.clear();
			JointPositionMotionGenerator::Parameters parameters;
			parameters.target = readyVector() + Eigen::Matrix<double, 7, 1>::Constant(1.2);
			parameters.rateLimits = RateLimits{100.0, 1.5, 100.0, acceleration};
			const Eigen::VectorXd target = parameters.target;
			CapturingLogSink log;
			expectEndedWellAtRest(runner->startMotion(std::make_unique<StoppedJointMotion>(std::move(parameters), stopAt)), log);
			const franka::RobotState end = arm->currentState();
			// Shows that the stop took effect; a motion that ran to its target could keep the
			// limits as well.
			EXPECT_GT((Eigen::Map<const Eigen::Matrix<double, 7, 1>>(end.q.data()) - target).cwiseAbs().maxCoeff(), 0.05) << "stopped short";

			ASSERT_GT(published.size(), static_cast<std::size_t>(stopAt));
			JointPeaks peaks;
			ASSERT_TRUE(published.peaks(peaks)) << "consecutive cycles";
			expectWithinThePandasJointLimits(peaks);
			for (int i = 0; i < 7; ++i)
				EXPECT_LE(peaks.acceleration[i], acceleration * (1.0 + 1e-6)) << "no harder than the motion's own acceleration, joint " << i + 1;
		}
}

TEST_F(FrankaRunnerMotionTest, AStopOfACartesianMotionBrakesWithinThePandasJointLimits)
{
	PublishedJoints published;
	const auto recording = runner->signalNewState.connect([&](std::shared_ptr<const RobotState> state) { published.add(*state); });
	const std::unique_ptr<void, std::function<void(void*)>> stopRecording(reinterpret_cast<void*>(1), [&](void*) { recording->disconnect(); });
	runner->activateController(*runner->controllerWithName(CONTROLLER_NATIVE_CARTESIAN_IMPEDANCE));
	connect();
	for (const double acceleration : {500.0, 1000.0, 2000.0})
		for (const int stopAt : {100, 600})
		{
			SCOPED_TRACE(::testing::Message() << "acceleration " << acceleration << " mm/s², stop after " << stopAt << " ms");
			ASSERT_TRUE(restAtReady());
			published.clear();
			// 300 mm along x and a quarter turn about the world's z at up to 400 mm/s and 1 rad/s.
			const Eigen::Isometry3d start = instance->world_T_base() * runner->lastState()->cartesianFrames()->effector->pose.measured;
			CartesianInterpolationMotionGenerator::Parameters parameters;
			parameters.target = Eigen::Translation3d(-300.0, 0.0, 0.0) * start;
			// Only the rotation part is set anew: the effector turns by 45 degrees about an axis
			// through its own origin, parallel to the world's z. Turning the whole pose would also
			// swing its position around the world's origin.
			parameters.target.linear() = Eigen::AngleAxisd(M_PI / 4, Eigen::Vector3d::UnitZ()).toRotationMatrix() * start.linear();
			parameters.rateLimits = RateLimits{400.0, 1.0, acceleration, acceleration / 200.0};
			CapturingLogSink log;
			expectEndedWellAtRest(runner->startMotion(std::make_unique<StoppedCartesianMotion>(std::move(parameters), stopAt)), log);
			ASSERT_GT(published.size(), static_cast<std::size_t>(stopAt));
			JointPeaks peaks;
			ASSERT_TRUE(published.peaks(peaks)) << "consecutive cycles";
			// The motion is planned in space, so the joint values follow from the arm's posture
			// and could exceed a joint's limit even where the path itself is gentle.
			expectWithinThePandasJointLimits(peaks);
		}
}

TEST_F(FrankaRunnerMotionTest, AFinishedMotionEndsAtItsTargetThroughTheRobotsCommandFilter)
{
	// The robot filters every command (100 Hz), so the desired position trails the generator's
	// by a little when the generator finishes; the motion ends at its target all the same.
	connect();
	for (const double acceleration : {0.5, 10.0})
	{
		SCOPED_TRACE(::testing::Message() << "joint motion at " << acceleration << " rad/s²");
		ASSERT_TRUE(restAtReady());
		JointPositionMotionGenerator::Parameters parameters;
		parameters.target = readyVector() + Eigen::Matrix<double, 7, 1>::Constant(0.3);
		parameters.rateLimits = RateLimits{100.0, 1.5, 100.0, acceleration};
		const Eigen::VectorXd target = parameters.target;
		CapturingLogSink log;
		expectEndedWellAtRest(runner->startMotion(std::make_unique<JointPositionMotionGenerator>(std::move(parameters))), log);
		const franka::RobotState end = arm->currentState();
		// Tighter than the filter's lag, so it holds only if the last command is kept up until the
		// desired position has arrived.
		EXPECT_LE((Eigen::Map<const Eigen::Matrix<double, 7, 1>>(end.q.data()) - target).cwiseAbs().maxCoeff(), 1e-9);
	}
	{
		SCOPED_TRACE("a Cartesian motion of 50 mm");
		ASSERT_TRUE(restAtReady());
		std::optional<Eigen::Isometry3d> start;
		Eigen::Isometry3d target = Eigen::Isometry3d::Identity();
		constexpr double kDuration = 0.5;
		auto generator = std::make_unique<CartesianScript>([&](const ControlIterationInfo& info, const RobotState&) {
			if (!start)
			{
				// Taken at the first call, so that the path begins at the state the loop itself
				// delivers. The pose is the one in the base and is used as a world pose, which
				// fits because this test leaves the instance's frames alone.
				start = info.state->cartesianFrames()->effector->pose.measured;
				target = Eigen::Translation3d(50.0, 0.0, 0.0) * *start;
			}
			// A rest-to-rest cosine blend, in millimetres.
			const double s = std::min(info.elapsed / kDuration, 1.0);
			Eigen::Isometry3d pose = *start;
			// The factor runs from 0 to 1 with no speed at either end: at 0.25 s it is 0.5, or 25
			// mm. Since s stops at 1, the last pose is the target itself.
			pose.translation() += (0.5 - 0.5 * std::cos(M_PI * s)) * (target.translation() - start->translation());
			return MotionStep<Eigen::Isometry3d>{s >= 1.0, false, pose};
		});
		CapturingLogSink log;
		expectEndedWellAtRest(runner->startMotion(std::move(generator)), log);
		const franka::RobotState end = arm->currentState();
		// The 16 values are stored by column, as Eigen's matrices are by default, so they can be
		// mapped directly; the target is converted from millimetres to metres to match.
		const Eigen::Vector3d reached = Eigen::Map<const Eigen::Matrix4d>(end.O_T_EE.data()).block<3, 1>(0, 3);
		EXPECT_LE((reached - target.translation() / 1000.0).norm(), 1e-9);
	}
}
