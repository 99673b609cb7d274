#pragma once

#include <array>
#include <cstddef>

namespace ruckig
{
	/// What the trajectory steers.
	enum class ControlInterface
	{
		/// Reach the target position, velocity and acceleration.
		Position,
		/// Reach the target velocity and acceleration; positions follow freely. The velocity
		/// limit is not applied, and axes are only synchronised in phase (see
		/// `Synchronization`); an axis that is done keeps its target acceleration.
		Velocity,
	};

	/// How the axes are coordinated.
	enum class Synchronization
	{
		/// All axes end together: each axis's profile is stretched to the slowest duration.
		Time,
		/// All axes move on a straight line in state space when the start and target allow
		/// it (and end together) and the line is not slower than `Time` would be; otherwise
		/// as `Time` (position control) or independently (velocity control).
		Phase,
		/// Every axis that comes to rest at its target reaches it as fast as it can on its
		/// own; axes with a moving target state end together with the slowest.
		None,
	};

	/// The state, target and limits of one planning request for DOFs axes. Units are those
	/// of the axes (e.g. rad, rad/s, rad/s², rad/s³); limits apply symmetrically (±).
	/// Defaults: everything 0, position control, time synchronisation. Limits of 0 are
	/// invalid, so the limits must be set before the first update.
	template <std::size_t DOFs>
	class InputParameter
	{
	public:
		using Vector = std::array<double, DOFs>;

		Vector current_position{};
		Vector current_velocity{};
		Vector current_acceleration{};

		Vector target_position{};
		Vector target_velocity{};
		Vector target_acceleration{};

		Vector max_velocity{};
		Vector max_acceleration{};
		Vector max_jerk{};

		ControlInterface control_interface = ControlInterface::Position;
		Synchronization synchronization = Synchronization::Time;

		static constexpr std::size_t degrees_of_freedom = DOFs;

		bool operator==(const InputParameter& other) const
		{
			return current_position == other.current_position && current_velocity == other.current_velocity &&
				   current_acceleration == other.current_acceleration && target_position == other.target_position &&
				   target_velocity == other.target_velocity && target_acceleration == other.target_acceleration &&
				   max_velocity == other.max_velocity && max_acceleration == other.max_acceleration &&
				   max_jerk == other.max_jerk && control_interface == other.control_interface &&
				   synchronization == other.synchronization;
		}
		bool operator!=(const InputParameter& other) const { return !(*this == other); }
	};
}
