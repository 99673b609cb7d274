#pragma once

#include <ruckig/input_parameter.hpp>
#include <ruckig/output_parameter.hpp>
#include <ruckig/planner.hpp>
#include <ruckig/profile.hpp>
#include <ruckig/result.hpp>
#include <ruckig/trajectory.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace ruckig
{
	/// Online generator of jerk-limited trajectories for DOFs axes. Each `update` advances
	/// the trajectory by one `delta_time`; whenever the input differs from the state the
	/// previous update left behind (a new target, new limits, or a current state other than
	/// the one passed on by `OutputParameter::pass_to_input`), a new trajectory is planned
	/// from the input's current state. Deterministic; `update` allocates nothing. Not
	/// thread-safe: one thread owns a generator and its output. From the end of the
	/// trajectory on, every update outputs the target state and returns `Finished`.
	///
	/// Each axis moves in segments of constant jerk (within ±max_jerk), seven at most for
	/// its fastest motion, with the acceleration and velocity held within their limits; that
	/// sets its duration, and under synchronisation every axis is stretched to the longest one
	/// (or to the next duration all axes can take, where an axis cannot take exactly that
	/// long). A start beyond the limits (after the limits were lowered, or with an
	/// acceleration that will carry the velocity past its limit) is braked back within them
	/// as fast as jerk and acceleration allow, and stays within from then on. Trajectories longer
	/// than 7.6e3 s are refused with `ErrorTrajectoryDuration`.
	template <std::size_t DOFs>
	class Ruckig
	{
		static_assert(DOFs >= 1 && DOFs <= detail::maxAxes, "unsupported number of degrees of freedom");

	public:
		/// delta_time: the control period (s) by which every update advances.
		explicit Ruckig(double delta_time)
			: delta_time(delta_time)
		{
		}

		/// One control period: plans a new trajectory when the input changed, then writes the
		/// state delta_time further along into output. On a negative result output is not
		/// touched.
		Result update(const InputParameter<DOFs>& input, OutputParameter<DOFs>& output)
		{
			if (!(delta_time > 0.0) || !std::isfinite(delta_time))
			{
				return Result::ErrorInvalidInput;
			}
			const bool plan = !m_hasPrevious || input != m_previous;
			if (plan)
			{
				std::array<detail::AxisRequest, DOFs> axes;
				for (std::size_t i = 0; i < DOFs; ++i)
				{
					axes[i] = {input.current_position[i], input.current_velocity[i], input.current_acceleration[i],
						input.target_position[i], input.target_velocity[i], input.target_acceleration[i],
						input.max_velocity[i], input.max_acceleration[i], input.max_jerk[i]};
				}
				double duration = 0.0;
				const Result planned = detail::planTrajectory(axes.data(), DOFs, input.control_interface,
					input.synchronization, m_scratch.profiles().data(), duration);
				if (planned != Result::Working)
				{
					return planned;
				}
				m_scratch.set_duration(duration);
				output.trajectory = m_scratch;
				output.time = 0.0;
			}
			output.new_calculation = plan;
			output.time += delta_time;
			// From the end on the output is the target state itself.
			const double duration = output.trajectory.get_duration();
			output.trajectory.at_time(std::min(output.time, duration), output.new_position, output.new_velocity,
				output.new_acceleration);

			m_previous = input;
			output.pass_to_input(m_previous);
			m_hasPrevious = true;
			return output.time >= duration ? Result::Finished : Result::Working;
		}

		/// The control period (s).
		const double delta_time;

	private:
		InputParameter<DOFs> m_previous{};
		bool m_hasPrevious = false;
		Trajectory<DOFs> m_scratch{};
	};
}
