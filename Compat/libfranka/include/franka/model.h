#pragma once
// The robot's kinematics and dynamics, evaluated for a robot state.

#include "franka/robot_state.h"

#include <array>
#include <memory>

namespace franka
{
	/// The frames a model query can be asked about.
	enum class Frame
	{
		kJoint1,
		kJoint2,
		kJoint3,
		kJoint4,
		kJoint5,
		kJoint6,
		kJoint7,
		kFlange,
		kEndEffector,
		kStiffness
	};

	/// The kinematics and dynamics of the robot a `Robot` is connected to, made by
	/// `Robot::loadModel`. Every query is a pure function of its arguments; a model may be
	/// used from several threads at once and outlives the `Robot` that made it.
	class Model
	{
	public:
		Model(Model&& model) noexcept;
		Model& operator=(Model&& model) noexcept;
		~Model() noexcept;

		/// The pose of `frame` in the base frame O (column by column, metres).
		std::array<double, 16> pose(Frame frame, const franka::RobotState& robot_state) const;
		/// The 6x7 Jacobian of `frame` in the base frame (rows: linear, then angular velocity),
		/// column by column.
		std::array<double, 42> zeroJacobian(Frame frame, const franka::RobotState& robot_state) const;
		/// The 7x7 joint-space inertia matrix (kg·m²), column by column.
		std::array<double, 49> mass(const franka::RobotState& robot_state) const noexcept;
		/// The Coriolis and centrifugal torques (N·m) at `q` and `dq` of the state.
		std::array<double, 7> coriolis(const franka::RobotState& robot_state) const noexcept;
		/// The torques (N·m) that hold the arm and its load against gravity at `q` of the state.
		std::array<double, 7> gravity(const franka::RobotState& robot_state,
			const std::array<double, 3>& gravity_earth = {{0., 0., -9.81}}) const noexcept;
		/// As above for joint positions and a total load (mass in kg, centre of mass in F in m).
		std::array<double, 7> gravity(const std::array<double, 7>& q, double m_total, const std::array<double, 3>& F_x_Ctotal,
			const std::array<double, 3>& gravity_earth = {{0., 0., -9.81}}) const noexcept;

	private:
		friend class Robot;
		Model();
	};
}
