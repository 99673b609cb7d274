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

		/// A requested stop: the joint brakes from where its profile was when the stop came.
		struct Brake
		{
			double startTime = 0.0;
			double position = 0.0;
			double velocity = 0.0;
			double deceleration = 0.0;

			double duration() const { return std::abs(velocity) / deceleration; }
			double positionAt(double t) const
			{
				const double s = std::min(std::max(t, 0.0), duration());
				return position + velocity * s - std::copysign(deceleration, velocity) * s * s / 2.0;
			}
		};
		std::optional<Brake> brake;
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
		m_motion->startTime = 0.0;
		m_motion->brake.reset();
		m_motion->target = targetPosition(start, parameters->distance, limits->first, limits->second);
		m_motion->profile = KDL::VelocityProfile_Trap(parameters->velocity, rateLimits.maxRotationalAcceleration);
		m_motion->profile.SetProfile(start, m_motion->target);
		return true;
	}

	MotionStep<Eigen::VectorXd> FlangeMotionGenerator::operator()(const ControlIterationInfo& info)
	{
		if (!canStart() || !info.state)
			return {true, true, Eigen::VectorXd()};

		const double t = info.elapsed - m_motion->startTime;
		if (m_stopRequested.load() && !m_motion->brake)
		{
			// The profile is what the joint was commanded: it brakes from there with the move's
			// own acceleration instead of halting in one cycle.
			m_motion->brake = Motion::Brake{info.elapsed, m_motion->profile.Pos(t), m_motion->profile.Vel(t),
				m_motion->parameters->rateLimits.maxRotationalAcceleration};
		}

		MotionStep<Eigen::VectorXd> step{false, false, currentJointPositions(*m_initialState)};
		if (m_motion->brake)
		{
			// A stopped move never reaches its target: it ends once the joint is at rest.
			const double braking = info.elapsed - m_motion->brake->startTime;
			step.command[step.command.size() - 1] = m_motion->brake->positionAt(braking);
			step.finished = info.iteration > 0 && braking >= m_motion->brake->duration();
			return step;
		}
		const double p = m_motion->profile.Pos(t);
		step.command[step.command.size() - 1] = p;
		step.finished = p == m_motion->target;
		return step;
	}
}
