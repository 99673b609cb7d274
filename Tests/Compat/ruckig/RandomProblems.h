#pragma once
// Seeded random planning problems with arm-like limits, drawn the same way on every
// platform (the standard distributions are not portable, so uniform numbers are made from
// the raw 64-bit engine).

#include <ruckig/input_parameter.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>

namespace RuckigTesting
{
	class ProblemSource
	{
	public:
		explicit ProblemSource(std::uint64_t seed)
			: m_random(seed)
		{
		}

		/// Wide limits: velocities up to 30, accelerations up to 200, jerks down to 0.5.
		bool wide = false;

		double uniform(double lo, double hi)
		{
			const double unit = static_cast<double>(m_random() >> 11) * 0x1.0p-53;
			return lo + (hi - lo) * unit;
		}

		struct Axis
		{
			double p0, v0, a0, pf, vf, af, vMax, aMax, jMax;
		};

		/// Limits of arm joints (rad/s, rad/s², rad/s³), positions within ±2 rad. Moving
		/// states lie within the limits, including the velocity the acceleration carries the
		/// axis to; an overshooting start has that velocity beyond the limit instead.
		Axis axis(bool moving, bool movingTarget, bool overshooting = false)
		{
			Axis r{};
			r.vMax = wide ? uniform(0.5, 30.0) : uniform(0.5, 3.0);
			r.aMax = wide ? uniform(1.0, 200.0) : uniform(1.0, 20.0);
			r.jMax = wide ? uniform(0.5, 5000.0) : uniform(10.0, 5000.0);
			r.p0 = uniform(-2.0, 2.0);
			r.pf = uniform(-2.0, 2.0);
			if (overshooting)
			{
				drawState(r, 1.0, r.v0, r.a0, false);
			}
			else if (moving)
			{
				drawState(r, 1.0, r.v0, r.a0, true);
			}
			if (movingTarget)
			{
				drawState(r, -1.0, r.vf, r.af, true);
			}
			return r;
		}

		template <std::size_t N>
		ruckig::InputParameter<N> input(bool moving, bool movingTarget, bool overshooting = false)
		{
			ruckig::InputParameter<N> in;
			for (std::size_t i = 0; i < N; ++i)
			{
				const Axis r = axis(moving, movingTarget, overshooting);
				in.current_position[i] = r.p0;
				in.current_velocity[i] = r.v0;
				in.current_acceleration[i] = r.a0;
				in.target_position[i] = r.pf;
				in.target_velocity[i] = r.vf;
				in.target_acceleration[i] = r.af;
				in.max_velocity[i] = r.vMax;
				in.max_acceleration[i] = r.aMax;
				in.max_jerk[i] = r.jMax;
			}
			return in;
		}

	private:
		// Within: |v|, |a| and |v + a|a|/2j| within the limits. Overshooting: |a| within
		// its limit, |v| up to 1.5 times its limit and v + a|a|/2j beyond.
		void drawState(const Axis& r, double direction, double& v, double& a, bool within)
		{
			for (;;)
			{
				// An overshooting start may already be beyond the velocity limit (as after
				// the limit was lowered).
				const double vRange = within ? r.vMax : 1.5 * r.vMax;
				v = uniform(-vRange, vRange);
				a = uniform(-r.aMax, r.aMax);
				const bool inside = std::abs(v + direction * a * std::abs(a) / (2.0 * r.jMax)) <= r.vMax;
				if (inside == within)
				{
					return;
				}
			}
		}

		std::mt19937_64 m_random;
	};
}
