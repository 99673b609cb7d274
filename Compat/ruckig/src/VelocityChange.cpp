#include "VelocityChange.h"

#include <algorithm>
#include <cmath>

namespace ruckig::detail
{
	namespace
	{
		// Rounding in the peak and plateau formulas; relative to the limits involved.
		constexpr double relativeSlack = 1e-12;

		void set(VelocityChange& out, double d1, double j1, double d2, double d3, double j3)
		{
			out.durations = {std::max(d1, 0.0), std::max(d2, 0.0), std::max(d3, 0.0)};
			out.jerks = {j1, 0.0, j3};
			out.duration = out.durations[0] + out.durations[1] + out.durations[2];
		}
	}

	bool computeRiseThenFall(double v0, double a0, double v1, double a1, double aMax, double jMax, VelocityChange& out)
	{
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

	namespace
	{
		bool fallThenRise(double v0, double a0, double v1, double a1, double aMax, double jMax, VelocityChange& out)
		{
			if (!computeRiseThenFall(-v0, -a0, -v1, -a1, aMax, jMax, out))
			{
				return false;
			}
			out.jerks = {-out.jerks[0], 0.0, -out.jerks[2]};
			return true;
		}
	}

	double VelocityChange::distance(double v, double a) const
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

	bool computeVelocityChange(double v0, double a0, double v1, double a1, double aMax, double jMax,
		VelocityChange& out)
	{
		VelocityChange up;
		VelocityChange down;
		const bool upOk = computeRiseThenFall(v0, a0, v1, a1, aMax, jMax, up);
		const bool downOk = fallThenRise(v0, a0, v1, a1, aMax, jMax, down);
		if (upOk && (!downOk || up.duration <= down.duration))
		{
			out = up;
			return true;
		}
		if (downOk)
		{
			out = down;
			return true;
		}
		return false;
	}

	void computeVelocityChangeToRest(double v0, double a0, double v1, double aMax, double jMax, VelocityChange& out)
	{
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
