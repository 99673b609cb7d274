#include "FakeRobotControlStreamTestSupport.h"

#include "ControllerConstants.h"
#include "JointPositionMotionGenerator.h"

#include <Support/CapturingLogSink.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <optional>
#include <thread>

using namespace Vantorel::Robotics;
using namespace Vantorel::Testing::FakeRobot;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	/// A started Panda arm (joints at the "extended" state).
	struct StartedPanda
	{
		explicit StartedPanda(double loopRateHz = 500.0, bool steppingClock = true) : robot(pandaArm(), loopRateHz, steppingClock)
		{
			EXPECT_TRUE(robot.init());
			start = robot.jointPositions();
		}
		SimulatedRobot robot;
		Eigen::VectorXd start;
	};

	/// Joint commands that never finish on their own; after a stop request they finish after
	/// `stopCycles` more calls.
	JointScript holdUntilStopped(Eigen::VectorXd hold, int stopCycles, std::atomic<int>* callsAfterStop = nullptr)
	{
		auto afterStop = std::make_shared<int>(0);
		return [hold, stopCycles, afterStop, callsAfterStop](int, const ControlIterationInfo&, bool stopRequested) {
			if (stopRequested)
			{
				++*afterStop;
				if (callsAfterStop)
					callsAfterStop->store(*afterStop);
			}
			return MotionStep<Eigen::VectorXd>{*afterStop >= stopCycles, false, hold};
		};
	}

	double maxMillimetres(const Eigen::Isometry3d& a, const Eigen::Isometry3d& b) { return (a.translation() - b.translation()).norm(); }
}

TEST(FakeRobotMotion, ACycleCountTakesItsPeriodsOnTheLoopClock)
{
	// 251 cycles are 250 periods from the first to the last command.
	for (const auto& [rate, seconds] : {std::make_pair(500.0, 0.5), std::make_pair(1000.0, 0.25)})
	{
		SCOPED_TRACE(rate);
		StartedPanda panda(rate);
		std::vector<SeenCycle> seen;
		const MotionResult result = panda.robot.startMotion(jointGenerator(rampFor(251, panda.start, 1e-4), &seen));
		EXPECT_TRUE(waitFor(result));
		ASSERT_EQ(seen.size(), 251u);
		EXPECT_EQ(seen.front().iteration, 0);
		EXPECT_EQ(seen.front().elapsed, 0.0);
		EXPECT_EQ(seen.front().dt, 0.0);
		EXPECT_EQ(seen[1].iteration, 1);
		EXPECT_NEAR(seen[1].dt, 1.0 / rate, 1e-9);
		EXPECT_EQ(seen.back().iteration, 250);
		EXPECT_NEAR(seen.back().elapsed, seconds, 1e-9);
		// Every cycle sees the state the previous one published.
		for (std::size_t i = 1; i < seen.size(); ++i)
			ASSERT_TRUE(approxVector(seen[i].statePositions, (panda.start.array() + 1e-4 * static_cast<double>(i)).matrix())) << i;
		EXPECT_TRUE(approxVector(panda.robot.jointPositions(), (panda.start.array() + 251e-4).matrix()));
		EXPECT_PRED2(sameVector, panda.robot.jointPositions(), publishedPositions(panda.robot));
	}
}

TEST(FakeRobotMotion, OnTheSteadyClockAMotionLastsAtLeastItsPeriods)
{
	// Deadlines are absolute per cycle, so 250 periods can only be stretched, never shortened;
	// the upper bound is loose enough for a loaded machine.
	StartedPanda panda(500.0, false);
	std::vector<SeenCycle> seen;
	const auto begin = std::chrono::steady_clock::now();
	EXPECT_TRUE(waitFor(panda.robot.startMotion(jointGenerator(rampFor(251, panda.start, 0.0), &seen))));
	const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
	ASSERT_EQ(seen.size(), 251u);
	EXPECT_GE(seen.back().elapsed, 0.5 - 1e-6);
	EXPECT_LT(seen.back().elapsed, 2.5);
	EXPECT_GE(wall, 0.5 - 1e-3);
}

TEST(FakeRobotMotion, AGeneratorThatFinishesAtOnceRunsOneCycle)
{
	StartedPanda panda;
	std::vector<std::string> events;
	std::mutex eventsMutex;
	auto record = [&](const char* event) {
		std::lock_guard<std::mutex> lock(eventsMutex);
		events.emplace_back(event);
	};
	const auto started = panda.robot.motionStarted.connect([&] { record("started"); });
	const auto finished = panda.robot.motionFinished.connect([&] { record("finished"); });
	CapturingLogSink log;
	PublicationWatcher watcher(panda.robot);
	std::vector<SeenCycle> seen;
	const Eigen::VectorXd target = (panda.start.array() + 0.02).matrix();
	const MotionResult result = panda.robot.startMotion(
		jointGenerator([&](int, const ControlIterationInfo&, bool) { return MotionStep<Eigen::VectorXd>{true, false, target}; }, &seen));
	EXPECT_TRUE(waitFor(result));
	EXPECT_EQ(seen.size(), 1u);
	EXPECT_EQ(watcher.count(), 1);
	EXPECT_PRED2(sameVector, publishedPositions(panda.robot), target);
	EXPECT_EQ(events, (std::vector<std::string>{"started", "finished"}));
	EXPECT_EQ(log.count("Starting motion"), 1);
	EXPECT_EQ(log.count("Motion finished"), 1);
	EXPECT_EQ(log.count("Using native controller: "), 0); // joint motions log no controller
	EXPECT_FALSE(panda.robot.isMoving());
	EXPECT_EQ(panda.robot.activeMotionGenerator(), nullptr);
	started->disconnect();
	finished->disconnect();
}

TEST(FakeRobotMotion, StartsAreRefusedWhileMovingBeforePublishingAndWithoutAGenerator)
{
	CapturingLogSink log;
	{
		SimulatedRobot unpublished(pandaArm());
		EXPECT_FALSE(unpublished.startMotion(jointGenerator(rampFor(1, Eigen::VectorXd::Zero(7), 0.0))).future);
	}
	StartedPanda panda;
	EXPECT_FALSE(panda.robot.startMotion(std::unique_ptr<MotionGenerator<Eigen::VectorXd>>()).future);
	EXPECT_FALSE(panda.robot.startMotion(std::unique_ptr<MotionGenerator<Eigen::Isometry3d>>()).future);
	EXPECT_EQ(log.count("Can't start new motion"), 3);

	std::atomic<int> callsAfterStop{0};
	const MotionResult running = panda.robot.startMotion(jointGenerator(holdUntilStopped(panda.start, 3, &callsAfterStop)));
	ASSERT_TRUE(running.future);
	EXPECT_TRUE(panda.robot.isMoving());
	EXPECT_FALSE(panda.robot.canStartNewMotion());
	MotionGeneratorBase* const active = panda.robot.activeMotionGenerator();
	EXPECT_NE(active, nullptr);
	EXPECT_FALSE(panda.robot.startMotion(jointGenerator(rampFor(1, panda.start, 0.0))).future);
	EXPECT_FALSE(panda.robot.startMotion(cartesianGenerator([](int, const ControlIterationInfo&, bool) {
		return MotionStep<Eigen::Isometry3d>{true, false, Eigen::Isometry3d::Identity()};
	})).future);
	EXPECT_EQ(log.count("Can't start new motion"), 5);
	EXPECT_EQ(panda.robot.activeMotionGenerator(), active);

	// The running motion goes on until its generator, asked to stop, reports finished.
	panda.robot.stopMotion();
	EXPECT_TRUE(waitFor(running));
	EXPECT_EQ(callsAfterStop.load(), 3);
	// Once the result is in, the next motion starts at once.
	EXPECT_FALSE(panda.robot.isMoving());
	EXPECT_TRUE(waitFor(panda.robot.startMotion(jointGenerator(rampFor(2, panda.start, 0.01)))));
}

TEST(FakeRobotMotion, AGeneratorThatRefusesTheStateIsNotStarted)
{
	StartedPanda panda;
	CapturingLogSink log;
	auto refusing = std::make_unique<ScriptedGenerator<Eigen::VectorXd>>(rampFor(1, panda.start, 0.0), nullptr, false);
	EXPECT_FALSE(panda.robot.startMotion(std::move(refusing)).future);
	EXPECT_EQ(log.count("initing the motion failed"), 1);
	EXPECT_EQ(log.count("Starting motion"), 0);
	EXPECT_EQ(panda.robot.activeMotionGenerator(), nullptr);
	EXPECT_FALSE(panda.robot.isMoving());
}

TEST(FakeRobotMotion, AGeneratorErrorEndsTheMotionWithFalseAndKeepsTheRobotStill)
{
	StartedPanda panda;
	CapturingLogSink log;
	int finishedSignals = 0;
	const auto finished = panda.robot.motionFinished.connect([&] { ++finishedSignals; });
	std::vector<SeenCycle> seen;
	const Eigen::VectorXd moved = (panda.start.array() + 0.01).matrix();
	// The error step comes without the finished flag and with an empty command.
	const MotionResult result = panda.robot.startMotion(jointGenerator(
		[&](int call, const ControlIterationInfo&, bool) {
			return call < 2 ? MotionStep<Eigen::VectorXd>{false, false, moved} : MotionStep<Eigen::VectorXd>{false, true, Eigen::VectorXd()};
		},
		&seen));
	EXPECT_FALSE(waitFor(result));
	EXPECT_EQ(seen.size(), 3u);
	EXPECT_PRED2(sameVector, panda.robot.jointPositions(), moved);
	EXPECT_PRED2(sameVector, publishedPositions(panda.robot), moved);
	EXPECT_EQ(log.count("Motion finished"), 1);
	EXPECT_EQ(finishedSignals, 1);
	EXPECT_EQ(panda.robot.activeMotionGenerator(), nullptr);
	finished->disconnect();
}

TEST(FakeRobotMotion, AThrowingGeneratorBreaksThePromiseWithoutFinishing)
{
	CapturingLogSink log;
	int finishedSignals = 0;
	MotionResult result;
	{
		StartedPanda panda;
		const auto finished = panda.robot.motionFinished.connect([&] { ++finishedSignals; });
		result = panda.robot.startMotion(jointGenerator([&panda](int call, const ControlIterationInfo&, bool) -> MotionStep<Eigen::VectorXd> {
			if (call == 1)
				throw std::runtime_error("generator broke");
			return {false, false, panda.start};
		}));
		ASSERT_TRUE(result.future);
		ASSERT_EQ(result.future->wait_for(kDeadline), std::future_status::ready);
		try
		{
			result.future->get();
			ADD_FAILURE() << "the future should hold a broken promise";
		}
		catch (const std::future_error& error)
		{
			EXPECT_EQ(error.code(), std::future_errc::broken_promise);
		}
		EXPECT_FALSE(panda.robot.isMoving());
		// A new motion may start; it replaces the thread, which has logged by then.
		EXPECT_TRUE(waitFor(panda.robot.startMotion(jointGenerator(rampFor(1, panda.start, 0.0)))));
		EXPECT_EQ(log.count("Caught unhandled exception in thread: generator broke"), 1);
		EXPECT_EQ(finishedSignals, 1); // the second motion's only
		finished->disconnect();
	}
	EXPECT_EQ(log.count("Motion finished"), 1);
}

TEST(FakeRobotMotion, DestroyingOrClosingTheStreamCutsTheMotionOffWithFalse)
{
	// The loop is told to stop, which ends it without the generator's consent: the motion did
	// not end well.
	for (const bool destroy : {true, false})
	{
		SCOPED_TRACE(destroy ? "destroyed" : "closed");
		MotionResult result;
		std::atomic<int> callsAfterStop{0};
		int finishedSignals = 0;
		{
			SimulatedRobot robot(pandaArm(), 500.0, false);
			const auto finished = robot.motionFinished.connect([&] { ++finishedSignals; });
			ASSERT_TRUE(robot.open() && robot.start());
			result = robot.startMotion(jointGenerator(holdUntilStopped(robot.jointPositions(), 1000000, &callsAfterStop)));
			ASSERT_TRUE(result.future);
			{
				PublicationWatcher watcher(robot);
				ASSERT_TRUE(watcher.waitUntil([](int count, const Eigen::VectorXd&) { return count > 10; }));
			}
			if (!destroy)
			{
				ASSERT_TRUE(robot.close());
				// Closing has waited for the loop: the result is in and nothing moves any more.
				ASSERT_EQ(result.future->wait_for(std::chrono::seconds(0)), std::future_status::ready);
				EXPECT_FALSE(robot.isMoving());
				EXPECT_EQ(robot.activeMotionGenerator(), nullptr);
			}
			finished->disconnect();
		}
		EXPECT_FALSE(waitFor(result));
		EXPECT_EQ(callsAfterStop.load(), 0);
		if (!destroy)
		{
			EXPECT_EQ(finishedSignals, 1);
		}
	}
}

TEST(FakeRobotMotion, ARefusedStartLeavesTheGeneratorWithTheCaller)
{
	CapturingLogSink log;
	// Refused because nothing was published yet.
	{
		SimulatedRobot unpublished(pandaArm());
		std::unique_ptr<MotionGenerator<Eigen::VectorXd>> joints = jointGenerator(rampFor(1, Eigen::VectorXd::Zero(7), 0.0));
		std::unique_ptr<MotionGenerator<Eigen::Isometry3d>> pose = cartesianGenerator(
			[](int, const ControlIterationInfo&, bool) { return MotionStep<Eigen::Isometry3d>{true, false, Eigen::Isometry3d::Identity()}; });
		const auto* jointsBefore = joints.get();
		const auto* poseBefore = pose.get();
		EXPECT_FALSE(unpublished.startMotion(std::move(joints)).future);
		EXPECT_FALSE(unpublished.startMotion(std::move(pose)).future);
		EXPECT_EQ(joints.get(), jointsBefore);
		EXPECT_EQ(pose.get(), poseBefore);
	}
	// Refused by the generator's own init: the caller may fix it and try again.
	StartedPanda panda;
	std::unique_ptr<MotionGenerator<Eigen::VectorXd>> refusing =
		std::make_unique<ScriptedGenerator<Eigen::VectorXd>>(rampFor(1, panda.start, 0.0), nullptr, false);
	const auto* before = refusing.get();
	EXPECT_FALSE(panda.robot.startMotion(std::move(refusing)).future);
	EXPECT_EQ(refusing.get(), before);
	EXPECT_EQ(log.count("initing the motion failed"), 1);
	// Refused while another motion runs.
	std::unique_ptr<MotionGenerator<Eigen::VectorXd>> running = jointGenerator(holdUntilStopped(panda.start, 1));
	const MotionResult first = panda.robot.startMotion(std::move(running));
	ASSERT_TRUE(first.future);
	EXPECT_EQ(running, nullptr) << "a started generator is taken over";
	std::unique_ptr<MotionGenerator<Eigen::VectorXd>> second = jointGenerator(rampFor(1, panda.start, 0.0));
	const auto* secondBefore = second.get();
	EXPECT_FALSE(panda.robot.startMotion(std::move(second)).future);
	EXPECT_EQ(second.get(), secondBefore);
	panda.robot.stopMotion();
	EXPECT_TRUE(waitFor(first));
	// The kept generator starts once the robot is free.
	EXPECT_TRUE(waitFor(panda.robot.startMotion(std::move(second))));
}

TEST(FakeRobotMotion, ACartesianCommandPlacesTheOverriddenEffector)
{
	StartedPanda panda;
	const Eigen::Isometry3d tool = Eigen::Translation3d(10.0, -20.0, 103.4) * Eigen::AngleAxisd(-M_PI / 4, Eigen::Vector3d::UnitZ());
	ASSERT_TRUE(panda.robot.set_flange_T_effector(tool, false));
	panda.robot.activateController(*panda.robot.controllerWithName(CONTROLLER_CONSTANT_FORCE));

	const Eigen::Isometry3d start = *panda.robot.lastRobotState()->world_T_effector();
	const Eigen::Isometry3d command = Eigen::Translation3d(20.0, 30.0, -40.0) * start * Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitY());
	CapturingLogSink log;
	// The command is given until the robot is there: a cycle whose IK runs out of its time
	// budget on a busy machine holds the robot, and the next cycle tries again.
	EXPECT_TRUE(waitFor(panda.robot.startMotion(cartesianGenerator([&](int call, const ControlIterationInfo&, bool) {
		const bool there = call > 0 && maxMillimetres(*panda.robot.lastRobotState()->world_T_effector(), command) < 1e-3;
		return MotionStep<Eigen::Isometry3d>{there || call >= 200, false, command};
	}))));

	const auto reached = panda.robot.lastRobotState()->world_T_effector();
	ASSERT_TRUE(reached);
	EXPECT_LT(maxMillimetres(*reached, command), 1e-3);
	EXPECT_LT(Eigen::AngleAxisd(reached->linear().transpose() * command.linear()).angle(), 1e-5);

	EXPECT_EQ(log.count("Using custom controller: Constant Force"), 1);
	EXPECT_EQ(log.count("Parameters: "), 1);
	EXPECT_EQ(log.countContaining("<param name=\"Planar Stiffness\">500</param>"), 1);
}

TEST(FakeRobotMotion, UnreachableCartesianCyclesHoldTheRobotAndTheMotionGoesOn)
{
	StartedPanda panda;
	const Eigen::Isometry3d start = *panda.robot.lastRobotState()->world_T_effector();
	const Eigen::Isometry3d nearby = Eigen::Translation3d(0.0, 0.0, -30.0) * start;
	const Eigen::Isometry3d unreachable = Eigen::Translation3d(5000.0, 0.0, 0.0) * start;
	// Cycles: nearby, unreachable, unreachable, start (finished).
	const std::vector<Eigen::Isometry3d> commands = {nearby, unreachable, unreachable, start};
	std::vector<SeenCycle> seen;
	CapturingLogSink log;
	EXPECT_TRUE(waitFor(panda.robot.startMotion(cartesianGenerator(
		[&](int call, const ControlIterationInfo&, bool) {
			return MotionStep<Eigen::Isometry3d>{call == 3, false, commands[static_cast<std::size_t>(call)]};
		},
		&seen))));
	ASSERT_EQ(seen.size(), 4u);
	EXPECT_EQ(log.count("Inverse kinematics failed during Cartesian streaming control"), 2);
	// The robot caught up and the motion reached its target: the held cycles were no error.
	for (const auto& message : log.messages())
		EXPECT_LT(message.level, 4) << message.message;
	// The failing cycles published the joints of the last reachable one.
	EXPECT_PRED2(sameVector, seen[2].statePositions, seen[1].statePositions);
	EXPECT_PRED2(sameVector, seen[3].statePositions, seen[1].statePositions);
	EXPECT_FALSE(sameVector(seen[1].statePositions, panda.start));
	EXPECT_LT(maxMillimetres(*panda.robot.lastRobotState()->world_T_effector(), start), 1e-3);
}

TEST(FakeRobotMotion, ALastPoseWithoutSolutionEndsTheMotionAsFailedAndSaysWhy)
{
	StartedPanda panda;
	const Eigen::Isometry3d start = *panda.robot.lastRobotState()->world_T_effector();
	const Eigen::Isometry3d nearby = Eigen::Translation3d(0.0, 0.0, -30.0) * start;
	const Eigen::Isometry3d unreachable = Eigen::Translation3d(5000.0, 0.0, 0.0) * start;
	const std::vector<Eigen::Isometry3d> commands = {nearby, unreachable};
	CapturingLogSink log;
	EXPECT_FALSE(waitFor(panda.robot.startMotion(cartesianGenerator([&](int call, const ControlIterationInfo&, bool) {
		return MotionStep<Eigen::Isometry3d>{call == 1, false, commands[static_cast<std::size_t>(std::min(call, 1))]};
	})))) << "the robot is not at the motion's target";
	int errors = 0;
	for (const auto& message : log.messages())
		errors += message.level == 4 && message.message == "Inverse kinematics found no joint positions for the motion's last pose; the motion ends short of its target";
	EXPECT_EQ(errors, 1);
	EXPECT_LT(maxMillimetres(*panda.robot.lastRobotState()->world_T_effector(), nearby), 1e-3) << "the robot stays where it got";
}

namespace
{
	/// A loop clock on which every sleep wakes `lateness` after its deadline, as a loaded
	/// machine's would, and on which a test may let time pass inside a cycle (an overrun).
	class LateWakingClock : public FakeRobotControlStream::LoopClock
	{
	public:
		explicit LateWakingClock(std::chrono::nanoseconds lateness) : m_lateness(lateness.count()) {}

		std::chrono::steady_clock::time_point now() const override { return Start + std::chrono::nanoseconds(m_sinceStart.load()); }
		void sleepUntil(std::chrono::steady_clock::time_point deadline) const override
		{
			const auto target = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Start).count();
			if (target > m_sinceStart.load())
				m_sinceStart.store(target + m_lateness);
		}
		void pass(std::chrono::nanoseconds time) const { m_sinceStart.fetch_add(time.count()); }

		static inline const std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::time_point(std::chrono::hours(2000));

	private:
		const std::int64_t m_lateness;
		mutable std::atomic<std::int64_t> m_sinceStart{0};
	};
}

TEST(FakeRobotMotion, LateWakeUpsDoNotStretchTheLoopsPeriod)
{
	// Every wake-up comes 100 µs late. The cycles still start on the grid of absolute deadlines
	// (each late by the same 100 µs), so 1,000 periods at 1 kHz last one second, not 1.1 s.
	for (const double rate : {500.0, 1000.0})
	{
		SCOPED_TRACE(rate);
		StartedPanda panda(rate);
		const auto clock = std::make_shared<LateWakingClock>(std::chrono::microseconds(100));
		panda.robot.setLoopClock(clock);
		std::vector<SeenCycle> seen;
		EXPECT_TRUE(waitFor(panda.robot.startMotion(jointGenerator(rampFor(1001, panda.start, 0.0), &seen))));
		ASSERT_EQ(seen.size(), 1001u);
		const double period = 1.0 / rate;
		for (std::size_t i = 1; i < seen.size(); ++i)
			ASSERT_NEAR(seen[i].elapsed, static_cast<double>(i) * period + 100e-6, 1e-9) << i;
	}
}

TEST(FakeRobotMotion, AfterAnOverrunTheLoopSkipsToTheNextDeadlineInsteadOfBursting)
{
	// At 1 kHz the cycle of call 10 takes 3.5 ms: the deadlines of 11, 12 and 13 ms have passed.
	// The next cycle starts at 14 ms, on the grid; none is squeezed in between.
	StartedPanda panda(1000.0);
	const auto clock = std::make_shared<LateWakingClock>(std::chrono::nanoseconds(0));
	panda.robot.setLoopClock(clock);
	std::vector<SeenCycle> seen;
	const auto ramp = rampFor(30, panda.start, 0.0);
	EXPECT_TRUE(waitFor(panda.robot.startMotion(jointGenerator(
		[&](int call, const ControlIterationInfo& info, bool stop) {
			if (call == 10)
				clock->pass(std::chrono::microseconds(3500));
			return ramp(call, info, stop);
		},
		&seen))));
	ASSERT_EQ(seen.size(), 30u);
	for (std::size_t i = 1; i < seen.size(); ++i)
	{
		const double expected = (i <= 10 ? static_cast<double>(i) : static_cast<double>(i) + 3.0) * 1e-3;
		ASSERT_NEAR(seen[i].elapsed, expected, 1e-9) << i;
	}
}

namespace
{
	/// What the listeners received, in order.
	struct PublicationLog
	{
		struct Record
		{
			std::uint64_t timestamp;
			std::uint64_t arrival;
			Eigen::VectorXd positions;
		};

		explicit PublicationLog(FakeRobotControlStream& stream)
		{
			records.reserve(100000);
			connection = stream.signalStreamData.connect([this](std::shared_ptr<const Vantorel::StreamData> data) {
				const auto* record = dynamic_cast<const RobotStateStreamData*>(data.get());
				if (!record || !record->robotState())
					return;
				std::lock_guard<std::mutex> lock(mutex);
				records.push_back({record->robotState()->timestampDevice, record->timestampArrival(),
					record->robotState()->jointState().position.measured});
				changed.notify_all();
			});
		}
		~PublicationLog() { connection->disconnect(); }

		std::size_t size()
		{
			std::lock_guard<std::mutex> lock(mutex);
			return records.size();
		}
		/// Waits until more than `count` records have arrived, for at most `timeout`.
		void waitForMoreThan(std::size_t count, std::chrono::milliseconds timeout)
		{
			std::unique_lock<std::mutex> lock(mutex);
			changed.wait_for(lock, timeout, [&] { return records.size() > count; });
		}

		std::mutex mutex;
		std::condition_variable changed;
		std::vector<Record> records;
		std::shared_ptr<Vantorel::SignalConnection> connection;
	};

	thread_local bool t_onWorker = false;

	/// A simulated robot whose publication worker, a few times during a motion, dawdles between
	/// copying the joints and publishing them, until the motion loop has published once more
	/// (or 50 ms have passed): the interleaving that used to publish an older state last.
	class DawdlingWorkerRobot : public SimulatedRobot
	{
	public:
		DawdlingWorkerRobot() : SimulatedRobot(pandaArm(), 1000.0, false) {}
		~DawdlingWorkerRobot() override { shutDown(); }

		// Set and cleared by the test while the worker runs.
		std::atomic<PublicationLog*> log{nullptr};
		std::atomic<int> dawdlesLeft{0};

		std::optional<WorkContinuation> doWork() override
		{
			t_onWorker = true;
			auto next = SimulatedRobot::doWork();
			t_onWorker = false;
			return next;
		}

	protected:
		std::unique_ptr<RobotState> generateRobotState() override
		{
			auto state = SimulatedRobot::generateRobotState();
			PublicationLog* const current = log.load();
			if (t_onWorker && current && isMoving() && dawdlesLeft.load() > 0)
			{
				--dawdlesLeft;
				current->waitForMoreThan(current->size(), std::chrono::milliseconds(50));
			}
			return state;
		}
	};
}

TEST(FakeRobotMotion, PublishedStatesNeverGoBackInTimeOrAlongThePath)
{
	// The worker publishes every millisecond while the 1 kHz motion loop publishes after every
	// cycle; listeners must see one robot moving forwards.
	DawdlingWorkerRobot robot;
	ASSERT_TRUE(robot.open() && robot.start());
	const Eigen::VectorXd start = robot.jointPositions();
	Eigen::VectorXd target = start;
	target.head(3).array() += 0.15;
	target.tail(4).array() -= 0.15;

	PublicationLog log(robot);
	robot.log = &log;
	robot.dawdlesLeft = 5;
	JointPositionMotionGenerator::Parameters parameters;
	parameters.target = target;
	parameters.rateLimits = {50.0, 0.5, 50.0, 2.0};
	EXPECT_TRUE(waitFor(robot.startMotion(std::make_unique<JointPositionMotionGenerator>(std::move(parameters)))));
	robot.log = nullptr;
	robot.close();

	std::lock_guard<std::mutex> lock(log.mutex);
	ASSERT_GT(log.records.size(), 100u) << "enough records to compare; their count depends on the machine's load";
	for (std::size_t i = 1; i < log.records.size(); ++i)
	{
		const auto& before = log.records[i - 1];
		const auto& after = log.records[i];
		ASSERT_GE(after.timestamp, before.timestamp) << i;
		ASSERT_GE(after.arrival, before.arrival) << i;
		// Every joint moves monotonically from its start to its target.
		for (Eigen::Index j = 0; j < start.size(); ++j)
		{
			const double direction = target[j] > start[j] ? 1.0 : -1.0;
			ASSERT_GE(direction * (after.positions[j] - before.positions[j]), 0.0) << "record " << i << ", joint " << j;
		}
	}
	EXPECT_TRUE(approxVector(log.records.back().positions, target));
}

TEST(FakeRobotMotion, ACommandNoRobotCouldTakeEndsTheMotionWithFalseAndTheRobotStays)
{
	// Joint commands with a NaN or beyond a joint's limits, and a Cartesian command with a NaN:
	// the simulated robot never stores them.
	StartedPanda panda;
	const Eigen::VectorXd moved = (panda.start.array() + 0.01).matrix();
	Eigen::VectorXd withNaN = moved;
	withNaN[4] = std::numeric_limits<double>::quiet_NaN();
	Eigen::VectorXd beyond = moved;
	beyond[0] = 100.0;
	for (const auto& [name, bad] : {std::make_pair("NaN", withNaN), std::make_pair("100 rad", beyond)})
	{
		SCOPED_TRACE(name);
		panda.robot.setJointPositions(panda.start);
		CapturingLogSink log;
		std::vector<SeenCycle> seen;
		const Eigen::VectorXd command = bad;
		const MotionResult result = panda.robot.startMotion(jointGenerator(
			[&](int call, const ControlIterationInfo&, bool) { return MotionStep<Eigen::VectorXd>{false, false, call < 2 ? moved : command}; },
			&seen));
		EXPECT_FALSE(waitFor(result));
		EXPECT_EQ(seen.size(), 3u);
		EXPECT_EQ(log.countContaining("Joint command refused, the motion ends: Joint position"), 1);
		EXPECT_PRED2(sameVector, panda.robot.jointPositions(), moved);
		EXPECT_PRED2(sameVector, publishedPositions(panda.robot), moved);
	}

	const Eigen::Isometry3d start = *panda.robot.lastRobotState()->world_T_effector();
	Eigen::Isometry3d nanPose = start;
	nanPose.translation().x() = std::numeric_limits<double>::quiet_NaN();
	CapturingLogSink log;
	const Eigen::VectorXd before = panda.robot.jointPositions();
	EXPECT_FALSE(waitFor(panda.robot.startMotion(cartesianGenerator(
		[&](int, const ControlIterationInfo&, bool) { return MotionStep<Eigen::Isometry3d>{false, false, nanPose}; }))));
	EXPECT_EQ(log.count("Cartesian command refused, the motion ends: the pose is not made of finite numbers"), 1);
	EXPECT_PRED2(sameVector, panda.robot.jointPositions(), before);
}
