/*
 * Answers the host's clock reading from the system clock or from a number set by a test. The flag
 * and the value of the override are file-wide atomics, so a ScopedClockOverride object has no data
 * of its own and readers on other threads see its changes without a lock.
 */
#include "Core/DateTime.h"

#include <atomic>
#include <chrono>
#include <stdexcept>

namespace Vantorel::DateTime
{
	namespace
	{
		std::atomic<bool> g_overridden{false};
		std::atomic<std::uint64_t> g_overrideValue{0};
	}

	std::uint64_t currentMillisecondsSinceEpochUtc()
	{
		if (g_overridden.load(std::memory_order_acquire))
			return g_overrideValue.load(std::memory_order_acquire);
		const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
		return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count());
	}

	ScopedClockOverride::ScopedClockOverride(std::uint64_t startMilliseconds)
	{
		bool expected = false;
		// Only one object can turn the flag from false to true. A second one throws before
		// touching the value, and as its destructor then never runs, the first override stays in
		// force.
		if (!g_overridden.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
			throw std::logic_error("A test clock is in force already");
		g_overrideValue.store(startMilliseconds, std::memory_order_release);
	}

	ScopedClockOverride::~ScopedClockOverride()
	{
		g_overridden.store(false, std::memory_order_release);
	}

	void ScopedClockOverride::set(std::uint64_t milliseconds)
	{
		g_overrideValue.store(milliseconds, std::memory_order_release);
	}

	void ScopedClockOverride::advance(std::uint64_t milliseconds)
	{
		g_overrideValue.fetch_add(milliseconds, std::memory_order_acq_rel);
	}

	std::uint64_t ScopedClockOverride::now() const
	{
		return g_overrideValue.load(std::memory_order_acquire);
	}
}
