/*
 * Checks the per-cycle record of a control motion through its call order: init() before each
 * motion, then update() with a state and a time for every cycle. The first update after init()
 * reads the clock itself for the start time. Later updates derive elapsed from that start and dt
 * from the update before.
 */
#include "ControlIterationInfo.h"

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <chrono>

using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace
{
	// The record only copies states; one without a robot instance is enough here (its
	// constructor's complaint about the missing instance is swallowed by the sink).
	RobotState stateStampedAt(std::uint64_t timestamp)
	{
		CapturingLogSink quiet;
		JointState joints;
		// The stamp doubles as the value of all seven measured positions, so either one tells
		// which state the record holds.
		joints.position.measured = Eigen::VectorXd::Constant(7, static_cast<double>(timestamp));
		return RobotState(nullptr, joints, std::nullopt, timestamp, timestamp);
	}
}

TEST(ControlIterationInfo, FirstUpdateStartsTheClockAndIgnoresNow)
{
	ControlIterationInfo info;
	info.init();
	EXPECT_EQ(info.iteration, -1);

	const auto before = steady_clock::now();
	// The time passed in lies an hour ahead, so a start taken from it would break the upper bound
	// checked below.
	info.update(stateStampedAt(1), before + std::chrono::hours(1));
	const auto after = steady_clock::now();

	EXPECT_EQ(info.iteration, 0);
	EXPECT_EQ(info.dt, 0.0);
	EXPECT_EQ(info.elapsed, 0.0);
	EXPECT_GE(info.startTime, before);
	EXPECT_LE(info.startTime, after);
	ASSERT_TRUE(info.state);
	EXPECT_EQ(info.state->timestampDevice, 1u);
}

TEST(ControlIterationInfo, LaterUpdatesMeasureFromTheStart)
{
	ControlIterationInfo info;
	info.init();
	info.update(stateStampedAt(1), steady_clock::now());
	const auto start = info.startTime;

	info.update(stateStampedAt(2), start + milliseconds(2));
	EXPECT_EQ(info.iteration, 1);
	EXPECT_NEAR(info.elapsed, 0.002, 1e-12);
	EXPECT_NEAR(info.dt, 0.002, 1e-12);

	info.update(stateStampedAt(3), start + milliseconds(5));
	EXPECT_EQ(info.iteration, 2);
	EXPECT_NEAR(info.elapsed, 0.005, 1e-12);
	// The step counts from the previous update: 5 ms - 2 ms = 3 ms, while elapsed is the full 5
	// ms.
	EXPECT_NEAR(info.dt, 0.003, 1e-12);
	EXPECT_EQ(info.startTime, start) << "the start stays fixed for the whole motion";
	ASSERT_TRUE(info.state);
	EXPECT_EQ(info.state->timestampDevice, 3u);
	EXPECT_EQ(info.state->jointState().position.measured[0], 3.0);
}

TEST(ControlIterationInfo, InitRestartsTheCountButKeepsStateAndTorques)
{
	ControlIterationInfo info;
	info.init();
	info.update(stateStampedAt(1), steady_clock::now());
	info.update(stateStampedAt(2), info.startTime + milliseconds(4));
	info.tauDesired = Eigen::VectorXd::Ones(7);
	const auto firstStart = info.startTime;

	info.init();
	EXPECT_EQ(info.iteration, -1);
	EXPECT_EQ(info.dt, 0.0);
	EXPECT_EQ(info.elapsed, 0.0);
	// The old start stays readable after init(); the next update replaces it.
	EXPECT_EQ(info.startTime, firstStart);
	ASSERT_TRUE(info.state && info.tauDesired);
	EXPECT_EQ(info.state->timestampDevice, 2u);

	// The next motion's first cycle starts afresh even though the old start is long past.
	info.update(stateStampedAt(3), firstStart + std::chrono::seconds(30));
	EXPECT_EQ(info.iteration, 0);
	EXPECT_EQ(info.dt, 0.0);
	// Measured from the old start, this would be 30.
	EXPECT_EQ(info.elapsed, 0.0);
	EXPECT_GE(info.startTime, firstStart);
}
