#include "Core/DateTime.h"

#include <chrono>

namespace Vantorel::DateTime
{
	std::uint64_t currentMillisecondsSinceEpochUtc()
	{
		const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
		return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count());
	}
}
