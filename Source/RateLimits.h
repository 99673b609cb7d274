#pragma once
// Speed and acceleration limits of a motion.

namespace Vantorel::Robotics
{
	/// The limits of one motion. All zero by default; the global defaults come from the
	/// plug-in settings.
	struct RateLimits
	{
		double maxTranslationalVelocity = 0.0;     ///< mm/s
		double maxRotationalVelocity = 0.0;        ///< rad/s
		double maxTranslationalAcceleration = 0.0; ///< mm/s²
		double maxRotationalAcceleration = 0.0;    ///< rad/s²
	};
}
