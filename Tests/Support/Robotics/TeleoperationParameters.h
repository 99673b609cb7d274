// The limits the plug-in's tele-operation runs the limited Cartesian generator with, for the tests
// that drive that generator: the plug-in's hard limits, jerk ten times the acceleration, every
// joint bounded by the rotational speed and ten times it per second. Units: mm, rad, s.
#pragma once

#include "Controllers/LimitedCartesianStreamingMotionGenerator.h"

namespace Vantorel::Testing
{
	/// The parameters, with a given input time-out (s).
	inline Robotics::LimitedCartesianStreamingMotionGenerator::Parameters teleoperationParameters(double inputTimeout)
	{
		constexpr double deg = 3.14159265358979323846 / 180.0;
		Robotics::LimitedCartesianStreamingMotionGenerator::Parameters parameters;
		parameters.limits = {50.0, 30.0 * deg, 50.0, 30.0 * deg};
		parameters.maxTranslationalJerk = 500.0;
		parameters.maxRotationalJerk = 300.0 * deg;
		parameters.maxJointVelocity = 30.0 * deg;
		parameters.maxJointAcceleration = 300.0 * deg;
		parameters.inputTimeout = inputTimeout;
		return parameters;
	}
}
