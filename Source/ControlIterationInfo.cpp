#include "ControlIterationInfo.h"

namespace Vantorel::Robotics
{
	void ControlIterationInfo::init()
	{
		iteration = -1;
		dt = 0.0;
		elapsed = 0.0;
	}

	void ControlIterationInfo::update(const RobotState& newState, std::chrono::steady_clock::time_point now)
	{
		if (iteration == -1)
		{
			startTime = std::chrono::steady_clock::now();
		}
		else
		{
			const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(now - startTime).count();
			const double sinceStart = static_cast<double>(ticks) / 1e9;
			dt = sinceStart - elapsed;
			elapsed = sinceStart;
		}
		// Assigning into an engaged state reuses its joint vectors, so a running loop does not
		// allocate for them every cycle.
		if (state)
			*state = newState;
		else
			state.emplace(newState);
		++iteration;
	}
}
