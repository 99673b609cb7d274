/*
 * Exercises the state stream against simulated arms, which it finds by the name that the
 * `ScopedArm` and the stream's location share. Most tests call the open, work, start and close
 * steps directly on the test thread, so publications can be counted exactly. The last test runs
 * the stream through its public `start` with a steady clock, and therefore waits on conditions up
 * to a deadline. In both styles a recorder connected to the stream's signal collects the states,
 * and it is declared after the stream so that it disconnects first.
 */
#include "UniversalRobots/URStateStream.h"

#include "UniversalRobots/URModels.h"
#include "UniversalRobots/URRobotLocation.h"
#include "UniversalRobots/URRobotState.h"

#include <Support/CapturingLogSink.h>

#include <ur_rtde/simulated_arm.h>

#include <gtest/gtest.h>

#include <ur_rtde/rtde_control_interface.h>

#include <chrono>
#include <mutex>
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
	// A budget for one whole pass of the loop in the last test, not for each wait: the deadline is
	// computed once, so a slow wait leaves less time for the later ones.
	constexpr auto kDeadline = 30s;

	// Makes the stream's single steps callable, so that a test can run them one at a time on its
	// own thread instead of going through `start`.
	class OpenStateStream : public URStateStream
	{
	public:
		using URStateStream::closeImpl;
		using URStateStream::doWork;
		using URStateStream::openImpl;
		using URStateStream::startImpl;
		using URStateStream::URStateStream;
	};

	/// Records the stream's publications, on the calling thread of `doWork` in these tests.
	struct Published
	{
		explicit Published(Vantorel::Stream& stream)
		{
			// The slot captures `this`, so the connection has to be cut before the members go; the
			// destructor does that.
			connection = stream.signalStreamData.connect([this](std::shared_ptr<const Vantorel::StreamData> data) {
				const auto* record = dynamic_cast<const RobotStateStreamData*>(data.get());
				std::lock_guard<std::mutex> lock(mutex);
				// The aliasing constructor points at the state but shares ownership of the whole
				// record, so a stored state stays valid after the signal returns. A record of
				// another type is stored as null and still counts.
				states.push_back(record ? std::shared_ptr<const RobotState>(data, record->robotState()) : nullptr);
			});
		}
		~Published() { connection->disconnect(); }
		std::size_t count()
		{
			std::lock_guard<std::mutex> lock(mutex);
			return states.size();
		}
		std::shared_ptr<const RobotState> last()
		{
			// Null means either that nothing came or that the last record was of another type.
			std::lock_guard<std::mutex> lock(mutex);
			return states.empty() ? nullptr : states.back();
		}

		std::mutex mutex;
		std::vector<std::shared_ptr<const RobotState>> states;
		std::shared_ptr<Vantorel::SignalConnection> connection;
	};

	/// How far after the call's start the continuation lies: at least `period` after the
	/// moment before the call and at most `period` after the moment after it.
	void expectContinuation(OpenStateStream& stream, std::chrono::milliseconds period)
	{
		// The two readings enclose the call, so no tolerance is needed: with a period of 20 ms, a
		// call that begins at 1000 and ends at 1003 must give a time from 1020 to 1023.
		const auto before = Vantorel::Stream::now();
		const auto continuation = stream.doWork();
		const auto after = Vantorel::Stream::now();
		// Guards the dereferences below. A fatal failure leaves only this helper; the calling test
		// goes on.
		ASSERT_TRUE(continuation.has_value());
		EXPECT_TRUE(continuation->waitForTime);
		EXPECT_GE(continuation->time, before + period);
		EXPECT_LE(continuation->time, after + period);
	}
}

TEST(URStateStream, AlwaysAUR5eAndThePeriodFollowsSetPeriodMs)
{
	// The location names a UR10 on purpose: the UR5e expectations below hold only if the stream
	// does not take its model from that name.
	OpenStateStream stream(URRobotLocation("ur-sim-nowhere", ROBOT_NAME_UR10), "UR State Stream");
	EXPECT_EQ(stream.robotType(), "Universal Robots UR5e");
	EXPECT_EQ(stream.robotStreamType(), RobotStreamType::State);
	EXPECT_EQ(stream.robotModel().get(), UR5eArmRobotModel().get());
	EXPECT_FALSE(stream.supportsSetting_flange_T_effector_nominal());
	// The identifier is the object's address in decimal, so it is unique among live streams but
	// not stable from run to run.
	EXPECT_EQ(stream.uuid(), std::to_string(reinterpret_cast<std::intptr_t>(&stream)));

	// Not open: nothing is published, the period is kept.
	Published published(stream);
	EXPECT_EQ(stream.periodMs(), 20u);
	expectContinuation(stream, 20ms);
	stream.setPeriodMs(100);
	expectContinuation(stream, 100ms);
	// Zero is taken as it is, not raised to a minimum: the continuation then lies between the two
	// clock readings themselves.
	stream.setPeriodMs(0);
	expectContinuation(stream, 0ms);
	EXPECT_EQ(published.count(), 0u);
}

TEST(URStateStream, PublishesTheArmsStateWithItsAnalogInputsWhileOpen)
{
	// With the manual clock the arm's time moves only through `advance`, which is why each
	// expected publication below is preceded by one period.
	ScopedArm arm("ur-sim-state", ArmModel::UR10, ClockMode::Manual);
	arm->setToolAnalogInputs(12.5, 3.25);
	// Bit i holds the type of input i, and a set bit means voltage: 0b10 makes input 0 a current
	// and input 1 a voltage.
	arm->setToolAnalogInputTypes(0b10);
	OpenStateStream stream(URRobotLocation("ur-sim-state", ROBOT_NAME_UR10), "UR State Stream");
	Published published(stream);

	ASSERT_TRUE(stream.openImpl());
	// The address is kept so that the reopen below can be shown to use the very same recipe
	// object, not an equal copy.
	const std::vector<std::string>* recipe = &urStateRecipe();
	EXPECT_EQ(*recipe, (std::vector<std::string>{"timestamp", "actual_q", "actual_TCP_pose", "tool_analog_input0", "tool_analog_input1",
						   "tool_analog_input_types"}));
	arm->advance(arm->period());
	stream.doWork();
	ASSERT_EQ(published.count(), 1u);
	// `last()` returns a temporary, but the raw pointer stays valid because the recorder's vector
	// still shares the record.
	const auto* state = dynamic_cast<const URRobotState*>(published.last().get());
	ASSERT_NE(state, nullptr);
	EXPECT_EQ(state->analogIoState.input0.type, ToolAnalogType::Current);
	EXPECT_DOUBLE_EQ(state->analogIoState.input0.value, 12.5);
	EXPECT_EQ(state->analogIoState.input1.type, ToolAnalogType::Voltage);
	EXPECT_DOUBLE_EQ(state->analogIoState.input1.value, 3.25);
	EXPECT_EQ(state->jointState().position.measured.size(), 6);

	// Closed: nothing more; opened again: a new subscription on the same recipe.
	ASSERT_TRUE(stream.closeImpl());
	stream.doWork();
	EXPECT_EQ(published.count(), 1u);
	ASSERT_TRUE(stream.openImpl());
	EXPECT_EQ(&urStateRecipe(), recipe);
	// Changed only after the reopen, so reading 7.0 proves that the state came through the new
	// subscription and is not the 12.5 held from before.
	arm->setToolAnalogInputs(7.0, 1.0);
	arm->advance(arm->period());
	stream.doWork();
	ASSERT_EQ(published.count(), 2u);
	EXPECT_DOUBLE_EQ(dynamic_cast<const URRobotState&>(*published.last()).analogIoState.input0.value, 7.0);
}

TEST(URStateStream, AnUnreachableArmFailsTheOpenWithTwoErrors)
{
	OpenStateStream stream(URRobotLocation("ur-sim-nobody-home", ROBOT_NAME_UR5E), "UR State Stream");
	// Has to exist before the open, whose messages it collects.
	CapturingLogSink log;
	EXPECT_FALSE(stream.openImpl());
	std::vector<std::string> errors;
	for (const auto& message : log.messages())
		if (message.level == 4)
			errors.push_back(message.message);
	ASSERT_EQ(errors.size(), 2u);
	EXPECT_EQ(errors[0], "Could not connect to the UR robot at the IP address ur-sim-nobody-home");
	EXPECT_FALSE(errors[1].empty());
	EXPECT_TRUE(log.contains("Connecting to the UR robot at the IP address ur-sim-nobody-home"));
	Published published(stream);
	stream.doWork();
	EXPECT_EQ(published.count(), 0u);
}

TEST(URStateStream, TheFirstWorkAfterALostConnectionSaysSoOnceAndPublishesNothing)
{
	ScopedArm arm("ur-sim-state-gone", ArmModel::UR5e, ClockMode::Manual);
	OpenStateStream stream(URRobotLocation("ur-sim-state-gone", ROBOT_NAME_UR5E), "UR State Stream");
	Published published(stream);
	ASSERT_TRUE(stream.openImpl());
	// Gives the stream one good state to hold, so that the later count of 1 shows it is not
	// published a second time.
	arm->advance(arm->period());
	ASSERT_TRUE(stream.doWork().has_value());
	ASSERT_EQ(published.count(), 1u);
	// Created after the open, so that the messages about connecting do not count towards the
	// single one expected below.
	CapturingLogSink log;
	arm->dropConnections();
	arm->advance(10 * arm->period());
	// An empty result means no further work is scheduled. A stream that was never opened differs:
	// its `doWork` still returns a continuation.
	EXPECT_FALSE(stream.doWork().has_value()) << "the work ends";
	EXPECT_FALSE(stream.doWork().has_value());
	EXPECT_EQ(published.count(), 1u) << "the state held is the last that came: no news";
	ASSERT_EQ(log.messages().size(), 1u) << "said once";
	EXPECT_EQ(log.messages()[0].message, "Lost the connection to the UR robot at the IP address ur-sim-state-gone");
	EXPECT_EQ(log.messages()[0].level, 4);

	// A start takes the connection up again.
	ASSERT_TRUE(stream.startImpl());
	arm->advance(arm->period());
	ASSERT_TRUE(stream.doWork().has_value());
	EXPECT_EQ(published.count(), 2u);
}

TEST(URStateStream, ALostConnectionStopsTheRunningStreamIdleOrMovingAndAReopenConnectsAgain)
{
	for (const bool moving : {false, true})
	{
		SCOPED_TRACE(moving ? "moving" : "idle");
		ScopedArm arm("ur-sim-state-lost", ArmModel::UR5e, ClockMode::Steady);
		const std::vector<double> start = {0.3, -1.2, 1.4, -1.6, -1.5, 0.4};
		arm->setJointPositions(start);
		// Another program moves the arm.
		ur_rtde::RTDEControlInterface other("ur-sim-state-lost");
		if (moving)
		{
			std::vector<double> target = start;
			target[0] += 2.0;
			// The last argument makes the call return at once. Joint 0 has 2 rad to go at no more
			// than 0.5 rad/s, so the move lasts over 4 s and is still under way while the stream
			// publishes.
			ASSERT_TRUE(other.moveJ(target, 0.5, 1.0, true));
		}
		URStateStream stream(URRobotLocation("ur-sim-state-lost", ROBOT_NAME_UR5E), "UR State Stream");
		Published published(stream);
		const auto deadline = std::chrono::steady_clock::now() + kDeadline;
		// The condition is evaluated once more after the loop, so one that comes true just at the
		// deadline still counts.
		const auto waitFor = [&](const auto& condition) {
			while (!condition() && std::chrono::steady_clock::now() < deadline)
				std::this_thread::sleep_for(1ms);
			return condition();
		};
		ASSERT_TRUE(stream.start());
		ASSERT_TRUE(waitFor([&] { return published.count() >= 3; }));
		CapturingLogSink log;
		arm->dropConnections();
		const std::size_t atDrop = published.count();
		// The stream falls back to opened, not to closed, so a close comes before the next open.
		EXPECT_TRUE(waitFor([&] { return stream.currentState() == Vantorel::Stream::State::Opened; })) << "it shows it no longer runs";
		EXPECT_LE(published.count(), atDrop + 1) << "at most a state read as the connection went";
		EXPECT_EQ(log.count("Lost the connection to the UR robot at the IP address ur-sim-state-lost"), 1);

		// Closed and opened again: a new subscription, publishing again.
		ASSERT_TRUE(stream.close());
		ASSERT_TRUE(stream.open());
		ASSERT_TRUE(stream.start());
		// Taken after the restart, so states from before the loss cannot satisfy the wait.
		const std::size_t reopened = published.count();
		EXPECT_TRUE(waitFor([&] { return published.count() >= reopened + 2; }));
		// Still one: neither the deliberate close nor the reopen reports another loss.
		EXPECT_EQ(log.count("Lost the connection to the UR robot at the IP address ur-sim-state-lost"), 1);
		EXPECT_TRUE(stream.close());
	}
}
