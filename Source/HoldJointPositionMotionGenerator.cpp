#include "HoldJointPositionMotionGenerator.h"

#include "ControlIterationInfo.h"
#include "Model/RobotModel.h"
#include "RobotInstance.h"
#include "RobotState.h"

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
		if (!dynamic_cast<const Parameters*>(m_parameters.get()) || !instance)
			return false;
		const auto positions = m_initialState->jointState().position.desiredOrMeasured().size();
		return static_cast<std::size_t>(positions) == instance->robotModelRef()->numberOfJoints();
	}

	MotionStep<Eigen::VectorXd> HoldJointPositionMotionGenerator::operator()(const ControlIterationInfo& info)
	{
		const auto* parameters = dynamic_cast<const Parameters*>(m_parameters.get());
		MotionStep<Eigen::VectorXd> step{false, false, Eigen::VectorXd()};
		if (info.state)
			step.command = info.state->jointState().position.desiredOrMeasured();
		const bool timeIsUp = parameters && parameters->duration && info.elapsed > *parameters->duration;
		step.finished = m_stopRequested.load() || timeIsUp;
		return step;
	}
}
