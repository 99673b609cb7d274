/*
 * Checks the life cycle of Stream and the worker thread that calls doWork() while it runs.
 * RecordingStream takes its work from the test and writes each hook call with its state into a
 * Journal that can outlive it. A thread-local notice tells when a worker thread has really ended,
 * which is how the tests see that stop, close and destruction join it. The rest covers work that
 * stops its own stream, exceptions, asynchronous starts, and listeners that connect while records
 * are published. Waits on other threads have a deadline, so most faults show up as a failed check
 * and not as a hang.
 */
#include <Stream/Stream.h>

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Vantorel;
using namespace std::chrono_literals;
using State = Stream::State;
using WorkContinuation = Stream::WorkContinuation;

namespace
{
	// Only a limit for waits that normally end at once, so its length costs a passing test
	// nothing.
	constexpr auto DEADLINE = 30s;

	// Fulfils its promise when the thread that holds it ends. Thread-local objects are destroyed
	// before the thread counts as finished, so a joined worker has always fulfilled it.
	struct ThreadExitNotice
	{
		std::shared_ptr<std::promise<void>> promise;
		~ThreadExitNotice()
		{
			if (!promise)
				return;
			try
			{
				// A stream that is started twice has two workers but one promise, so the second
				// call throws. The exception must be caught here, since one that leaves a
				// destructor ends the program.
				promise->set_value();
			}
			catch (const std::future_error&)
			{
				// Already told by an earlier worker of the same stream.
			}
		}
	};
	// One per thread. It stays empty until doWork() hands it the promise of the stream that the
	// thread works for.
	thread_local ThreadExitNotice t_exitNotice;

	struct HookCall
	{
		std::string hook;
		State state;
		bool operator==(const HookCall& other) const { return hook == other.hook && state == other.state; }
	};

	// Lets GoogleTest print readable calls, with the state as a number, when two lists differ.
	std::ostream& operator<<(std::ostream& os, const HookCall& call)
	{
		return os << call.hook << "@" << static_cast<int>(call.state);
	}

	// The hook calls of a stream, kept apart from it so that they can be read after its end.
	class Journal
	{
	public:
		// Locked because a hook may run on another thread than the test, as it does for
		// startAsync().
		void add(const char* hook, State state)
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_calls.push_back({hook, state});
		}
		std::vector<HookCall> calls() const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_calls;
		}
		std::vector<std::string> hooks() const
		{
			// The lock is taken only inside calls(). Taking it here as well would block for ever,
			// because std::mutex cannot be locked twice by one thread.
			std::vector<std::string> names;
			for (const auto& call : calls())
				names.push_back(call.hook);
			return names;
		}

	private:
		mutable std::mutex m_mutex;
		std::vector<HookCall> m_calls;
	};

	// Records every hook call with the state it ran in; its work is given by the test.
	class RecordingStream : public Stream
	{
	public:
		using Work = std::function<std::optional<WorkContinuation>(RecordingStream&)>;

		// Without a work function doWork() returns nothing at its first call, and the worker ends.
		explicit RecordingStream(Work work = {}) : Stream("Recording Stream"), m_work(std::move(work)) {}
		// Closing must happen here, while the hooks and members of this class still exist for the
		// worker and for close() to use.
		~RecordingStream() override { close(); }

		using Stream::stopAfterThisWork;

		std::vector<HookCall> calls() const { return m_journal->calls(); }
		std::vector<std::string> hooks() const { return m_journal->hooks(); }
		// Shared ownership lets a test keep the journal and read it after the stream is destroyed.
		std::shared_ptr<const Journal> journal() const { return m_journal; }
		int workCount() const { return m_workCount.load(); }
		/// Ready once a worker of this stream that called doWork has ended.
		std::shared_future<void> workerEnded() const { return m_workerEnded; }

		// What the hooks will return. Atomic because a hook can run on another thread than the
		// test that sets them.
		std::atomic<bool> openResult{true}, closeResult{true}, startResult{true}, stopResult{true};
		// Runs before the start hook is recorded, so if it throws, the journal has no "start"
		// entry. Set it before starting.
		std::function<void()> insideStart;
		std::atomic<bool> workWasRunningDuringStop{false};
		std::atomic<int> workCountAtStop{-1};

	protected:
		bool openImpl() override { return record("open", openResult); }
		bool closeImpl() override { return record("close", closeResult); }
		bool startImpl() override
		{
			if (insideStart)
				insideStart();
			return record("start", startResult);
		}
		bool stopImpl() override
		{
			// Taken inside the stop hook, these two values show whether work was still going on
			// and how many calls had been made by then.
			workWasRunningDuringStop = m_inWork.load();
			workCountAtStop = m_workCount.load();
			return record("stop", stopResult);
		}
		std::optional<WorkContinuation> doWork() override
		{
			// Done from within doWork() because only code on the worker thread can reach that
			// thread's notice. Later calls find it set.
			if (!t_exitNotice.promise)
				t_exitNotice.promise = m_exitPromise;
			m_inWork = true;
			// Counted before the work runs, so the work function sees 1 in its first call.
			++m_workCount;
			auto next = m_work ? m_work(*this) : std::nullopt;
			m_inWork = false;
			return next;
		}

	private:
		bool record(const char* hook, bool result)
		{
			// The state is read while the hook runs, which records the transitional state and not
			// the one that follows.
			m_journal->add(hook, currentState());
			return result;
		}

		Work m_work;
		std::shared_ptr<Journal> m_journal = std::make_shared<Journal>();
		std::atomic<int> m_workCount{0};
		std::atomic<bool> m_inWork{false};
		// Must be declared before the future below, because members are initialised in this order
		// and the future is taken from the promise.
		std::shared_ptr<std::promise<void>> m_exitPromise = std::make_shared<std::promise<void>>();
		std::shared_future<void> m_workerEnded = m_exitPromise->get_future().share();
	};

	/// Work that runs every millisecond forever and reports its first call.
	RecordingStream::Work everyMillisecond(std::shared_ptr<std::promise<void>> firstCall)
	{
		// The flag belongs to the stored function and lasts from call to call, since the promise
		// may be fulfilled only once.
		return [firstCall, told = false](RecordingStream&) mutable -> std::optional<WorkContinuation> {
			if (!told)
			{
				told = true;
				firstCall->set_value();
			}
			// The true flag asks the worker to wait for the given time; with false it calls again
			// at once.
			return WorkContinuation{Stream::now() + 1ms, true};
		};
	}

	// With the default wait of zero this only asks whether the future is ready now.
	bool isReady(const std::shared_future<void>& future, std::chrono::milliseconds wait = 0ms)
	{
		return future.wait_for(wait) == std::future_status::ready;
	}
}

TEST(StreamLifeCycle, OpenStartStopCloseCallTheHooksInOrderAndStates)
{
	RecordingStream stream;
	EXPECT_EQ(stream.currentState(), State::Closed);
	EXPECT_TRUE(stream.open());
	EXPECT_EQ(stream.currentState(), State::Opened);
	EXPECT_TRUE(stream.start());
	EXPECT_EQ(static_cast<int>(stream.currentState()), 4) << "4 is the running state";
	EXPECT_TRUE(stream.isRunning());
	EXPECT_TRUE(stream.stop());
	EXPECT_EQ(stream.currentState(), State::Opened);
	EXPECT_TRUE(stream.close());
	EXPECT_EQ(stream.currentState(), State::Closed);

	// Each hook runs in its transitional state; the start hook in neither 3 nor 4, so that a
	// configuration applied from it is not taken for one made while running.
	const std::vector<HookCall> expected{
		{"open", State::Opening}, {"start", State::Starting}, {"stop", State::Stopping}, {"close", State::Closing}};
	EXPECT_EQ(stream.calls(), expected);
}

TEST(StreamLifeCycle, RepeatedOperationsSucceedWithoutCallingTheHooksAgain)
{
	RecordingStream stream;
	EXPECT_TRUE(stream.stop()) << "nothing to stop";
	EXPECT_TRUE(stream.close()) << "already closed";
	EXPECT_TRUE(stream.open());
	EXPECT_TRUE(stream.open());
	EXPECT_TRUE(stream.start());
	EXPECT_TRUE(stream.start());
	EXPECT_TRUE(stream.open()) << "a running stream is open";
	EXPECT_TRUE(stream.stop());
	EXPECT_TRUE(stream.stop());
	EXPECT_TRUE(stream.close());
	EXPECT_TRUE(stream.close());
	// Each hook appears once although each operation was asked for at least twice, and the first
	// stop and close left no trace.
	EXPECT_EQ(stream.hooks(), (std::vector<std::string>{"open", "start", "stop", "close"}));
}

TEST(StreamLifeCycle, StartingAClosedStreamOpensItFirst)
{
	RecordingStream stream;
	EXPECT_TRUE(stream.start());
	EXPECT_EQ(stream.currentState(), State::Running);
	const std::vector<HookCall> expected{{"open", State::Opening}, {"start", State::Starting}};
	EXPECT_EQ(stream.calls(), expected);
}

TEST(StreamLifeCycle, CloseOfARunningStreamStopsItFirst)
{
	RecordingStream stream;
	stream.open();
	stream.start();
	EXPECT_TRUE(stream.close());
	EXPECT_EQ(stream.currentState(), State::Closed);
	EXPECT_EQ(stream.hooks(), (std::vector<std::string>{"open", "start", "stop", "close"}));
}

TEST(StreamLifeCycle, FailingHooksLeaveTheStateTheyCouldNotChange)
{
	{
		RecordingStream stream;
		stream.openResult = false;
		EXPECT_FALSE(stream.open());
		EXPECT_EQ(stream.currentState(), State::Closed);
		EXPECT_FALSE(stream.start()) << "start tries to open it and fails alike";
		EXPECT_EQ(stream.currentState(), State::Closed);
		// One entry comes from open() and one from the attempt inside start(). The start hook is
		// not reached.
		EXPECT_EQ(stream.hooks(), (std::vector<std::string>{"open", "open"}));
	}
	{
		RecordingStream stream;
		stream.startResult = false;
		stream.open();
		EXPECT_FALSE(stream.start());
		EXPECT_EQ(stream.currentState(), State::Opened);
		EXPECT_TRUE(stream.close());
		EXPECT_EQ(stream.workCount(), 0) << "no worker for a stream that did not start";
		// No "stop" here: a stream that did not get to Running has nothing to stop.
		EXPECT_EQ(stream.hooks(), (std::vector<std::string>{"open", "start", "close"}));
	}
	{
		RecordingStream stream;
		stream.stopResult = false;
		stream.open();
		stream.start();
		EXPECT_FALSE(stream.stop()) << "the stop hook's failure is reported";
		EXPECT_EQ(stream.currentState(), State::Opened) << "the worker is gone whatever the hook says";
	}
	{
		RecordingStream stream;
		stream.closeResult = false;
		stream.open();
		EXPECT_FALSE(stream.close());
		// Unlike a failed stop, a failed close keeps the state it started from.
		EXPECT_EQ(stream.currentState(), State::Opened);
		// Lets the close in the destructor succeed.
		stream.closeResult = true;
	}
}

TEST(StreamLifeCycle, AHookThatThrowsPassesTheExceptionOnAndRestoresTheState)
{
	RecordingStream stream;
	stream.insideStart = [] { throw std::runtime_error("no device"); };
	stream.open();
	EXPECT_THROW(stream.start(), std::runtime_error);
	EXPECT_EQ(stream.currentState(), State::Opened);
	// An empty function is skipped by the start hook, so the next start succeeds from the restored
	// state.
	stream.insideStart = nullptr;
	EXPECT_TRUE(stream.start());
}

TEST(StreamWorker, CallsDoWorkUntilItReturnsNothingAndTheStreamStaysRunning)
{
	// The continuation's time lies far ahead but the flag says not to wait for it.
	RecordingStream stream([](RecordingStream& s) -> std::optional<WorkContinuation> {
		// Calls 1 to 5 ask for another call and call 6 returns nothing, which gives the count of 6
		// below.
		if (s.workCount() <= 5)
			return WorkContinuation{Stream::TimePoint::max(), false};
		return std::nullopt;
	});
	stream.open();
	stream.start();
	ASSERT_TRUE(isReady(stream.workerEnded(), DEADLINE));
	EXPECT_EQ(stream.workCount(), 6);
	// The end of the worker alone does not change the state; the stream runs until somebody stops
	// it.
	EXPECT_EQ(stream.currentState(), State::Running);
	EXPECT_TRUE(stream.stop());
	EXPECT_EQ(stream.workCount(), 6);
}

TEST(StreamWorker, AWorkThatStopsItsStreamLeavesItOpenedThroughTheStopHookAndItStartsAgain)
{
	// The third call finds its source gone: no fourth call, and the stream shows it stopped.
	RecordingStream stream([](RecordingStream& s) -> std::optional<WorkContinuation> {
		// True for calls 3 and 6, so each of the two runs makes three calls and then stops the
		// stream.
		if (s.workCount() % 3 == 0)
			s.stopAfterThisWork();
		return WorkContinuation{Stream::now(), false};
	});
	ASSERT_TRUE(stream.start());
	ASSERT_TRUE(isReady(stream.workerEnded(), DEADLINE));
	const auto deadline = std::chrono::steady_clock::now() + DEADLINE;
	// The end of the worker and the change to Opened are separate events, so the state is polled
	// and not expected at once.
	while (stream.currentState() != State::Opened && std::chrono::steady_clock::now() < deadline)
		std::this_thread::yield();
	EXPECT_EQ(stream.currentState(), State::Opened);
	EXPECT_FALSE(stream.isRunning());
	EXPECT_EQ(stream.workCount(), 3);
	EXPECT_EQ(stream.calls(), (std::vector<HookCall>{{"open", State::Opening}, {"start", State::Starting}, {"stop", State::Stopping}}));

	// Started again, it works again; a stop or close of its own after that changes nothing.
	ASSERT_TRUE(stream.start());
	// The notice of the worker's end was used up by the first run, so the second run is followed
	// through the count, which goes on from 3 to 6.
	while (stream.workCount() < 6 && std::chrono::steady_clock::now() < deadline)
		std::this_thread::yield();
	while (stream.currentState() != State::Opened && std::chrono::steady_clock::now() < deadline)
		std::this_thread::yield();
	EXPECT_EQ(stream.workCount(), 6);
	// The stream has already stopped itself, so this succeeds without a second call of the hook.
	EXPECT_TRUE(stream.stop());
	EXPECT_TRUE(stream.close());
	EXPECT_EQ(stream.hooks(), (std::vector<std::string>{"open", "start", "stop", "start", "stop", "close"}));
}

TEST(StreamWorker, AStopOrCloseRacingAWorkThatStopsItsStreamRunsTheStopHookOnce)
{
	// Repeated because the outcome depends on which thread gets there first; many rounds try
	// different orders.
	for (int round = 0; round < 50; ++round)
	{
		RecordingStream stream([](RecordingStream& s) -> std::optional<WorkContinuation> {
			// The stream asks for its own stop in its second call, at about the time the test
			// stops or closes it from outside.
			if (s.workCount() == 2)
				s.stopAfterThisWork();
			return WorkContinuation{Stream::now(), false};
		});
		ASSERT_TRUE(stream.start());
		if (round % 2)
			stream.stop();
		else
			stream.close();
		// After an odd round this does the closing. After an even round the stream is already
		// closed and nothing happens.
		stream.close();
		const auto hooks = stream.hooks();
		EXPECT_EQ(std::count(hooks.begin(), hooks.end(), "stop"), 1) << round;
		EXPECT_EQ(hooks.back(), "close") << round;
	}
}

TEST(StreamWorker, RunsInTheRunningStateAndNeverOverlapsTheStopHook)
{
	std::atomic<int> statesSeen{0}, wrongStates{0};
	RecordingStream stream([&](RecordingStream& s) -> std::optional<WorkContinuation> {
		++statesSeen;
		// Stopping is allowed too, because stop() can change the state while the last call is
		// still under way.
		if (!s.isStateOneOf({State::Running, State::Stopping}))
			++wrongStates;
		// The time has already come when the worker looks at it, so the calls follow closely while
		// still taking the waiting path.
		return WorkContinuation{Stream::now(), true};
	});
	stream.open();
	stream.start();
	stream.stop();
	EXPECT_EQ(wrongStates.load(), 0);
	EXPECT_FALSE(stream.workWasRunningDuringStop.load());
	EXPECT_EQ(stream.workCountAtStop.load(), stream.workCount()) << "doWork ran after the stop hook";
}

TEST(StreamWorker, WaitsForTheContinuationTimeBetweenCalls)
{
	constexpr std::size_t calls = 50;
	std::vector<Stream::TimePoint> callTimes;
	std::promise<void> enough;
	RecordingStream stream([&](RecordingStream&) -> std::optional<WorkContinuation> {
		const Stream::TimePoint now = Stream::now();
		// Records stop after 50 calls while the work goes on, so the promise is fulfilled once and
		// the list stays bounded.
		if (callTimes.size() < calls)
		{
			callTimes.push_back(now);
			if (callTimes.size() == calls)
				enough.set_value();
		}
		// Counted from the start of this call, so two recorded starts must lie at least 1 ms
		// apart, however long a call takes.
		return WorkContinuation{now + 1ms, true};
	});
	stream.open();
	stream.start();
	ASSERT_EQ(enough.get_future().wait_for(DEADLINE), std::future_status::ready);
	stream.stop(); // the worker is joined: its records may be read
	for (std::size_t i = 1; i < callTimes.size(); ++i)
		EXPECT_GE(callTimes[i] - callTimes[i - 1], 1ms) << "call " << i << " came before its continuation time";
}

TEST(StreamWorker, StopDoesNotWaitForAFarContinuationTime)
{
	// A year ahead is an ordinary far time. The largest time point is the extreme case, where
	// adding anything to it would overflow.
	for (Stream::TimePoint far : {Stream::now() + std::chrono::hours(24 * 365), Stream::TimePoint::max()})
	{
		auto firstCall = std::make_shared<std::promise<void>>();
		auto called = firstCall->get_future();
		RecordingStream stream([firstCall, far](RecordingStream& s) -> std::optional<WorkContinuation> {
			if (s.workCount() == 1)
				firstCall->set_value();
			return WorkContinuation{far, true};
		});
		stream.open();
		stream.start();
		ASSERT_EQ(called.wait_for(DEADLINE), std::future_status::ready);
		// Stopping on another thread lets the test limit the wait with the deadline.
		auto stopped = std::async(std::launch::async, [&stream] { return stream.stop(); });
		ASSERT_EQ(stopped.wait_for(DEADLINE), std::future_status::ready);
		EXPECT_TRUE(stopped.get());
		// Being woken for the stop must not count as the time having come, so there is no second
		// call.
		EXPECT_EQ(stream.workCount(), 1);
	}
}

TEST(StreamWorker, EndsAndIsJoinedBeforeStopCloseOrDestructionReturn)
{
	enum class Ending
	{
		Stop,
		Close,
		Destroy
	};
	for (Ending ending : {Ending::Stop, Ending::Close, Ending::Destroy})
	{
		SCOPED_TRACE(static_cast<int>(ending));
		auto firstCall = std::make_shared<std::promise<void>>();
		auto called = firstCall->get_future();
		auto stream = std::make_unique<RecordingStream>(everyMillisecond(firstCall));
		// Taken before the ending, because in the last case the stream no longer exists when the
		// future is read.
		std::shared_future<void> ended = stream->workerEnded();
		stream->open();
		stream->start();
		ASSERT_EQ(called.wait_for(DEADLINE), std::future_status::ready);

		if (ending == Ending::Stop)
			stream->stop();
		else if (ending == Ending::Close)
			stream->close();
		else
			stream.reset(); // the subclass closes in its destructor
		// Asked without waiting: the worker must have ended by the time the call returned, not
		// shortly after.
		EXPECT_TRUE(isReady(ended)) << "the worker thread was still alive";
	}
}

TEST(StreamWorker, AnExceptionFromDoWorkEndsTheWorkAndIsLogged)
{
	// Created before the stream, so it is still there for whatever the stream logs while it
	// closes.
	Testing::CapturingLogSink log;
	RecordingStream stream([](RecordingStream&) -> std::optional<WorkContinuation> { throw std::runtime_error("sensor gone"); });
	stream.open();
	stream.start();
	ASSERT_TRUE(isReady(stream.workerEnded(), DEADLINE));
	EXPECT_EQ(stream.workCount(), 1);
	// An exception ends the work just as an empty result does: the stream stays running until it
	// is stopped.
	EXPECT_EQ(stream.currentState(), State::Running);
	EXPECT_TRUE(stream.stop());

	const auto messages = log.messages();
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages[0].level, 4);
	EXPECT_EQ(messages[0].category, "Stream");
	EXPECT_EQ(messages[0].message, "Stream 'Recording Stream': doWork() threw, the work ends: sensor gone");
}

TEST(StreamWorker, LifeCycleCallsFromInsideDoWorkAreRefusedInsteadOfDeadlocking)
{
	Testing::CapturingLogSink log;
	std::atomic<int> accepted{0};
	RecordingStream stream([&](RecordingStream& s) -> std::optional<WorkContinuation> {
		// The four calls may be evaluated in a different order than written, but the sum is 0 only
		// if each of them returned false.
		accepted = int(s.stop()) + int(s.close()) + int(s.start()) + int(s.open());
		return std::nullopt;
	});
	stream.open();
	stream.start();
	ASSERT_TRUE(isReady(stream.workerEnded(), DEADLINE));
	EXPECT_EQ(accepted.load(), 0);
	EXPECT_EQ(log.countContaining("was called from inside doWork()"), 4);
	EXPECT_EQ(stream.currentState(), State::Running);
	// The same call made from outside doWork() is accepted, so the refusals did no lasting harm.
	EXPECT_TRUE(stream.close());
	EXPECT_EQ(stream.hooks(), (std::vector<std::string>{"open", "start", "stop", "close"}));
}

TEST(StreamWorker, APassiveStreamRunsWithoutAWorker)
{
	class PassiveStream : public RecordingStream
	{
	public:
		// This work would ask for call after call, so a worker started by mistake could raise the
		// count above 0.
		PassiveStream() : RecordingStream([](RecordingStream&) { return WorkContinuation{Stream::now(), false}; }) {}
		ThreadingMode threadingMode() const override { return ThreadingMode::Passive; }
	};
	PassiveStream stream;
	stream.open();
	EXPECT_TRUE(stream.start());
	EXPECT_TRUE(stream.isRunning());
	EXPECT_TRUE(stream.stop());
	EXPECT_EQ(stream.workCount(), 0);
}

TEST(StreamStartAsync, TheFutureBecomesTrueOnceTheStartHookHasRun)
{
	RecordingStream stream;
	std::promise<void> release;
	std::shared_future<void> released = release.get_future().share();
	std::promise<void> entered;
	// Holds the start hook open, so the test can look at the stream in the middle of its start.
	stream.insideStart = [&] {
		entered.set_value();
		released.wait();
	};
	stream.open();
	std::shared_future<bool> started = stream.startAsync();
	ASSERT_EQ(entered.get_future().wait_for(DEADLINE), std::future_status::ready);
	EXPECT_EQ(started.wait_for(0ms), std::future_status::timeout) << "ready before the start hook returned";
	EXPECT_EQ(stream.currentState(), State::Starting);

	// Needed before waiting for the result, since the start hook cannot return until then.
	release.set_value();
	ASSERT_EQ(started.wait_for(DEADLINE), std::future_status::ready);
	EXPECT_TRUE(started.get());
	EXPECT_EQ(stream.currentState(), State::Running);
	EXPECT_EQ(stream.hooks(), (std::vector<std::string>{"open", "start"}));
}

TEST(StreamStartAsync, TheFutureCarriesFailuresAndExceptions)
{
	{
		RecordingStream stream;
		EXPECT_FALSE(stream.lastAsyncStart().valid()) << "no start was asked for";
		stream.openResult = false;
		EXPECT_FALSE(stream.startAsync().get()) << "a stream that does not open does not start";
		// Whoever did not keep the future can still learn the outcome.
		ASSERT_TRUE(stream.lastAsyncStart().valid());
		// Reading a shared future does not use it up, so the outcome can be asked for again.
		EXPECT_FALSE(stream.lastAsyncStart().get());
		EXPECT_EQ(stream.currentState(), State::Closed);
		stream.openResult = true;
		stream.open();
		stream.startResult = false;
		EXPECT_FALSE(stream.startAsync().get());
		// The stream was opened by hand beforehand, so a failed start falls back to Opened; the
		// failure above left it Closed.
		EXPECT_EQ(stream.currentState(), State::Opened);
	}
	{
		RecordingStream stream;
		stream.insideStart = [] { throw std::runtime_error("no device"); };
		stream.open();
		std::shared_future<bool> started = stream.startAsync();
		// The exception is stored in the future and thrown again by get(); startAsync() itself
		// returns normally.
		EXPECT_THROW(started.get(), std::runtime_error);
		EXPECT_EQ(stream.currentState(), State::Opened);
	}
}

TEST(StreamStartAsync, DestroyingTheStreamWaitsForAPendingStart)
{
	auto stream = std::make_unique<RecordingStream>(everyMillisecond(std::make_shared<std::promise<void>>()));
	// Fetched now because the stream will be gone when the hooks are compared.
	auto journal = stream->journal();
	stream->open();
	std::shared_future<bool> started = stream->startAsync();
	stream.reset(); // closes in the subclass's destructor, which first waits for the pending start
	// The pending start is completed and not cancelled, which is why the journal holds a full
	// cycle.
	EXPECT_TRUE(started.get());
	EXPECT_EQ(journal->hooks(), (std::vector<std::string>{"open", "start", "stop", "close"}));
}

TEST(StreamIdentity, UuidIsUniquePerStreamAndStable)
{
	RecordingStream a, b;
	const std::string uuid = a.uuid();
	EXPECT_EQ(a.uuid(), uuid);
	EXPECT_NE(b.uuid(), uuid);
	// 32 hexadecimal digits and 4 dashes make 36 characters; groups of 8, 4, 4, 4 and 12 put the
	// dashes at 8, 13, 18 and 23.
	ASSERT_EQ(uuid.size(), 36u);
	for (std::size_t dash : {8, 13, 18, 23})
		EXPECT_EQ(uuid[dash], '-');
	EXPECT_EQ(uuid[14], '4') << "a random (version 4) UUID";
	EXPECT_EQ(a.kind(), Data::Kind::Stream);
	EXPECT_EQ(a.name(), "Recording Stream");
}

TEST(StreamDataSignal, ListenersComeAndGoSafelyWhileTheWorkerPublishes)
{
	std::atomic<std::thread::id> workerThread{};
	RecordingStream stream([&](RecordingStream& s) -> std::optional<WorkContinuation> {
		// Stored before the emission, so a listener that is called compares against the right
		// thread.
		workerThread = std::this_thread::get_id();
		auto record = std::make_shared<StreamData>(&s);
		record->setTimestampDevice(static_cast<std::uint64_t>(s.workCount()));
		s.signalStreamData.emitSignal(record);
		// Publishes again without a pause, so connecting and disconnecting often meets a running
		// emission.
		return WorkContinuation{Stream::now(), false};
	});
	stream.open();
	stream.start();

	std::atomic<int> callsAfterDisconnect{0}, callsOnOtherThreads{0}, foreignRecords{0};
	for (int round = 0; round < 200; ++round)
	{
		// Shared by the test and the callback, so neither depends on how long the other keeps it.
		auto disconnected = std::make_shared<std::atomic<bool>>(false);
		auto received = std::make_shared<std::promise<void>>();
		auto first = received->get_future();
		auto connection = stream.signalStreamData.connect([&, disconnected, received, told = false](std::shared_ptr<const StreamData> record) mutable {
			// The flag is set only after disconnect() has returned, so a callback that finds it
			// set ran too late.
			if (disconnected->load())
				++callsAfterDisconnect;
			if (std::this_thread::get_id() != workerThread.load())
				++callsOnOtherThreads;
			if (record->stream() != &stream)
				++foreignRecords;
			if (!told)
			{
				told = true;
				received->set_value();
			}
		});
		// Rounds 0, 20 and so on up to 180 wait for a record, which proves that listeners are
		// called. The other rounds disconnect at once, perhaps before the first call.
		if (round % 20 == 0)
		{
			ASSERT_EQ(first.wait_for(DEADLINE), std::future_status::ready);
		}
		connection->disconnect();
		// Must follow disconnect(). Set earlier, it would count a call that was rightly still
		// running.
		disconnected->store(true);
	}
	// Joins the worker, so the counters are final when they are read.
	stream.stop();
	EXPECT_EQ(callsAfterDisconnect.load(), 0) << "a listener ran after its disconnect() returned";
	EXPECT_EQ(callsOnOtherThreads.load(), 0);
	EXPECT_EQ(foreignRecords.load(), 0);
	EXPECT_EQ(stream.signalStreamData.connectionCount(), 0u);
}
