#pragma once
// The one source of random numbers of the polynomial trajectories: the process-wide C
// library generator, never seeded here, so that a caller's srand makes runs repeatable.

#include <cstdlib>

namespace Vantorel::Robotics::MotionPlanning
{
	/// A draw u in [-1, 1] from the C library generator. Uses the platform's RAND_MAX, so
	/// the full range is covered whatever the width of rand().
	inline double uniformRandomSigned()
	{
		return 2.0 * static_cast<double>(std::rand()) / static_cast<double>(RAND_MAX) - 1.0;
	}
}
