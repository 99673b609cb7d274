#pragma once
// The error flags a robot state reports.

#include <array>
#include <cstddef>
#include <string>

namespace franka
{
	/// The robot's error flags, one per error condition of its controller. A state carries
	/// the flags that are set now (`current_errors`) and those that ended the last motion
	/// (`last_motion_errors`).
	struct Errors
	{
		/// How many flags there are.
		static constexpr std::size_t kCount = 37;

		/// No flag set.
		Errors();
		/// The flags in the order of the members below.
		explicit Errors(const std::array<bool, kCount>& errors);

		/// Whether any flag is set.
		explicit operator bool() const noexcept;
		/// The names of the set flags as a list, e.g. `["joint_reflex", "cartesian_reflex"]`;
		/// `[]` when none is set.
		explicit operator std::string() const;

		/// The flags in member order.
		std::array<bool, kCount> toArray() const noexcept;

		bool joint_position_limits_violation = false;
		bool cartesian_position_limits_violation = false;
		bool self_collision_avoidance_violation = false;
		bool joint_velocity_violation = false;
		bool cartesian_velocity_violation = false;
		bool force_control_safety_violation = false;
		bool joint_reflex = false;
		bool cartesian_reflex = false;
		bool max_goal_pose_deviation_violation = false;
		bool max_path_pose_deviation_violation = false;
		bool cartesian_velocity_profile_safety_violation = false;
		bool joint_position_motion_generator_start_pose_invalid = false;
		bool joint_motion_generator_position_limits_violation = false;
		bool joint_motion_generator_velocity_limits_violation = false;
		bool joint_motion_generator_velocity_discontinuity = false;
		bool joint_motion_generator_acceleration_discontinuity = false;
		bool cartesian_position_motion_generator_start_pose_invalid = false;
		bool cartesian_motion_generator_elbow_limit_violation = false;
		bool cartesian_motion_generator_velocity_limits_violation = false;
		bool cartesian_motion_generator_velocity_discontinuity = false;
		bool cartesian_motion_generator_acceleration_discontinuity = false;
		bool cartesian_motion_generator_elbow_sign_inconsistent = false;
		bool cartesian_motion_generator_start_elbow_invalid = false;
		bool cartesian_motion_generator_joint_position_limits_violation = false;
		bool cartesian_motion_generator_joint_velocity_limits_violation = false;
		bool cartesian_motion_generator_joint_velocity_discontinuity = false;
		bool cartesian_motion_generator_joint_acceleration_discontinuity = false;
		bool cartesian_position_motion_generator_invalid_frame = false;
		bool force_controller_desired_force_tolerance_violation = false;
		bool controller_torque_discontinuity = false;
		bool start_elbow_sign_inconsistent = false;
		bool communication_constraints_violation = false;
		bool power_limit_violation = false;
		bool joint_p2p_insufficient_torque_for_planning = false;
		bool tau_j_range_violation = false;
		bool instability_detected = false;
		bool joint_move_in_wrong_direction = false;
	};
}
