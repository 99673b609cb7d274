#pragma once

#include <algorithm>
#include <array>
#include <cmath>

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
	inline bool computeRiseThenFall(double v0, double a0, double v1, double a1, double aMax, double jMax,
		VelocityChange& out);

	/// From (v0, a0) to (v1, a1), as fast as possible. False when no such change exists
	/// (|a1| above the limit).
	bool computeVelocityChange(double v0, double a0, double v1, double a1, double aMax, double jMax,
		VelocityChange& out);

	/// From (v0, a0) to velocity v1 at zero acceleration, as fast as possible. Always
	/// succeeds for positive limits, also when |a0| exceeds aMax (the acceleration is first
	/// brought back within the limit).
	inline void computeVelocityChangeToRest(double v0, double a0, double v1, double aMax, double jMax,
		VelocityChange& out);
}

// Inline: these run in the innermost loops of the planner.
namespace ruckig::detail
{
	namespace velocityChangeDetail
	{
		// Rounding in the peak and plateau formulas; relative to the limits involved.
		constexpr double relativeSlack = 1e-12;

		inline void set(VelocityChange& out, double d1, double j1, double d2, double d3, double j3)
		{
			out.durations = {std::max(d1, 0.0), std::max(d2, 0.0), std::max(d3, 0.0)};
			out.jerks = {j1, 0.0, j3};
			out.duration = out.durations[0] + out.durations[1] + out.durations[2];
		}
	}

	inline bool computeRiseThenFall(double v0, double a0, double v1, double a1, double aMax, double jMax, VelocityChange& out)
	{
		using namespace velocityChangeDetail;
		const double dv = v1 - v0;
		const double floorPeak = std::max(a0, a1);
		const double slack = relativeSlack * aMax;
		const double square = jMax * dv + 0.5 * (a0 * a0 + a1 * a1);
		if (square >= -slack * slack)
		{
			const double root = std::sqrt(std::max(square, 0.0));
			// The lowest peak that is not below either end is the fastest.
			const double peak = (-root >= floorPeak - slack) ? -root : root;
			if (peak >= floorPeak - slack && peak <= aMax)
			{
				const double p = std::max(peak, floorPeak);
				set(out, (p - a0) / jMax, jMax, 0.0, (p - a1) / jMax, -jMax);
				return true;
			}
		}
		if (a1 > aMax + slack)
		{
			return false;
		}
		const double d1 = std::abs(aMax - a0) / jMax;
		const double d3 = std::max(aMax - a1, 0.0) / jMax;
		const double dv1 = 0.5 * (aMax + a0) * d1;
		const double dv3 = 0.5 * (aMax + a1) * d3;
		const double plateau = (dv - dv1 - dv3) / aMax;
		if (plateau < -relativeSlack * (std::abs(dv) / aMax + aMax / jMax))
		{
			return false;
		}
		set(out, d1, a0 <= aMax ? jMax : -jMax, plateau, d3, -jMax);
		return true;
	}

	namespace velocityChangeDetail
	{
		inline bool fallThenRise(double v0, double a0, double v1, double a1, double aMax, double jMax, VelocityChange& out)
		{
			if (!computeRiseThenFall(-v0, -a0, -v1, -a1, aMax, jMax, out))
			{
				return false;
			}
			out.jerks = {-out.jerks[0], 0.0, -out.jerks[2]};
			return true;
		}
	}

	inline double VelocityChange::distance(double v, double a) const
	{
		double p = 0.0;
		for (int k = 0; k < 3; ++k)
		{
			const double t = durations[k];
			const double j = jerks[k];
			p += t * (v + t * (0.5 * a + t * j / 6.0));
			v += t * (a + 0.5 * t * j);
			a += t * j;
		}
		return p;
	}

	inline void computeVelocityChangeToRest(double v0, double a0, double v1, double aMax, double jMax, VelocityChange& out)
	{
		using velocityChangeDetail::fallThenRise;
		// Which way the acceleration has to go is decided by where bringing it to zero at
		// once would leave the velocity; the branch cannot fail (its plateau is never short).
		const bool rise = v1 >= rampVelocity(v0, a0, jMax);
		const bool ok = rise ? computeRiseThenFall(v0, a0, v1, 0.0, aMax, jMax, out)
							 : fallThenRise(v0, a0, v1, 0.0, aMax, jMax, out);
		if (!ok)
		{
			computeVelocityChange(v0, a0, v1, 0.0, aMax, jMax, out);
		}
	}
}
