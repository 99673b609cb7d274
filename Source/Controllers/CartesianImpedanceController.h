#pragma once
// A spring and damper in Cartesian space that pulls the robot's effector to a set-point pose,
// plus a joint-space term in the Jacobian's null space and the Coriolis torques.

#include "Controllers/TorqueCommandShaping.h"
#include "RobotEnumerations.h"
#include "TorqueControllerBases.h"

#include <Core/Parameter.h>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <memory>
#include <optional>

namespace Vantorel::Robotics
{
	/// Cartesian impedance control: each cycle, the wrench −K·e − D·ẋ of the pose error e between
	/// the effector and the set-point (the effector pose wanted in the world, millimetres)
	/// becomes joint torques through the Jacobian's transpose; a joint-space spring towards the
	/// joint positions at `init`, projected into the Jacobian's null space, and the Coriolis
	/// torques are added. Torques in N·m, one per joint of the robot model; they exclude gravity,
	/// which the robot compensates itself.
	///
	/// The translational error enters the stiffness in metres (the poses are in millimetres), so
	/// that the stiffness is the one its label states, N/m, on the Jacobian's metre rows.
	///
	/// Needs the desired torques without gravity in the initial state and, each cycle, the joint
	/// velocities (and those desired torques when "saturateTau" is on). Never finishes by itself;
	/// a failed cycle is a finished error step, and so is a cycle whose torque is not finite.
	/// Works in storage sized at `init`: a cycle allocates nothing but the returned command.
	/// Runs on the runner's control thread.
	class CartesianImpedanceController : public CartesianSetpointTorqueController
	{
	public:
		struct Parameters : TorqueControllerParametersBase<Parameters>
		{
			Parameters();

			/// Stiffness along x, y, z of the frame chosen by `referenceFrame`, N/m. Label
			/// "Translational Stiffness (N/m)".
			Vantorel::Parameter<Eigen::Vector3d> translationalStiffness{"translationalStiffness", Eigen::Vector3d::Constant(150.0), this};
			/// Stiffness about x, y, z of that frame, N·m/rad. Label "Rotational Stiffness (N/rad)".
			Vantorel::Parameter<Eigen::Vector3d> rotationalStiffness{"rotationalStiffness", Eigen::Vector3d::Constant(30.0), this};
			/// The frame whose axes the stiffness acts along: Base or Effector (World and Flange
			/// are not implemented). An enumeration labelled "Reference Frame".
			Vantorel::Parameter<ReferenceFrame> referenceFrame{"referenceFrame", ReferenceFrame::Effector, this};
		};

		/// `parameters` must be `CartesianImpedanceController::Parameters` for `init` to succeed.
		/// `dynamics` must outlive the controller.
		CartesianImpedanceController(std::unique_ptr<TorqueControllerParametersInterface> parameters, DynamicsInterface& dynamics);
		~CartesianImpedanceController() override;

		/// The torques of one cycle towards `setpoint`, the effector pose wanted in the world.
		MotionStep<Eigen::VectorXd> operator()(const ControlIterationInfo& info, const Eigen::Isometry3d& setpoint) override;

	protected:
		/// Refuses an initial state without desired torques without gravity ("This controller
		/// requires knowledge of the desired torque without gravity term"), parameters of another
		/// type and stiffness values that are not finite or negative; builds K and D (critical
		/// damping 2·√k per axis), takes the null-space target and sizes the working storage.
		bool initImpl() override;

	private:
		using Matrix6d = Eigen::Matrix<double, 6, 6>;
		using Vector6d = Eigen::Matrix<double, 6, 1>;

		/// What the control law keeps from `init` and reuses every cycle.
		struct WorkingData
		{
			/// Stiffness of the joint-space term, N·m/rad. No setting reaches it, so it stays 0:
			/// the null-space term (whose damping is 2·√k) is off.
			double nullspaceStiffness = 0.0;
			/// K: translational then rotational stiffness on the diagonal; zero until `init`.
			Matrix6d stiffness = Matrix6d::Zero();
			/// D: 2·√k of each stiffness entry k on the diagonal; zero until `init`.
			Matrix6d damping = Matrix6d::Zero();
			/// The joint positions at `init` (commanded, else desired, else measured).
			Eigen::VectorXd nullspaceTarget;
			/// The seven joint vectors and the Jacobian of a cycle, sized at `init`.
			Eigen::VectorXd coriolis;
			Eigen::Matrix<double, 6, Eigen::Dynamic> jacobian;
			Eigen::VectorXd jointPositions;
			Eigen::VectorXd jointVelocities;
			Eigen::VectorXd tauDesiredWithoutGravity;
			Eigen::VectorXd taskTorque;
			Eigen::VectorXd nullspaceTorque;
			Eigen::VectorXd torque;
			/// Jᵀ (n × 6), its damped pseudo-inverse (6 × n) and the null-space projector (n × n).
			Eigen::MatrixXd jacobianTransposed;
			Eigen::MatrixXd jacobianTransposedPseudoInverse;
			Eigen::MatrixXd nullspaceProjector;
			DampedPseudoInverse pseudoInverse;
			/// This controller's parameters, set by `initImpl`; null before.
			const Parameters* parameters = nullptr;
		};

		/// Where the effector is against the set-point.
		struct PoseError
		{
			/// Translation (metres) then rotation, effector minus set-point, in the base frame.
			Vector6d error;
			/// The effector's orientation relative to the base.
			Eigen::Matrix3d base_R_effector;
		};

		/// The finished error step with one zero per joint.
		MotionStep<Eigen::VectorXd> zeroErrorStep() const;
		/// Copies the state's joint terms into the working storage; false (logged) when one is
		/// missing or has the wrong length.
		bool takeJointTerms(const RobotState& state);
		/// The pose error towards `setpoint` (the effector pose wanted in the world); empty when
		/// the state yields no effector pose.
		std::optional<PoseError> poseError(const RobotState& state, const Eigen::Isometry3d& setpoint) const;
		/// The wrench of the pose error `error` (translation in metres, then rotation), in the
		/// base frame; empty (logged) for a frame that is not implemented.
		std::optional<Vector6d> wrench(const Vector6d& error, const Eigen::Matrix3d& base_R_effector) const;

		std::unique_ptr<WorkingData> m_data;
	};
}
