#pragma once

#include <ruckig/profile.hpp>

#include <array>
#include <cstddef>

namespace ruckig
{
	/// The planned motion of all axes from the state of the latest calculation. Times are in
	/// seconds from that calculation.
	template <std::size_t DOFs>
	class Trajectory
	{
	public:
		using Vector = std::array<double, DOFs>;

		/// Time from the calculation until every axis has reached its target.
		double get_duration() const { return m_duration; }

		/// State of every axis at time t; past the duration the final state is held with
		/// its acceleration.
		void at_time(double t, Vector& position, Vector& velocity, Vector& acceleration) const
		{
			for (std::size_t i = 0; i < DOFs; ++i)
			{
				m_profiles[i].at_time(t, position[i], velocity[i], acceleration[i]);
			}
		}

		/// The motion of one axis.
		const Profile& profile(std::size_t axis) const { return m_profiles[axis]; }

		// Written by the planner.
		std::array<Profile, DOFs>& profiles() { return m_profiles; }
		void set_duration(double duration) { m_duration = duration; }

	private:
		std::array<Profile, DOFs> m_profiles{};
		double m_duration = 0.0;
	};
}
