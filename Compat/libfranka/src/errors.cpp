/*
 * Converts a set of error flags between bool members, an array of bools and a readable list. The
 * conversions share one walk over a table of member pointers, so adding a flag means adding its
 * row there and nothing in the loops.
 */
#include "franka/errors.h"

#include <sstream>
#include <utility>

namespace franka
{
	namespace
	{
		// One table of names and members, in member order, so that the array constructor, the
		// array view and the text cannot disagree.
#define FRANKA_ERROR_FLAG(name) std::make_pair(#name, &Errors::name)
		// The macro makes the text and the member pointer from the same word. The array size is
		// fixed by kCount: too many rows do not compile, but too few leave null entries at the
		// end, which the loops would then use. A row's position is its flag's index in the array
		// form, so moving a row changes what an existing array means.
		const std::array<std::pair<const char*, bool Errors::*>, Errors::kCount> kFlags{{
			FRANKA_ERROR_FLAG(joint_position_limits_violation),
			FRANKA_ERROR_FLAG(cartesian_position_limits_violation),
			FRANKA_ERROR_FLAG(self_collision_avoidance_violation),
			FRANKA_ERROR_FLAG(joint_velocity_violation),
			FRANKA_ERROR_FLAG(cartesian_velocity_violation),
			FRANKA_ERROR_FLAG(force_control_safety_violation),
			FRANKA_ERROR_FLAG(joint_reflex),
			FRANKA_ERROR_FLAG(cartesian_reflex),
			FRANKA_ERROR_FLAG(max_goal_pose_deviation_violation),
			FRANKA_ERROR_FLAG(max_path_pose_deviation_violation),
			FRANKA_ERROR_FLAG(cartesian_velocity_profile_safety_violation),
			FRANKA_ERROR_FLAG(joint_position_motion_generator_start_pose_invalid),
			FRANKA_ERROR_FLAG(joint_motion_generator_position_limits_violation),
			FRANKA_ERROR_FLAG(joint_motion_generator_velocity_limits_violation),
			FRANKA_ERROR_FLAG(joint_motion_generator_velocity_discontinuity),
			FRANKA_ERROR_FLAG(joint_motion_generator_acceleration_discontinuity),
			FRANKA_ERROR_FLAG(cartesian_position_motion_generator_start_pose_invalid),
			FRANKA_ERROR_FLAG(cartesian_motion_generator_elbow_limit_violation),
			FRANKA_ERROR_FLAG(cartesian_motion_generator_velocity_limits_violation),
			FRANKA_ERROR_FLAG(cartesian_motion_generator_velocity_discontinuity),
			FRANKA_ERROR_FLAG(cartesian_motion_generator_acceleration_discontinuity),
			FRANKA_ERROR_FLAG(cartesian_motion_generator_elbow_sign_inconsistent),
			FRANKA_ERROR_FLAG(cartesian_motion_generator_start_elbow_invalid),
			FRANKA_ERROR_FLAG(cartesian_motion_generator_joint_position_limits_violation),
			FRANKA_ERROR_FLAG(cartesian_motion_generator_joint_velocity_limits_violation),
			FRANKA_ERROR_FLAG(cartesian_motion_generator_joint_velocity_discontinuity),
			FRANKA_ERROR_FLAG(cartesian_motion_generator_joint_acceleration_discontinuity),
			FRANKA_ERROR_FLAG(cartesian_position_motion_generator_invalid_frame),
			FRANKA_ERROR_FLAG(force_controller_desired_force_tolerance_violation),
			FRANKA_ERROR_FLAG(controller_torque_discontinuity),
			FRANKA_ERROR_FLAG(start_elbow_sign_inconsistent),
			FRANKA_ERROR_FLAG(communication_constraints_violation),
			FRANKA_ERROR_FLAG(power_limit_violation),
			FRANKA_ERROR_FLAG(joint_p2p_insufficient_torque_for_planning),
			FRANKA_ERROR_FLAG(tau_j_range_violation),
			FRANKA_ERROR_FLAG(instability_detected),
			FRANKA_ERROR_FLAG(joint_move_in_wrong_direction),
		}};
#undef FRANKA_ERROR_FLAG
	}

	Errors::Errors() = default;

	Errors::Errors(const std::array<bool, kCount>& errors)
	{
		// errors[0] sets joint_position_limits_violation, errors[1]
		// cartesian_position_limits_violation, and so on down the table.
		for (std::size_t i = 0; i < kCount; ++i)
			this->*(kFlags[i].second) = errors[i];
	}

	Errors::operator bool() const noexcept
	{
		// One set flag is enough. Starting a motion relies on this conversion to see whether an
		// error still stands.
		for (const auto& flag : kFlags)
			if (this->*(flag.second))
				return true;
		return false;
	}

	Errors::operator std::string() const
	{
		std::ostringstream text;
		text << '[';
		bool first = true;
		for (const auto& flag : kFlags)
		{
			if (!(this->*(flag.second)))
				continue;
			// The separator goes in front of all entries but the first one printed, so skipped
			// flags leave no stray commas. Two set flags read ["joint_reflex",
			// "cartesian_reflex"], and none reads [].
			text << (first ? "" : ", ") << '"' << flag.first << '"';
			first = false;
		}
		text << ']';
		return text.str();
	}

	// The reverse of the array constructor: building an Errors from this result sets the same
	// flags again.
	std::array<bool, Errors::kCount> Errors::toArray() const noexcept
	{
		std::array<bool, kCount> result{};
		for (std::size_t i = 0; i < kCount; ++i)
			result[i] = this->*(kFlags[i].second);
		return result;
	}
}
