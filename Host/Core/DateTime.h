#pragma once
// Wall-clock time of the host.

#include <cstdint>

namespace Vantorel::DateTime
{
	/// Milliseconds since 1970-01-01 00:00 UTC by the system clock (which may jump).
	std::uint64_t currentMillisecondsSinceEpochUtc();
}
