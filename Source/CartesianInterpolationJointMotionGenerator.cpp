/*
 * Each control cycle passes through two stages: the inner generator gives an effector pose in the
 * world, and inverse kinematics turns it into joint positions. Initialisation must come first,
 * because it hands the start state to the inner generator, which plans the path from it. Path
 * progress and braking live only in the inner generator; this class adds the stop forwarding, the
 * frame change and the error steps.
 */
#include "CartesianInterpolationJointMotionGenerator.h"

#include "ControlIterationInfo.h"
#include "Model/RobotModel.h"
#include "RobotInstance.h"
#include "RobotState.h"

#include <Core/Log.h>

namespace Vantorel::Robotics
{
	namespace
	{
		std::unique_ptr<MotionGeneratorParametersInterface> cloneOf(const std::unique_ptr<MotionGeneratorParametersInterface>& parameters)
		{
			// Null stays null; the inner generator's initialisation then returns false.
			return parameters ? parameters->clone() : nullptr;
		}
	}

	// The base is initialised before the member, so the clone is taken while the pointer still
	// owns the parameters.
	CartesianInterpolationJointMotionGenerator::CartesianInterpolationJointMotionGenerator(
		std::unique_ptr<MotionGeneratorParametersInterface> parameters)
		: MotionGenerator<Eigen::VectorXd>(cloneOf(parameters))
		, m_inner(std::make_unique<CartesianInterpolationMotionGenerator>(std::move(parameters)))
	{
	}

	CartesianInterpolationJointMotionGenerator::CartesianInterpolationJointMotionGenerator(Parameters&& parameters)
		: CartesianInterpolationJointMotionGenerator(parameters.clone())
	{
	}

	CartesianInterpolationJointMotionGenerator::CartesianInterpolationJointMotionGenerator(const CartesianInterpolationJointMotionGenerator& other)
		: MotionGenerator<Eigen::VectorXd>(other)
		, m_inner(std::make_unique<CartesianInterpolationMotionGenerator>(*other.m_inner))
	{
	}

	CartesianInterpolationJointMotionGenerator::~CartesianInterpolationJointMotionGenerator() = default;

	bool CartesianInterpolationJointMotionGenerator::initImpl()
	{
		return m_inner->init(*m_initialState);
	}

	MotionStep<Eigen::VectorXd> CartesianInterpolationJointMotionGenerator::operator()(const ControlIterationInfo& info)
	{
		// Without a state there are no joints to hold, so this error step carries an empty vector.
		if (!m_initialState || !info.state)
			return {true, true, Eigen::VectorXd()};
		// Forwarded before the inner call so that braking starts in this cycle; repeats are
		// harmless because the inner generator sets up its brake once.
		if (m_stopRequested.load())
			m_inner->requestStop();

		const Eigen::VectorXd& current = info.state->jointState().position.desiredOrMeasured();
		const MotionStep<Eigen::Isometry3d> pose = (*m_inner)(info);
		if (pose.error)
		{
			VANTOREL_LOG(4, "", "Cartesian pose interpolation failed, aborting motion");
			return {true, true, current};
		}

		// The inner generator plans the effector with the tool override applied, while the
		// solver places the model's nominal effector frame, the tip of the chain.
		// The instance is shared read-only through the state; its synchronous solver is the
		// one meant for the control thread.
		auto* instance = const_cast<RobotInstance*>(m_initialState->robotInstanceRef());
		// Read left to right: world to effector, back to the flange, out to the nominal tip. With
		// equal orientations, a 150 mm tool override and a 100 mm nominal effector along flange z,
		// the tip target lies 50 mm behind the commanded effector.
		const Eigen::Isometry3d world_T_tip =
			pose.command * instance->flange_T_effector().inverse() * instance->robotModelRef()->flange_T_effector_original();
		auto solution = instance->inverseKinematicsForTree(world_T_tip, current);
		if (!solution)
		{
			VANTOREL_LOG(4, "", "Inverse kinematics failed, aborting motion");
			return {true, true, current};
		}
		// The inner generator alone decides the end, whether at the target or at rest after a
		// stop.
		return {pose.finished, false, std::move(solution).value()};
	}
}
