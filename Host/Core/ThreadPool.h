#pragma once
// A fixed set of worker threads that run queued entries. Entries start in the order they were
// queued (with one worker they also finish in that order, all on the same thread).
//
// Shutdown (`shutdown` or the destructor): the pool stops taking entries, the workers run what
// is already queued, and the workers are joined; when it returns no entry of the pool runs any
// more. Queuing after that throws std::runtime_error("Called enqueue() on stopped ThreadPool").
// An exception that leaves an entry is logged (level 4, category "ThreadPool") and handed to the
// entry's future; it never ends a worker or the process.
//
// `enqueue` and `shutdown` are safe from any thread. Destroying the pool from one of its own
// entries does not deadlock: that entry finishes after the destructor returned, and entries
// still queued behind it are dropped (their futures report a broken promise).

#include <Core/NotCopyable.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

namespace Vantorel::Threading
{
	class ThreadPool : private Utils::NotCopyable
	{
	public:
		/// Starts `threadCount` workers (at least one).
		explicit ThreadPool(std::size_t threadCount);
		~ThreadPool();

		/// Queues `f(args...)` (arguments are copied or moved into the entry) and wakes a worker.
		/// The future receives the result or the exception of the call.
		template <typename F, typename... Args>
		auto enqueue(F&& f, Args&&... args) -> std::future<std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>>
		{
			using Result = std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>;
			auto task = std::make_shared<std::packaged_task<Result()>>(
				[f = std::forward<F>(f), arguments = std::make_tuple(std::forward<Args>(args)...)]() mutable -> Result {
					try
					{
						return std::apply(f, std::move(arguments));
					}
					catch (...)
					{
						reportEntryException(std::current_exception());
						throw;
					}
				});
			auto future = task->get_future();
			push([task] { (*task)(); });
			return future;
		}

		/// Waits until no entry is queued and no worker runs one, or until `timeoutMs`
		/// milliseconds passed; 0 waits without a limit. Returns whether the pool is idle.
		/// Entries queued while waiting are waited for too. Called from one of the pool's own
		/// entries it would wait for itself: it returns false at once.
		bool waitUntilFinished(int timeoutMs = 0);

		/// Stops taking entries, lets the workers run what is queued and joins them. Idempotent.
		void shutdown();
		std::size_t threadCount() const { return m_threadCount; }

	private:
		struct State
		{
			std::mutex mutex;
			std::condition_variable wake;
			std::condition_variable idle;
			std::deque<std::function<void()>> queue;
			std::size_t running = 0;
			std::vector<std::thread::id> workerIds;
			bool stopping = false;
		};

		void push(std::function<void()> entry);
		static void work(const std::shared_ptr<State>& state);
		static void reportEntryException(std::exception_ptr exception);

		// Shared with the workers, so that a worker that destroyed its own pool can still finish.
		std::shared_ptr<State> m_state;
		std::mutex m_workersMutex;
		std::vector<std::thread> m_workers;
		std::size_t m_threadCount;
	};
}
