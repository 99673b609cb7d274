/*
 * Connects tasks to the sink they report into. A task enters itself in the sink's list when
 * constructed and leaves it when destroyed, while its counters are atomics that change without the
 * sink's mutex. The sink does not own its tasks.
 */
#include "Core/Progress.h"

#include <algorithm>

namespace Vantorel
{
	Progress::Task::Task(Progress* progress, int steps, const std::string& name)
		: m_progress(progress)
		, m_name(name)
		, m_steps(std::max(steps, 0))
	{
		if (m_progress)
			m_progress->add(this);
	}

	Progress::Task::~Task()
	{
		if (m_progress)
			m_progress->remove(this);
	}

	void Progress::Task::incrementStep(int count)
	{
		if (count <= 0)
			return;
		// With 7 of 10 steps done, adding 5 stores 10. The sum is formed in long long so that a
		// large count cannot overflow int before the clamp.
		int current = m_current.load();
		// Clamped in one step, so that racing increments never pass the total.
		while (!m_current.compare_exchange_weak(current, static_cast<int>(std::min<long long>(static_cast<long long>(current) + count, m_steps))))
		{
		}
	}

	void Progress::Task::setCurrentStep(int step) { m_current.store(std::clamp(step, 0, m_steps)); }

	Progress::~Progress()
	{
		// Tasks that outlive their sink must not report into it any more.
		std::lock_guard<std::mutex> lock(m_mutex);
		for (Task* task : m_tasks)
			task->m_progress = nullptr;
	}

	std::vector<Progress::Task*> Progress::tasks() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_tasks;
	}

	void Progress::cancelAll()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		for (Task* task : m_tasks)
			task->cancel();
	}

	void Progress::add(Task* task)
	{
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_tasks.push_back(task);
		}
		// Called after the lock is released, so an override may call tasks() without deadlocking
		// on the non-recursive mutex.
		taskAdded(*task);
	}

	void Progress::remove(Task* task)
	{
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_tasks.erase(std::remove(m_tasks.begin(), m_tasks.end(), task), m_tasks.end());
		}
		taskRemoved(*task);
	}
}
