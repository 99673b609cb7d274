/*
 * Turns a set force along one axis into joint torques, once per control cycle. initImpl checks the
 * initial state and the parameters, records the torque offset and sizes the buffers; computeTorque
 * relies on all of that and refuses to run before it. Each cycle checks its inputs, maps the
 * filtered force through the Jacobian's transpose, adds the correction terms and then moves the
 * contact state and the filter on for the next cycle. Every refusal inside a cycle leaves through
 * the same finished error step with zero torques.
 */
#include "Controllers/UnalignedConstantForceTorqueController.h"

#include "Controllers/ReferenceFrameParameter.h"
#include "ControlIterationInfo.h"
#include "RobotState.h"

#include <Core/Log.h>

#include <cmath>

namespace Vantorel::Robotics
{
	namespace
	{
		constexpr const char* LOG_CATEGORY = "UnalignedConstantForceTorqueController";
		/// Beyond this distance between commanded and actual effector position, mm, the robot is
		/// not following and the motion is aborted.
		constexpr double ABORT_DISTANCE = 0.15;
		/// The target force is kept in units of "Force (N)" / 9.8 (`forceScale` turns it back).
		constexpr double FORCE_UNIT = 9.8;
	}

	UnalignedConstantForceTorqueController::Parameters::Parameters()
	{
		presentAsReferenceFrame(referenceFrame);
	}

	UnalignedConstantForceTorqueController::UnalignedConstantForceTorqueController(
		std::unique_ptr<TorqueControllerParametersInterface> parameters, DynamicsInterface& dynamics)
		: PureTorqueController(std::move(parameters), dynamics)
		, m_data(std::make_unique<WorkingData>())
	{
	}

	UnalignedConstantForceTorqueController::~UnalignedConstantForceTorqueController() = default;

	bool UnalignedConstantForceTorqueController::initImpl()
	{
		const JointState& jointState = m_initialState->jointState();
		if (!jointState.torque)
		{
			VANTOREL_LOG(4, "", "This robot doesn't provide joint torque measurements");
			return false;
		}
		const auto gravity = m_dynamics.computeGravity(*m_initialState, DynamicsInterface::Source::PreferNative);
		if (!gravity)
		{
			VANTOREL_LOG(4, "", "This robot doesn't provide joint torque measurements");
			return false;
		}
		const auto* parameters = dynamic_cast<const Parameters*>(m_parameters.get());
		if (!parameters)
			return false;
		// The axis value later indexes the force vector in computeTorque, so it has to be checked
		// before the first cycle.
		if (!std::isfinite(parameters->force.value()) || !isAxis(parameters->axis.value()))
		{
			VANTOREL_LOG(4, LOG_CATEGORY,
				"The force must be finite and the axis X, Y or Z (force " << parameters->force.value() << ", axis "
																		  << static_cast<int>(parameters->axis.value()) << ")");
			return false;
		}
		const auto n = static_cast<Eigen::Index>(m_numberOfJoints);
		// Checked before the subtraction below, since Eigen verifies matching sizes only through
		// assertions, which release builds usually drop.
		if (gravity->size() != n || jointState.torque->measured.size() != n)
		{
			VANTOREL_LOG(4, LOG_CATEGORY,
				"Expected " << n << " joint torques and gravity torques, got " << jointState.torque->measured.size() << " and " << gravity->size());
			return false;
		}

		WorkingData& data = *m_data;
		// A plain pointer into m_parameters, so m_parameters must not be replaced while cycles
		// run.
		data.parameters = parameters;
		// Whatever the joints already carried besides gravity at the start; computeTorque
		// subtracts it so that it does not count as contact torque.
		data.torqueOffset = jointState.torque->measured - *gravity;
		data.torqueIntegral = Eigen::VectorXd::Zero(n);
		data.noAdditionalTorque = Eigen::VectorXd::Zero(n);
		data.jacobian.resize(6, n);
		data.contactTorque.resize(n);
		data.forceTorque.resize(n);
		data.torqueError.resize(n);
		return true;
	}

	MotionStep<Eigen::VectorXd> UnalignedConstantForceTorqueController::zeroErrorStep() const
	{
		return {true, true, Eigen::VectorXd::Zero(static_cast<Eigen::Index>(m_numberOfJoints))};
	}

	MotionStep<Eigen::VectorXd> UnalignedConstantForceTorqueController::operator()(const ControlIterationInfo& info)
	{
		return computeTorque(info, m_data->noAdditionalTorque);
	}

	std::optional<double> UnalignedConstantForceTorqueController::commandGap(const RobotState& state) const
	{
		const CartesianFrames* frames = state.cartesianFrames();
		if (!frames || !frames->effector)
		{
			VANTOREL_LOG(4, LOG_CATEGORY, "This controller requires the effector pose reported by the robot");
			return std::nullopt;
		}
		const CartesianQuantities& pose = frames->effector->pose;
		// Only positions are compared; an orientation error neither switches the force off nor
		// aborts the motion.
		return (pose.commandedOrDesiredOrMeasured().translation() - pose.desiredOrMeasured().translation()).norm();
	}

	void UnalignedConstantForceTorqueController::updateForce(double gap, double elapsed)
	{
		WorkingData& data = *m_data;
		// The two thresholds form a hysteresis: a gap of 0.07 mm keeps the force on after 0.03 mm,
		// but off after 0.12 mm until the gap falls to 0.05 mm. The two in-between states match
		// neither of the last branches and simply persist.
		if (elapsed <= 0.0 || gap <= data.lowerDistance)
			data.contactState = ForceOn;
		else if (gap > data.upperDistance)
			data.contactState = ForceOff;
		else if (data.contactState == ForceOn)
			data.contactState = ForceOnLagging;
		else if (data.contactState == ForceOff)
			data.contactState = ForceOffRecovered;

		const bool forceOn = data.contactState == ForceOn || data.contactState == ForceOnLagging;
		data.targetForce = forceOn ? data.parameters->force.value() / FORCE_UNIT : 0.0;
		// With 10 N the target is about 1.0204, so the first update from zero gives 0.0010204,
		// which forceScale turns into 0.01 N.
		data.filteredForce = (1.0 - data.filterCoefficient) * data.filteredForce + data.filterCoefficient * data.targetForce;
	}

	MotionStep<Eigen::VectorXd> UnalignedConstantForceTorqueController::computeTorque(const ControlIterationInfo& info,
		const Eigen::VectorXd& additional)
	{
		WorkingData& data = *m_data;
		if (!m_initialized || !info.state)
		{
			VANTOREL_LOG(4, LOG_CATEGORY, "The controller runs without a successful init or without a robot state");
			return zeroErrorStep();
		}
		const RobotState& state = *info.state;
		const auto n = static_cast<Eigen::Index>(m_numberOfJoints);
		if (!info.tauDesired || info.tauDesired->size() != n)
		{
			VANTOREL_LOG(4, "", "This controller needs tau_desired");
			return zeroErrorStep();
		}
		if (additional.size() != n)
		{
			VANTOREL_LOG(4, LOG_CATEGORY, "The additional torque has " << additional.size() << " entries instead of " << n);
			return zeroErrorStep();
		}

		const std::optional<double> gap = commandGap(state);
		if (!gap)
			return zeroErrorStep();
		// A robot that does not follow its commands is not pressing where the force was meant to
		// go; end the motion as a failure rather than throw out of the control loop. The first
		// cycle is exempt: its command is the one the robot had before.
		if (info.elapsed > 0.0 && *gap > ABORT_DISTANCE)
		{
			VANTOREL_LOG(4, "", "Aborting; too far away from commanded pose!");
			return zeroErrorStep();
		}

		{
			const auto jacobian = m_dynamics.computeJacobian(state, DynamicsInterface::Source::PreferNative);
			if (!jacobian || jacobian->cols() != n)
				return zeroErrorStep();
			data.jacobian = *jacobian;
		}

		Eigen::Matrix<double, 6, 1> force = Eigen::Matrix<double, 6, 1>::Zero();
		force[static_cast<int>(data.parameters->axis.value())] = data.filteredForce * data.forceScale;
		const std::optional<Eigen::Isometry3d> world_T_effector = state.world_T_refFrame(ReferenceFrame::Effector);
		if (!world_T_effector)
			return zeroErrorStep();
		switch (data.parameters->referenceFrame.value())
		{
		case ReferenceFrame::Base:
			break;
		case ReferenceFrame::Effector:
			// An effector turned 180° about X turns (0, 0, F) into (0, 0, -F). Base skips this
			// step, so its axis is taken as a world axis.
			force.head<3>() = world_T_effector->rotation() * force.head<3>().eval();
			break;
		default:
			VANTOREL_LOG(4, "", "Frame not handled in UnalignedConstantForceTorqueController");
			return zeroErrorStep();
		}

		// With a desired torque of 5, an additional 1 and an offset of 0.5, the contact torque is
		// 3.5; a force torque of 4 then leaves an error of 0.5.
		data.contactTorque = *info.tauDesired - additional - data.torqueOffset;
		data.forceTorque.noalias() = data.jacobian.transpose() * force;
		data.torqueError = data.forceTorque - data.contactTorque;
		data.torqueIntegral += data.torqueError * info.dt;
		Eigen::VectorXd torque = data.forceTorque + data.proportionalGain * data.torqueError + data.integralGain * data.torqueIntegral;

		// Runs after the torque is computed, so a change of contact state reaches the command one
		// cycle later.
		updateForce(*gap, info.elapsed);

		// Non-finite inputs show up here even with both gains at 0, because 0 times NaN is still
		// NaN.
		if (!torque.allFinite())
		{
			VANTOREL_LOG(4, LOG_CATEGORY, "The computed torque is not finite: " << torque.transpose());
			return zeroErrorStep();
		}
		return {false, false, std::move(torque)};
	}
}
