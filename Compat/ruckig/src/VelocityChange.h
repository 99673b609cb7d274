#pragma once

#include <array>

namespace ruckig::detail
{
	/// A time-optimal change of velocity and acceleration under symmetric acceleration and
	/// jerk limits: at most three segments (ramp, plateau at the acceleration limit, ramp),
	/// with the velocity never going past the start's ramp velocity or the end velocity.
	struct VelocityChange
	{
		std::array<double, 3> durations{};
		std::array<double, 3> jerks{};
		double duration = 0.0;

		/// Distance covered when starting with velocity v and acceleration a.
		double distance(double v, double a) const;
	};

	/// The velocity reached when the acceleration a is brought to zero with jerk jMax.
	inline double rampVelocity(double v, double a, double jMax)
	{
		return v + a * (a < 0.0 ? -a : a) / (2.0 * jMax);
	}

	/// From (v0, a0) to (v1, a1) with the acceleration first rising to a peak (at most aMax,
	/// held as a plateau if needed) and then falling to a1; an a0 above aMax is first
	/// brought down to aMax. False when the velocity change is too small for that shape.
	bool computeRiseThenFall(double v0, double a0, double v1, double a1, double aMax, double jMax,
		VelocityChange& out);

	/// From (v0, a0) to (v1, a1), as fast as possible. False when no such change exists
	/// (|a1| above the limit).
	bool computeVelocityChange(double v0, double a0, double v1, double a1, double aMax, double jMax,
		VelocityChange& out);

	/// From (v0, a0) to velocity v1 at zero acceleration, as fast as possible. Always
	/// succeeds for positive limits, also when |a0| exceeds aMax (the acceleration is first
	/// brought back within the limit).
	void computeVelocityChangeToRest(double v0, double a0, double v1, double aMax, double jMax, VelocityChange& out);
}
