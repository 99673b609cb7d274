#pragma once
// A thread that can be asked to stop. The callable runs on a new thread from construction on
// and polls `StoppableThread::isStopRequested()` to learn whether its own thread was asked to
// stop; the request belongs to that thread only.
//
//   Threading::StoppableThread worker([] {
//       while (!Threading::StoppableThread::isStopRequested())
//           doOneStep();
//   });
//
// Whatever escapes the callable is caught and logged under "Core.Threading.StoppableThread":
// a `StopException` at level 1 ("Thread interrupted."), another `std::exception` at level 4
// ("Caught unhandled exception in thread: " and its text), anything else at level 4
// ("Caught unhandled exception in thread."). It never ends the process.
//
// Threads: `requestStop`, `isRunning` and `join` may be called from any thread. The destructor
// asks the thread to stop and waits for it; destroying the object from its own thread (from
// inside the callable) does not wait for itself: the thread then runs on unowned until the
// callable returns.

#include <Core/NotCopyable.h>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

namespace Vantorel::Threading
{
	class StoppableThread : private Utils::NotCopyable
	{
	public:
		/// Thrown by a callable that wants to leave at once after a stop request; logged as a note.
		class StopException : public std::exception
		{
		public:
			const char* what() const noexcept override { return "Thread interrupted."; }
		};

		/// Starts `f(args...)` on a new thread (arguments are copied or moved into it).
		template <typename F, typename... Args>
		explicit StoppableThread(F&& f, Args&&... args)
			: StoppableThread(std::function<void()>(
				  [call = std::forward<F>(f), arguments = std::make_tuple(std::forward<Args>(args)...)]() mutable { std::apply(call, arguments); }),
				  StartTag{})
		{
		}

		/// Asks the thread to stop and waits for it (see the header comment for its own thread).
		~StoppableThread();

		/// Sets the thread's stop request: true asks the callable to stop, false withdraws the
		/// request. The callable sees it through `isStopRequested`.
		void requestStop(bool stop = true);
		/// Whether this thread was asked to stop.
		bool stopRequested() const;
		/// True from construction until the callable has returned (or thrown).
		bool isRunning() const;
		/// Waits until the thread has ended. Returns at once when it already was joined or when
		/// called from the thread itself (which cannot wait for itself).
		void join();

		/// Whether the calling thread was asked to stop; false on threads not run by a
		/// `StoppableThread`.
		static bool isStopRequested();

	private:
		struct StartTag
		{
		};
		struct SharedState
		{
			std::atomic<bool> stopRequested{false};
			std::atomic<bool> running{true};
		};

		StoppableThread(std::function<void()> body, StartTag);
		static void run(const std::shared_ptr<SharedState>& state, const std::function<void()>& body);

		std::shared_ptr<SharedState> m_state;
		std::mutex m_joinMutex;
		std::thread m_thread;
	};
}
