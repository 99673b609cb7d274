#pragma once
// A gate that lets at most one event per interval pass, shared by any number of threads.

#include <atomic>
#include <cstdint>
#include <limits>

namespace Vantorel::Robotics
{
	/// Thins out events that arrive faster than a consumer wants them, such as stream records
	/// that trigger refreshes of the user interface. The caller reads its own clock and passes
	/// the time to `tryPass`, in any unit, the same as the interval's.
	///
	/// Threads: `tryPass` may be called from any number of threads at once; of the callers that
	/// see the interval pass at the same moment, exactly one passes.
	class IntervalGate
	{
	public:
		/// What the first event does.
		enum class FirstEvent
		{
			/// It passes and starts the first interval.
			Passes,
			/// It only starts the first interval: nothing passes before one interval later.
			StartsInterval
		};

		IntervalGate(std::int64_t interval, FirstEvent first) : m_interval(interval), m_first(first) {}

		/// Whether the event at `now` passes: at least one interval after the last one that
		/// passed (or that started the first interval). A passing event starts the next interval.
		bool tryPass(std::int64_t now)
		{
			std::int64_t last = m_last.load(std::memory_order_acquire);
			if (last == kNever)
			{
				if (m_last.compare_exchange_strong(last, now, std::memory_order_acq_rel))
					return m_first == FirstEvent::Passes;
				// Another caller's event came first; `last` now holds its time.
			}
			if (now - last < m_interval)
				return false;
			return m_last.compare_exchange_strong(last, now, std::memory_order_acq_rel);
		}

	private:
		static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min();

		const std::int64_t m_interval;
		const FirstEvent m_first;
		std::atomic<std::int64_t> m_last{kNever};
	};
}
