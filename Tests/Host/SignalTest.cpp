/*
 * Checks how Signal, SignalConnection and SignalReceiver behave together: the order of calls,
 * changes made during an emission, the end of either side, copies, exceptions and use from several
 * threads. The SignalSemantics tests run once for each locking mode, so each builds its signals
 * with locking(). The two SignalWithOwnMutex tests hold a callback open with a pair of promises:
 * one tells that the callback has been entered, the other lets it go on. Between the two, another
 * thread tries to disconnect or connect and has to wait.
 */
#include <Core/Signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Vantorel;
using namespace std::chrono_literals;

namespace
{
	// Every behaviour must hold for plain signals and for signals with their own mutex.
	class SignalSemantics : public ::testing::TestWithParam<SignalLocking>
	{
	protected:
		// A signal built without this value would use the same mode in both runs, and one mode
		// would go untested.
		SignalLocking locking() const { return GetParam(); }
	};

	// GoogleTest puts this into the test's name, where it must be unique and made of letters and
	// digits.
	std::string lockingName(const ::testing::TestParamInfo<SignalLocking>& info)
	{
		return info.param == SignalLocking::None ? "Plain" : "OwnMutex";
	}
}

TEST_P(SignalSemantics, CallsInConnectionOrderWithTheEmittedValues)
{
	Signal<int, const std::string&> signal(locking());
	std::vector<std::string> calls;
	// The name is captured by value because the loop variable changes with each round, while the
	// vector is shared by reference.
	for (const char* name : {"a", "b", "c"})
		signal.connect([&calls, name](int v, const std::string& s) { calls.push_back(name + std::to_string(v) + s); });
	signal.emitSignal(7, "x");
	EXPECT_EQ(calls, (std::vector<std::string>{"a7x", "b7x", "c7x"}));
}

TEST_P(SignalSemantics, ConnectionMadeDuringEmissionIsCalledFromTheNextEmissionOn)
{
	Signal<int> signal(locking());
	std::vector<int> late;
	bool connected = false;
	signal.connect([&](int) {
		// Connects only once. Without the flag the second emission would add another listener, and
		// late would end as 2, 3, 3.
		if (!connected)
		{
			connected = true;
			// The emission is still running on this thread, so with an own mutex the signal must
			// let the same thread in again instead of blocking.
			signal.connect([&](int v) { late.push_back(v); });
		}
	});
	signal.emitSignal(1);
	EXPECT_TRUE(late.empty());
	// The connection made during the emission counts although it has not been called yet.
	EXPECT_EQ(signal.connectionCount(), 2u);
	signal.emitSignal(2);
	signal.emitSignal(3);
	EXPECT_EQ(late, (std::vector<int>{2, 3}));
}

TEST_P(SignalSemantics, NestedEmissionOfTheSameSignalIsSkipped)
{
	Signal<int> signal(locking());
	Signal<int> other(locking());
	std::vector<int> seen;
	std::vector<int> seenByOther;
	signal.connect([&](int v) {
		seen.push_back(v);
		// Were this not skipped, 101 would appear in seen and the callback would call itself
		// without end.
		signal.emitSignal(v + 100); // skipped
		other.emitSignal(v + 10);   // another signal emits normally
	});
	other.connect([&](int v) { seenByOther.push_back(v); });
	signal.emitSignal(1);
	signal.emitSignal(2);
	EXPECT_EQ(seen, (std::vector<int>{1, 2}));
	EXPECT_EQ(seenByOther, (std::vector<int>{11, 12}));
}

TEST_P(SignalSemantics, BlockedSignalCallsNothingUntilUnblocked)
{
	Signal<> signal(locking());
	int calls = 0;
	// The returned connection is dropped here. The signal keeps the callback connected without it.
	signal.connect([&] { ++calls; });
	signal.setBlocked(true);
	EXPECT_TRUE(signal.isBlocked());
	// An emission while blocked is lost and not queued, so after unblocking the count is 1 and not
	// 2.
	signal.emitSignal();
	EXPECT_EQ(calls, 0);
	signal.setBlocked(false);
	signal.emitSignal();
	EXPECT_EQ(calls, 1);
}

TEST_P(SignalSemantics, DisconnectAllCountsTheConnectionsThatWereStillConnected)
{
	Signal<> signal(locking());
	int calls = 0;
	auto first = signal.connect([&] { ++calls; });
	auto second = signal.connect([&] { ++calls; });
	auto third = signal.connect([&] { ++calls; });
	second->disconnect();
	second->disconnect(); // idempotent
	EXPECT_EQ(signal.connectionCount(), 2u);
	// Two and not three: the connection ended by hand above is no longer counted.
	EXPECT_EQ(signal.disconnectAll(), 2u);
	EXPECT_EQ(signal.disconnectAll(), 0u);
	EXPECT_FALSE(first->isConnected());
	EXPECT_FALSE(third->isConnected());
	signal.emitSignal();
	EXPECT_EQ(calls, 0);
}

TEST_P(SignalSemantics, DisconnectingDuringEmissionStopsLaterCallbacksAndCompactsAtTheEnd)
{
	Signal<> signal(locking());
	std::vector<std::string> calls;
	// Declared ahead of the first callback, which captures it by reference and uses it only once
	// the emission runs, after it has been assigned.
	std::shared_ptr<SignalConnection> victim;
	unsigned disconnectedInside = 0;
	signal.connect([&] {
		calls.push_back("first");
		if (calls.size() == 1)
			victim->disconnect();
	});
	victim = signal.connect([&] { calls.push_back("victim"); });
	signal.connect([&] {
		calls.push_back("last");
		// A pending connection made in this emission is counted by disconnectAll too.
		signal.connect([&] { calls.push_back("pending"); });
		disconnectedInside = signal.disconnectAll();
	});
	signal.emitSignal();
	EXPECT_EQ(calls, (std::vector<std::string>{"first", "last"}));
	EXPECT_EQ(disconnectedInside, 3u); // first, last and the pending one
	EXPECT_EQ(signal.connectionCount(), 0u);
	signal.emitSignal();
	// Still the two entries of the first emission, so the pending listener was ended before it was
	// ever called.
	EXPECT_EQ(calls.size(), 2u);
}

TEST_P(SignalSemantics, DestroyingTheReceiverEndsItsConnections)
{
	Signal<int> signal(locking());
	int calls = 0;
	// Kept outside the block so that the handle can be asked after the receiver has gone.
	std::shared_ptr<SignalConnection> connection;
	{
		SignalReceiver receiver;
		connection = signal.connect(&receiver, [&](int) { ++calls; });
		signal.connect([&](int) { ++calls; }); // without receiver: stays
		EXPECT_EQ(receiver.connectionCount(), 1u);
		EXPECT_EQ(connection->receiver(), &receiver);
		signal.emitSignal(0);
		EXPECT_EQ(calls, 2);
	}
	EXPECT_FALSE(connection->isConnected());
	EXPECT_EQ(connection->receiver(), nullptr);
	EXPECT_EQ(signal.connectionCount(), 1u);
	signal.emitSignal(0);
	// Two calls came from the first emission, and one more from the listener without a receiver.
	EXPECT_EQ(calls, 3);
}

TEST_P(SignalSemantics, DestroyingTheSignalEndsItsConnectionsAtTheReceiver)
{
	SignalReceiver receiver;
	std::shared_ptr<SignalConnection> connection;
	{
		// The reverse of the previous test: here the signal ends first, and the receiver must
		// forget the connection.
		Signal<> signal(locking());
		connection = signal.connect(&receiver, [] {});
		EXPECT_EQ(receiver.connectionCount(), 1u);
	}
	EXPECT_FALSE(connection->isConnected());
	EXPECT_EQ(receiver.connectionCount(), 0u);
	connection->disconnect(); // the signal is gone: nothing to do, nothing to crash
}

TEST_P(SignalSemantics, ReceiverDisconnectAllEndsOnlyItsOwnConnections)
{
	Signal<> signal(locking());
	SignalReceiver a;
	SignalReceiver b;
	int callsA = 0, callsB = 0;
	signal.connect(&a, [&] { ++callsA; });
	signal.connect(&b, [&] { ++callsB; });
	a.disconnectAll();
	signal.emitSignal();
	EXPECT_EQ(callsA, 0);
	EXPECT_EQ(callsB, 1);
}

TEST_P(SignalSemantics, EmptyCallbackConnectsNothing)
{
	Signal<int> signal(locking());
	SignalReceiver receiver;
	// No connection is created for an empty function, so the result is null and must be checked
	// before use when a callback may be empty.
	EXPECT_EQ(signal.connect(&receiver, Signal<int>::Callback()), nullptr);
	EXPECT_EQ(signal.connectionCount(), 0u);
	EXPECT_EQ(receiver.connectionCount(), 0u);
}

TEST_P(SignalSemantics, CallbackMayDestroyItsOwnSignal)
{
	auto signal = std::make_unique<Signal<>>(locking());
	int laterCalls = 0;
	// emitSignal() is still on the stack when the signal dies here, so it may not touch the
	// signal's members once this callback returns.
	signal->connect([&] { signal.reset(); });
	signal->connect([&] { ++laterCalls; });
	signal->emitSignal();
	EXPECT_EQ(signal, nullptr);
	EXPECT_EQ(laterCalls, 0); // destroying the signal ended the later connection
}

TEST_P(SignalSemantics, ACopyIsANewSignalWithoutConnections)
{
	Signal<> original(locking());
	int calls = 0;
	original.connect([&] { ++calls; });
	Signal<> copy(original);
	copy.emitSignal();
	EXPECT_EQ(calls, 0);
	// Assignment is checked apart from copy construction: neither takes over connections, and the
	// source keeps its own.
	copy = original;
	copy.emitSignal();
	EXPECT_EQ(calls, 0);
	original.emitSignal();
	EXPECT_EQ(calls, 1);
}

TEST_P(SignalSemantics, EmissionContinuesCleanlyAfterACallbackThrows)
{
	Signal<> signal(locking());
	int calls = 0;
	bool throwNow = true;
	signal.connect([&] {
		if (throwNow)
			throw std::runtime_error("listener failed");
	});
	signal.connect([&] { ++calls; });
	// The exception reaches the emitter and ends this emission, so the second callback is not
	// called and calls is still 0.
	EXPECT_THROW(signal.emitSignal(), std::runtime_error);
	throwNow = false;
	signal.emitSignal(); // not taken for a nested emission
	EXPECT_EQ(calls, 1);
}

TEST_P(SignalSemantics, EmittingFromFourThreadsWhileAnotherConnectsAndDisconnects)
{
	Signal<int> signal(locking());
	std::atomic<int> permanentCalls{0};
	std::atomic<int> transientCalls{0};
	SignalReceiver permanentReceiver;
	// Relaxed order is enough because the total is read only after the threads are joined.
	signal.connect(&permanentReceiver, [&](int) { permanentCalls.fetch_add(1, std::memory_order_relaxed); });

	constexpr int emitters = 4;
	constexpr int emissionsPerThread = 2000;
	std::atomic<int> finishedEmitters{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < emitters; ++t)
		threads.emplace_back([&, t] {
			for (int i = 0; i < emissionsPerThread; ++i)
				signal.emitSignal(t);
			finishedEmitters.fetch_add(1);
		});
	// Runs until the emitters are done, but for at least 100 rounds, so that connecting is tried
	// even when they finish early.
	std::thread churn([&] {
		// Connects and ends connections in every way while the emitters run.
		for (int round = 0; finishedEmitters.load() < emitters || round < 100; ++round)
		{
			auto receiver = std::make_unique<SignalReceiver>();
			auto connection = signal.connect(receiver.get(), [&](int) { transientCalls.fetch_add(1, std::memory_order_relaxed); });
			auto free = signal.connect([&](int) { transientCalls.fetch_add(1, std::memory_order_relaxed); });
			// Even rounds end the connection by destroying its receiver, odd rounds through its
			// handle.
			if (round % 2 == 0)
				receiver.reset();
			else
				connection->disconnect();
			free->disconnect();
		}
	});
	for (auto& thread : threads)
		thread.join();
	churn.join();

	// 4 * 2000 = 8000 calls. An emission skipped because another thread was emitting would leave
	// the sum short, so only nesting on the same thread may count as nested. The transient calls
	// depend on timing and are not checked.
	EXPECT_EQ(permanentCalls.load(), emitters * emissionsPerThread);
	EXPECT_EQ(signal.connectionCount(), 1u);
	EXPECT_EQ(permanentReceiver.connectionCount(), 1u);
}

// The parameterised tests get their two runs from this line, with names such as
// Signal/SignalSemantics.CallbackMayDestroyItsOwnSignal/Plain.
INSTANTIATE_TEST_SUITE_P(Signal, SignalSemantics, ::testing::Values(SignalLocking::None, SignalLocking::OwnMutex), lockingName);

TEST(SignalWithOwnMutex, DisconnectFromAnotherThreadWaitsForTheRunningCallback)
{
	Signal<> signal(SignalLocking::OwnMutex);
	std::promise<void> entered;
	std::promise<void> release;
	auto releaseFuture = release.get_future().share();
	std::atomic<bool> callbackFinished{false};
	auto connection = signal.connect([&] {
		// A promise can be fulfilled only once, so this callback may run in a single emission.
		entered.set_value();
		releaseFuture.wait();
		callbackFinished = true;
	});

	std::thread emitter([&] { signal.emitSignal(); });
	ASSERT_EQ(entered.get_future().wait_for(30s), std::future_status::ready);

	// The async policy forces a thread of its own. A deferred task would not start until get(),
	// and the wait below would report deferred instead of timeout. The flag is read after
	// disconnect() returns, so true means that it waited for the callback.
	auto disconnected = std::async(std::launch::async, [&] {
		connection->disconnect();
		return callbackFinished.load();
	});
	// Cannot pass while the callback is held; a slow machine only makes this check weaker.
	EXPECT_EQ(disconnected.wait_for(50ms), std::future_status::timeout);
	// Must come before the waits below, since the callback, and with it disconnect() and the
	// emitter, is stuck until then.
	release.set_value();
	ASSERT_EQ(disconnected.wait_for(30s), std::future_status::ready);
	EXPECT_TRUE(disconnected.get());
	emitter.join();
}

TEST(SignalWithOwnMutex, ConnectFromAnotherThreadWaitsForTheRunningEmission)
{
	Signal<> signal(SignalLocking::OwnMutex);
	std::promise<void> entered;
	std::promise<void> release;
	auto releaseFuture = release.get_future().share();
	int lateCalls = 0;
	signal.connect([&] {
		entered.set_value();
		releaseFuture.wait();
	});
	std::thread emitter([&] { signal.emitSignal(); });
	ASSERT_EQ(entered.get_future().wait_for(30s), std::future_status::ready);
	auto connected = std::async(std::launch::async, [&] { return signal.connect([&] { ++lateCalls; }); });
	EXPECT_EQ(connected.wait_for(50ms), std::future_status::timeout);
	release.set_value();
	emitter.join();
	ASSERT_NE(connected.get(), nullptr);
	// The listener was connected only after the emission had ended, so it missed it.
	EXPECT_EQ(lateCalls, 0);
}
