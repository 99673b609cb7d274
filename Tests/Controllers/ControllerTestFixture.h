#pragma once
// What the torque-controller tests share: the Panda placed in the world, dynamics whose terms
// a test sets, and robot states and cycle records built from plain values.

#include "ControlIterationInfo.h"
#include "DynamicsInterface.h"
#include "RobotInstance.h"
#include "RobotState.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <memory>
#include <optional>

namespace Vantorel::Testing
{
	/// The Panda arm (7 joints) as a robot instance, loaded once for the test program.
	std::shared_ptr<Robotics::RobotInstance> pandaInstance();

	/// Dynamics terms set by the test; each term is a failure while it is empty. Its work is
	/// excluded from allocation counts: the per-cycle vectors a dynamics interface returns by
	/// value are its own.
	class StubDynamics : public Robotics::DynamicsInterface
	{
	public:
		/// Zero Coriolis and gravity and J = [I₆ | 0] for n joints: the first six joint torques are
		/// then the wrench itself.
		explicit StubDynamics(Eigen::Index n = 7);

		Utils::Expected<Eigen::VectorXd, Robotics::ErrorFrontEnd> computeCoriolis(const Robotics::RobotState& state, Source source) override;
		Utils::Expected<Jacobian, Robotics::ErrorFrontEnd> computeJacobian(const Robotics::RobotState& state, Source source) override;
		Utils::Expected<Eigen::VectorXd, Robotics::ErrorFrontEnd> computeGravity(const Robotics::RobotState& state, Source source) override;

		std::optional<Eigen::VectorXd> coriolis;
		std::optional<Jacobian> jacobian;
		std::optional<Eigen::VectorXd> gravity;
		/// The sources asked for, last call.
		std::optional<Source> lastSource;
	};

	/// The values a test state is made of; n = 7 entries per joint vector, zero unless set.
	struct StateValues
	{
		Eigen::VectorXd positions = Eigen::VectorXd::Zero(7);
		std::optional<Eigen::VectorXd> velocities = Eigen::VectorXd::Zero(7);
		std::optional<Eigen::VectorXd> torques = Eigen::VectorXd::Zero(7);
		std::optional<Eigen::VectorXd> tauDesiredWithoutGravity = Eigen::VectorXd::Zero(7);
		/// The effector pose the robot reports, relative to the base, millimetres; none: the
		/// state has no reported frames.
		std::optional<Eigen::Isometry3d> base_T_effector = Eigen::Isometry3d::Identity();
		/// The commanded effector pose, when it differs from the measured one.
		std::optional<Eigen::Isometry3d> base_T_effectorCommanded;
	};

	Robotics::RobotState makeState(const StateValues& values, std::shared_ptr<Robotics::RobotInstance> instance = pandaInstance());

	/// A cycle record for `state`, `elapsed` seconds into the motion, 1 ms after the previous
	/// cycle, with the desired torques `tauDesired` (none when empty).
	Robotics::ControlIterationInfo makeCycle(const Robotics::RobotState& state, double elapsed = 0.0,
		std::optional<Eigen::VectorXd> tauDesired = Eigen::VectorXd::Zero(7));

	/// A pose from a translation in millimetres and a rotation.
	Eigen::Isometry3d pose(const Eigen::Vector3d& translation, const Eigen::Quaterniond& rotation = Eigen::Quaterniond::Identity());
}
