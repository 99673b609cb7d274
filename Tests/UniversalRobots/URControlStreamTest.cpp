/*
 * Drives the control stream against simulated arms that are found by the address text. Some tests
 * call the life-cycle steps one at a time through a subclass that makes them public, so that a
 * single piece of work can be examined without a running stream; others start the stream for real
 * and wait on a listener that records what is published. The stepwise tests open before they
 * start, because the open registers the runner's interfaces and the start makes the connection.
 * Log lines are checked beside the results, with level 3 and above counted as a problem.
 */
#include "UniversalRobots/URControlStream.h"

#include "RobotControlInterfaces.h"
#include "RobotInstance.h"
#include "UniversalRobots/URModels.h"
#include "UniversalRobots/URRobotState.h"

#include <Support/CapturingLogSink.h>

#include <ur_rtde/simulated_arm.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace Vantorel::Robotics;
using namespace std::chrono_literals;
using ur_rtde::simulation::ArmModel;
using ur_rtde::simulation::ClockMode;
using ur_rtde::simulation::ScopedArm;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	// Upper bound for waits that normally end much sooner; it limits how long a failing test can
	// hang.
	constexpr auto kDeadline = 30s;
	// Joint angles in radians, one for each of the six joints. Tests that move the arm change
	// entry 0.
	const std::vector<double> kWorking = {0.3, -1.2, 1.4, -1.6, -1.5, 0.4};

	/// The stream with its life-cycle steps and its work callable one at a time.
	class OpenControlStream : public URControlStream
	{
	public:
		using URControlStream::URControlStream;
		using URControlStream::closeImpl;
		using URControlStream::doWork;
		using URControlStream::openImpl;
		using URControlStream::startImpl;
		using URControlStream::stopImpl;
	};

	/// Records the stream's publications.
	class Listener
	{
	public:
		// Connects on construction, so a listener made before the start also gets the publication
		// that the start itself makes. The callback captures `this`, so it must not outlive the
		// object.
		explicit Listener(Vantorel::Stream& stream)
		{
			m_connection = stream.signalStreamData.connect([this](std::shared_ptr<const Vantorel::StreamData> data) {
				const auto* record = dynamic_cast<const RobotStateStreamData*>(data.get());
				std::lock_guard<std::mutex> lock(m_mutex);
				// The aliasing constructor shares ownership of the whole stream data while
				// pointing at the state inside it, so the state stays valid after the callback
				// returns. Data of another type is kept as null and still counts as a publication.
				m_states.push_back(record ? std::shared_ptr<const RobotState>(data, record->robotState()) : nullptr);
				m_changed.notify_all();
			});
		}
		// Ends the callback before the mutex and the vector it uses are destroyed. The tests
		// declare the listener after its stream, so it goes first, in one test while the stream
		// still runs.
		~Listener() { m_connection->disconnect(); }

		// Returns a copy taken under the lock, so a test can walk it while a running stream
		// appends more.
		std::vector<std::shared_ptr<const RobotState>> states() const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_states;
		}
		// Counts from the listener's creation, not from this call: with three states already
		// recorded, waitForCount(3) returns at once. False means that the deadline passed.
		bool waitForCount(std::size_t count)
		{
			std::unique_lock<std::mutex> lock(m_mutex);
			return m_changed.wait_for(lock, kDeadline, [&] { return m_states.size() >= count; });
		}

	private:
		// Guards `m_states`; mutable because the const `states()` locks it too.
		mutable std::mutex m_mutex;
		std::condition_variable m_changed;
		std::vector<std::shared_ptr<const RobotState>> m_states;
		std::shared_ptr<Vantorel::SignalConnection> m_connection;
	};

	// Null gives false as well, so a test that expects a plain state has to rule out null
	// separately.
	bool isURState(const std::shared_ptr<const RobotState>& state) { return dynamic_cast<const URRobotState*>(state.get()) != nullptr; }

	/// Asserts that `continuation` lies 100 ms after a moment between `before` and `after`.
	void expectPeriodAfter(const std::optional<Vantorel::Stream::WorkContinuation>& continuation, Vantorel::Stream::TimePoint before,
		Vantorel::Stream::TimePoint after, std::chrono::milliseconds period)
	{
		// A failed ASSERT leaves this helper only, which keeps the lines below from reading an
		// empty optional; the calling test goes on.
		ASSERT_TRUE(continuation.has_value());
		EXPECT_TRUE(continuation->waitForTime);
		// The work reads the clock itself, somewhere between the caller's two readings, so the due
		// time is bracketed. With readings of 1000 and 1003 ms and a period of 100 ms, 1100 to
		// 1103 ms passes.
		EXPECT_GE(continuation->time, before + period);
		EXPECT_LE(continuation->time, after + period);
	}
}

TEST(URControlStream, UrTypeChoosesTheModelByExactMatchAndTheHolderOffersNoGravityCompensation)
{
	struct Case
	{
		std::string urType;
		// Null marks a type text that must match no model.
		std::shared_ptr<const RobotModel> (*model)();
	};
	// The last three differ from a known name only by case, a leading blank or a trailing blank,
	// so a lookup that trimmed or folded case would fail here.
	for (const Case& c : {Case{"Universal Robots UR10e", &UR10eArmRobotModel}, Case{"Universal Robots UR5", &UR5ArmRobotModel},
			 Case{"universal robots ur10e", nullptr}, Case{" Universal Robots UR10e", nullptr}, Case{"Universal Robots UR10e ", nullptr}})
	{
		SCOPED_TRACE(c.urType);
		// Created before the stream, because the line looked for below is logged by the
		// constructor.
		CapturingLogSink log;
		OpenControlStream stream(URRobotLocation("ur-sim-nowhere", c.urType), "UR Control Stream");
		EXPECT_EQ(stream.robotType(), c.urType);
		EXPECT_EQ(stream.robotStreamType(), RobotStreamType::Control);
		EXPECT_TRUE(log.contains("Starting control stream for robot: " + c.urType));
		// Compared by address: the loader hands out one shared model, so an equal copy would not
		// do.
		if (c.model)
			EXPECT_EQ(stream.robotModel().get(), c.model().get());
		else
		{
			EXPECT_EQ(stream.robotInstance(), nullptr);
			// Without an instance nothing could be converted: the stream refuses at once.
			ASSERT_TRUE(stream.openImpl());
			EXPECT_FALSE(stream.startImpl());
			EXPECT_TRUE(log.contains("can't start stream"));
			// The refusal comes before an attempt to connect, so the address plays no part in it.
			EXPECT_FALSE(log.contains("Connecting to the UR robot"));
		}
	}

	OpenControlStream stream(URRobotLocation("ur-sim-nowhere", ROBOT_NAME_UR5E), "UR Control Stream");
	OpenControlStream other(URRobotLocation("ur-sim-nowhere", ROBOT_NAME_UR5E), "UR Control Stream");
	// Both streams have the same location and name, yet their ids differ, because the id is the
	// decimal text of the object's address. It therefore tells apart only streams that exist at
	// the same time.
	EXPECT_NE(stream.uuid(), other.uuid());
	EXPECT_EQ(stream.uuid(), stream.uuid());
	EXPECT_EQ(stream.uuid(), std::to_string(reinterpret_cast<std::intptr_t>(&stream)));
	EXPECT_FALSE(stream.supportsSetting_flange_T_effector_nominal());

	EXPECT_EQ(stream.controlInterface<StatusInterface>(), nullptr) << "registered by the open";
	ASSERT_TRUE(stream.openImpl());
	EXPECT_NE(stream.controlInterface<StatusInterface>(), nullptr);
	EXPECT_NE(stream.controlInterface<ControllerConfigurationInterface>(), nullptr);
	EXPECT_NE(stream.controlInterface<CartesianPTPControlInterface>(), nullptr);
	EXPECT_NE(stream.controlInterface<JointPTPControlInterface>(), nullptr);
	EXPECT_NE(stream.controlInterface<PlanningFrameInterface>(), nullptr);
	EXPECT_EQ(stream.controlInterface<GravityCompensationControlInterface>(), nullptr);

	// The runner's interfaces leave with the runner; the stream's own stays. Opened again,
	// the stream has a new runner.
	ASSERT_TRUE(stream.closeImpl());
	EXPECT_EQ(stream.controlInterface<StatusInterface>(), nullptr);
	EXPECT_EQ(stream.controlInterface<JointPTPControlInterface>(), nullptr);
	EXPECT_NE(stream.controlInterface<PlanningFrameInterface>(), nullptr);
	// Captured from here on, so the second open alone is judged: registering the interfaces again
	// must log nothing at level 3 or above.
	CapturingLogSink log;
	EXPECT_TRUE(stream.openImpl());
	EXPECT_NE(stream.controlInterface<StatusInterface>(), nullptr);
	for (const auto& message : log.messages())
		EXPECT_LT(message.level, 3) << message.message;
}

TEST(URControlStream, BeforeTheConnectionNothingIsPublishedAndTheWorkComesBackIn100Ms)
{
	// No simulated arm exists under this address. The open succeeds all the same, since it does
	// not connect.
	OpenControlStream stream(URRobotLocation("ur-sim-ctl-idle", ROBOT_NAME_UR5E), "UR Control Stream");
	Listener listener(stream);
	ASSERT_TRUE(stream.openImpl());
	const auto before = Vantorel::Stream::now();
	// Called without a start. The work finds no connection but still asks to be called again,
	// unlike after a lost connection, where it returns no continuation.
	const auto continuation = stream.doWork();
	const auto after = Vantorel::Stream::now();
	expectPeriodAfter(continuation, before, after, 100ms);
	EXPECT_TRUE(listener.states().empty());
}

TEST(URControlStream, StartPublishesTheRunnersURStateThenPlainCopiesThatFollowTheArm)
{
	// On the manual clock the arm's time moves only when the test advances it, so no package
	// arrives between the steps by itself.
	ScopedArm arm("ur-sim-ctl", ArmModel::UR5e, ClockMode::Manual);
	arm->setJointPositions(kWorking);
	arm->setToolAnalogInputs(12.0, 3.0);
	OpenControlStream stream(URRobotLocation("ur-sim-ctl", ROBOT_NAME_UR5E), "UR Control Stream");
	Listener listener(stream);
	ASSERT_TRUE(stream.openImpl());
	CapturingLogSink log;
	ASSERT_TRUE(stream.startImpl());
	EXPECT_TRUE(log.contains("Connecting to the UR robot at the IP address ur-sim-ctl"));
	// The start publishes once by itself, before `doWork` is ever called.
	ASSERT_EQ(listener.states().size(), 1u);
	const auto* first = dynamic_cast<const URRobotState*>(listener.states()[0].get());
	ASSERT_NE(first, nullptr) << "the first state is the runner's own";
	// The 12.0 set on the arm above shows that the first state was read from the arm and was not a
	// default one.
	EXPECT_DOUBLE_EQ(first->analogIoState.input0.value, 12.0);

	// A second start keeps the connection and publishes nothing: the count below is 2, one state
	// from the first start and one from the work.
	EXPECT_TRUE(stream.startImpl());
	EXPECT_TRUE(log.contains("Connection to the robot already open"));

	// The arm moved by hand while no motion runs: the next work reads it before publishing.
	std::vector<double> moved = kWorking;
	moved[0] += 0.25;
	arm->setJointPositions(moved);
	// One period gives the arm the chance to send a package with the new angles; without it the
	// stream would still see the old ones.
	arm->advance(arm->period());
	const auto before = Vantorel::Stream::now();
	const auto continuation = stream.doWork();
	expectPeriodAfter(continuation, before, Vantorel::Stream::now(), 100ms);
	const auto states = listener.states();
	ASSERT_EQ(states.size(), 2u);
	ASSERT_NE(states[1], nullptr);
	EXPECT_FALSE(isURState(states[1])) << "the periodic copy is a plain robot state";
	// 0.3 + 0.25 = 0.55 rad, so the work did not repeat the state published by the start.
	EXPECT_NEAR(states[1]->jointState().position.measured[0], moved[0], 1e-9);

	EXPECT_TRUE(stream.stopImpl());
	// A stop leaves the interfaces registered; it is the close that removes them.
	EXPECT_EQ(stream.controlInterface<StatusInterface>()->robotLocation() != nullptr, true);
}

TEST(URControlStream, RunningStreamSendsItsListenersAURStateFirstAndThenCopies)
{
	// On the steady clock the arm runs by itself in real time, which a running stream needs to
	// receive packages while the test only waits.
	ScopedArm arm("ur-sim-ctl-run", ArmModel::UR5e, ClockMode::Steady);
	arm->setJointPositions(kWorking);
	URControlStream stream(URRobotLocation("ur-sim-ctl-run", ROBOT_NAME_UR5E), "UR Control Stream");
	Listener listener(stream);
	ASSERT_TRUE(stream.open());
	ASSERT_TRUE(stream.start());
	// One state comes from the start, so three guarantee at least two periodic copies for the loop
	// below.
	ASSERT_TRUE(listener.waitForCount(3));
	stream.stop();
	const auto states = listener.states();
	EXPECT_TRUE(isURState(states[0]));
	for (std::size_t i = 1; i < states.size(); ++i)
		EXPECT_FALSE(isURState(states[i])) << i;
	stream.close();
	EXPECT_EQ(stream.controlInterface<StatusInterface>(), nullptr);
}

TEST(URControlStream, AnUnreachableArmFailsTheStartWithoutEscaping)
{
	OpenControlStream stream(URRobotLocation("ur-sim-nobody-here", ROBOT_NAME_UR5E), "UR Control Stream");
	ASSERT_TRUE(stream.openImpl());
	CapturingLogSink log;
	EXPECT_FALSE(stream.startImpl());
	std::vector<std::string> problems;
	// Leaves out the informational lines, such as the one that announces the connection attempt.
	for (const auto& message : log.messages())
		if (message.level >= 3)
			problems.push_back(message.message);
	ASSERT_EQ(problems.size(), 1u) << "one line, with the address and the reason";
	// Searching backwards from position 0 is a starts-with test. The reason after the colon is
	// left open, as its wording comes from elsewhere.
	EXPECT_EQ(problems[0].rfind("Couldn't connect to the UR robot at the IP address ur-sim-nobody-here: ", 0), 0u) << problems[0];
}

TEST(URControlStream, ANormalRunAndCloseLogNoWarning)
{
	ScopedArm arm("ur-sim-ctl-quiet", ArmModel::UR5e, ClockMode::Steady);
	arm->setJointPositions(kWorking);
	// Outlives the inner block, so lines logged while the listener and the still running stream
	// are destroyed are judged too.
	CapturingLogSink log;
	{
		URControlStream stream(URRobotLocation("ur-sim-ctl-quiet", ROBOT_NAME_UR5E), "UR Control Stream");
		Listener listener(stream);
		// Started without an explicit open: `start()` brings the stream all the way from closed to
		// running.
		ASSERT_TRUE(stream.start());
		ASSERT_TRUE(listener.waitForCount(2));
		EXPECT_TRUE(stream.close());
		ASSERT_TRUE(stream.start()) << "closed and started again: connected again";
		ASSERT_TRUE(listener.waitForCount(4));
	}
	for (const auto& message : log.messages())
		EXPECT_LT(message.level, 3) << message.message;
}

TEST(URControlStream, TheFirstWorkAfterALostConnectionSaysSoOnceAndPublishesNothing)
{
	ScopedArm arm("ur-sim-ctl-gone", ArmModel::UR5e, ClockMode::Manual);
	arm->setJointPositions(kWorking);
	OpenControlStream stream(URRobotLocation("ur-sim-ctl-gone", ROBOT_NAME_UR5E), "UR Control Stream");
	Listener listener(stream);
	ASSERT_TRUE(stream.openImpl());
	ASSERT_TRUE(stream.startImpl());
	ASSERT_TRUE(stream.doWork().has_value());
	const std::size_t before = listener.states().size();
	CapturingLogSink log;
	arm->dropConnections();
	// The status interface reports the loss right away, before the work has run.
	EXPECT_FALSE(stream.controlInterface<StatusInterface>()->canStartNewMotion());
	// An empty continuation is how the work says that it must not be scheduled again.
	EXPECT_FALSE(stream.doWork().has_value()) << "the work ends";
	EXPECT_EQ(listener.states().size(), before) << "the last state is no news";
	EXPECT_TRUE(stream.stopImpl());
	// The status query, the work and the stop together leave a single line, so the stop does not
	// report the loss a second time.
	ASSERT_EQ(log.messages().size(), 1u);
	EXPECT_EQ(log.messages()[0].message, "Lost the connection to the UR robot at the IP address ur-sim-ctl-gone");
	EXPECT_EQ(log.messages()[0].level, 4);
}

TEST(URControlStream, ALostConnectionStopsTheRunningStreamIdleOrMovingAndAReopenConnectsAgain)
{
	for (const bool moving : {false, true})
	{
		SCOPED_TRACE(moving ? "moving" : "idle");
		ScopedArm arm("ur-sim-ctl-lost", ArmModel::UR5e, ClockMode::Steady);
		arm->setJointPositions(kWorking);
		URControlStream stream(URRobotLocation("ur-sim-ctl-lost", ROBOT_NAME_UR5E), "UR Control Stream");
		Listener listener(stream);
		ASSERT_TRUE(stream.start());
		ASSERT_TRUE(listener.waitForCount(2));
		// Stays empty in the idle pass, which has no motion to wait for.
		std::optional<std::shared_future<bool>> motion;
		if (moving)
		{
			// The map only views `kWorking`, but assigning it to a vector copies the values, so
			// changing the target leaves the constant alone.
			Eigen::VectorXd target = Eigen::Map<const Eigen::VectorXd>(kWorking.data(), 6);
			target[0] += 1.0;
			motion = stream.controlInterface<JointPTPControlInterface>()->startMotion(target, RateLimits{250, 1, 500, 2}).future;
			ASSERT_TRUE(motion);
		}
		CapturingLogSink log;
		arm->dropConnections();
		// Read after the drop. A state that was already being read may still be published, which
		// is why one more is allowed below.
		const std::size_t atDrop = listener.states().size();
		const auto deadline = std::chrono::steady_clock::now() + kDeadline;
		// Nothing on the test's side stops the stream; its own work ends it, so the state has to
		// be polled. It falls back to opened and not to closed, which is why the status interface
		// can still be asked below.
		while (stream.currentState() != Vantorel::Stream::State::Opened && std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(1ms);
		EXPECT_EQ(stream.currentState(), Vantorel::Stream::State::Opened) << "the stream shows it no longer runs";
		EXPECT_FALSE(stream.controlInterface<StatusInterface>()->canStartNewMotion());
		EXPECT_LE(listener.states().size(), atDrop + 1) << "at most a state read as the connection went";
		EXPECT_EQ(log.count("Lost the connection to the UR robot at the IP address ur-sim-ctl-lost"), 1);
		if (moving)
		{
			// A motion under way must not leave its caller waiting: the loss completes the future,
			// with false for a motion that did not finish.
			ASSERT_EQ(motion->wait_for(kDeadline), std::future_status::ready);
			EXPECT_FALSE(motion->get());
		}
		for (const auto& message : log.messages())
			EXPECT_NE(message.message, "Runner already disconnected");

		// Closed and started again: a new connection, publishing again.
		ASSERT_TRUE(stream.close());
		ASSERT_TRUE(stream.start());
		// The listener still holds the states from before the loss, so progress is measured from
		// this count. Two more states show that the periodic work runs again, beyond the one the
		// start publishes.
		const std::size_t restarted = listener.states().size();
		ASSERT_TRUE(listener.waitForCount(restarted + 2));
		EXPECT_TRUE(stream.controlInterface<StatusInterface>()->canStartNewMotion());
		EXPECT_TRUE(stream.close());
	}
}
