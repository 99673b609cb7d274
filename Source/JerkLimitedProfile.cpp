/*
 * Plans the motion of a single axis with Ruckig and keeps the finished trajectory for reading at
 * chosen times. Both factories check their numbers, fill in a planner input and wrap the result,
 * so a profile comes into being only after planning succeeded. The reading methods evaluate the
 * stored trajectory and change nothing.
 */
#include "JerkLimitedProfile.h"

#include <ruckig/ruckig.hpp>

#include <algorithm>
#include <cmath>

namespace Vantorel::Robotics
{
	struct JerkLimitedProfile::Plan
	{
		ruckig::Trajectory<1> trajectory;

		/// Position, velocity and acceleration at `t`, clamped to the trajectory's span.
		std::array<double, 3> at(double t) const
		{
			std::array<double, 1> p{}, v{}, a{};
			// A time of -1 reads the start and a time past the end reads the final state, so
			// callers may keep asking after the motion is over.
			trajectory.at_time(std::min(std::max(t, 0.0), trajectory.get_duration()), p, v, a);
			return {p[0], v[0], a[0]};
		}
	};

	namespace
	{
		bool usable(double limit) { return std::isfinite(limit) && limit > 0.0; }

		/// Plans `input` (its limits set) into a trajectory; empty when the planner refuses.
		std::optional<ruckig::Trajectory<1>> planned(const ruckig::InputParameter<1>& input)
		{
			// The planning happens in the first update; its period plays no part in the trajectory.
			ruckig::Ruckig<1> planner(0.001);
			ruckig::OutputParameter<1> output;
			const ruckig::Result result = planner.update(input, output);
			// Finished is accepted as well, since a very short motion can end within the first
			// period.
			if (result != ruckig::Result::Working && result != ruckig::Result::Finished)
				return std::nullopt;
			return output.trajectory;
		}
	}

	std::optional<JerkLimitedProfile> JerkLimitedProfile::restToRest(double from, double to, double velocity, double acceleration, double jerk)
	{
		if (!usable(velocity) || !usable(acceleration) || !usable(jerk) || !std::isfinite(from) || !std::isfinite(to))
			return std::nullopt;
		// Velocity and acceleration at both ends keep the planner's default of zero. With limits
		// of 1 each, a distance of 10 takes 12 s: 2 s to speed up, 8 s cruising, 2 s to slow down.
		ruckig::InputParameter<1> input;
		input.current_position = {from};
		input.target_position = {to};
		input.max_velocity = {velocity};
		input.max_acceleration = {acceleration};
		input.max_jerk = {jerk};
		auto trajectory = planned(input);
		if (!trajectory)
			return std::nullopt;
		return JerkLimitedProfile(std::make_unique<Plan>(Plan{*trajectory}));
	}

	std::optional<JerkLimitedProfile> JerkLimitedProfile::toRest(double position, double velocity, double acceleration, double maxAcceleration, double jerk)
	{
		if (!usable(maxAcceleration) || !usable(jerk) || !std::isfinite(position) || !std::isfinite(velocity) || !std::isfinite(acceleration))
			return std::nullopt;
		ruckig::InputParameter<1> input;
		// Under velocity control the target is zero velocity and the stopping position is left
		// open. From velocity 1 without acceleration, limits of 2 and jerk 10 give 1/2 + 2/10 =
		// 0.7 s.
		input.control_interface = ruckig::ControlInterface::Velocity;
		input.current_position = {position};
		input.current_velocity = {velocity};
		input.current_acceleration = {acceleration};
		// The velocity limit plays no part in braking; it only has to be valid.
		input.max_velocity = {std::max(std::abs(velocity), 1.0)};
		// An axis already accelerating harder than the limit gets that value as its limit, so that
		// its start state is admissible.
		input.max_acceleration = {std::max(maxAcceleration, std::abs(acceleration))};
		input.max_jerk = {jerk};
		auto trajectory = planned(input);
		if (!trajectory)
			return std::nullopt;
		return JerkLimitedProfile(std::make_unique<Plan>(Plan{*trajectory}));
	}

	JerkLimitedProfile::JerkLimitedProfile(std::unique_ptr<Plan> plan) : m_plan(std::move(plan)) {}
	// Copies the plan itself, so two profiles share nothing. With no move constructor declared,
	// std::move copies too and m_plan stays set, which the reading methods rely on.
	JerkLimitedProfile::JerkLimitedProfile(const JerkLimitedProfile& other) : m_plan(std::make_unique<Plan>(*other.m_plan)) {}
	JerkLimitedProfile& JerkLimitedProfile::operator=(const JerkLimitedProfile& other)
	{
		if (this != &other)
			m_plan = std::make_unique<Plan>(*other.m_plan);
		return *this;
	}
	// Defaulted here because deleting the plan needs its complete type, which the header only
	// declares.
	JerkLimitedProfile::~JerkLimitedProfile() = default;

	double JerkLimitedProfile::duration() const { return m_plan->trajectory.get_duration(); }
	double JerkLimitedProfile::position(double t) const { return m_plan->at(t)[0]; }
	double JerkLimitedProfile::velocity(double t) const { return m_plan->at(t)[1]; }
	double JerkLimitedProfile::acceleration(double t) const { return m_plan->at(t)[2]; }
}
