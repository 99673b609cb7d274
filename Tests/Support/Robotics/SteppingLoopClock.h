#pragma once
// A loop clock for the simulated robot that advances only when the loop sleeps. Header only:
// the suites that include it link the plug-in.

#include "FakeRobotControlStream.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace Vantorel::Testing
{
	/// Stands still until the motion loop sleeps, then jumps to the loop's deadline: every cycle
	/// lasts exactly one period however busy the machine is, and a motion of seconds on the
	/// loop's clock takes only the time its cycles compute.
	class SteppingLoopClock : public Robotics::FakeRobotControlStream::LoopClock
	{
	public:
		std::chrono::steady_clock::time_point now() const override { return Start + std::chrono::nanoseconds(m_sinceStart.load()); }
		void sleepUntil(std::chrono::steady_clock::time_point deadline) const override
		{
			const auto target = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Start).count();
			if (target > m_sinceStart.load())
				m_sinceStart.store(target);
		}

		/// The clock's time at construction.
		static inline const std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::time_point(std::chrono::hours(1000));

	private:
		mutable std::atomic<std::int64_t> m_sinceStart{0};
	};
}
