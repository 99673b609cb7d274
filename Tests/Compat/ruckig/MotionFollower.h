#pragma once
// Drives a generator cycle by cycle like a control loop and checks every step against the
// limits by finite differences of the output.

#include <ruckig/ruckig.hpp>

#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <sstream>
#include <string>

namespace RuckigTesting
{
	constexpr double limitTolerance = 1e-6;

	template <std::size_t N>
	struct FollowResult
	{
		ruckig::Result last = ruckig::Result::Working;
		int steps = 0;
		int recalculations = 0;
		std::string violation; ///< first limit violation, empty when none
		ruckig::OutputParameter<N> output;
	};

	/// Runs update/pass_to_input until Finished, an error or maxSteps. `change` may edit the
	/// input before each step (retargets, limit changes). checkVelocity false skips the
	/// velocity checks (a start beyond the velocity limit is checked separately).
	template <std::size_t N>
	FollowResult<N> follow(ruckig::InputParameter<N>& input, double dt, int maxSteps,
		const std::function<void(int, ruckig::InputParameter<N>&)>& change = {}, bool checkVelocity = true)
	{
		ruckig::Ruckig<N> generator(dt);
		FollowResult<N> run;
		auto previousP = input.current_position;
		auto previousV = input.current_velocity;
		auto previousA = input.current_acceleration;
		for (int step = 0; step < maxSteps; ++step)
		{
			if (change)
			{
				change(step, input);
			}
			run.last = generator.update(input, run.output);
			++run.steps;
			if (static_cast<int>(run.last) < 0)
			{
				return run;
			}
			run.recalculations += run.output.new_calculation ? 1 : 0;
			const auto& out = run.output;
			for (std::size_t i = 0; i < N && run.violation.empty(); ++i)
			{
				const double vMax = input.max_velocity[i] + limitTolerance;
				const double aMax = input.max_acceleration[i] + limitTolerance;
				const double jMax = input.max_jerk[i] + limitTolerance;
				const double dp = (out.new_position[i] - previousP[i]) / dt;
				const double dv = (out.new_velocity[i] - previousV[i]) / dt;
				const double da = (out.new_acceleration[i] - previousA[i]) / dt;
				const bool velocityOk = !checkVelocity || (std::abs(out.new_velocity[i]) <= vMax && std::abs(dp) <= vMax);
				if (!velocityOk || std::abs(out.new_acceleration[i]) > aMax || std::abs(dv) > aMax || std::abs(da) > jMax)
				{
					std::ostringstream s;
					s << "step " << step << " axis " << i << ": v " << out.new_velocity[i] << " dp/dt " << dp << " a "
					  << out.new_acceleration[i] << " dv/dt " << dv << " da/dt " << da;
					run.violation = s.str();
				}
			}
			previousP = out.new_position;
			previousV = out.new_velocity;
			previousA = out.new_acceleration;
			out.pass_to_input(input);
			if (run.last == ruckig::Result::Finished)
			{
				return run;
			}
		}
		return run;
	}

	template <std::size_t N>
	ruckig::InputParameter<N> withLimits(double v, double a, double j)
	{
		ruckig::InputParameter<N> input;
		input.max_velocity.fill(v);
		input.max_acceleration.fill(a);
		input.max_jerk.fill(j);
		return input;
	}
}
