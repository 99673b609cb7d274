#include "JointPositionMotionGenerator.h"

#include "ControlIterationInfo.h"
#include "Model/RobotGroup.h"
#include "Model/RobotJoint.h"
#include "Model/RobotModel.h"
#include "RobotInstance.h"
#include "RobotState.h"

#include <Core/Log.h>

#include <kdl/velocityprofile_trap.hpp>

#include <algorithm>
#include <vector>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const LOG_CATEGORY = "JointPositionMotionGenerator";

		const Eigen::VectorXd& currentJointPositions(const RobotState& state)
		{
			return state.jointState().position.desiredOrMeasured();
		}

		// Written as negations so that a NaN limit counts as unusable too.
		bool positive(double value) { return value > 0.0; }
	}

	struct JointPositionMotionGenerator::Motion
	{
		const Parameters* parameters = nullptr;
		std::vector<KDL::VelocityProfile_Trap> profiles;
		double startTime = 0.0;
		/// The model's joint count at `init`.
		Eigen::Index numberOfJoints = 0;
		/// Prismatic joints move with the translational limits, which must then be usable too.
		bool hasPrismaticJoint = false;
	};

	JointPositionMotionGenerator::JointPositionMotionGenerator(std::unique_ptr<MotionGeneratorParametersInterface> parameters)
		: MotionGenerator<Eigen::VectorXd>(std::move(parameters))
		, m_motion(std::make_unique<Motion>())
	{
	}

	JointPositionMotionGenerator::JointPositionMotionGenerator(Parameters&& parameters)
		: JointPositionMotionGenerator(parameters.clone())
	{
	}

	JointPositionMotionGenerator::JointPositionMotionGenerator(const JointPositionMotionGenerator& other)
		: MotionGenerator<Eigen::VectorXd>(other)
		, m_motion(std::make_unique<Motion>(*other.m_motion))
	{
		if (m_motion->parameters)
			m_motion->parameters = dynamic_cast<const Parameters*>(m_parameters.get());
	}

	JointPositionMotionGenerator::~JointPositionMotionGenerator() = default;

	bool JointPositionMotionGenerator::initImpl()
	{
		const auto* parameters = dynamic_cast<const Parameters*>(m_parameters.get());
		const RobotInstance* instance = m_initialState->robotInstanceRef();
		if (!parameters || !instance)
			return false;
		m_motion->parameters = parameters;

		const RobotModel& model = *instance->robotModelRef();
		const auto n = static_cast<Eigen::Index>(model.numberOfJoints());
		const Eigen::VectorXd& current = currentJointPositions(*m_initialState);
		const auto joints = model.mainGroup()->segments().joints(true);
		// The current positions and the group's joints are indexed alongside the target below.
		if (parameters->target.size() != n || current.size() != n || static_cast<Eigen::Index>(joints.size()) < n)
		{
			VANTOREL_LOG(4, LOG_CATEGORY, "Wrong number of joints");
			return false;
		}
		const RateLimits& limits = parameters->rateLimits;
		if (limits.maxRotationalVelocity < 0.0)
		{
			VANTOREL_LOG(4, LOG_CATEGORY, "Requested joint velocity is negative");
			return false;
		}

		m_motion->profiles.clear();
		m_motion->profiles.reserve(static_cast<std::size_t>(n));
		m_motion->startTime = 0.0;
		m_motion->numberOfJoints = n;
		m_motion->hasPrismaticJoint = false;
		for (Eigen::Index i = 0; i < n; ++i)
		{
			const RobotJoint& joint = *joints[static_cast<std::size_t>(i)];
			const auto [lower, upper] = joint.limits();
			if (parameters->target[i] < lower || parameters->target[i] > upper)
			{
				VANTOREL_LOG(4, LOG_CATEGORY, "Target position out of range for joint " << i);
				return false;
			}
			switch (joint.type())
			{
			case RobotJoint::Rotational:
				m_motion->profiles.emplace_back(limits.maxRotationalVelocity, limits.maxRotationalAcceleration);
				break;
			case RobotJoint::Prismatic:
				m_motion->profiles.emplace_back(limits.maxTranslationalVelocity, limits.maxTranslationalAcceleration);
				m_motion->hasPrismaticJoint = true;
				break;
			default:
				VANTOREL_LOG(4, LOG_CATEGORY, "Unsupported joint type");
				return false;
			}
			m_motion->profiles.back().SetProfile(current[i], parameters->target[i]);
		}
		return true;
	}

	MotionStep<Eigen::VectorXd> JointPositionMotionGenerator::operator()(const ControlIterationInfo& info)
	{
		if (!m_motion->parameters || !info.state)
			return {true, true, Eigen::VectorXd()};
		const RateLimits& limits = m_motion->parameters->rateLimits;
		const Eigen::VectorXd& current = currentJointPositions(*info.state);

		if (m_stopRequested.load())
		{
			// Every profile restarts here and now, so this step commands where the robot is with
			// all velocities zero, which ends the motion.
			const double v = limits.maxRotationalVelocity;
			const double a = limits.maxRotationalAcceleration;
			const std::size_t count = std::min(m_motion->profiles.size(), static_cast<std::size_t>(current.size()));
			for (std::size_t i = 0; i < count; ++i)
			{
				const double c = current[static_cast<Eigen::Index>(i)];
				m_motion->profiles[i] = KDL::VelocityProfile_Trap(v, a);
				m_motion->profiles[i].SetProfile(c, c + v * (v / a));
			}
			m_motion->startTime = info.elapsed;
		}

		MotionStep<Eigen::VectorXd> step{false, false, current};
		const bool translationalUsable = positive(limits.maxTranslationalVelocity) && positive(limits.maxTranslationalAcceleration);
		if (!positive(limits.maxRotationalVelocity) || !positive(limits.maxRotationalAcceleration)
			|| (m_motion->hasPrismaticJoint && !translationalUsable))
		{
			step.finished = true;
			step.error = true;
			return step;
		}

		const double t = info.elapsed - m_motion->startTime;
		if (step.command.size() == m_motion->numberOfJoints)
		{
			for (Eigen::Index i = 0; i < step.command.size(); ++i)
				step.command[i] = m_motion->profiles[static_cast<std::size_t>(i)].Pos(t);
		}

		bool atRest = true;
		for (const auto& profile : m_motion->profiles)
			atRest = atRest && profile.Vel(t) == 0.0;
		step.finished = info.iteration > 0 && atRest;
		return step;
	}
}
