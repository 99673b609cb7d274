#pragma once
// Joint-space values of one instant as a robot reports them.

#include <Eigen/Core>

#include <optional>

namespace Vantorel::Robotics
{
	/// One joint vector (positions, velocities or torques) as measured, and as desired and
	/// commanded when the robot reports those. Entries follow the joint order of the robot
	/// model; radians (or millimetres for prismatic joints), rad/s, N·m as the quantity says.
	struct JointQuantities
	{
		Eigen::VectorXd measured;
		std::optional<Eigen::VectorXd> desired;
		std::optional<Eigen::VectorXd> commanded;

		/// The value a controller should continue from: commanded, else desired, else measured.
		const Eigen::VectorXd& commandedOrDesiredOrMeasured() const
		{
			if (commanded)
				return *commanded;
			return desiredOrMeasured();
		}

		/// Desired when reported, else measured.
		const Eigen::VectorXd& desiredOrMeasured() const { return desired ? *desired : measured; }
	};

	/// The joint-space state of one robot at one instant. Positions are always present; the
	/// other members only when the producer knows them (torque controllers refuse to start
	/// without what they need).
	struct JointState
	{
		JointQuantities position;
		std::optional<JointQuantities> velocity;
		std::optional<JointQuantities> torque;
		/// Desired joint torques without the gravity term, N·m.
		std::optional<Eigen::VectorXd> tauDesiredWithoutGravity;
	};
}
