/*
 * Runs queued entries on worker threads that share one `State` with the pool object. `push`
 * appends under the state's mutex and wakes a worker; `work` takes the front entry, runs it
 * outside the lock and signals `idle` once the queue is empty and nothing runs. `shutdown` raises
 * `stopping`, but a worker leaves only when it finds the queue empty, so queued work is done
 * before the join.
 */
#include "Core/ThreadPool.h"

#include "Core/Log.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace Vantorel::Threading
{
	ThreadPool::ThreadPool(std::size_t threadCount)
		: m_state(std::make_shared<State>())
		, m_threadCount(std::max<std::size_t>(threadCount, 1))
	{
		m_workers.reserve(m_threadCount);
		// Workers need this mutex before they can take an entry, so none runs one until all ids
		// are recorded for `waitUntilFinished`.
		std::lock_guard<std::mutex> lock(m_state->mutex);
		for (std::size_t i = 0; i < m_threadCount; ++i)
		{
			m_workers.emplace_back([state = m_state] { work(state); });
			m_state->workerIds.push_back(m_workers.back().get_id());
		}
	}

	bool ThreadPool::waitUntilFinished(int timeoutMs)
	{
		std::unique_lock<std::mutex> lock(m_state->mutex);
		const auto& ids = m_state->workerIds;
		// The calling entry is itself counted in `running`, so waiting for zero would never end.
		if (std::find(ids.begin(), ids.end(), std::this_thread::get_id()) != ids.end())
			return m_state->queue.empty() && m_state->running == 0;
		const auto finished = [this] { return m_state->queue.empty() && m_state->running == 0; };
		if (timeoutMs <= 0)
		{
			m_state->idle.wait(lock, finished);
			return true;
		}
		return m_state->idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), finished);
	}

	ThreadPool::~ThreadPool() { shutdown(); }

	void ThreadPool::push(std::function<void()> entry)
	{
		{
			std::lock_guard<std::mutex> lock(m_state->mutex);
			if (m_state->stopping)
				throw std::runtime_error("Called enqueue() on stopped ThreadPool");
			m_state->queue.push_back(std::move(entry));
		}
		m_state->wake.notify_one();
	}

	void ThreadPool::shutdown()
	{
		std::lock_guard<std::mutex> workersLock(m_workersMutex);
		{
			std::lock_guard<std::mutex> lock(m_state->mutex);
			// Set under the mutex, so that a worker between testing its condition and falling
			// asleep cannot miss the wake-up.
			m_state->stopping = true;
		}
		m_state->wake.notify_all();

		bool calledFromOwnWorker = false;
		for (auto& worker : m_workers)
		{
			if (worker.get_id() == std::this_thread::get_id())
			{
				// Joining ourselves would never return; this worker ends after its entry.
				worker.detach();
				calledFromOwnWorker = true;
			}
			else if (worker.joinable())
				worker.join();
		}
		m_workers.clear();

		if (calledFromOwnWorker)
		{
			// No joined worker is left to run them, and none may run after we return.
			std::deque<std::function<void()>> dropped;
			// `dropped` is declared before this lock and so destroyed after it: the entries'
			// captures are freed with the mutex released.
			std::lock_guard<std::mutex> lock(m_state->mutex);
			dropped.swap(m_state->queue);
			m_state->idle.notify_all();
		}
	}

	void ThreadPool::work(const std::shared_ptr<State>& state)
	{
		for (;;)
		{
			std::function<void()> entry;
			{
				std::unique_lock<std::mutex> lock(state->mutex);
				state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
				if (state->queue.empty())
					return;
				entry = std::move(state->queue.front());
				state->queue.pop_front();
				// Counted in the same locked step as the removal; otherwise a waiter could see an
				// empty queue and nothing running while this entry is about to start.
				++state->running;
			}
			try
			{
				entry();
			}
			catch (...)
			{
				reportEntryException(std::current_exception());
			}
			// The entry's captures go before the pool counts as idle: a waiter may free what
			// they refer to as soon as it returns.
			entry = nullptr;
			{
				std::lock_guard<std::mutex> lock(state->mutex);
				--state->running;
				if (state->queue.empty() && state->running == 0)
					state->idle.notify_all();
			}
		}
	}

	void ThreadPool::reportEntryException(std::exception_ptr exception)
	{
		try
		{
			std::rethrow_exception(exception);
		}
		catch (const std::exception& e)
		{
			VANTOREL_LOG(4, "ThreadPool", "An entry of the thread pool ended with an exception: " << e.what());
		}
		catch (...)
		{
			VANTOREL_LOG(4, "ThreadPool", "An entry of the thread pool ended with an unknown exception");
		}
	}
}
