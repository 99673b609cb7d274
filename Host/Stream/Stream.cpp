/*
 * Implements the life cycle of a stream: it moves a state through opening, running and closing,
 * calls the subclass's hooks on the way, and runs a worker thread that repeats the subclass's
 * work. Life-cycle operations hold one recursive mutex for their whole duration, hooks included,
 * while the state is atomic and can be read without it. The worker talks to them through atomic
 * flags and a condition variable, so that a stop request cuts its waiting short. It can also end
 * the stream from its own side, taking the life-cycle mutex only if no other operation is already
 * stopping it. A separate mutex guards the thread and future of an asynchronous start.
 */
#include <Stream/Stream.h>

#include <Core/Log.h>

#include <algorithm>
#include <cstdio>
#include <random>

namespace Vantorel
{
	namespace
	{
		const char* const LOG_CATEGORY = "Stream";

		// Long waits are cut into slices: converting a far-future time point to the clock's
		// native resolution could overflow and turn the wait into a busy loop.
		constexpr auto MAX_WAIT_SLICE = std::chrono::hours(1);

		std::string randomUuid()
		{
			// One engine serves all streams of the process, and `std::mt19937_64` is not
			// thread-safe, so both draws happen under this mutex.
			static std::mutex mutex;
			static std::mt19937_64 engine{std::random_device{}()};
			std::uint64_t high, low;
			{
				std::lock_guard<std::mutex> lock(mutex);
				high = engine();
				low = engine();
			}
			// Version 4 (random) and the RFC 4122 variant.
			high = (high & ~0xF000ull) | 0x4000ull;
			// Replaces the top two bits by 10, so the fourth group starts with 8, 9, a or b: a
			// leading 0xFFFF becomes 0xBFFF.
			low = (low & ~(0xC000ull << 48)) | (0x8000ull << 48);
			// 32 hex digits, 4 hyphens and the terminating zero.
			char text[37];
			std::snprintf(text, sizeof(text), "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(high >> 32),
				static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
				static_cast<unsigned>(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
			return text;
		}
	}

	Stream::TimePoint Stream::now() { return std::chrono::time_point_cast<Ticks>(std::chrono::system_clock::now()); }

	Stream::Stream(const std::string& name) : Data(name), m_uuid(randomUuid()) {}

	Stream::~Stream()
	{
		// Joined before the worker is looked at, because a pending start could still create one.
		joinAsyncStart();
		if (m_workerActive.load())
			VANTOREL_LOG(3, LOG_CATEGORY,
				"Stream '" << name() << "' was destroyed while its worker was running; its subclass should close it in its destructor");
		stopWorker();
	}

	Data::Kind Stream::kind() const { return Kind::Stream; }

	Stream::ThreadingMode Stream::threadingMode() const { return ThreadingMode::WorkerThread; }

	bool Stream::supportsAsyncOperation() const { return true; }

	bool Stream::supportsPausing() const { return false; }

	bool Stream::reset() { return false; }

	bool Stream::isRunning() const { return currentState() == State::Running; }

	std::string Stream::uuid() const { return m_uuid; }

	StreamControllerBase* Stream::createDefaultStreamController() { return nullptr; }

	bool Stream::pauseImpl() { return false; }

	bool Stream::resumeImpl() { return false; }

	bool Stream::workerThreadRequiresOpenGl() const { return false; }

	bool Stream::worksWhilePaused() const { return false; }

	bool Stream::isStateOneOf(std::initializer_list<State> states) const
	{
		return std::find(states.begin(), states.end(), currentState()) != states.end();
	}

	bool Stream::refusedOnWorker(const char* operation) const
	{
		// The id is set only while the worker is in its work loop; otherwise it is the default id,
		// which no running thread has.
		if (m_workerThreadId.load() != std::this_thread::get_id())
			return false;
		VANTOREL_LOG(4, LOG_CATEGORY,
			"Stream '" << name() << "': " << operation << "() was called from inside doWork(); end the work by returning no continuation instead");
		return true;
	}

	template <typename Hook>
	bool Stream::runHook(Hook hook, State onFailure)
	{
		try
		{
			return hook();
		}
		catch (...)
		{
			setState(onFailure);
			throw;
		}
	}

	bool Stream::open()
	{
		if (refusedOnWorker("open"))
			return false;
		// `start` calls this while holding the same mutex, which therefore has to be recursive.
		std::lock_guard<std::recursive_mutex> lock(m_lifecycleMutex);
		if (isStateOneOf({State::Opened, State::Running}))
			return true;
		if (currentState() != State::Closed)
			return false;
		setState(State::Opening);
		const bool ok = runHook([this] { return openImpl(); }, State::Closed);
		setState(ok ? State::Opened : State::Closed);
		return ok;
	}

	bool Stream::start()
	{
		if (refusedOnWorker("start"))
			return false;
		std::lock_guard<std::recursive_mutex> lock(m_lifecycleMutex);
		if (currentState() == State::Running)
			return true;
		// Starting a closed stream opens it first: creators hand out new streams and start them.
		if (currentState() == State::Closed && !open())
			return false;
		if (currentState() != State::Opened)
			return false;
		setState(State::Starting);
		if (!runHook([this] { return startImpl(); }, State::Opened))
		{
			setState(State::Opened);
			return false;
		}
		// The worker sees the running state from its first call on.
		setState(State::Running);
		// A worker can still be joinable here only after it ended by itself; it set the state to
		// Opened under the life-cycle mutex, so the join waits just for its last steps. Assigning
		// to a joinable `std::thread` would terminate the process.
		if (threadingMode() == ThreadingMode::WorkerThread)
		{
			// A worker that stopped its stream itself has ended or is about to.
			if (m_worker.joinable())
				m_worker.join();
			m_stopAfterWork.store(false);
			// Set before the thread exists: set afterwards, it could overwrite the clearing by a
			// worker that ended at once and stay true.
			m_workerActive.store(true);
			m_worker = std::thread([this] { runWorker(); });
		}
		return true;
	}

	bool Stream::stop()
	{
		if (refusedOnWorker("stop"))
			return false;
		std::lock_guard<std::recursive_mutex> lock(m_lifecycleMutex);
		if (currentState() != State::Running)
			return true;
		return stopRunning();
	}

	bool Stream::stopRunning()
	{
		setState(State::Stopping);
		stopWorker();
		const bool ok = runHook([this] { return stopImpl(); }, State::Opened);
		// The stream counts as opened even if the hook returned false; only the return value
		// carries the failure.
		setState(State::Opened);
		return ok;
	}

	bool Stream::close()
	{
		if (refusedOnWorker("close"))
			return false;
		// Has to come before the lock: the asynchronous thread needs the life-cycle mutex inside
		// `start`, so joining it with the mutex held could wait forever.
		joinAsyncStart();
		std::lock_guard<std::recursive_mutex> lock(m_lifecycleMutex);
		if (currentState() == State::Running)
			stopRunning(); // closing goes on whatever the stop hook reports
		if (currentState() == State::Closed)
			return true;
		if (currentState() != State::Opened)
			return false;
		setState(State::Closing);
		const bool ok = runHook([this] { return closeImpl(); }, State::Opened);
		setState(ok ? State::Closed : State::Opened);
		return ok;
	}

	std::shared_future<bool> Stream::startAsync()
	{
		if (!supportsAsyncOperation())
		{
			std::promise<bool> done;
			done.set_value(start());
			std::shared_future<bool> result = done.get_future().share();
			std::lock_guard<std::mutex> lock(m_asyncMutex);
			m_lastAsyncStart = result;
			return result;
		}
		// A future obtained from a promise does not block when it is destroyed, unlike one from
		// `std::async`; the thread shares ownership of the promise, which thus outlives this call.
		auto promise = std::make_shared<std::promise<bool>>();
		std::shared_future<bool> result = promise->get_future().share();
		std::lock_guard<std::mutex> lock(m_asyncMutex);
		// The earlier start has finished or finishes soon; the thread never takes m_asyncMutex.
		if (m_asyncStart.joinable())
			m_asyncStart.join();
		m_lastAsyncStart = result;
		m_asyncStart = std::thread([this, promise] {
			try
			{
				promise->set_value(start());
			}
			catch (...)
			{
				promise->set_exception(std::current_exception());
			}
		});
		return result;
	}

	std::shared_future<bool> Stream::lastAsyncStart() const
	{
		std::lock_guard<std::mutex> lock(m_asyncMutex);
		return m_lastAsyncStart;
	}

	void Stream::joinAsyncStart()
	{
		std::lock_guard<std::mutex> lock(m_asyncMutex);
		// A hook run by the asynchronous start may end up here on that very thread, which cannot
		// join itself.
		if (m_asyncStart.joinable() && m_asyncStart.get_id() != std::this_thread::get_id())
			m_asyncStart.join();
	}

	void Stream::runWorker()
	{
		m_workerThreadId.store(std::this_thread::get_id());
		while (!m_workerStopRequested.load())
		{
			std::optional<WorkContinuation> next;
			try
			{
				next = doWork();
			}
			catch (const std::exception& e)
			{
				VANTOREL_LOG(4, LOG_CATEGORY, "Stream '" << name() << "': doWork() threw, the work ends: " << e.what());
				break;
			}
			catch (...)
			{
				VANTOREL_LOG(4, LOG_CATEGORY, "Stream '" << name() << "': doWork() threw, the work ends");
				break;
			}
			// The order matters: a requested stop wins over any continuation returned with it, so
			// the worker does not first wait for that time. `waitUntil` gives false only on a stop
			// request.
			if (m_stopAfterWork.load() || !next || (next->waitForTime && !waitUntil(next->time)))
				break;
		}
		// Cleared before `stopFromWorker`, so that life-cycle calls made by the stop hook on this
		// thread are judged by the state instead of being refused as calls from the work.
		m_workerThreadId.store(std::thread::id());
		if (m_stopAfterWork.exchange(false))
			stopFromWorker();
		m_workerActive.store(false);
	}

	void Stream::stopFromWorker()
	{
		// The life-cycle lock may be held by an operation that is waiting for this worker to
		// end (stop, close): then that operation stops the stream, and this one gives way.
		std::unique_lock<std::recursive_mutex> lock(m_lifecycleMutex, std::defer_lock);
		while (!lock.try_lock())
		{
			// The request stays set until this thread has been joined, so it cannot be missed
			// between two tries. Other holders, such as a `start` that has just created this
			// worker, release the mutex soon, hence the retry.
			if (m_workerStopRequested.load())
				return;
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		// Checked again under the mutex, since another operation may have changed the state before
		// it was obtained.
		if (currentState() != State::Running || m_workerStopRequested.load())
			return;
		// Unlike `stopRunning`, this does not call `stopWorker`, which would make the thread join
		// itself.
		setState(State::Stopping);
		try
		{
			stopImpl();
		}
		catch (const std::exception& e)
		{
			VANTOREL_LOG(4, LOG_CATEGORY, "Stream '" << name() << "': stopImpl() threw while the stream stopped itself: " << e.what());
		}
		catch (...)
		{
			VANTOREL_LOG(4, LOG_CATEGORY, "Stream '" << name() << "': stopImpl() threw while the stream stopped itself");
		}
		setState(State::Opened);
	}

	bool Stream::waitUntil(TimePoint time)
	{
		std::unique_lock<std::mutex> lock(m_workerMutex);
		while (!m_workerStopRequested.load())
		{
			const TimePoint current = now();
			if (current >= time)
				return true;
			// For a time 150 minutes away the loop waits one hour, one hour again and then the
			// last 30 minutes. Early or spurious wake-ups only lead to another round.
			const TimePoint sliceEnd = time - current > MAX_WAIT_SLICE ? current + MAX_WAIT_SLICE : time;
			m_workerWake.wait_until(lock, sliceEnd);
		}
		return false;
	}

	void Stream::stopWorker()
	{
		{
			// Under the mutex, so that a worker about to wait cannot miss the request.
			std::lock_guard<std::mutex> lock(m_workerMutex);
			m_workerStopRequested.store(true);
		}
		m_workerWake.notify_all();
		if (m_worker.joinable())
			m_worker.join();
		// Reset only after the join: earlier, the old worker could miss the request; left set, the
		// next worker would end before its first call.
		m_workerStopRequested.store(false);
	}
}
