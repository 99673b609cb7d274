/*
 * Checks StoppableThread, which runs a callable on its own thread and lets that callable poll a
 * stop request through the static isStopRequested(). The tests follow a request from requestStop()
 * to the thread it was made for, its withdrawal, and the request and wait that destruction
 * performs. They also check what is logged when an exception leaves the callable, and that the
 * object may be destroyed from its own thread. Promises put the threads in step, so that a check
 * does not run before the state it looks at is reached.
 */
#include <Core/StoppableThread.h>

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

using namespace Vantorel;
using Threading::StoppableThread;
using namespace std::chrono_literals;

namespace
{
	// Upper limit for waits that should end almost at once. It is long so that a slow machine does
	// not fail, and a passing test does not use it up.
	constexpr auto Deadline = 30s;
}

TEST(StoppableThread, RunsUntilItsOwnStopRequestAndReportsRunningUntilTheCallableReturns)
{
	std::promise<void> started;
	std::atomic<int> loops{0};
	// The step is the extra constructor argument, 1, which is handed on to the callable.
	StoppableThread thread([&](int step) {
		started.set_value();
		while (!StoppableThread::isStopRequested())
			loops += step;
	}, 1);
	ASSERT_EQ(started.get_future().wait_for(Deadline), std::future_status::ready);
	EXPECT_TRUE(thread.isRunning());
	EXPECT_FALSE(thread.stopRequested());
	// The request belongs to the thread that runs the callable, not to the caller.
	EXPECT_FALSE(StoppableThread::isStopRequested());

	thread.requestStop(true);
	EXPECT_TRUE(thread.stopRequested());
	EXPECT_FALSE(StoppableThread::isStopRequested());
	thread.join();
	EXPECT_FALSE(thread.isRunning());
	thread.join(); // a second join returns at once
}

TEST(StoppableThread, AStopRequestReachesOnlyTheThreadItWasMadeFor)
{
	std::promise<void> firstEnded;
	std::atomic<bool> secondSawStop{false};
	StoppableThread first([&] {
		while (!StoppableThread::isStopRequested())
			std::this_thread::yield();
		firstEnded.set_value();
	});
	StoppableThread second([&] {
		while (!StoppableThread::isStopRequested())
			std::this_thread::yield();
		secondSawStop = true;
	});
	first.requestStop();
	// Waiting for the first thread's end gives a request that wrongly reached both threads time to
	// show.
	ASSERT_EQ(firstEnded.get_future().wait_for(Deadline), std::future_status::ready);
	EXPECT_TRUE(second.isRunning());
	EXPECT_FALSE(secondSawStop.load());
	second.requestStop();
	second.join();
	EXPECT_TRUE(secondSawStop.load());
}

TEST(StoppableThread, DestructionAsksTheThreadToStopAndWaitsForIt)
{
	std::promise<void> started;
	// Declared outside the block because the thread writes it during the destructor and the test
	// reads it afterwards.
	std::atomic<bool> finished{false};
	{
		StoppableThread thread([&] {
			started.set_value();
			while (!StoppableThread::isStopRequested())
				std::this_thread::yield();
			std::this_thread::sleep_for(20ms); // the destructor must wait for this too
			finished = true;
		});
		ASSERT_EQ(started.get_future().wait_for(Deadline), std::future_status::ready);
	}
	EXPECT_TRUE(finished.load());
}

TEST(StoppableThread, WithdrawnStopRequestIsNoLongerSeen)
{
	std::promise<void> go;
	auto goFuture = go.get_future().share();
	std::promise<bool> seen;
	StoppableThread thread([&] {
		// Holds the thread back until both requests are made, so it can see only the final state.
		goFuture.wait();
		seen.set_value(StoppableThread::isStopRequested());
	});
	thread.requestStop(true);
	thread.requestStop(false);
	go.set_value();
	auto result = seen.get_future();
	ASSERT_EQ(result.wait_for(Deadline), std::future_status::ready);
	EXPECT_FALSE(result.get());
}

TEST(StoppableThread, WhatEscapesTheCallableIsLoggedAndEndsOnlyTheThread)
{
	struct Case
	{
		std::function<void()> body;
		int level;
		std::string message;
	};
	// A StopException is an ordinary end and logs at level 1. Other exceptions log at level 4,
	// with the text of what() if they derive from std::exception.
	const Case cases[] = {
		{[] { throw StoppableThread::StopException(); }, 1, "Thread interrupted."},
		{[] { throw std::runtime_error("robot unreachable"); }, 4, "Caught unhandled exception in thread: robot unreachable"},
		{[] { throw 42; }, 4, "Caught unhandled exception in thread."},
	};
	for (const auto& c : cases)
	{
		// A new sink for each case keeps the count at one message. It is created before the thread
		// and so outlives it.
		Testing::CapturingLogSink log;
		StoppableThread thread(c.body);
		thread.join();
		EXPECT_FALSE(thread.isRunning());
		const auto messages = log.messages();
		ASSERT_EQ(messages.size(), 1u) << c.message;
		EXPECT_EQ(messages[0].level, c.level);
		EXPECT_EQ(messages[0].category, "Core.Threading.StoppableThread");
		EXPECT_EQ(messages[0].message, c.message);
		EXPECT_EQ(messages[0].line, -1);
	}
}

TEST(StoppableThread, ACallableThatReturnsNormallyLogsNothing)
{
	Testing::CapturingLogSink log;
	StoppableThread thread([] {});
	thread.join();
	EXPECT_FALSE(thread.isRunning());
	EXPECT_TRUE(log.messages().empty());
}

TEST(StoppableThread, DestroyingTheObjectFromItsOwnThreadDoesNotWaitForItself)
{
	// The callable holds its own share of the holder, so the holder still exists when the thread
	// empties it.
	auto holder = std::make_shared<std::unique_ptr<StoppableThread>>();
	std::promise<void> handedOver;
	auto handedOverFuture = handedOver.get_future().share();
	std::promise<bool> destroyed;
	*holder = std::make_unique<StoppableThread>([holder, handedOverFuture, &destroyed] {
		// Without this wait the thread could reach reset() before the assignment to the holder is
		// complete.
		handedOverFuture.wait();
		// Waiting for the thread here would be waiting for itself, which never ends.
		holder->reset(); // the thread object ends on its own thread
		// Still uses a captured reference, so the callable must live on after the thread object is
		// destroyed.
		destroyed.set_value(true);
	});
	handedOver.set_value();
	auto result = destroyed.get_future();
	ASSERT_EQ(result.wait_for(Deadline), std::future_status::ready);
	EXPECT_TRUE(result.get());
}
