#include "FlangeMotionGenerator.h"

#include "ControlIterationInfo.h"
#include "Model/RobotJoint.h"
#include "Model/RobotModel.h"
#include "RobotInstance.h"
#include "RobotState.h"

#include <Core/Log.h>

#include <kdl/velocityprofile_trap.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const LOG_CATEGORY = "FlangeMotionGenerator";

		const Eigen::VectorXd& currentJointPositions(const RobotState& state)
		{
			return state.jointState().position.desiredOrMeasured();
		}

		/// The joint moves towards the end of its range on the other side of zero and keeps
		/// 0.1 away from that limit.
		double targetPosition(double start, double distance, double lower, double upper)
		{
			if (start < 0.0)
				return start + std::min(distance, (upper - 0.1) - start);
			return start - std::min(distance, start - (lower + 0.1));
		}

		/// The last description entry is the last segment of the tree, which on most arms is a
		/// fixed flange joint without limits; the joint that actually moves is then the last
		/// movable one.
		std::optional<std::pair<double, double>> lastJointLimits(const RobotDescription& description)
		{
			if (description.joints.empty())
				return std::nullopt;
			if (description.joints.back().limits)
				return description.joints.back().limits;
			for (auto it = description.joints.rbegin(); it != description.joints.rend(); ++it)
			{
				const bool movable = it->type == RobotJoint::Rotational || it->type == RobotJoint::Prismatic;
				if (movable && it->limits)
					return it->limits;
			}
			return std::nullopt;
		}
	}

	struct FlangeMotionGenerator::Motion
	{
		const Parameters* parameters = nullptr;
		KDL::VelocityProfile_Trap profile;
		double startTime = 0.0;
		double startPosition = 0.0;
		double target = 0.0;
	};

	FlangeMotionGenerator::FlangeMotionGenerator(std::unique_ptr<MotionGeneratorParametersInterface> parameters)
		: MotionGenerator<Eigen::VectorXd>(std::move(parameters))
		, m_motion(std::make_unique<Motion>())
	{
	}

	FlangeMotionGenerator::~FlangeMotionGenerator() = default;

	bool FlangeMotionGenerator::initImpl()
	{
		const auto* parameters = dynamic_cast<const Parameters*>(m_parameters.get());
		const RobotInstance* instance = m_initialState->robotInstanceRef();
		if (!parameters || !instance)
			return false;
		m_motion->parameters = parameters;

		const Eigen::VectorXd& current = currentJointPositions(*m_initialState);
		const auto description = instance->robotModelRef()->description();
		const auto limits = description ? lastJointLimits(*description) : std::nullopt;
		if (current.size() == 0 || !limits)
		{
			VANTOREL_LOG(4, LOG_CATEGORY, "The last joint has no position limits");
			return false;
		}
		// A profile without positive limits yields NaN positions or never moves; a NaN or
		// infinite number gives a NaN target or a profile that never ends.
		const RateLimits& rateLimits = parameters->rateLimits;
		if (!std::isfinite(parameters->velocity) || !std::isfinite(parameters->distance) || !std::isfinite(rateLimits.maxRotationalVelocity)
			|| !std::isfinite(rateLimits.maxRotationalAcceleration) || !std::isfinite(current[current.size() - 1]))
		{
			VANTOREL_LOG(4, LOG_CATEGORY, "Velocity, distance, limits and the joint position must be finite numbers");
			return false;
		}
		if (!(parameters->velocity > 0.0) || !(rateLimits.maxRotationalAcceleration > 0.0) || !(rateLimits.maxRotationalVelocity >= 0.0))
		{
			VANTOREL_LOG(4, LOG_CATEGORY, "Velocity and acceleration must be positive");
			return false;
		}

		const double start = current[current.size() - 1];
		m_motion->startPosition = start;
		m_motion->target = targetPosition(start, parameters->distance, limits->first, limits->second);
		m_motion->profile = KDL::VelocityProfile_Trap(parameters->velocity, rateLimits.maxRotationalAcceleration);
		m_motion->profile.SetProfile(start, m_motion->target);
		return true;
	}

	MotionStep<Eigen::VectorXd> FlangeMotionGenerator::operator()(const ControlIterationInfo& info)
	{
		if (!canStart() || !info.state)
			return {true, true, Eigen::VectorXd()};

		const bool stopping = m_stopRequested.load();
		if (stopping)
		{
			const Eigen::VectorXd& current = currentJointPositions(*info.state);
			const RateLimits& limits = m_motion->parameters->rateLimits;
			const double v = limits.maxRotationalVelocity;
			const double a = limits.maxRotationalAcceleration;
			const double c = current.size() > 0 ? current[current.size() - 1] : m_motion->startPosition;
			m_motion->profile = KDL::VelocityProfile_Trap(v, a);
			m_motion->profile.SetProfile(c, c + v * (v / a));
			m_motion->startTime = info.elapsed;
		}

		const double t = info.elapsed - m_motion->startTime;
		const double p = m_motion->profile.Pos(t);
		MotionStep<Eigen::VectorXd> step{false, false, currentJointPositions(*m_initialState)};
		step.command[step.command.size() - 1] = p;
		// A stopped move never reaches its target: it ends once the stop profile is at rest,
		// which it is at once since that profile restarts in every cycle.
		step.finished = stopping ? info.iteration > 0 && m_motion->profile.Vel(t) == 0.0 : p == m_motion->target;
		return step;
	}
}
