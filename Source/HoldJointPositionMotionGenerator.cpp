/*
 * Answers each control cycle with the joint positions reported in that same cycle, so no target is
 * stored between cycles. initImpl checks the parameters and the joint count once, on the same
 * desired-or-measured positions that operator() later commands; the constructors only pass
 * parameters or a source object to the base.
 */
#include "HoldJointPositionMotionGenerator.h"

#include "ControlIterationInfo.h"
#include "Model/RobotModel.h"
#include "RobotInstance.h"
#include "RobotState.h"

#include <Core/Log.h>

#include <cmath>

namespace Vantorel::Robotics
{
	HoldJointPositionMotionGenerator::HoldJointPositionMotionGenerator(std::unique_ptr<MotionGeneratorParametersInterface> parameters)
		: MotionGenerator<Eigen::VectorXd>(std::move(parameters))
	{
	}

	HoldJointPositionMotionGenerator::HoldJointPositionMotionGenerator(Parameters&& parameters)
		: HoldJointPositionMotionGenerator(parameters.clone())
	{
	}

	HoldJointPositionMotionGenerator::HoldJointPositionMotionGenerator(const HoldJointPositionMotionGenerator& other)
		: MotionGenerator<Eigen::VectorXd>(other)
	{
	}

	HoldJointPositionMotionGenerator::HoldJointPositionMotionGenerator(HoldJointPositionMotionGenerator&& other)
		: MotionGenerator<Eigen::VectorXd>(other)
	{
	}

	HoldJointPositionMotionGenerator::~HoldJointPositionMotionGenerator() = default;

	bool HoldJointPositionMotionGenerator::initImpl()
	{
		const RobotInstance* instance = m_initialState->robotInstanceRef();
		const auto* parameters = dynamic_cast<const Parameters*>(m_parameters.get());
		// The cast yields null for parameters of another type, which the first constructor
		// accepts, so such a generator is refused here.
		if (!parameters || !instance)
			return false;
		// A NaN duration never compares as passed: the hold would end only on a stop request.
		if (parameters->duration && std::isnan(*parameters->duration))
		{
			VANTOREL_LOG(4, "HoldJointPositionMotionGenerator", "The hold duration is not a number");
			return false;
		}
		const auto positions = m_initialState->jointState().position.desiredOrMeasured().size();
		return static_cast<std::size_t>(positions) == instance->robotModelRef()->numberOfJoints();
	}

	MotionStep<Eigen::VectorXd> HoldJointPositionMotionGenerator::operator()(const ControlIterationInfo& info)
	{
		const auto* parameters = dynamic_cast<const Parameters*>(m_parameters.get());
		MotionStep<Eigen::VectorXd> step{false, false, Eigen::VectorXd()};
		if (info.state)
			step.command = info.state->jointState().position.desiredOrMeasured();
		// The comparison is strict: with a duration of 2.0, a cycle at 2.0 s still holds and one
		// at 2.001 s finishes. The finishing step carries its command as well.
		const bool timeIsUp = parameters && parameters->duration && info.elapsed > *parameters->duration;
		step.finished = m_stopRequested.load() || timeIsUp;
		return step;
	}
}
