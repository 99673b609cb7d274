#pragma once

#include <array>
#include <cstddef>

namespace ruckig
{
	/// The motion of one axis: a sequence of constant-jerk segments from a start state,
	/// followed by an exact end state that is held (extrapolated with constant
	/// acceleration) from the profile's duration on. Fixed storage: copying and evaluating
	/// never allocate.
	class Profile
	{
	public:
		static constexpr std::size_t max_segments = 16;

		/// Starts an empty profile at the given state.
		void reset(double position, double velocity, double acceleration);
		/// Appends a segment of constant jerk; segments of zero duration are dropped.
		/// Returns false when the storage is full.
		bool append(double duration, double jerk);
		/// Fixes the state reported from the end of the last segment on. The integrated end
		/// state differs from it only by rounding.
		void finish(double position, double velocity, double acceleration);

		/// Position, velocity and acceleration at time t (s) after the start.
		void at_time(double t, double& position, double& velocity, double& acceleration) const;

		double duration() const { return m_startTime[m_count]; }
		std::size_t segment_count() const { return m_count; }
		double segment_jerk(std::size_t i) const { return m_jerk[i]; }
		double segment_duration(std::size_t i) const { return m_startTime[i + 1] - m_startTime[i]; }
		/// The state at the end of the last segment before `finish` replaced it.
		void integrated_end(double& position, double& velocity, double& acceleration) const;

	private:
		std::array<double, max_segments + 1> m_startTime{};
		std::array<double, max_segments> m_jerk{};
		std::array<double, max_segments + 1> m_p{};
		std::array<double, max_segments + 1> m_v{};
		std::array<double, max_segments + 1> m_a{};
		std::size_t m_count = 0;
		double m_endP = 0.0;
		double m_endV = 0.0;
		double m_endA = 0.0;
	};
}
