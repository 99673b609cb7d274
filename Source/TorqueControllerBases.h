#pragma once
// The roots of every torque controller. A torque controller computes the joint torques (N·m, one
// per joint of the robot model, in model order) that a torque-controlled robot applies in one
// control cycle, from the cycle's `ControlIterationInfo` and the robot's dynamics.
//
// Life cycle: built with its parameters and dynamics, handed to a runner as a `std::unique_ptr`,
// initialised once with `init` on the state where control starts, then called once per control
// cycle on the runner's control thread, destroyed when the motion ends. A second `init` replaces
// the initial state and re-runs `initImpl`.

#include "DynamicsInterface.h"
#include "MotionGenerator.h"
#include "TorqueControllerParametersBase.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <atomic>
#include <cstddef>
#include <memory>

namespace Vantorel::Robotics
{
	struct ControlIterationInfo;
	class RobotState;

	/// What every torque controller keeps: its parameters, its dynamics, the initial state and the
	/// joint count. A concrete controller overrides `initImpl` (check that the initial state
	/// carries what the control law needs, size the per-cycle storage to `m_numberOfJoints`;
	/// false refuses control) and the control law of its kind.
	///
	/// Threads: `init`, `initImpl` and the control law run on the thread that runs the motion.
	class TorqueControllerBase
	{
	public:
		/// Takes the parameters over and uses the caller's dynamics, which must outlive the
		/// controller (a runner passes itself).
		TorqueControllerBase(std::unique_ptr<TorqueControllerParametersInterface> parameters, DynamicsInterface& dynamics);
		/// Takes the parameters and the dynamics over. Throws `std::invalid_argument` when
		/// `dynamics` is empty.
		TorqueControllerBase(std::unique_ptr<TorqueControllerParametersInterface> parameters, std::unique_ptr<DynamicsInterface> dynamics);
		TorqueControllerBase(const TorqueControllerBase&) = delete;
		TorqueControllerBase& operator=(const TorqueControllerBase&) = delete;
		virtual ~TorqueControllerBase();

		/// Without parameters: logs "No parameters provided" (level 4, "MotionGenerator") and
		/// returns false, changing nothing. Otherwise keeps a copy of `state`, takes the joint count
		/// from its robot model, runs `initImpl` and returns (and remembers) its result.
		bool init(const RobotState& state);
		/// The parameters; null when the controller was built without.
		TorqueControllerParametersInterface* parameters() { return m_parameters.get(); }

	protected:
		/// The controller-specific preparation; `m_initialState` and `m_numberOfJoints` are set.
		virtual bool initImpl() = 0;

		/// Whether the last `init` that reached `initImpl` succeeded.
		bool m_initialized = false;
		/// Joints of the robot model, from the last `init`; 0 before.
		std::size_t m_numberOfJoints = 0;
		/// A copy of the state the last `init` was given; empty before.
		std::unique_ptr<RobotState> m_initialState;
		/// May be empty; then `init` refuses.
		std::unique_ptr<TorqueControllerParametersInterface> m_parameters;
		/// Set only when the controller owns its dynamics.
		std::unique_ptr<DynamicsInterface> m_ownedDynamics;
		/// Coriolis, Jacobian and gravity terms: the caller's object or `m_ownedDynamics`.
		DynamicsInterface& m_dynamics;
	};

	/// A controller that needs no set-point: it decides its torques from the cycle alone and may
	/// be asked to stop. `requestStop` may be called from any thread.
	class PureTorqueController : public TorqueControllerBase
	{
	public:
		PureTorqueController(std::unique_ptr<TorqueControllerParametersInterface> parameters, DynamicsInterface& dynamics);
		~PureTorqueController() override;

		/// Records a stop request, which the control law reads to end the motion; false, recording
		/// nothing, when the controller is not initialised.
		bool requestStop();
		/// The joint torques of one cycle.
		virtual MotionStep<Eigen::VectorXd> operator()(const ControlIterationInfo& info) = 0;

	protected:
		std::atomic<bool> m_stopRequested{false};
	};

	/// A controller that pulls the robot towards a Cartesian set-point given each cycle (the
	/// effector pose in the world, millimetres).
	class CartesianSetpointTorqueController : public TorqueControllerBase
	{
	public:
		CartesianSetpointTorqueController(std::unique_ptr<TorqueControllerParametersInterface> parameters, DynamicsInterface& dynamics);
		~CartesianSetpointTorqueController() override;

		/// The joint torques of one cycle towards `setpoint`.
		virtual MotionStep<Eigen::VectorXd> operator()(const ControlIterationInfo& info, const Eigen::Isometry3d& setpoint) = 0;
	};

	/// A controller that pulls the robot towards a joint-space set-point given each cycle (joint
	/// positions in model order).
	class JointSetpointTorqueController : public TorqueControllerBase
	{
	public:
		JointSetpointTorqueController(std::unique_ptr<TorqueControllerParametersInterface> parameters, DynamicsInterface& dynamics);
		~JointSetpointTorqueController() override;

		/// The joint torques of one cycle towards `setpoint`.
		virtual MotionStep<Eigen::VectorXd> operator()(const ControlIterationInfo& info, const Eigen::VectorXd& setpoint) = 0;
	};
}
