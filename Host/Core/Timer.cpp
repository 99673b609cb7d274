/*
 * Adds each lap to a total when it is paused and measures a lap still running on demand, so
 * reading the time changes nothing.
 */
#include "Core/Timer.h"

namespace Vantorel
{
	Timer::Timer(bool startNow)
	{
		if (startNow)
			start();
	}

	void Timer::start()
	{
		if (m_running)
			return;
		m_lapStart = Clock::now();
		m_running = true;
	}

	void Timer::pause()
	{
		if (!m_running)
			return;
		m_accumulatedMs += std::chrono::duration<double, std::milli>(Clock::now() - m_lapStart).count();
		m_running = false;
	}

	void Timer::reset()
	{
		// A lap in progress is dropped uncounted.
		m_accumulatedMs = 0.0;
		m_running = false;
	}

	double Timer::getPassedMs() const
	{
		if (!m_running)
			return m_accumulatedMs;
		return m_accumulatedMs + std::chrono::duration<double, std::milli>(Clock::now() - m_lapStart).count();
	}
}
