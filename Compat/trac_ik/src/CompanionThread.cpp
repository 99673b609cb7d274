/*
 * Passes single jobs from an owner to one worker thread through m_job and two flags, with m_mutex
 * guarding them. `start` raises m_busy, `loop` clears it once the job has ended, and `waitIdle`
 * and the destructor block on that change.
 */
#include "CompanionThread.h"

namespace TRAC_IK::Internal
{
	CompanionThread::~CompanionThread()
	{
		{
			std::unique_lock<std::mutex> lock(m_mutex);
			// The loop tests m_quit before it looks for a job, so quitting earlier would drop a
			// job still waiting to be picked up.
			m_idle.wait(lock, [this] { return !m_busy; });
			m_quit = true;
		}
		m_wake.notify_one();
		if (m_thread.joinable())
			m_thread.join();
	}

	void CompanionThread::start(std::function<void()> job)
	{
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_job = std::move(job);
			// Raised here rather than by the worker, so a `waitIdle` right after `start` cannot
			// return before the job has begun.
			m_busy = true;
			if (!m_thread.joinable())
				m_thread = std::thread(&CompanionThread::loop, this);
		}
		m_wake.notify_one();
	}

	void CompanionThread::waitIdle()
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		m_idle.wait(lock, [this] { return !m_busy; });
	}

	void CompanionThread::loop()
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		while (true)
		{
			m_wake.wait(lock, [this] { return m_quit || m_job; });
			if (m_quit)
				return;
			std::function<void()> job = std::move(m_job);
			m_job = nullptr;
			// The job runs unlocked, so that `waitIdle` can take the mutex and sleep meanwhile.
			lock.unlock();
			// A failed job only loses the second search's answer; the caller still gets the first's.
			try
			{
				job();
			}
			catch (...)
			{
			}
			lock.lock();
			m_busy = false;
			m_idle.notify_all();
		}
	}
}
