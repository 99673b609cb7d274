#pragma once
// The host's data stream: a data object that produces records (`StreamData`) over time and
// hands each one to its listeners through its data signal.

#include <Core/Configurable.h>
#include <Core/Signal.h>
#include <Lib/Data.h>
#include <Stream/StreamData.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <ratio>
#include <string>
#include <thread>

namespace Vantorel
{
	/// The panel through which a user operates a stream (a widget of the host's user interface,
	/// Gui/StreamControllerBase.h); streams without a user interface only name it.
	class StreamControllerBase;

	/// A stream: opened, started, stopped and closed by the host (`open`, `start`, `stop`,
	/// `close`), which calls the subclass's hooks (`openImpl`, `startImpl`, `stopImpl`,
	/// `closeImpl`) in that order. While it runs, the stream's worker thread calls `doWork`
	/// again and again: each call returns when to call it next (a `WorkContinuation`), or
	/// nothing to end the work; the stream stays running after its work ended (streams driven
	/// by other streams' signals work that way). A stream whose source is gone asks for its
	/// own stop from `doWork` (`stopAfterThisWork`) so that its state shows it.
	///
	/// Records reach the listeners through `signalStreamData`, which has a mutex of its own that
	/// serialises connecting and emitting: listeners run synchronously on the publishing thread,
	/// one record at a time.
	///
	/// Threads: the life-cycle operations may be called from any thread but not from inside
	/// `doWork` (the worker cannot wait for itself; such calls are refused with an error).
	/// They are serialised among themselves; a hook runs on the thread that called the
	/// operation (`startAsync` runs `start` on a thread of the stream's own). `stop`, `close`
	/// and destruction stop the worker and wait for it before the stop hook runs, so `doWork`
	/// never overlaps `stopImpl`.
	///
	/// Subclasses whose worker or hooks use their own members must call `close()` in their
	/// destructor: the base destructor still stops and joins the worker, but by then the
	/// subclass is gone, so it can no longer call the subclass's hooks.
	class Stream : public Data, public Configurable
	{
	public:
		/// The life-cycle state (`currentState`).
		enum class State : int
		{
			/// Not open; the initial and the final state.
			Closed = 0,
			/// `openImpl` is running.
			Opening = 1,
			/// Open and not running.
			Opened = 2,
			/// `stop` is ending the worker (which may still be inside `doWork`) or running `stopImpl`.
			Stopping = 3,
			/// Started: the worker calls `doWork` (until it ends the work).
			Running = 4,
			/// `startImpl` is running.
			Starting = 5,
			/// `closeImpl` is running.
			Closing = 6
		};

		/// How the stream does its work.
		enum class ThreadingMode : int
		{
			/// A worker thread of the stream calls `doWork` while the stream runs.
			WorkerThread = 0,
			/// No worker: the stream is driven from outside (`doWork` is never called).
			Passive = 1
		};

		/// Time points of the system clock in 100-nanosecond ticks.
		using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
		using TimePoint = std::chrono::time_point<std::chrono::system_clock, Ticks>;

		/// When the worker is to call `doWork` next.
		struct WorkContinuation
		{
			/// The time of the next call (system clock).
			TimePoint time;
			/// True: wait until `time` (a time in the past means at once); false: call again at
			/// once, ignoring `time`.
			bool waitForTime = true;
		};

		/// The current time of the system clock in 100-nanosecond ticks.
		static TimePoint now();

		explicit Stream(const std::string& name);
		Stream(const Stream&) = delete;
		Stream& operator=(const Stream&) = delete;
		/// Stops and joins the worker and a pending `startAsync` without calling any hook.
		~Stream() override;

		Kind kind() const override;

		virtual ThreadingMode threadingMode() const;
		/// Whether `startAsync` starts on a thread of its own (otherwise it starts at once).
		virtual bool supportsAsyncOperation() const;
		/// This host does not pause streams; false unless a subclass says otherwise.
		virtual bool supportsPausing() const;
		/// Brings the stream's data back to its initial state; false when it has nothing to reset.
		virtual bool reset();
		/// Whether the stream is in the running state.
		virtual bool isRunning() const;
		/// A text that identifies the stream among all streams of the process: a random UUID
		/// made at construction unless a subclass says otherwise.
		virtual std::string uuid() const;
		/// The controller a user operates this stream with by default, which the caller owns;
		/// none unless a subclass offers one. A plain pointer: the panel's type belongs to the
		/// user-interface library, which this layer does not link, so it cannot be deleted here.
		virtual StreamControllerBase* createDefaultStreamController();

		/// Closed -> Opened through `openImpl`. True when the stream is open afterwards (also when
		/// it already was, without calling the hook); false when `openImpl` failed (the stream
		/// stays closed) or another life-cycle operation is under way.
		bool open();
		/// Stops a running stream, then Opened -> Closed through `closeImpl`. True when the stream
		/// is closed afterwards (also when it already was); false when `closeImpl` failed (the
		/// stream stays open).
		bool close();
		/// Opened -> Running through `startImpl`, then starts the worker; a closed stream is opened
		/// first. True when the stream runs afterwards (also when it already did); false when the
		/// stream is in the middle of another change, when opening it failed (it stays closed) or
		/// when `startImpl` failed (it stays open).
		bool start();
		/// Running -> Opened: ends the worker and waits for it, then calls `stopImpl`. Returns the
		/// hook's result (true when the stream was not running).
		bool stop();
		/// Runs `start` on a thread owned by the stream; the future holds its result (or the
		/// exception it threw). The thread is joined by the next `startAsync`, by `close` and by
		/// the destructor. Callers may keep, share or drop the future: dropping it does not wait.
		std::shared_future<bool> startAsync();
		/// The future of the latest `startAsync`; not valid when there was none.
		std::shared_future<bool> lastAsyncStart() const;

		State currentState() const { return m_state.load(std::memory_order_acquire); }
		bool isStateOneOf(std::initializer_list<State> states) const;

		/// The stream's records, emitted by the subclass (from any thread) under the signal's own
		/// mutex.
		SignalImpl<0, std::shared_ptr<const StreamData>> signalStreamData{SignalLocking::OwnMutex};

	protected:
		virtual bool openImpl() = 0;
		virtual bool closeImpl() = 0;
		virtual bool startImpl() = 0;
		virtual bool stopImpl() = 0;
		/// Pausing hooks; this host never calls them.
		virtual bool pauseImpl();
		virtual bool resumeImpl();
		/// Whether `doWork` needs an OpenGL context on the worker; this host offers none.
		virtual bool workerThreadRequiresOpenGl() const;
		/// One unit of work on the worker thread; returns when to be called next, or nothing to
		/// end the work. An exception ends the work as well (it is logged).
		virtual std::optional<WorkContinuation> doWork() = 0;
		virtual bool worksWhilePaused() const;
		/// Called from `doWork`: once it returns, the work ends and the stream stops as `stop`
		/// would (Running -> Opened through `stopImpl`, which then runs on the worker thread),
		/// unless a life-cycle operation stops or closes it first. For a stream that lost its
		/// source: it no longer runs, and `start` (or `close` and `open`) begins anew.
		void stopAfterThisWork() { m_stopAfterWork.store(true); }

	private:
		bool stopRunning();
		bool refusedOnWorker(const char* operation) const;
		void setState(State state) { m_state.store(state, std::memory_order_release); }
		/// Runs a hook; an exception from it restores `onFailure` before it passes on.
		template <typename Hook>
		bool runHook(Hook hook, State onFailure);

		void runWorker();
		/// The worker's own stop after `stopAfterThisWork`; gives way to a life-cycle operation
		/// that is stopping the stream already.
		void stopFromWorker();
		/// Waits until `time` or a stop request; false when stop was requested.
		bool waitUntil(TimePoint time);
		void stopWorker();
		void joinAsyncStart();

		std::atomic<State> m_state{State::Closed};
		std::string m_uuid;
		/// Serialises the life-cycle operations; recursive so that a hook may ask for the state
		/// machine's operations of its own stream without waiting for itself.
		std::recursive_mutex m_lifecycleMutex;

		std::thread m_worker;
		std::mutex m_workerMutex;
		std::condition_variable m_workerWake;
		std::atomic<bool> m_workerStopRequested{false};
		std::atomic<bool> m_workerActive{false};
		std::atomic<bool> m_stopAfterWork{false};
		std::atomic<std::thread::id> m_workerThreadId{};

		mutable std::mutex m_asyncMutex;
		std::thread m_asyncStart;
		std::shared_future<bool> m_lastAsyncStart;
	};
}
