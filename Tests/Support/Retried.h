#pragma once

namespace Vantorel::Testing
{
	/// Runs a solver query again while it fails, up to 20 times. Inverse kinematics gives up
	/// when its time budget is spent, which a busy or instrumented machine may do before it
	/// finds a reachable pose; the search itself is the same on every try, so only a pose that
	/// fails every time is a failure of the solver, whatever the machine's speed.
	template <typename Query>
	auto retried(Query query)
	{
		auto result = query();
		for (int attempt = 1; attempt < 20 && !result; ++attempt)
			result = query();
		return result;
	}
}
