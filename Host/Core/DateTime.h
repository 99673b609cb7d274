#pragma once
// Wall-clock time of the host.

#include <cstdint>

namespace Vantorel::DateTime
{
	/// Milliseconds since 1970-01-01 00:00 UTC by the system clock (which may jump), or the
	/// value of the test clock while a `ScopedClockOverride` is alive.
	std::uint64_t currentMillisecondsSinceEpochUtc();

	/// For tests: while alive, `currentMillisecondsSinceEpochUtc` returns the value held here
	/// instead of the system clock's, so that code which measures intervals with it can be
	/// driven step by step. One override at a time (a second one throws `std::logic_error`).
	///
	/// Threads: `set`, `advance` and the clock readings are safe from any thread; the override
	/// must outlive the threads that read the clock while it is in force.
	class ScopedClockOverride
	{
	public:
		explicit ScopedClockOverride(std::uint64_t startMilliseconds);
		~ScopedClockOverride();
		ScopedClockOverride(const ScopedClockOverride&) = delete;
		ScopedClockOverride& operator=(const ScopedClockOverride&) = delete;

		void set(std::uint64_t milliseconds);
		void advance(std::uint64_t milliseconds);
		std::uint64_t now() const;
	};
}
