/*
 * Sets up the state shared by the torque controller kinds and gates control on it. Construction
 * binds parameters and dynamics, then `init` copies the starting state, takes the joint count from
 * its robot model and lets the concrete controller's `initImpl` accept or refuse. A stop request
 * is recorded only after that succeeded.
 */
#include "TorqueControllerBases.h"

#include "Model/RobotModel.h"
#include "RobotInstance.h"
#include "RobotState.h"

#include <Core/Log.h>

#include <stdexcept>
#include <utility>

namespace Vantorel::Robotics
{
	namespace
	{
		DynamicsInterface& ownedOrThrow(const std::unique_ptr<DynamicsInterface>& dynamics)
		{
			if (!dynamics)
				throw std::invalid_argument("A torque controller needs dynamics to compute with");
			return *dynamics;
		}
	}

	TorqueControllerBase::TorqueControllerBase(std::unique_ptr<TorqueControllerParametersInterface> parameters, DynamicsInterface& dynamics)
		: m_parameters(std::move(parameters))
		, m_dynamics(dynamics)
	{
	}

	TorqueControllerBase::TorqueControllerBase(std::unique_ptr<TorqueControllerParametersInterface> parameters,
		std::unique_ptr<DynamicsInterface> dynamics)
		: m_parameters(std::move(parameters))
		, m_ownedDynamics(std::move(dynamics))
		, m_dynamics(ownedOrThrow(m_ownedDynamics))
	{
	}

	// Defined here because the header only forward-declares `RobotState`, which the
	// `m_initialState` pointer needs complete to delete.
	TorqueControllerBase::~TorqueControllerBase() = default;

	bool TorqueControllerBase::init(const RobotState& state)
	{
		if (!m_parameters)
		{
			VANTOREL_LOG(4, "MotionGenerator", "No parameters provided");
			return false;
		}
		const RobotInstance* instance = state.robotInstanceRef();
		const RobotModel* model = instance ? instance->robotModelRef() : nullptr;
		if (!model)
		{
			// Without a model there is no joint count to size the control law by.
			VANTOREL_LOG(4, "MotionGenerator", "The robot state has no robot model, cannot start the torque controller");
			// Clears the success of an earlier `init`, so `requestStop` refuses from here on; the
			// earlier state copy and joint count stay.
			m_initialized = false;
			return false;
		}
		// Both members must be set before `initImpl`, which reads them; they keep the new values
		// even when it refuses.
		m_initialState = std::make_unique<RobotState>(state);
		m_numberOfJoints = model->numberOfJoints();
		m_initialized = initImpl();
		return m_initialized;
	}

	PureTorqueController::PureTorqueController(std::unique_ptr<TorqueControllerParametersInterface> parameters, DynamicsInterface& dynamics)
		: TorqueControllerBase(std::move(parameters), dynamics)
	{
	}

	PureTorqueController::~PureTorqueController() = default;

	bool PureTorqueController::requestStop()
	{
		if (!m_initialized)
			return false;
		m_stopRequested.store(true);
		return true;
	}

	CartesianSetpointTorqueController::CartesianSetpointTorqueController(std::unique_ptr<TorqueControllerParametersInterface> parameters,
		DynamicsInterface& dynamics)
		: TorqueControllerBase(std::move(parameters), dynamics)
	{
	}

	CartesianSetpointTorqueController::~CartesianSetpointTorqueController() = default;

	JointSetpointTorqueController::JointSetpointTorqueController(std::unique_ptr<TorqueControllerParametersInterface> parameters,
		DynamicsInterface& dynamics)
		: TorqueControllerBase(std::move(parameters), dynamics)
	{
	}

	JointSetpointTorqueController::~JointSetpointTorqueController() = default;
}
