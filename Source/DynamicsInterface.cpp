/*
 * Computes the Coriolis vector, the Jacobian and the gravity torques for a robot state, from
 * either the robot's own computation or its kinematic model. Each public method hands
 * computeWithFallback the requested source and two callables, one for the native hook and one for
 * the model function above. Failures travel back as error values, so callers must test the result
 * before using it.
 */
#include "DynamicsInterface.h"

#include "Model/RobotModel.h"
#include "RobotInstance.h"
#include "RobotState.h"

namespace Vantorel::Robotics
{
	namespace
	{
		using Jacobian = DynamicsInterface::Jacobian;

		// Runners always hand over states with an instance; a state without one must still not
		// crash a control thread, so it gets a failure like any other.
		const RobotModel* modelOf(const RobotState& state)
		{
			const RobotInstance* instance = state.robotInstanceRef();
			// Null stands for a missing instance as well as a missing model, so the callers below
			// need a single check.
			return instance ? instance->robotModelRef() : nullptr;
		}

		Utils::Unexpected<ErrorFrontEnd> missingModel()
		{
			// The file and line recorded are those of this helper, so the error does not tell
			// which of the three computations asked.
			return makeError(SimpleErrorMessage("The robot state has no robot model to compute dynamics with", __FILE__, __LINE__));
		}

		Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> modelCoriolis(const RobotState& state)
		{
			const RobotModel* model = modelOf(state);
			if (!model)
				return missingModel();
			const JointState& joints = state.jointState();
			// Coriolis is the only one of the three that depends on velocity; the Jacobian and
			// gravity need just the measured positions.
			if (!joints.velocity)
				return makeError(SimpleErrorMessage("Joint velocity is not available, cannot compute Coriolis", __FILE__, __LINE__));
			return model->computeCoriolis(joints.position.measured, joints.velocity->measured);
		}

		Utils::Expected<Jacobian, ErrorFrontEnd> modelJacobian(const RobotState& state)
		{
			const RobotModel* model = modelOf(state);
			if (!model)
				return missingModel();
			return model->computeJacobian(state.jointState().position.measured);
		}

		Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> modelGravity(const RobotState& state)
		{
			const RobotModel* model = modelOf(state);
			if (!model)
				return missingModel();
			return model->computeGravity(state.jointState().position.measured);
		}
	}

	Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> DynamicsInterfaceWithFallback::computeCoriolis(const RobotState& state, Source source)
	{
		// The lambda calls the hook through this, so a derived class's override is the one that
		// runs; the model path needs no object and is passed as a plain function.
		return ModelInterfaceBase::computeWithFallback<Utils::Expected<Eigen::VectorXd, ErrorFrontEnd>>(
			state, source, [this](const RobotState& s) { return computeCoriolisNative(s); }, modelCoriolis);
	}

	Utils::Expected<Jacobian, ErrorFrontEnd> DynamicsInterfaceWithFallback::computeJacobian(const RobotState& state, Source source)
	{
		return ModelInterfaceBase::computeWithFallback<Utils::Expected<Jacobian, ErrorFrontEnd>>(
			state, source, [this](const RobotState& s) { return computeJacobianNative(s); }, modelJacobian);
	}

	Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> DynamicsInterfaceWithFallback::computeGravity(const RobotState& state, Source source)
	{
		return ModelInterfaceBase::computeWithFallback<Utils::Expected<Eigen::VectorXd, ErrorFrontEnd>>(
			state, source, [this](const RobotState& s) { return computeGravityNative(s); }, modelGravity);
	}

	Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> DynamicsInterfaceWithFallback::computeCoriolisNative(const RobotState&)
	{
		// Default for robots that don't override the hook: an error value rather than a zero
		// vector, which would pass for a valid result.
		return makeError(SimpleErrorMessage("Native Coriolis computation not implemented for this robot model", __FILE__, __LINE__));
	}

	Utils::Expected<Jacobian, ErrorFrontEnd> DynamicsInterfaceWithFallback::computeJacobianNative(const RobotState&)
	{
		return makeError(SimpleErrorMessage("Native Jacobian computation not implemented for this robot model", __FILE__, __LINE__));
	}

	Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> DynamicsInterfaceWithFallback::computeGravityNative(const RobotState&)
	{
		return makeError(SimpleErrorMessage("Native gravity computation not implemented for this robot model", __FILE__, __LINE__));
	}
}
