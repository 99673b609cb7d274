/*
 * Adds the torques of two controllers it owns: an impedance that is soft along one axis, and a
 * constant force along that same axis. Construction copies the settings into both parts, and
 * initialisation must succeed for both before a cycle runs. In a cycle the impedance goes first
 * because its torque is an input of the force part; the sum is then limited on request and checked
 * for finiteness. Any failure in a cycle ends it with an empty command.
 */
#include "Controllers/ConstantForceTorqueController.h"

#include "Controllers/ReferenceFrameParameter.h"
#include "Controllers/TorqueCommandShaping.h"
#include "ControlIterationInfo.h"
#include "RobotState.h"

#include <Core/Log.h>

namespace Vantorel::Robotics
{
	namespace
	{
		constexpr const char* LOG_CATEGORY = "ConstantForceTorqueController";

		// Copies values, so the part keeps what it was given at construction. Frame and axis must
		// match those in `constantForceParameters`, or the force would push against the stiff
		// directions instead of the soft one.
		std::unique_ptr<PlanarCartesianImpedanceController::Parameters> planarParameters(const ConstantForceTorqueController::Parameters& source)
		{
			auto parameters = std::make_unique<PlanarCartesianImpedanceController::Parameters>();
			parameters->normalStiffness = ConstantForceTorqueController::NORMAL_STIFFNESS;
			parameters->planarStiffness = source.planarStiffness.value();
			parameters->rotationalStiffness = source.rotationalStiffness.value();
			parameters->referenceFrame = source.referenceFrame.value();
			parameters->normalAxis = source.axis.value();
			return parameters;
		}

		std::unique_ptr<UnalignedConstantForceTorqueController::Parameters> constantForceParameters(
			const ConstantForceTorqueController::Parameters& source)
		{
			auto parameters = std::make_unique<UnalignedConstantForceTorqueController::Parameters>();
			parameters->force = source.force.value();
			parameters->referenceFrame = source.referenceFrame.value();
			parameters->axis = source.axis.value();
			return parameters;
		}
	}

	ConstantForceTorqueController::Parameters::Parameters()
	{
		planarStiffness.setLabel("Planar Stiffness (N/m)");
		rotationalStiffness.setLabel("Rotational Stiffness (N/rad)");
		presentAsReferenceFrame(referenceFrame);
	}

	ConstantForceTorqueController::ConstantForceTorqueController(std::unique_ptr<TorqueControllerParametersInterface> parameters,
		DynamicsInterface& dynamics)
		: CartesianSetpointTorqueController(std::move(parameters), dynamics)
		, m_parts(std::make_unique<Parts>())
	{
		// Looks at `m_parameters` because the argument has already been moved into the base class.
		const auto* own = dynamic_cast<const Parameters*>(m_parameters.get());
		const Parameters defaults;
		// Falling back to the defaults means both parts exist even with foreign parameters, so the
		// accessors can be dereferenced although init will refuse.
		const Parameters& source = own ? *own : defaults;
		m_parts->planar = std::make_unique<PlanarCartesianImpedanceController>(planarParameters(source), dynamics);
		m_parts->constantForce = std::make_unique<UnalignedConstantForceTorqueController>(constantForceParameters(source), dynamics);
	}

	ConstantForceTorqueController::~ConstantForceTorqueController() = default;

	bool ConstantForceTorqueController::initImpl()
	{
		if (!m_initialState->jointState().tauDesiredWithoutGravity)
		{
			VANTOREL_LOG(4, "", "This controller requires knowledge of the desired torque without gravity term");
			return false;
		}
		if (!dynamic_cast<const Parameters*>(m_parameters.get()))
			return false;

		// Both parts are initialised whatever the first answers, so that each reports what it
		// lacks.
		bool initialized = true;
		for (TorqueControllerBase* part : {static_cast<TorqueControllerBase*>(m_parts->planar.get()),
				 static_cast<TorqueControllerBase*>(m_parts->constantForce.get())})
		{
			// Set before each init, overriding a value changed through the accessors. With a
			// desired torque of 5 N·m and a limit of 1 N·m, two parts limiting on their own would
			// each stay within 4 to 6 and add up to 8 to 12.
			part->parameters()->saturateTau = false;
			// The call stands left of `&&`; the other way round, a failed first part would
			// short-circuit the second one's init.
			initialized = part->init(*m_initialState) && initialized;
		}
		return initialized;
	}

	MotionStep<Eigen::VectorXd> ConstantForceTorqueController::operator()(const ControlIterationInfo& info, const Eigen::Isometry3d& setpoint)
	{
		if (!m_initialized || !info.state)
		{
			VANTOREL_LOG(4, LOG_CATEGORY, "The controller runs without a successful init or without a robot state");
			return {true, true, Eigen::VectorXd()};
		}
		MotionStep<Eigen::VectorXd> impedance = (*m_parts->planar)(info, setpoint);
		if (impedance.error)
			return {true, true, Eigen::VectorXd()};
		MotionStep<Eigen::VectorXd> force = m_parts->constantForce->computeTorque(info, impedance.command);
		if (force.error)
			return {true, true, Eigen::VectorXd()};

		// A reference into the force part's step, so the sum is built in place and the final move
		// hands over its storage.
		Eigen::VectorXd& torque = force.command;
		torque += impedance.command;
		if (m_parameters->saturateTau.value())
		{
			const std::optional<Eigen::VectorXd>& tauDesired = info.state->jointState().tauDesiredWithoutGravity;
			// Checked in each cycle because init only saw the initial state; a missing or shorter
			// vector fails the cycle.
			if (!tauDesired || tauDesired->size() < torque.size())
			{
				VANTOREL_LOG(4, "", "This controller requires knowledge of the desired torque without gravity term");
				return {true, true, Eigen::VectorXd()};
			}
			// A sum of 12 N·m against a desired 9.5 N·m leaves as 10.5 N·m.
			torque = limitTorqueChange(torque, *tauDesired);
		}
		if (!torque.allFinite())
		{
			VANTOREL_LOG(4, LOG_CATEGORY, "The computed torque is not finite: " << torque.transpose());
			return {true, true, Eigen::VectorXd()};
		}
		return {false, false, std::move(torque)};
	}
}
