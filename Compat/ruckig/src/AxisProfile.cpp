/*
 * Chains constant-jerk segments into a motion and evaluates it at a given time. After reset,
 * append integrates each segment from the end of the previous one; finish then replaces the end
 * state that at_time uses from the final time on.
 */
#include <ruckig/profile.hpp>

namespace ruckig
{
	namespace
	{
		void integrate(double t, double j, double& p, double& v, double& a)
		{
			// Position before velocity before acceleration: each update needs the old values of
			// the later ones.
			p += t * (v + t * (0.5 * a + t * j / 6.0));
			v += t * (a + 0.5 * t * j);
			a += t * j;
		}
	}

	void Profile::reset(double position, double velocity, double acceleration)
	{
		m_count = 0;
		m_startTime[0] = 0.0;
		m_p[0] = m_endP = position;
		m_v[0] = m_endV = velocity;
		m_a[0] = m_endA = acceleration;
	}

	bool Profile::append(double duration, double jerk)
	{
		// Zero, negative and NaN durations add no segment but count as success.
		if (!(duration > 0.0))
		{
			return true;
		}
		if (m_count == max_segments)
		{
			return false;
		}
		double p = m_p[m_count];
		double v = m_v[m_count];
		double a = m_a[m_count];
		integrate(duration, jerk, p, v, a);
		m_jerk[m_count] = jerk;
		++m_count;
		m_startTime[m_count] = m_startTime[m_count - 1] + duration;
		m_p[m_count] = m_endP = p;
		m_v[m_count] = m_endV = v;
		m_a[m_count] = m_endA = a;
		return true;
	}

	void Profile::finish(double position, double velocity, double acceleration)
	{
		// The last knot stays as integrated, so integrated_end still returns the unadjusted state.
		m_endP = position;
		m_endV = velocity;
		m_endA = acceleration;
	}

	void Profile::integrated_end(double& position, double& velocity, double& acceleration) const
	{
		position = m_p[m_count];
		velocity = m_v[m_count];
		acceleration = m_a[m_count];
	}

	void Profile::at_time(double t, double& position, double& velocity, double& acceleration) const
	{
		const double end = m_startTime[m_count];
		if (t >= end)
		{
			// Past the end the axis keeps its final acceleration: zero jerk, no jump.
			const double dt = t - end;
			position = m_endP;
			velocity = m_endV;
			acceleration = m_endA;
			integrate(dt, 0.0, position, velocity, acceleration);
			return;
		}
		std::size_t k = 0;
		// Durations 1 and 2 give start times 0, 1 and 3, so t = 1 already falls in the second
		// segment.
		while (k + 1 < m_count && t >= m_startTime[k + 1])
		{
			++k;
		}
		position = m_p[k];
		velocity = m_v[k];
		acceleration = m_a[k];
		integrate(t - m_startTime[k], m_jerk[k], position, velocity, acceleration);
	}
}
