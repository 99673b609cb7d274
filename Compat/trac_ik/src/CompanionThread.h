#pragma once
// The worker thread on which a solver runs its second search.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace TRAC_IK::Internal
{
	/// Runs one job at a time on a thread of its own, started on first use. The owner hands a
	/// job over with `start` and must `waitIdle` before it hands over the next one or touches
	/// what the job uses. The destructor waits for a running job, then stops and joins the thread.
	class CompanionThread
	{
	public:
		CompanionThread() = default;
		~CompanionThread();
		CompanionThread(const CompanionThread&) = delete;
		CompanionThread& operator=(const CompanionThread&) = delete;

		void start(std::function<void()> job);
		void waitIdle();

	private:
		void loop();

		std::mutex m_mutex;
		std::condition_variable m_wake;
		std::condition_variable m_idle;
		std::function<void()> m_job;
		bool m_busy = false;
		bool m_quit = false;
		std::thread m_thread;
	};
}
