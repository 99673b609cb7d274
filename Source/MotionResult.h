#pragma once
// What starting a motion returns.

#include <future>
#include <optional>

namespace Vantorel::Robotics
{
	/// The outcome of a `startMotion` call. An empty `future` means no motion was started.
	/// An engaged one becomes ready when the motion has ended; `true` means it ended well.
	/// Copies share the same future, so any holder may wait on it.
	struct MotionResult
	{
		std::optional<std::shared_future<bool>> future;
	};
}
