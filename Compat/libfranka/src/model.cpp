/*
 * Computes poses, Jacobians, the mass matrix, Coriolis torques and gravity torques from a robot
 * state. The methods turn the arrays into Eigen types, call the kinematics or the inverse
 * dynamics, and write the result back column by column. One inverse dynamics routine serves all
 * three torque terms: each method zeroes the inputs it does not want, so only its own term is
 * left.
 */
#include "franka/model.h"

#include "panda_kinematics.h"

namespace franka
{
	using namespace detail;

	namespace
	{
		Load totalLoad(const RobotState& state)
		{
			Load load;
			load.mass = state.m_total;
			load.F_x_C = Eigen::Map<const Eigen::Vector3d>(state.F_x_Ctotal.data());
			load.inertia = Eigen::Map<const Eigen::Matrix3d>(state.I_total.data());
			return load;
		}

		/// The pose of `frame` in O and the number of joints that move it.
		std::pair<Eigen::Isometry3d, int> framePose(Frame frame, const RobotState& state)
		{
			const auto frames = linkFrames(toVector(state.q));
			// The joint frames double as array indices, so their enum values must start at 0 in
			// joint order. Index 2 is the third joint's frame, moved by 3 joints.
			const int index = static_cast<int>(frame);
			if (frame <= Frame::kJoint7)
				return {frames[index], index + 1};
			Eigen::Isometry3d pose = frames[7];
			// The transforms stack: the stiffness frame needs the end effector's step first, then
			// its own.
			if (frame == Frame::kEndEffector || frame == Frame::kStiffness)
				pose = pose * toIsometry(state.F_T_EE);
			if (frame == Frame::kStiffness)
				pose = pose * toIsometry(state.EE_T_K);
			return {pose, 7};
		}
	}

	Model::Model() = default;
	Model::Model(Model&&) noexcept = default;
	Model& Model::operator=(Model&&) noexcept = default;
	Model::~Model() noexcept = default;

	std::array<double, 16> Model::pose(Frame frame, const franka::RobotState& robot_state) const
	{
		return toArray(framePose(frame, robot_state).first);
	}

	std::array<double, 42> Model::zeroJacobian(Frame frame, const franka::RobotState& robot_state) const
	{
		const auto [pose, joints] = framePose(frame, robot_state);
		std::array<double, 42> result;
		// Qualified because the member function of the same name hides the free one.
		Eigen::Map<Jacobian>(result.data()) = detail::zeroJacobian(toVector(robot_state.q), pose.translation(), joints);
		return result;
	}

	std::array<double, 49> Model::mass(const franka::RobotState& robot_state) const noexcept
	{
		const Vector7 q = toVector(robot_state.q);
		const Load load = totalLoad(robot_state);
		Eigen::Matrix<double, 7, 7> M;
		// At rest and without gravity the torque is M times the acceleration, so a unit
		// acceleration of joint j yields column j.
		for (int j = 0; j < 7; ++j)
			M.col(j) = inverseDynamics(q, Vector7::Zero(), Vector7::Unit(j), Eigen::Vector3d::Zero(), load);
		std::array<double, 49> result;
		Eigen::Map<Eigen::Matrix<double, 7, 7>>(result.data()) = M;
		return result;
	}

	std::array<double, 7> Model::coriolis(const franka::RobotState& robot_state) const noexcept
	{
		// Without acceleration and gravity only the velocity-dependent torques remain.
		return toArray(inverseDynamics(toVector(robot_state.q), toVector(robot_state.dq), Vector7::Zero(), Eigen::Vector3d::Zero(), totalLoad(robot_state)));
	}

	std::array<double, 7> Model::gravity(const franka::RobotState& robot_state, const std::array<double, 3>& gravity_earth) const noexcept
	{
		return gravity(robot_state.q, robot_state.m_total, robot_state.F_x_Ctotal, gravity_earth);
	}

	std::array<double, 7> Model::gravity(const std::array<double, 7>& q, double m_total, const std::array<double, 3>& F_x_Ctotal,
		const std::array<double, 3>& gravity_earth) const noexcept
	{
		Load load;
		load.mass = m_total;
		load.F_x_C = Eigen::Map<const Eigen::Vector3d>(F_x_Ctotal.data());
		// The load's inertia can stay zero: it only multiplies angular velocity and acceleration,
		// which are zero here.
		return toArray(inverseDynamics(toVector(q), Vector7::Zero(), Vector7::Zero(), Eigen::Map<const Eigen::Vector3d>(gravity_earth.data()), load));
	}
}
