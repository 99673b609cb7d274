#pragma once
#include <chrono>

namespace Vantorel
{
	/// Stopwatch that accumulates running time between start() and pause().
	/// Not thread-safe: one owner at a time.
	class Timer
	{
	public:
		/// Starts running at once when `startNow` is true.
		explicit Timer(bool startNow = true);
		/// Starts (or keeps) running; a running timer keeps its current lap.
		void start();
		/// Adds the current lap to the accumulated time and stops.
		void pause();
		/// Back to zero, stopped.
		void reset();
		/// Accumulated milliseconds, including the current lap when running.
		double getPassedMs() const;
		bool isRunning() const { return m_running; }

	private:
		using Clock = std::chrono::steady_clock;
		Clock::time_point m_lapStart;
		double m_accumulatedMs = 0.0;
		bool m_running = false;
	};
}
