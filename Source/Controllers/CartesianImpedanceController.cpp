/*
 * Computes joint torques that pull the effector to a set-point pose like a spring and damper.
 * Initialisation checks the gains, turns them into diagonal stiffness and damping matrices and
 * sizes the working storage, so it must succeed before a cycle may run. A cycle then fetches the
 * Coriolis torques and the Jacobian, copies the joint terms, forms the pose error in the base
 * frame, turns it into a wrench and maps that to torques through the Jacobian's transpose. The
 * null-space and Coriolis torques join the sum, which is limited on request and checked for
 * finiteness last. A failure in the dynamics yields an empty command, the other failures one zero
 * per joint.
 */
#include "Controllers/CartesianImpedanceController.h"

#include "Controllers/ReferenceFrameParameter.h"
#include "ControlIterationInfo.h"
#include "RobotInstance.h"
#include "RobotState.h"

#include <Core/Log.h>

#include <cmath>

namespace Vantorel::Robotics
{
	namespace
	{
		constexpr const char* LOG_CATEGORY = "CartesianImpedanceController";
		// Poses are in millimetres; the stiffness is in N/m and the Jacobian's linear rows are in
		// metres.
		constexpr double METRES_PER_MILLIMETRE = 1e-3;

		// Zero passes and gives that axis neither a stiffness nor a damping entry, since 2·√0 = 0.
		// Infinity is caught by the finiteness test.
		bool isUsableStiffness(const Eigen::Vector3d& stiffness)
		{
			return stiffness.allFinite() && (stiffness.array() >= 0.0).all();
		}
	}

	CartesianImpedanceController::Parameters::Parameters()
	{
		translationalStiffness.setLabel("Translational Stiffness (N/m)");
		rotationalStiffness.setLabel("Rotational Stiffness (N/rad)");
		presentAsReferenceFrame(referenceFrame);
	}

	CartesianImpedanceController::CartesianImpedanceController(std::unique_ptr<TorqueControllerParametersInterface> parameters,
		DynamicsInterface& dynamics)
		: CartesianSetpointTorqueController(std::move(parameters), dynamics)
		, m_data(std::make_unique<WorkingData>())
	{
	}

	CartesianImpedanceController::~CartesianImpedanceController() = default;

	bool CartesianImpedanceController::initImpl()
	{
		const JointState& jointState = m_initialState->jointState();
		// Demanded even with "saturateTau" off, whereas a cycle asks for these torques only while
		// it is on.
		if (!jointState.tauDesiredWithoutGravity)
		{
			VANTOREL_LOG(4, "", "This controller requires knowledge of the desired torque without gravity term");
			return false;
		}
		const auto* parameters = dynamic_cast<const Parameters*>(m_parameters.get());
		// The constructor takes parameters of any type, so a mismatch first shows here, as a
		// refusal without a log entry.
		if (!parameters)
			return false;
		const Eigen::Vector3d& translational = parameters->translationalStiffness.value();
		const Eigen::Vector3d& rotational = parameters->rotationalStiffness.value();
		// A NaN or negative stiffness (whose damping √k is NaN) would reach the robot as a NaN
		// torque.
		if (!isUsableStiffness(translational) || !isUsableStiffness(rotational))
		{
			VANTOREL_LOG(4, LOG_CATEGORY,
				"The stiffness values must be finite and not negative (translational " << translational.transpose() << ", rotational "
																						 << rotational.transpose() << ")");
			return false;
		}
		const auto n = static_cast<Eigen::Index>(m_numberOfJoints);
		if (jointState.position.commandedOrDesiredOrMeasured().size() != n)
		{
			VANTOREL_LOG(4, LOG_CATEGORY,
				"The initial state has " << jointState.position.commandedOrDesiredOrMeasured().size() << " joint positions instead of " << n);
			return false;
		}

		WorkingData& data = *m_data;
		// A borrowed pointer into `m_parameters`. Through it the reference frame and "saturateTau"
		// are read anew in each cycle, while the stiffnesses are fixed in the matrices below until
		// the next init.
		data.parameters = parameters;
		data.nullspaceTarget = jointState.position.commandedOrDesiredOrMeasured();
		data.stiffness.setZero();
		data.stiffness.topLeftCorner<3, 3>().diagonal() = translational;
		data.stiffness.bottomRightCorner<3, 3>().diagonal() = rotational;
		data.damping.setZero();
		// For the defaults, 150 N/m gives 2·√150 ≈ 24.5 and 30 N·m/rad gives 2·√30 ≈ 10.95.
		data.damping.topLeftCorner<3, 3>().diagonal() = 2.0 * translational.cwiseSqrt();
		data.damping.bottomRightCorner<3, 3>().diagonal() = 2.0 * rotational.cwiseSqrt();

		// The length given to `jointPositions` here is also the joint count that `takeJointTerms`
		// measures later states against.
		data.jacobian.resize(6, n);
		for (Eigen::VectorXd* vector : {&data.coriolis, &data.jointPositions, &data.jointVelocities, &data.tauDesiredWithoutGravity,
				 &data.taskTorque, &data.nullspaceTorque, &data.torque})
			vector->resize(n);
		data.jacobianTransposed.resize(n, 6);
		data.jacobianTransposedPseudoInverse.resize(6, n);
		data.nullspaceProjector.resize(n, n);
		data.pseudoInverse.resize(n, 6);
		return true;
	}

	MotionStep<Eigen::VectorXd> CartesianImpedanceController::zeroErrorStep() const
	{
		return {true, true, Eigen::VectorXd::Zero(static_cast<Eigen::Index>(m_numberOfJoints))};
	}

	// Every check comes before the first copy, so a rejected state leaves the stored terms of the
	// previous cycle untouched.
	bool CartesianImpedanceController::takeJointTerms(const RobotState& state)
	{
		WorkingData& data = *m_data;
		const JointState& jointState = state.jointState();
		const Eigen::Index n = data.jointPositions.size();
		if (jointState.position.measured.size() != n)
		{
			VANTOREL_LOG(4, LOG_CATEGORY, "The state has " << jointState.position.measured.size() << " joint positions instead of " << n);
			return false;
		}
		if (!jointState.velocity || jointState.velocity->desiredOrMeasured().size() != n)
		{
			VANTOREL_LOG(4, LOG_CATEGORY, "This controller requires the joint velocities of every joint");
			return false;
		}
		// Read once, so that the check and the copy below agree on whether the desired torques are
		// needed.
		const bool saturate = data.parameters->saturateTau.value();
		if (saturate && (!jointState.tauDesiredWithoutGravity || jointState.tauDesiredWithoutGravity->size() != n))
		{
			VANTOREL_LOG(4, "", "This controller requires knowledge of the desired torque without gravity term");
			return false;
		}
		data.jointPositions = jointState.position.measured;
		data.jointVelocities = jointState.velocity->desiredOrMeasured();
		if (saturate)
			data.tauDesiredWithoutGravity = *jointState.tauDesiredWithoutGravity;
		return true;
	}

	std::optional<CartesianImpedanceController::Vector6d> CartesianImpedanceController::wrench(const Vector6d& error,
		const Eigen::Matrix3d& base_R_effector) const
	{
		const Matrix6d& stiffness = m_data->stiffness;
		switch (m_data->parameters->referenceFrame.value())
		{
		case ReferenceFrame::Base:
			// The error is already in base axes, so the diagonal stiffness applies to it directly.
			return Vector6d(-stiffness * error);
		// Computes −R·K·Rᵀ·e for translation and rotation separately. With the effector turned 90°
		// about z, an error of 0.01 m along base x becomes −0.01 m along effector y; a y stiffness
		// of 100 N/m gives +1 N there, which turns back into −1 N along base x. With equal
		// stiffness on all three axes the result matches the Base case.
		case ReferenceFrame::Effector:
		{
			Vector6d effectorError;
			effectorError << base_R_effector.transpose() * error.head<3>(), base_R_effector.transpose() * error.tail<3>();
			const Vector6d effectorWrench = -stiffness * effectorError;
			Vector6d baseWrench;
			baseWrench << base_R_effector * effectorWrench.head<3>(), base_R_effector * effectorWrench.tail<3>();
			return baseWrench;
		}
		default:
			VANTOREL_LOG(4, "", "Not implemented");
			return std::nullopt;
		}
	}

	std::optional<CartesianImpedanceController::PoseError> CartesianImpedanceController::poseError(const RobotState& state,
		const Eigen::Isometry3d& setpoint) const
	{
		const std::optional<Eigen::Isometry3d> base_T_effector = state.base_T_effector();
		if (!base_T_effector)
			return std::nullopt;
		Eigen::Quaterniond orientation(base_T_effector->rotation());
		// The set-point arrives in the world frame and the effector pose in the base frame; both
		// must share the base frame before they are subtracted.
		const Eigen::Isometry3d base_T_desired = state.robotInstanceRef()->world_T_base().inverse() * setpoint;
		const Eigen::Quaterniond desiredOrientation(base_T_desired.rotation());

		// q and −q are the same orientation; taking the one nearer the set-point keeps the error
		// on the short way round.
		if (desiredOrientation.coeffs().dot(orientation.coeffs()) < 0.0)
			orientation.coeffs() = -orientation.coeffs();
		// The rotation still to be made, seen from the effector's own axes; its vector part is the
		// axis times the sine of half the angle.
		const Eigen::Quaterniond orientationError = orientation.inverse() * desiredOrientation;

		PoseError result;
		result.base_R_effector = orientation.toRotationMatrix();
		// An effector 10 mm past the set-point along x gives +0.01 m, which 150 N/m turns into
		// −1.5 N, back towards the set-point.
		result.error.head<3>() = (base_T_effector->translation() - base_T_desired.translation()) * METRES_PER_MILLIMETRE;
		// R turns the vector part into base axes, and the minus sign makes it effector minus
		// set-point, like the translation. An effector 0.2 rad short about z gives −sin(0.1) ≈
		// −0.1, so 30 N·m/rad pushes forward with about 3 N·m.
		result.error.tail<3>() = -result.base_R_effector * orientationError.vec();
		return result;
	}

	MotionStep<Eigen::VectorXd> CartesianImpedanceController::operator()(const ControlIterationInfo& info, const Eigen::Isometry3d& setpoint)
	{
		WorkingData& data = *m_data;
		// Before a successful init `data.parameters` may still be null and the vectors empty, so
		// nothing below may run.
		if (!m_initialized || !info.state)
		{
			VANTOREL_LOG(4, LOG_CATEGORY, "The controller runs without a successful init or without a robot state");
			return zeroErrorStep();
		}
		const RobotState& state = *info.state;
		const auto n = static_cast<Eigen::Index>(m_numberOfJoints);

		{
			const auto coriolis = m_dynamics.computeCoriolis(state, DynamicsInterface::Source::PreferNative);
			if (!coriolis || coriolis->size() != n)
				return {true, true, Eigen::VectorXd()};
			// Copied into the working storage because the result ends with this block.
			data.coriolis = *coriolis;
		}
		{
			const auto jacobian = m_dynamics.computeJacobian(state, DynamicsInterface::Source::PreferNative);
			if (!jacobian || jacobian->cols() != n)
				return {true, true, Eigen::VectorXd()};
			data.jacobian = *jacobian;
		}
		if (!takeJointTerms(state))
			return zeroErrorStep();

		const std::optional<PoseError> error = poseError(state, setpoint);
		if (!error)
			return zeroErrorStep();

		data.jacobianTransposed = data.jacobian.transpose();
		// Has to precede the null-space projector, which reads this cycle's pseudo-inverse.
		data.pseudoInverse.compute(data.jacobianTransposed, data.jacobianTransposedPseudoInverse, true);

		const std::optional<Vector6d> force = wrench(error->error, error->base_R_effector);
		if (!force)
			return zeroErrorStep();

		const Vector6d cartesianVelocity = data.jacobian * data.jointVelocities;
		// Damping acts on the effector's whole velocity, not on its velocity relative to a moving
		// set-point.
		const Vector6d dampedForce = *force - data.damping * cartesianVelocity;
		data.taskTorque.noalias() = data.jacobian.transpose() * dampedForce;

		// At 0 both the spring and its damping 2·√0 vanish, which leaves the task and Coriolis
		// torques for finite inputs.
		const double nullspaceStiffness = data.nullspaceStiffness;
		// `torque` serves as scratch for the joint-space spring before it holds the result.
		data.torque = nullspaceStiffness * (data.nullspaceTarget - data.jointPositions) - 2.0 * std::sqrt(nullspaceStiffness) * data.jointVelocities;
		// Builds I − Jᵀ·(Jᵀ)⁺, which removes from a joint torque the part that acts as a wrench at
		// the effector, up to the damping of the inverse. The identity must be set first because
		// the product is subtracted in place.
		data.nullspaceProjector.setIdentity();
		data.nullspaceProjector.noalias() -= data.jacobian.transpose() * data.jacobianTransposedPseudoInverse;
		data.nullspaceTorque.noalias() = data.nullspaceProjector * data.torque;

		// `nullspaceTorque` has already consumed the scratch value, so `torque` can now be
		// overwritten.
		data.torque = data.taskTorque + data.nullspaceTorque + data.coriolis;
		// The command is the one vector a cycle allocates: the step hands it over by value.
		Eigen::VectorXd command =
			data.parameters->saturateTau.value() ? limitTorqueChange(data.torque, data.tauDesiredWithoutGravity) : Eigen::VectorXd(data.torque);
		// Tested after the limiting, on the very vector that would be sent. A NaN from the state,
		// the dynamics or the pseudo-inverse ends up here, since even 0·NaN is NaN.
		if (!command.allFinite())
		{
			VANTOREL_LOG(4, LOG_CATEGORY, "The computed torque is not finite: " << command.transpose());
			return zeroErrorStep();
		}
		return {false, false, std::move(command)};
	}
}
