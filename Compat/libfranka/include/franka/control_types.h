#pragma once
// The commands a control callback returns, and the settings of a control loop.

#include <array>
#include <initializer_list>

namespace franka
{
	/// Whether `Robot` refuses to start when the process cannot run with real-time priority.
	enum class RealtimeConfig
	{
		/// Refuse (`RealtimeException`).
		kEnforce,
		/// Run anyway, with whatever scheduling the process has.
		kIgnore
	};

	/// The robot's own controller that follows a motion generator's commands.
	enum class ControllerMode
	{
		kJointImpedance,
		kCartesianImpedance
	};

	/// Lets a callback end its control loop: the loop ends after the command whose flag is set.
	struct Finishable
	{
		bool motion_finished = false;
	};

	/// Desired joint torques (N·m), without gravity.
	class Torques : public Finishable
	{
	public:
		Torques(const std::array<double, 7>& torques) noexcept;
		/// Exactly seven values, else `std::invalid_argument`.
		Torques(std::initializer_list<double> torques);
		std::array<double, 7> tau_J{};
	};

	/// Desired joint positions (rad).
	class JointPositions : public Finishable
	{
	public:
		JointPositions(const std::array<double, 7>& joint_positions) noexcept;
		/// Exactly seven values, else `std::invalid_argument`.
		JointPositions(std::initializer_list<double> joint_positions);
		std::array<double, 7> q{};
	};

	/// Desired pose of the end effector EE in the base frame O: a 4x4 homogeneous matrix,
	/// column by column, translation in metres.
	class CartesianPose : public Finishable
	{
	public:
		/// Takes the matrix as it is: `Robot::control` checks it (finite, a rigid transform
		/// stored column by column) and ends the motion with `std::invalid_argument` otherwise.
		CartesianPose(const std::array<double, 16>& cartesian_pose) noexcept;
		/// As above, with the elbow (joint 3 position, sign of joint 4 as ±1), checked by
		/// `Robot::control` too.
		CartesianPose(const std::array<double, 16>& cartesian_pose, const std::array<double, 2>& elbow) noexcept;
		/// Exactly sixteen values, else `std::invalid_argument`; then as above.
		CartesianPose(std::initializer_list<double> cartesian_pose);

		/// Whether an elbow was given (one other than all zeros).
		bool hasElbow() const noexcept;

		std::array<double, 16> O_T_EE{};
		std::array<double, 2> elbow{};
	};

	/// `command` with `motion_finished` set, to end a control loop with it.
	template <typename T>
	inline T MotionFinished(T command)
	{
		command.motion_finished = true;
		return command;
	}
}
