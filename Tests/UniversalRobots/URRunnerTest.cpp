/*
 * Drives a UR arm runner against a simulated RTDE arm and checks it from four sides: the control
 * calls the arm recorded, the future of a motion, the states the runner published and the lines it
 * logged. The tests build a Rig, which ties the arm, the robot instance and the runner together,
 * and connect before starting a motion. With the manual clock the arm moves only when a test
 * advances it, so a motion that should finish has to be advanced before its future is waited on.
 * The steady clock lets the arm run by itself, for the tests of polling and threads. Futures have
 * three distinct endings here: true at the target, false when stopped or interrupted, and a broken
 * promise when another motion replaces them.
 */
#include "ControllerConstants.h"
#include "Model/RobotModel.h"
#include "RobotInstance.h"
#include "UniversalRobots/URModels.h"
#include "UniversalRobots/URRobotStateConversions.h"
#include "UniversalRobots/URRunner.h"

#include <Core/Properties.h>
#include <Support/CapturingLogSink.h>

#include <ur_rtde/rtde_control_interface.h>
#include <ur_rtde/simulated_arm.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <random>
#include <thread>

using namespace Vantorel::Robotics;
using namespace std::chrono_literals;
using ur_rtde::simulation::ArmModel;
using ur_rtde::simulation::ClockMode;
using ur_rtde::simulation::RecordedCall;
using ur_rtde::simulation::ScopedArm;
using Vantorel::Testing::CapturingLogSink;
using Status = RobotRunner::RunnerStatus;

namespace
{
	// Joint angles in radians, the common start pose. Targets are written as offsets from it, so
	// changing a value also changes whether those targets stay in joint range and within reach.
	const std::vector<double> kWorking = {0.3, -1.2, 1.4, -1.6, -1.5, 0.4};
	// In order: tool speed in mm/s, joint speed in rad/s, tool acceleration in mm/s^2, joint
	// acceleration in rad/s^2. Joint motions use the second and fourth values, Cartesian ones the
	// first and third.
	const RateLimits kLimits{250, 1, 500, 2};
	/// Long enough for any motion of these tests; a wait that ends by it has failed.
	constexpr auto kDeadline = 30s;

	// Returns an owning copy, not the map itself, so a test can alter its target without touching
	// `kWorking`.
	Eigen::VectorXd working() { return Eigen::Map<const Eigen::VectorXd>(kWorking.data(), 6); }

	/// A UR5e arm under "ur-sim-runner", placed at `kWorking`, and a runner for it.
	struct Rig
	{
		// `host` is only what the runner looks for. The arm is registered under "ur-sim-runner"
		// whatever is passed, so another name gives a runner that finds no arm.
		explicit Rig(ClockMode clock = ClockMode::Manual, const std::string& host = "ur-sim-runner")
			: arm("ur-sim-runner", ArmModel::UR5e, clock), instance(std::make_shared<RobotInstance>(UR5eArmRobotModel()))
		{
			// Placed before the runner exists, so the state published on connecting already shows
			// the arm at `kWorking`.
			arm->setJointPositions(kWorking);
			runner = std::make_unique<URRunner>(URRobotLocation(host, ROBOT_NAME_UR5E), instance, kLimits);
			// The runner can publish from its wait thread while a test reads the list, hence the
			// lock here and in both readers.
			connection = runner->signalNewState.connect([this](std::shared_ptr<const RobotState> state) {
				std::lock_guard<std::mutex> lock(mutex);
				published.push_back(std::move(state));
			});
		}
		~Rig()
		{
			// Members are destroyed in reverse order, so without this the list and the mutex would
			// be gone while the runner, still stopping a motion, could publish into them. A test
			// that has already reset the runner loses nothing by the second reset.
			runner.reset();
		}

		std::size_t publications()
		{
			std::lock_guard<std::mutex> lock(mutex);
			return published.size();
		}
		// Null until the first state has been published. The shared pointer stays valid after the
		// lock is released, even if newer states arrive.
		std::shared_ptr<const RobotState> lastPublished()
		{
			std::lock_guard<std::mutex> lock(mutex);
			return published.empty() ? nullptr : published.back();
		}
		// Sends nothing to the arm by itself; the configuration takes effect at the next
		// `startMotion`, so it has to be activated before the motion it is meant for.
		void activate(const std::string& name, const std::vector<std::pair<std::string, std::string>>& parameters = {})
		{
			ControllerConfiguration configuration{name, true, Vantorel::Properties()};
			for (const auto& [key, value] : parameters)
				configuration.parameters.setParam(key, value);
			runner->activateController(configuration);
		}
		/// The control calls that move or configure the arm, after the runner's connection.
		std::vector<RecordedCall> commandsAfterConnect()
		{
			std::vector<RecordedCall> all = arm->commands();
			// Drops everything up to and including the first connection: connection, forceMode,
			// moveJ becomes forceMode, moveJ. The connection must still be in the record, since `+
			// 1` needs an element to step over; after `clearCalls()` the tests therefore read
			// `arm->commands()` directly. A second connection would stay in the result.
			all.erase(all.begin(), std::find_if(all.begin(), all.end(), [](const RecordedCall& c) { return c.name == "RTDEControlInterface"; }) + 1);
			return all;
		}
		std::vector<std::string> commandNames()
		{
			std::vector<std::string> names;
			for (const RecordedCall& call : commandsAfterConnect())
				names.push_back(call.name);
			return names;
		}

		// Declared first so that it exists before the runner is made and is destroyed after it.
		ScopedArm arm;
		std::shared_ptr<RobotInstance> instance;
		std::unique_ptr<URRunner> runner;
		std::mutex mutex;
		// Oldest first, guarded by `mutex`.
		std::vector<std::shared_ptr<const RobotState>> published;
		std::shared_ptr<Vantorel::SignalConnection> connection;
	};

	// A timeout and the wrong value both give false. For a replaced motion `get()` throws the
	// broken promise out of this function, so such futures belong in `breaks`.
	bool endsWith(const std::shared_future<bool>& future, bool value)
	{
		return future.wait_for(kDeadline) == std::future_status::ready && future.get() == value;
	}

	/// Waits up to the deadline for `condition`, polling: the simulated arm signals none of
	/// the calls the runner's wait thread makes.
	template <typename Condition>
	bool eventually(Condition condition)
	{
		// Measured in real time, not on the arm's clock. The condition is tested before the
		// deadline, so one that already holds returns without sleeping.
		const auto deadline = std::chrono::steady_clock::now() + kDeadline;
		while (!condition())
		{
			if (std::chrono::steady_clock::now() > deadline)
				return false;
			std::this_thread::sleep_for(1ms);
		}
		return true;
	}

	/// The messages of level 3 and above.
	std::vector<std::string> problems(const CapturingLogSink& log)
	{
		std::vector<std::string> lines;
		for (const auto& message : log.messages())
			if (message.level >= 3)
				lines.push_back(message.message);
		return lines;
	}

	// True only if the promise was dropped without a value. A value of either kind, a timeout and
	// other future errors give false.
	bool breaks(const std::shared_future<bool>& future)
	{
		// `get()` alone would block without limit if the motion never ended.
		if (future.wait_for(kDeadline) != std::future_status::ready)
			return false;
		try
		{
			future.get();
			return false;
		}
		catch (const std::future_error& e)
		{
			return e.code() == std::future_errc::broken_promise;
		}
	}
}

// Connecting and disconnecting may be repeated: the second call succeeds, logs that there was
// nothing to do and leaves the interfaces as they are. The number of recorded interface
// constructions tells a real connection from a repeated one.
TEST(URRunner, ConnectsOncePublishesAStateAndDisconnects)
{
	Rig rig;
	EXPECT_EQ(rig.runner->status(), Status::NotConnected);
	CapturingLogSink log;
	EXPECT_TRUE(rig.runner->connect());
	EXPECT_EQ(log.count("Connection status: 1"), 1);
	EXPECT_EQ(rig.publications(), 1u);
	ASSERT_NE(rig.runner->lastState(), nullptr);
	EXPECT_NE(dynamic_cast<const URRobotState*>(rig.runner->lastState().get()), nullptr);
	EXPECT_EQ(rig.runner->status(), Status::Idle);
	EXPECT_TRUE(rig.runner->canStartNewMotion());
	EXPECT_EQ(rig.arm->callsNamed("RTDEControlInterface").front(), (RecordedCall{"RTDEControlInterface", {{1}, {50002}}}));

	EXPECT_TRUE(rig.runner->connect());
	EXPECT_EQ(log.count("Runner already connected"), 1);
	EXPECT_EQ(rig.arm->callsNamed("RTDEControlInterface").size(), 1u);

	EXPECT_TRUE(rig.runner->disconnect());
	EXPECT_EQ(rig.runner->status(), Status::NotConnected);
	EXPECT_TRUE(rig.runner->disconnect());
	EXPECT_EQ(log.count("Runner already disconnected"), 1);

	EXPECT_TRUE(rig.runner->connect()) << "connects again with new interfaces";
	EXPECT_EQ(rig.arm->callsNamed("RTDEControlInterface").size(), 2u);

	// Disconnected and destroyed, it has nothing to warn about.
	EXPECT_TRUE(rig.runner->disconnect());
	// A fresh sink, so that only what the destruction logs is examined.
	CapturingLogSink quiet;
	rig.runner.reset();
	EXPECT_TRUE(problems(quiet).empty());
}

TEST(URRunner, AnArmThatDoesNotAnswerMakesConnectFalseWithoutThrowing)
{
	Rig rig(ClockMode::Manual, "ur-sim-nobody");
	CapturingLogSink log;
	// Starts as true so that the check below can pass only if `connect` really returned false, not
	// because it left the variable untouched.
	bool connected = true;
	EXPECT_NO_THROW(connected = rig.runner->connect());
	EXPECT_FALSE(connected);
	ASSERT_EQ(problems(log).size(), 1u) << "one line, with the library's reason";
	// `rfind(prefix, 0) == 0` asks whether the line starts with the prefix. The library's own
	// reason follows it and is not pinned.
	EXPECT_EQ(problems(log)[0].rfind("Couldn't connect to the UR robot at the IP address ur-sim-nobody: ", 0), 0u) << problems(log)[0];
	EXPECT_EQ(rig.runner->status(), Status::NotConnected);
	// Nothing to talk to before a connection.
	EXPECT_FALSE(rig.runner->tryRecoverFromError());
	EXPECT_FALSE(rig.runner->startGravityCompensation());
	EXPECT_FALSE(rig.runner->stopGravityCompensation());
}

TEST(URRunner, StatusIsReadyOnlyInNormalOrReducedSafetyOutsideRuntimeState6)
{
	Rig rig;
	ASSERT_TRUE(rig.runner->connect());
	struct Case
	{
		std::int32_t safety;
		std::uint32_t runtime;
		Status expected;
	};
	// Safety modes 1 and 2 are the two accepted ones. Runtime state 6 turns either of them into an
	// error, while states 1 and 2 leave the runner idle.
	std::vector<Case> cases = {{1, 2, Status::Idle}, {2, 2, Status::Idle}, {1, 1, Status::Idle}, {1, 6, Status::Error}, {2, 6, Status::Error}};
	// The controller's safety modes: 3 protective stop, 4 recovery, 5 safeguard stop, 6 system
	// and 7 robot emergency stop, 8 violation, 9 fault, 10 stopped for safety, 11 undefined,
	// 12 safeguard and 13 three-position enabling stops, 14 to 20 the newer stops.
	for (std::int32_t safety : {0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20})
		cases.push_back({safety, 2, Status::Error});
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << "safety mode " << c.safety << ", runtime state " << c.runtime);
		rig.arm->setSafetyMode(c.safety);
		rig.arm->setRuntimeState(c.runtime);
		// One control period passes so that the modes just set belong to the arm's current state
		// when the status is read.
		rig.arm->advance(rig.arm->period());
		EXPECT_EQ(rig.runner->status(), c.expected);
		EXPECT_EQ(rig.runner->isError(), c.expected == Status::Error);
	}

	// Both overloads of `startMotion` have to check readiness: the expected count of 2 is one line
	// from the joint target and one from the pose, and no call reaches the arm.
	CapturingLogSink log;
	rig.arm->setSafetyMode(3);
	rig.arm->advance(rig.arm->period());
	EXPECT_FALSE(rig.runner->startMotion(working(), kLimits).future);
	EXPECT_FALSE(rig.runner->startMotion(Eigen::Isometry3d::Identity(), kLimits).future);
	EXPECT_EQ(log.count("The URRunner is not ready to start a motion"), 2);
	EXPECT_TRUE(rig.commandsAfterConnect().empty());
}

TEST(URRunner, RateLimitsBecomeTheMoveArgumentsAndTheEffectorReachesACartesianTarget)
{
	Rig rig;
	// A base moved in the world and a tool on the flange: the TCP command must undo both.
	Eigen::Isometry3d world_T_base = Eigen::Isometry3d::Identity();
	world_T_base.translation() = Eigen::Vector3d(100, -200, 50);
	world_T_base.linear() = Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitZ()).toRotationMatrix();
	rig.instance->set_world_T_base(world_T_base);
	Eigen::Isometry3d tool = Eigen::Isometry3d::Identity();
	tool.translation() = Eigen::Vector3d(0, 20, 120);
	rig.instance->set_flange_T_effector_override(tool);
	ASSERT_TRUE(rig.runner->connect());

	// Read after connecting, with the base and the tool already set, so the pose contains both and
	// the offsets below are in world coordinates.
	const Eigen::Isometry3d start = *rig.runner->lastState()->world_T_effector();
	Eigen::Isometry3d target = start;
	target.translation() += Eigen::Vector3d(40, -30, 60);
	// Multiplying from the left turns the effector by 0.2 rad about a world axis, not about one of
	// its own.
	target.linear() = Eigen::AngleAxisd(0.2, Eigen::Vector3d(0, 1, 1).normalized()).toRotationMatrix() * target.linear();

	CapturingLogSink log;
	const MotionResult cartesian = rig.runner->startMotion(target, kLimits);
	ASSERT_TRUE(cartesian.future);
	EXPECT_EQ(log.count("Starting CartesianPTP motion with {250, 1, 500, 2}"), 1);
	const std::vector<RecordedCall> moves = rig.arm->callsNamed("moveL");
	ASSERT_EQ(moves.size(), 1u);
	// The library takes metres: 250 mm/s becomes 0.25 m/s and 500 mm/s^2 becomes 0.5 m/s^2. The
	// last argument, 1, makes the call asynchronous, so `startMotion` returns while the arm moves.
	EXPECT_EQ(moves[0].arguments[1], std::vector<double>{0.25});
	EXPECT_EQ(moves[0].arguments[2], std::vector<double>{0.5});
	EXPECT_EQ(moves[0].arguments[3], std::vector<double>{1});
	EXPECT_TRUE(rig.arm->advanceUntilSteady(20s));
	ASSERT_TRUE(endsWith(*cartesian.future, true));
	// Relies on the runner publishing the final state before it completes the future; in the other
	// order this could be a state from the middle of the motion.
	const auto reached = rig.lastPublished()->world_T_effector();
	ASSERT_TRUE(reached);
	EXPECT_LT((reached->translation() - target.translation()).norm(), 1e-6) << "mm";
	// The transpose of a rotation is its inverse, so the product is the rotation left between
	// reached and target, and its angle is 0 for a perfect match.
	EXPECT_LT(Eigen::AngleAxisd(reached->linear() * target.linear().transpose()).angle(), 1e-9);

	// Joint limits are already in the library's units and pass through unchanged: speed 1,
	// acceleration 2, then the asynchronous flag.
	const MotionResult joint = rig.runner->startMotion(working(), kLimits);
	ASSERT_TRUE(joint.future);
	EXPECT_EQ(rig.arm->callsNamed("moveJ").back(), (RecordedCall{"moveJ", {kWorking, {1}, {2}, {1}}}));
	EXPECT_TRUE(rig.arm->advanceUntilSteady(20s));
	EXPECT_TRUE(endsWith(*joint.future, true));
}

TEST(URRunner, ForceControlConfigurationsAsATable)
{
	// What each configuration means is URForceModeSettings' table; these rows pin that the runner
	// sends it as read, with the motion's speed, and that a refusal is logged and sends nothing.
	struct Case
	{
		const char* name;
		std::vector<std::pair<std::string, std::string>> parameters;
		double speedMmPerS;
		std::vector<RecordedCall> forceCalls; // empty: the start is refused
		// Null in a refused row means that the line must start with `axisMessage`; accepted rows
		// do not use it.
		const char* message;
	};
	// Stops at the opening quote because the rejected value follows; only this part is compared.
	const std::string axisMessage = "The 'Force Control' controller was not provided an unsupported value for the 'Axis' parameter (expected 'X', 'Y', or 'Z'): '";
	const std::vector<double> zeros(6, 0.0);
	// The arguments of `forceMode` are the task frame, the compliant axes, the wrench, the type
	// and the limits. A force of 10 N on an axis is sent as -10 there. The motion's speed goes
	// into the limit of the compliant axis alone: 2000 mm/s gives 2 for Z, 250 mm/s gives 0.25 for
	// X while Y and Z keep 2.
	const Case cases[] = {
		{"Z at 2 m/s", {{"Force (N)", "10"}, {"Axis (Base Frame)", "Z"}}, 2000,
			{{"forceMode", {zeros, {0, 0, 1, 0, 0, 0}, {0, 0, -10, 0, 0, 0}, {2}, {2, 2, 2, 1, 1, 1}}}}, nullptr},
		{"compliant axis capped at the motion's speed", {{"Force (N)", "10"}, {"Axis (Base Frame)", "X"}}, 250,
			{{"forceMode", {zeros, {1, 0, 0, 0, 0, 0}, {-10, 0, 0, 0, 0, 0}, {2}, {0.25, 2, 2, 1, 1, 1}}}}, nullptr},
		{"lower case", {{"Force (N)", "10"}, {"Axis (Base Frame)", " y "}}, 250, {}, nullptr},
		{"no force", {{"Axis (Base Frame)", "Z"}}, 250, {}, "The 'Force Control' controller was not provided the 'Force' parameter"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// A new rig for each row, so neither recorded calls nor an active force mode carry over.
		Rig rig;
		ASSERT_TRUE(rig.runner->connect());
		rig.activate(CONTROLLER_NAME_FORCE_CONTROL, c.parameters);
		CapturingLogSink log;
		RateLimits limits = kLimits;
		// The motion is a joint motion, yet this tool speed still matters, because it caps the
		// compliant axis.
		limits.maxTranslationalVelocity = c.speedMmPerS;
		const MotionResult result = rig.runner->startMotion(working() + Eigen::VectorXd::Constant(6, 0.05), limits);
		if (c.forceCalls.empty())
		{
			EXPECT_FALSE(result.future);
			EXPECT_TRUE(rig.commandsAfterConnect().empty()) << "nothing is sent";
			const std::string expected = c.message ? c.message : "";
			// Counts messages of any level. The sink was made after connecting and activating, so
			// the refusal's line is the only one expected.
			ASSERT_EQ(log.messages().size(), 1u);
			EXPECT_EQ(log.messages()[0].category, "URRunner");
			if (c.message)
				EXPECT_EQ(log.messages()[0].message, expected);
			else
				EXPECT_EQ(log.messages()[0].message.rfind(axisMessage, 0), 0u) << log.messages()[0].message;
			continue;
		}
		ASSERT_TRUE(result.future);
		EXPECT_EQ(rig.arm->callsNamed("forceMode"), c.forceCalls);
		EXPECT_TRUE(rig.arm->inForceMode());
		EXPECT_TRUE(rig.arm->advanceUntilSteady(20s));
		EXPECT_TRUE(endsWith(*result.future, true));
		// The future has ended by now, so this also pins that forceModeStop is sent before the
		// future completes.
		EXPECT_EQ(rig.commandNames(), (std::vector<std::string>{"forceMode", "moveJ", "forceModeStop"})) << "force mode ends with the motion";
	}
}

// Activating position control puts a forceModeStop in front of the move, so force mode left on
// cannot act on it. With no configuration the move comes first. The forceModeStop after the motion
// is sent in both cases.
TEST(URRunner, PositionControlEndsForceModeFirstAndNoConfigurationSendsNoForceCall)
{
	for (const bool position : {false, true})
	{
		SCOPED_TRACE(position ? "Position Control" : "no configuration");
		Rig rig;
		ASSERT_TRUE(rig.runner->connect());
		if (position)
			rig.activate(CONTROLLER_NAME_POSITION_CONTROL);
		const MotionResult result = rig.runner->startMotion(working() + Eigen::VectorXd::Constant(6, 0.05), kLimits);
		ASSERT_TRUE(result.future);
		EXPECT_TRUE(rig.arm->advanceUntilSteady(20s));
		EXPECT_TRUE(endsWith(*result.future, true));
		const std::vector<std::string> expected = position ? std::vector<std::string>{"forceModeStop", "moveJ", "forceModeStop"}
															 : std::vector<std::string>{"moveJ", "forceModeStop"};
		EXPECT_EQ(rig.commandNames(), expected);
	}
}

// Force mode is switched on before the move is sent, so a refusal has to switch it off again;
// otherwise the arm would stay compliant with no motion whose end would do it.
TEST(URRunner, ARefusedMoveEndsForceModeAndReturnsNothing)
{
	Rig rig;
	ASSERT_TRUE(rig.runner->connect());
	rig.activate(CONTROLLER_NAME_FORCE_CONTROL, {{"Force (N)", "10"}, {"Axis (Base Frame)", "Z"}});
	rig.arm->refuseNextMove();
	CapturingLogSink log;
	EXPECT_FALSE(rig.runner->startMotion(working(), kLimits).future);
	EXPECT_EQ(rig.commandNames(), (std::vector<std::string>{"forceMode", "moveJ", "forceModeStop"}));
	EXPECT_FALSE(rig.arm->inForceMode());
	EXPECT_FALSE(rig.runner->isMoving());
	EXPECT_EQ(problems(log), (std::vector<std::string>{"The UR robot at the IP address ur-sim-runner refused the motion: the arm gave no reason"}))
		<< "the target lies in the arm's joint range";
}

TEST(URRunner, AMoveTheArmRefusesIsLoggedWithItsReason)
{
	Rig rig;
	ASSERT_TRUE(rig.runner->connect());
	Eigen::Isometry3d unreachable = *rig.runner->lastState()->world_T_effector();
	// 5000 mm is 5 m, far beyond what a UR5e can reach.
	unreachable.translation().x() += 5000.0;
	Eigen::VectorXd beyond = working();
	// Just past 2 pi, about 6.28 rad, the end of the joint's range in this direction.
	beyond[0] = 7.0;
	Eigen::VectorXd inRange = working();
	inRange[1] += 0.2;
	Eigen::Isometry3d nearby = *rig.runner->lastState()->world_T_effector();
	nearby.translation().x() += 20.0;
	const std::string prefix = "The UR robot at the IP address ur-sim-runner refused the motion: ";
	struct Case
	{
		const char* name;
		// A callable, so the move is made inside the loop while that case's own log sink is
		// listening.
		std::function<MotionResult()> start;
		std::string reason;
	};
	const Case cases[] = {
		{"joint target beyond two turns", [&] { return rig.runner->startMotion(beyond, kLimits); }, "the target is outside the arm's joint range"},
		{"pose out of reach", [&] { return rig.runner->startMotion(unreachable, kLimits); },
			"the arm cannot reach the target pose from where it stands"},
		{"free drive on",
			[&] {
				// Free drive is on only around the refused start. It is switched off before
				// returning so that the cases after this one are not refused for the same reason.
				EXPECT_TRUE(rig.runner->startGravityCompensation());
				const MotionResult result = rig.runner->startMotion(working(), kLimits);
				EXPECT_TRUE(rig.runner->stopGravityCompensation());
				return result;
			},
			"free drive is on"},
		// The arm says no more than no: nothing in these targets explains a refusal.
		{"a joint target in range",
			[&] {
				// Holds for the next move only, so it is set right before the start it is meant
				// for and not once for the whole table.
				rig.arm->refuseNextMove();
				return rig.runner->startMotion(inRange, kLimits);
			},
			"the arm gave no reason"},
		{"a pose 20 mm away",
			[&] {
				rig.arm->refuseNextMove();
				return rig.runner->startMotion(nearby, kLimits);
			},
			"the arm gave no reason"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		CapturingLogSink log;
		EXPECT_FALSE(c.start().future);
		EXPECT_EQ(problems(log), std::vector<std::string>{prefix + c.reason});
	}
	EXPECT_FALSE(rig.runner->isMoving());
}

TEST(URRunner, BadTargetsAndLimitsAreRefusedBeforeAnythingIsSent)
{
	Rig rig;
	ASSERT_TRUE(rig.runner->connect());
	// With force control active, a refusal that came too late would leave a forceMode call in the
	// record, which the last check of this test would find.
	rig.activate(CONTROLLER_NAME_FORCE_CONTROL, {{"Force (N)", "10"}, {"Axis (Base Frame)", "Z"}});
	const double nan = std::numeric_limits<double>::quiet_NaN();
	const double inf = std::numeric_limits<double>::infinity();
	Eigen::VectorXd withNan = working();
	withNan[3] = nan;
	Eigen::VectorXd withInf = working();
	withInf[0] = inf;
	const std::pair<const char*, Eigen::VectorXd> jointTargets[] = {
		{"five joints", working().head(5)}, {"seven joints", Eigen::VectorXd::Zero(7)}, {"NaN", withNan}, {"infinite", withInf}};
	// The joint bounds are probed from just outside: 3.2 against 3.14 rad/s and 41 against 40
	// rad/s^2. The other fields keep valid values so that one field alone causes each refusal.
	const std::pair<const char*, RateLimits> jointLimits[] = {{"zero speed", {250, 0, 500, 2}}, {"negative acceleration", {250, 1, 500, -2}},
		{"NaN speed", {250, nan, 500, 2}}, {"speed above 3.14", {250, 3.2, 500, 2}}, {"acceleration above 40", {250, 1, 500, 41}},
		{"infinite acceleration", {250, 1, 500, inf}}};
	// The orientation stays the identity, so this pose passes as a rotation and must be refused
	// for its translation. That keeps it out of the count of non-rotations below.
	Eigen::Isometry3d nanPose = Eigen::Isometry3d::Identity();
	nanPose.translation().x() = nan;
	// Orientations that are not rotations: scaled, mirrored, sheared.
	const Eigen::Isometry3d here = *rig.runner->lastState()->world_T_effector();
	Eigen::Isometry3d scaled = here, mirrored = here, sheared = here;
	// Scaling by 1.00001 changes the product with the transpose by only about 2e-5 on the
	// diagonal, so the runner's tolerance has to be tighter than that.
	scaled.linear() *= 1.0 + 1e-5;
	// Its columns are still perpendicular unit vectors; only the determinant of -1 gives it away,
	// so testing orthogonality alone would let it through.
	mirrored.linear().col(2) *= -1.0;
	sheared.linear()(0, 1) += 1e-4;
	const std::pair<const char*, Eigen::Isometry3d> notRotations[] = {{"scaled", scaled}, {"mirrored", mirrored}, {"sheared", sheared}};
	// In millimetres: 3001 mm/s is 3.001 m/s and 150001 mm/s^2 is 150.001 m/s^2, each one unit
	// over its bound.
	const std::pair<const char*, RateLimits> cartesianLimits[] = {{"zero speed", {0, 1, 500, 2}}, {"NaN acceleration", {250, 1, nan, 2}},
		{"speed above 3 m/s", {3001, 1, 500, 2}}, {"acceleration above 150 m/s^2", {250, 1, 150001, 2}}, {"negative speed", {-250, 1, 500, 2}}};

	const auto refused = [&](const char* name, const MotionResult& result) {
		SCOPED_TRACE(name);
		EXPECT_FALSE(result.future);
	};
	CapturingLogSink log;
	for (const auto& [name, target] : jointTargets)
		refused(name, rig.runner->startMotion(target, kLimits));
	for (const auto& [name, limits] : jointLimits)
		refused(name, rig.runner->startMotion(working(), limits));
	refused("NaN pose", rig.runner->startMotion(nanPose, kLimits));
	for (const auto& [name, target] : notRotations)
		refused(name, rig.runner->startMotion(target, kLimits));
	for (const auto& [name, limits] : cartesianLimits)
		refused(name, rig.runner->startMotion(*rig.runner->lastState()->world_T_effector(), limits));
	// 4 + 6 + 1 + 3 + 5 = 19 refusals. Taken from the tables, so a new row is counted without
	// editing the number.
	const std::size_t refusals = std::size(jointTargets) + std::size(jointLimits) + 1 + std::size(notRotations) + std::size(cartesianLimits);
	EXPECT_EQ(log.count("Refused a Cartesian target whose orientation is not a rotation"), static_cast<int>(std::size(notRotations)));
	// Some Cartesian starts log their "Starting" line before the limits are refused. Those lines
	// are subtracted, leaving one line per refusal.
	EXPECT_EQ(log.messages().size() - log.countContaining("Starting CartesianPTP motion"), refusals) << "one error line each";
	EXPECT_TRUE(rig.commandsAfterConnect().empty());
}

TEST(URRunner, ARealMotionPublishesWhileMovingAndEndsOnItsTarget)
{
	Rig rig(ClockMode::Steady);
	ASSERT_TRUE(rig.runner->connect());
	Eigen::VectorXd target = working();
	// 0.3 rad is too short to reach 1 rad/s at 2 rad/s^2, which would need 0.25 rad each for
	// speeding up and braking. The motion lasts about 2 * sqrt(0.3 / 2) = 0.77 s, room for some
	// seven polls, of which the check below asks for three.
	target[0] += 0.3;
	const std::size_t before = rig.publications();
	const MotionResult result = rig.runner->startMotion(target, RateLimits{250, 1, 500, 2});
	ASSERT_TRUE(result.future);
	EXPECT_TRUE(endsWith(*result.future, true));
	EXPECT_GE(rig.publications(), before + 3) << "about 0.8 s of motion polled every 100 ms";
	const auto last = rig.lastPublished();
	EXPECT_LT((last->jointState().position.measured - target).cwiseAbs().maxCoeff(), 1e-6);
	EXPECT_FALSE(rig.runner->isMoving());
}

TEST(URRunner, StopMotionAsksForTheMotionsOwnBrakeAndTheFutureEndsFalseOnceTheArmRests)
{
	Rig rig;
	ASSERT_TRUE(rig.runner->connect());
	rig.runner->stopMotion();
	EXPECT_TRUE(rig.commandsAfterConnect().empty()) << "nothing to stop";

	// A joint motion brakes with its joint acceleration, a Cartesian one with its tool
	// acceleration (kLimits: 2 rad/s^2, 500 mm/s^2); neither call waits for the arm.
	Eigen::Isometry3d away = *rig.runner->lastState()->world_T_effector();
	away.translation() += Eigen::Vector3d(0, 0, 150);
	Eigen::VectorXd target = working();
	target[0] += 1.0;
	struct Case
	{
		const char* name;
		std::function<MotionResult()> start;
		RecordedCall stop;
	};
	// The stop carries the deceleration of the motion it ends: stopJ gets 2 rad/s^2 as given,
	// stopL gets 500 mm/s^2 as 0.5 m/s^2. The 1 asks for an asynchronous stop.
	const Case cases[] = {{"joint", [&] { return rig.runner->startMotion(target, kLimits); }, {"stopJ", {{2.0}, {1}}}},
		{"Cartesian", [&] { return rig.runner->startMotion(away, kLimits); }, {"stopL", {{0.5}, {1}}}}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		CapturingLogSink log;
		const MotionResult result = c.start();
		ASSERT_TRUE(result.future);
		// After 0.3 s both motions are still speeding up: the joint turns at about 0.6 rad/s and
		// the tool moves at about 150 mm/s, so there is a braking phase to observe.
		rig.arm->advance(300ms);
		// Removes the start of the motion from the record, so that what follows is the stop alone.
		rig.arm->clearCalls();
		rig.runner->stopMotion();
		EXPECT_EQ(rig.arm->commands(), (std::vector<RecordedCall>{c.stop, {"forceModeStop", {}}}));
		EXPECT_TRUE(rig.arm->isMoving()) << "the caller did not wait for the arm";
		EXPECT_TRUE(rig.runner->isMoving()) << "braking is moving";
		EXPECT_FALSE(rig.runner->canStartNewMotion());
		// A wait of zero only asks whether the future is still open; it must not end before the
		// arm rests.
		EXPECT_EQ(result.future->wait_for(0s), std::future_status::timeout);
		rig.runner->stopMotion();
		EXPECT_EQ(rig.arm->commands().size(), 2u) << "a second STOP adds nothing";
		EXPECT_TRUE(rig.arm->advanceUntilSteady(20s));
		EXPECT_TRUE(endsWith(*result.future, false));
		EXPECT_FALSE(rig.runner->isMoving());
		EXPECT_TRUE(problems(log).empty()) << "a STOP asked for is no failure";
		// The stopped arm rests somewhere on its path. Both targets were computed from `kWorking`,
		// so the next case has to start there again.
		rig.arm->setJointPositions(kWorking);
	}
}

TEST(URRunner, AStopBrakesAFastJointMotionWithinItsOwnDecelerationAndLeavesItAtRest)
{
	// 3 rad/s and 10 rad/s^2 towards a goal 2.5 rad away: STOP while speeding up and while
	// cruising. The brake takes v^2 / 20 rad; the arm ends at rest, the future false.
	for (const int stopAtMs : {150, 700})
	{
		SCOPED_TRACE(stopAtMs);
		Rig rig;
		ASSERT_TRUE(rig.runner->connect());
		Eigen::VectorXd target = working();
		target[0] += 2.5;
		const MotionResult result = rig.runner->startMotion(target, RateLimits{250, 3.0, 500, 10.0});
		ASSERT_TRUE(result.future);
		const double dt = std::chrono::duration<double>(rig.arm->period()).count();
		// Rounded, since the division can come out just below a whole number and a cast alone
		// would drop a tick.
		const int stopTick = static_cast<int>(std::lround(stopAtMs * 1e-3 / dt));
		std::vector<double> q0{rig.arm->jointPositions()[0]};
		double speedAtStop = 0.0;
		// The bound keeps a motion that never ends from hanging the test; the check after the loop
		// then reports it.
		for (int tick = 0; tick < 5000 && rig.arm->isMoving(); ++tick)
		{
			if (tick == stopTick)
			{
				// The speed from the last two samples. At this moment `q0` holds `stopTick` + 1
				// entries, so `q0[stopTick]` is the angle at which the stop was asked for, as used
				// at the end.
				speedAtStop = (q0[q0.size() - 1] - q0[q0.size() - 2]) / dt;
				rig.runner->stopMotion();
				EXPECT_TRUE(rig.runner->isMoving());
			}
			rig.arm->advance(rig.arm->period());
			q0.push_back(rig.arm->jointPositions()[0]);
		}
		EXPECT_FALSE(rig.arm->isMoving());
		// The second difference of three neighbouring angles over dt^2 is the acceleration. The
		// largest one may exceed the 10 rad/s^2 by 5 % at most, which also rules out a jump in
		// speed when the stop takes over.
		double peakAcceleration = 0.0;
		for (std::size_t i = 2; i < q0.size(); ++i)
			peakAcceleration = std::max(peakAcceleration, std::abs(q0[i] - 2.0 * q0[i - 1] + q0[i - 2]) / (dt * dt));
		EXPECT_LE(peakAcceleration, 10.0 * 1.05);
		// At 150 ms the joint is still speeding up: 10 * 0.15 = 1.5 rad/s. At 700 ms it would be
		// 7, so the limit of 3 rad/s holds.
		EXPECT_NEAR(speedAtStop, std::min(3.0, 10.0 * stopAtMs * 1e-3), 0.05);
		// v^2 / (2 * 10) gives 0.1125 rad from 1.5 rad/s and 0.45 rad from 3 rad/s. The later stop
		// begins about 1.65 rad into the motion and ends near 2.1, still short of the 2.5 rad
		// goal.
		EXPECT_NEAR(q0.back() - q0[stopTick], speedAtStop * speedAtStop / 20.0, 0.02);
		EXPECT_TRUE(endsWith(*result.future, false));
		EXPECT_EQ(rig.runner->status(), Status::Idle);
	}
}

TEST(URRunner, AMotionIsDoneOnlyAtItsTargetAndEveryInterruptionIsLoggedWithItsReason)
{
	struct Case
	{
		const char* name;
		/// Disturbs the arm 300 ms into the motion; nothing for an undisturbed motion.
		std::function<void(Rig&)> disturb;
		const char* reason; // nullptr: true and no line
	};
	const Case cases[] = {
		{"undisturbed", nullptr, nullptr},
		{"stopped by another client",
			[](Rig&) {
				// A second control interface to the same arm, so the stop does not pass through
				// the runner, which must notice by itself that the arm rests short of the target.
				ur_rtde::RTDEControlInterface pendant("ur-sim-runner");
				pendant.stopJ(4.0);
			},
			"stopped by another client"},
		{"protective stop", [](Rig& rig) { rig.arm->setSafetyMode(3); }, "a protective or emergency stop of the arm (safety mode 3)"},
		{"lost connection", [](Rig& rig) { rig.arm->dropConnections(); }, "the connection to the arm was lost"},
		{"early steady", [](Rig& rig) { rig.arm->steadyAtNextPoll(); }, "the arm reported standing still while it was moving"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Rig rig;
		ASSERT_TRUE(rig.runner->connect());
		Eigen::VectorXd target = working();
		target[0] += 1.0;
		target[2] -= 0.3;
		CapturingLogSink log;
		const MotionResult result = rig.runner->startMotion(target, kLimits);
		ASSERT_TRUE(result.future);
		// Joint 0 has turned about 0.09 of its 1.0 rad by now, so an interruption here cannot be
		// mistaken for an arrival.
		rig.arm->advance(300ms);
		if (c.disturb)
			c.disturb(rig);
		// On the manual clock the arm would go on to its target if time were advanced now. The
		// test first waits, in real time, for the runner's stopJ, and only then lets the arm
		// brake.
		if (c.reason && std::string(c.reason).rfind("the arm reported", 0) == 0)
		{
			// The runner finds the arm moving after all and brakes it with the motion's own
			// deceleration before the motion ends.
			ASSERT_TRUE(eventually([&] { return !rig.arm->callsNamed("stopJ").empty(); }));
			EXPECT_EQ(rig.arm->callsNamed("stopJ").back(), (RecordedCall{"stopJ", {{2.0}, {1}}}));
		}
		rig.arm->advanceUntilSteady(20s);
		ASSERT_EQ(result.future->wait_for(kDeadline), std::future_status::ready);
		EXPECT_EQ(result.future->get(), c.reason == nullptr);
		const std::vector<std::string> lines = problems(log);
		if (!c.reason)
		{
			EXPECT_TRUE(lines.empty());
			EXPECT_LT((rig.lastPublished()->jointState().position.measured - target).cwiseAbs().maxCoeff(), 1e-3);
			continue;
		}
		// One interruption gives exactly one line, even where the runner has to brake the arm as
		// well.
		ASSERT_EQ(lines.size(), 1u);
		const std::string prefix = "The motion of the UR robot at the IP address ur-sim-runner ended short of its target: ";
		EXPECT_EQ(lines[0].rfind(prefix + c.reason, 0), 0u) << lines[0];
		EXPECT_FALSE(rig.runner->isMoving());
	}
}

TEST(URRunner, ACartesianMotionIsDoneOnlyWhenTheTcpIsAtItsTarget)
{
	for (const bool stopped : {false, true})
	{
		SCOPED_TRACE(stopped ? "stopped by another client" : "undisturbed");
		Rig rig;
		ASSERT_TRUE(rig.runner->connect());
		Eigen::Isometry3d target = *rig.runner->lastState()->world_T_effector();
		target.translation() += Eigen::Vector3d(60, -40, 80);
		CapturingLogSink log;
		const MotionResult result = rig.runner->startMotion(target, kLimits);
		ASSERT_TRUE(result.future);
		// At 500 mm/s^2 the tool has covered about 10 mm of the 108 mm path after 200 ms, so the
		// foreign stop leaves it clearly short.
		rig.arm->advance(200ms);
		if (stopped)
		{
			ur_rtde::RTDEControlInterface pendant("ur-sim-runner");
			pendant.stopL(2.0);
		}
		EXPECT_TRUE(rig.arm->advanceUntilSteady(20s));
		EXPECT_TRUE(endsWith(*result.future, !stopped));
		EXPECT_EQ(problems(log).size(), stopped ? 1u : 0u);
		if (stopped)
		{
			EXPECT_NE(problems(log)[0].find("stopped by another client"), std::string::npos);
		}
	}
}

// Closing down must not leave the arm moving or in force mode, whether by `disconnect` or by the
// destructor; both are held to the same calls in the same order.
TEST(URRunner, DisconnectingOrDestroyingDuringAMotionStopsTheArmFirst)
{
	for (const bool destroy : {false, true})
	{
		SCOPED_TRACE(destroy ? "destroy" : "disconnect");
		Rig rig;
		ASSERT_TRUE(rig.runner->connect());
		rig.activate(CONTROLLER_NAME_FORCE_CONTROL, {{"Force (N)", "10"}, {"Axis (Base Frame)", "Z"}});
		Eigen::VectorXd target = working();
		target[0] += 1.0;
		const MotionResult result = rig.runner->startMotion(target, kLimits);
		ASSERT_TRUE(result.future);
		rig.arm->advance(300ms);
		// Clears the forceMode and moveJ calls of the start, so index 0 below is the first call of
		// the shutdown.
		rig.arm->clearCalls();
		if (destroy)
			rig.runner.reset();
		else
			EXPECT_TRUE(rig.runner->disconnect());
		// Even the destructor has to complete the future with false; a promise simply dropped
		// would make `get()` throw here.
		EXPECT_TRUE(endsWith(*result.future, false));
		const std::vector<RecordedCall> calls = rig.arm->commands();
		ASSERT_GE(calls.size(), 2u);
		// The last argument is 0, a blocking stop, unlike the 1 sent by `stopMotion`: the arm has
		// to rest before the connection is given up.
		EXPECT_EQ(calls[0], (RecordedCall{"stopJ", {{2.0}, {0}}}));
		EXPECT_EQ(calls[1], (RecordedCall{"forceModeStop", {}}));
		EXPECT_FALSE(rig.arm->isMoving());
		EXPECT_FALSE(rig.arm->inForceMode());
	}
}

TEST(URRunner, AStartDuringAMotionBreaksTheOldFutureAndOnlyTheNewMotionEndsWell)
{
	Rig rig;
	ASSERT_TRUE(rig.runner->connect());
	Eigen::VectorXd first = working();
	first[0] += 1.0;
	const MotionResult old = rig.runner->startMotion(first, kLimits);
	ASSERT_TRUE(old.future);
	rig.arm->advance(300ms);
	// Sends the joint back to its start while it still moves away at about 0.6 rad/s, so the new
	// motion begins with the arm in motion.
	const MotionResult replacing = rig.runner->startMotion(working(), kLimits);
	ASSERT_TRUE(replacing.future);
	// Broken, not false: the caller can tell a motion that was replaced from one that was stopped
	// or failed.
	EXPECT_TRUE(breaks(*old.future));
	EXPECT_EQ(replacing.future->wait_for(0s), std::future_status::timeout) << "the arm still moves";
	EXPECT_TRUE(rig.runner->isMoving());
	EXPECT_TRUE(rig.arm->advanceUntilSteady(20s));
	EXPECT_TRUE(endsWith(*replacing.future, true));
	EXPECT_LT((rig.lastPublished()->jointState().position.measured - working()).cwiseAbs().maxCoeff(), 1e-9);
}

TEST(URRunner, ALostArmEndsTheMotionWithFalse)
{
	Rig rig;
	ASSERT_TRUE(rig.runner->connect());
	Eigen::VectorXd target = working();
	target[0] += 1.0;
	const MotionResult result = rig.runner->startMotion(target, kLimits);
	ASSERT_TRUE(result.future);
	// The clock is not advanced after this. The runner has to notice the loss by its own polling,
	// without any progress of the arm.
	rig.arm->dropConnections();
	EXPECT_TRUE(endsWith(*result.future, false));
	EXPECT_EQ(rig.runner->status(), Status::NotConnected);
	EXPECT_FALSE(rig.runner->canStartNewMotion());
	CapturingLogSink log;
	// The runner dropped the connection itself when the arm was lost, so disconnecting finds
	// nothing left to do and still succeeds.
	EXPECT_TRUE(rig.runner->disconnect());
	EXPECT_EQ(log.count("Runner already disconnected"), 1);
}

TEST(URRunner, TeachModeIsGravityCompensationAndRecoveryReconnects)
{
	Rig rig;
	ASSERT_TRUE(rig.runner->connect());
	EXPECT_TRUE(rig.runner->startGravityCompensation());
	EXPECT_TRUE(rig.arm->inTeachMode());
	EXPECT_TRUE(rig.runner->stopGravityCompensation());
	EXPECT_FALSE(rig.arm->inTeachMode());
	EXPECT_TRUE(rig.runner->tryRecoverFromError());
	// Recovery reuses the existing interface: a newly built one would appear in this list as a
	// second RTDEControlInterface.
	EXPECT_EQ(rig.commandNames(), (std::vector<std::string>{"teachMode", "endTeachMode", "reconnect"}));
	ASSERT_EQ(rig.runner->controllers().size(), 1u);
	EXPECT_EQ(rig.runner->controllers()[0].name, "Position Control");
	EXPECT_TRUE(rig.runner->controllers()[0].native);
	EXPECT_EQ(rig.runner->activeController()->name, "");
}

TEST(URRunner, StartsStopsAndRestartsFromTwoThreadsStayConsistent)
{
	// Meant for a ThreadSanitizer build as much as for this one: two threads start, stop and
	// restart motions at random while the arm runs on its own thread.
	Rig rig(ClockMode::Steady);
	ASSERT_TRUE(rig.runner->connect());
	// Filled by both threads under `futuresMutex`; read without it only after both have been
	// joined.
	std::vector<std::shared_future<bool>> futures;
	std::mutex futuresMutex;
	const auto worker = [&](unsigned seed) {
		// Fixed seeds give each thread the same sequence of actions in every run; how the two
		// interleave still varies.
		std::mt19937 random(seed);
		for (int i = 0; i < 100; ++i)
		{
			// 0 and 1 start a motion, 2 stops, so about two actions in three are starts and many
			// of them meet a running motion.
			const int action = std::uniform_int_distribution<int>(0, 2)(random);
			if (action == 2)
			{
				rig.runner->stopMotion();
				continue;
			}
			Eigen::VectorXd target = working();
			target[0] += std::uniform_real_distribution<double>(-0.02, 0.02)(random);
			const MotionResult result = rig.runner->startMotion(target, RateLimits{250, 3, 500, 40});
			// A start may come back without a future while the other thread's stop is still
			// braking the arm; that is no failure here.
			if (result.future)
			{
				std::lock_guard<std::mutex> lock(futuresMutex);
				futures.push_back(*result.future);
			}
			(void)rig.runner->isMoving();
			(void)rig.runner->lastState();
		}
	};
	std::thread a(worker, 1u), b(worker, 2u);
	a.join();
	b.join();
	// Ends whatever motion the last start left running, so that its future also completes.
	rig.runner->stopMotion();
	// Every future ends: with a value, or broken when its motion was replaced.
	for (const auto& future : futures)
		ASSERT_EQ(future.wait_for(kDeadline), std::future_status::ready);
	EXPECT_FALSE(rig.runner->isMoving());
	EXPECT_TRUE(rig.runner->disconnect());
}
