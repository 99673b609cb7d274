#pragma once

#include <ruckig/input_parameter.hpp>
#include <ruckig/profile.hpp>
#include <ruckig/result.hpp>

#include <cstddef>

namespace ruckig::detail
{
	/// The request for one axis, gathered from an `InputParameter`.
	struct AxisRequest
	{
		double p0 = 0.0;
		double v0 = 0.0;
		double a0 = 0.0;
		double pf = 0.0;
		double vf = 0.0;
		double af = 0.0;
		double vMax = 0.0;
		double aMax = 0.0;
		double jMax = 0.0;
	};

	/// The planner handles at most this many axes (its scratch space lives on the stack).
	constexpr std::size_t maxAxes = 64;

	/// Checks the request and plans the motion of all n axes into profiles[0..n), with the
	/// common duration. Returns Working on success, else an error code; allocates nothing.
	Result planTrajectory(const AxisRequest* axes, std::size_t n, ControlInterface controlInterface,
		Synchronization synchronization, Profile* profiles, double& duration);
}
