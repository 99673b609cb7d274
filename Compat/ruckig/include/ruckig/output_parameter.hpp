#pragma once

#include <ruckig/input_parameter.hpp>
#include <ruckig/trajectory.hpp>

#include <array>
#include <cstddef>

namespace ruckig
{
	/// The result of one `Ruckig::update`: the state one control period further along the
	/// trajectory, and the trajectory itself. The same object must be passed to every update
	/// of one generator, since it carries the trajectory between calls.
	template <std::size_t DOFs>
	class OutputParameter
	{
	public:
		using Vector = std::array<double, DOFs>;

		Vector new_position{};
		Vector new_velocity{};
		Vector new_acceleration{};

		/// The trajectory being followed.
		Trajectory<DOFs> trajectory{};
		/// Time on `trajectory` of the new state (s).
		double time = 0.0;
		/// Whether this update computed a new trajectory (because the input changed).
		bool new_calculation = false;

		static constexpr std::size_t degrees_of_freedom = DOFs;

		/// Makes the new state the input's current state, for the next update.
		void pass_to_input(InputParameter<DOFs>& input) const
		{
			input.current_position = new_position;
			input.current_velocity = new_velocity;
			input.current_acceleration = new_acceleration;
		}
	};
}
