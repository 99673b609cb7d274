#pragma once

#include <chrono>
#include <thread>

namespace Vantorel::Testing
{
	/// Waits, without sleeping, until `condition` holds; false once `deadline` has passed.
	/// The deadline is generous: it only stops a test whose thread never delivers.
	template <typename Condition>
	bool waitUntil(Condition condition, std::chrono::steady_clock::duration deadline = std::chrono::seconds(60))
	{
		const auto until = std::chrono::steady_clock::now() + deadline;
		while (!condition())
		{
			if (std::chrono::steady_clock::now() > until)
				return false;
			std::this_thread::yield();
		}
		return true;
	}
}
