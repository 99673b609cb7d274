/*
 * Checks the order, parallelism, shutdown and error handling of the thread pool from the outside,
 * through the futures that enqueue() returns. Promises and shared futures act as gates that hold
 * an entry at a known point, so the outcome does not hang on timing. Many waits have a time limit,
 * which turns a stuck pool into a failed test. Entries capture locals by reference, so those
 * locals have to outlive the entries that use them.
 */
#include <Core/ThreadPool.h>

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Vantorel;
using Threading::ThreadPool;
using namespace std::chrono_literals;

TEST(ThreadPool, OneWorkerRunsEntriesInOrderOnOneThread)
{
	ThreadPool pool(1);
	std::mutex mutex;
	std::vector<int> order;
	std::vector<std::thread::id> threads;
	std::vector<std::future<int>> results;
	for (int i = 0; i < 100; ++i)
		results.push_back(pool.enqueue(
			[&](int value) {
				// The worker writes both vectors and the test thread reads them later under the
				// same mutex.
				std::lock_guard<std::mutex> lock(mutex);
				order.push_back(value);
				threads.push_back(std::this_thread::get_id());
				return value * 2;
			},
			i));
	for (int i = 0; i < 100; ++i)
	{
		// get() alone would block for good if the entry never ran.
		ASSERT_EQ(results[i].wait_for(30s), std::future_status::ready);
		EXPECT_EQ(results[i].get(), 2 * i);
	}
	std::lock_guard<std::mutex> lock(mutex);
	for (int i = 0; i < 100; ++i)
		EXPECT_EQ(order[i], i);
	EXPECT_NE(threads.front(), std::this_thread::get_id());
	for (const auto& id : threads)
		EXPECT_EQ(id, threads.front());
}

TEST(ThreadPool, AllWorkersRunAtTheSameTime)
{
	constexpr int workers = 4;
	ThreadPool pool(workers);
	EXPECT_EQ(pool.threadCount(), 4u);
	std::mutex mutex;
	std::condition_variable allStarted;
	int started = 0;
	std::vector<std::future<bool>> met;
	for (int i = 0; i < workers; ++i)
		met.push_back(pool.enqueue([&] {
			// Each entry waits until all have started: only possible with four running workers.
			std::unique_lock<std::mutex> lock(mutex);
			++started;
			allStarted.notify_all();
			// Waiting releases the mutex, which lets the next entry in to count itself. With only
			// three workers the count would stop at 3, and the wait would return false after its
			// time limit.
			return allStarted.wait_for(lock, 30s, [&] { return started == workers; });
		}));
	for (auto& m : met)
		EXPECT_TRUE(m.get());
}

TEST(ThreadPool, EnqueueAfterShutdownThrowsTheExactText)
{
	ThreadPool pool(2);
	pool.shutdown();
	pool.shutdown(); // idempotent
	try
	{
		pool.enqueue([] {});
		FAIL() << "enqueue on a stopped pool must throw";
	}
	catch (const std::runtime_error& e)
	{
		EXPECT_STREQ(e.what(), "Called enqueue() on stopped ThreadPool");
	}
}

TEST(ThreadPool, NothingRunsAfterTheDestructorReturns)
{
	std::atomic<int> running{0};
	std::atomic<int> finished{0};
	std::vector<std::future<void>> done;
	std::promise<void> release;
	// Shared, because many entries wait for the one release.
	auto released = release.get_future().share();
	{
		// The pool is the innermost object, so its destructor ends the workers while the counters
		// and the gate still exist.
		ThreadPool pool(2);
		for (int i = 0; i < 50; ++i)
			done.push_back(pool.enqueue([&] {
				++running;
				released.wait();
				--running;
				++finished;
			}));
		// The gate must open before the scope ends: the destructor waits for the running entries,
		// and these wait for the gate.
		release.set_value();
	}
	// Everything queued before the shutdown has run to its end, and no worker is left.
	EXPECT_EQ(finished.load(), 50);
	EXPECT_EQ(running.load(), 0);
	for (auto& d : done)
		EXPECT_EQ(d.wait_for(0s), std::future_status::ready);
}

TEST(ThreadPool, EntriesQueuedDuringShutdownAreRefused)
{
	std::future<void> refused;
	std::promise<void> insideEntry;
	std::promise<void> shutdownStarted;
	auto shutdownStartedFuture = shutdownStarted.get_future().share();
	Testing::CapturingLogSink log;
	{
		ThreadPool pool(1);
		refused = pool.enqueue([&] {
			insideEntry.set_value();
			// Holds the only worker until enqueue() is known to refuse, so the call below is sure
			// to meet a stopping pool.
			shutdownStartedFuture.wait();
			pool.enqueue([] {}); // the pool is stopping: throws
		});
		insideEntry.get_future().wait();
		// Shutdown needs a thread of its own. It joins the worker, which waits for a promise that
		// the test thread has yet to fulfil.
		std::thread stopper([&] { pool.shutdown(); });
		// shutdown() sets the stopping flag before it joins; once enqueue refuses, it has.
		for (;;)
		{
			try
			{
				// Attempts made before the flag is set are accepted and queue up behind the
				// blocked entry; they do nothing when run.
				pool.enqueue([] {});
			}
			catch (const std::runtime_error&)
			{
				break;
			}
			std::this_thread::yield();
		}
		shutdownStarted.set_value();
		stopper.join();
	}
	// The exception reaches both sides: it is kept in the entry's future and also written to the
	// log.
	EXPECT_THROW(refused.get(), std::runtime_error);
	EXPECT_EQ(log.count("An entry of the thread pool ended with an exception: Called enqueue() on stopped ThreadPool"), 1);
}

TEST(ThreadPool, AnEntryThatThrowsIsLoggedAndTheWorkerGoesOn)
{
	Testing::CapturingLogSink log;
	ThreadPool pool(1);
	auto failing = pool.enqueue([]() -> int { throw std::logic_error("solver exploded"); });
	auto next = pool.enqueue([] { return 7; });
	// With one worker, the 7 of the next entry can only come from the thread that has just met the
	// exception.
	EXPECT_THROW(failing.get(), std::logic_error);
	EXPECT_EQ(next.get(), 7);
	ASSERT_EQ(log.count("An entry of the thread pool ended with an exception: solver exploded"), 1);
	for (const auto& m : log.messages())
	{
		if (m.category == "ThreadPool")
		{
			EXPECT_EQ(m.level, 4);
		}
	}
}

TEST(ThreadPool, AnEntryMayDestroyItsOwnPool)
{
	auto pool = std::make_unique<ThreadPool>(1);
	std::promise<void> destroyed;
	std::promise<void> gate;
	auto gateFuture = gate.get_future().share();
	// The pool is captured by reference, so the reset runs its destructor on its own worker, and a
	// thread cannot join itself.
	pool->enqueue([&] {
		// Without this gate the pool could be gone before the second entry is queued.
		gateFuture.wait();
		pool.reset(); // joins nothing it cannot join, returns
		destroyed.set_value();
	});
	auto dropped = pool->enqueue([] { return 1; });
	gate.set_value();
	auto done = destroyed.get_future();
	ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
	EXPECT_EQ(pool, nullptr);
	// A task destroyed before it ran leaves a broken promise, which get() reports as a
	// future_error.
	EXPECT_THROW(dropped.get(), std::future_error); // queued behind it: dropped
}

TEST(ThreadPool, WaitUntilFinishedWaitsForQueuedAndRunningEntriesAndTheirFollowUps)
{
	ThreadPool pool(3);
	std::atomic<int> started{0};
	std::atomic<int> done{0};
	for (int i = 0; i < 40; ++i)
		pool.enqueue([&] {
			// Entries queued by entries while the caller waits are waited for as well. The
			// first ten entries to start queue one each (counted apart from the follow-ups,
			// which may run in between).
			if (started.fetch_add(1) < 10)
				pool.enqueue([&] { done.fetch_add(1); });
			done.fetch_add(1);
		});
	// Expects 40 entries plus 10 follow-ups, 50 in all. A follow-up is queued before the entry
	// that made it ends, so the pool is not idle in between.
	EXPECT_TRUE(pool.waitUntilFinished(0));
	EXPECT_EQ(done.load(), 50);
	EXPECT_TRUE(pool.waitUntilFinished(10));
}

TEST(ThreadPool, WaitUntilFinishedGivesUpAfterItsTimeoutAndRefusesToWaitForItself)
{
	ThreadPool pool(2);
	std::promise<void> release;
	std::shared_future<void> released = release.get_future().share();
	pool.enqueue([released] { released.wait(); });
	EXPECT_FALSE(pool.waitUntilFinished(20));
	// The second worker is free to run this. A wait without limit from inside an entry could not
	// end, as that entry itself counts as running, so false must come back at once.
	auto inner = pool.enqueue([&pool] { return pool.waitUntilFinished(0); });
	ASSERT_EQ(inner.wait_for(10s), std::future_status::ready);
	EXPECT_FALSE(inner.get());
	release.set_value();
	EXPECT_TRUE(pool.waitUntilFinished(0));
}
