#include "JointPositionMotionGenerator.h"

#include "ControlIterationInfo.h"
#include "JerkLimitedProfile.h"
#include "Model/PublishedMotionLimits.h"
#include "Model/RobotGroup.h"
#include "Model/RobotJoint.h"
#include "Model/RobotModel.h"
#include "RobotInstance.h"
#include "RobotState.h"

#include <Core/Log.h>

#include <kdl/velocityprofile_trap.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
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

		/// Where a joint braking from `position` and `velocity` at `deceleration` is after `t`
		/// seconds; it rests once its velocity has reached zero.
		double brakedPosition(double position, double velocity, double deceleration, double t)
		{
			const double stopTime = std::abs(velocity) / deceleration;
			const double s = std::min(std::max(t, 0.0), stopTime);
			return position + velocity * s - std::copysign(deceleration, velocity) * s * s / 2.0;
		}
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
		/// Each joint's own acceleration limit (rotational or translational).
		std::vector<double> accelerations;
		/// Per joint whose robot publishes a jerk limit: its motion with the acceleration ramped
		/// within that limit, and its velocity and acceleration within the robot's too; the
		/// trapezoid in `profiles` is not used then.
		std::vector<std::optional<JerkLimitedProfile>> shaped;
		/// The jerk each such joint brakes with.
		std::vector<double> jerks;

		double position(std::size_t i, double t) const { return shaped[i] ? shaped[i]->position(t) : profiles[i].Pos(t); }
		double velocity(std::size_t i, double t) const { return shaped[i] ? shaped[i]->velocity(t) : profiles[i].Vel(t); }
		double acceleration(std::size_t i, double t) const { return shaped[i] ? shaped[i]->acceleration(t) : profiles[i].Acc(t); }
		bool atRest(std::size_t i, double t) const { return shaped[i] ? t >= shaped[i]->duration() : profiles[i].Vel(t) == 0.0; }

		/// A requested stop: every joint brakes from where its profile was when the stop came.
		struct Brake
		{
			double startTime = 0.0;
			/// The time the slowest joint needs to come to rest.
			double duration = 0.0;
			std::vector<double> positions;
			std::vector<double> velocities;
			/// Per joint with a jerk limit: its braking with the acceleration ramped.
			std::vector<std::optional<JerkLimitedProfile>> shaped;
		};
		std::optional<Brake> brake;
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
		// A NaN or an infinite limit passes every comparison below and gives NaN set-points or
		// a jump to the target in one cycle.
		if (!std::isfinite(limits.maxRotationalVelocity) || !std::isfinite(limits.maxRotationalAcceleration)
			|| !std::isfinite(limits.maxTranslationalVelocity) || !std::isfinite(limits.maxTranslationalAcceleration))
		{
			VANTOREL_LOG(4, LOG_CATEGORY, "The rate limits must be finite numbers");
			return false;
		}
		if (limits.maxRotationalVelocity < 0.0)
		{
			VANTOREL_LOG(4, LOG_CATEGORY, "Requested joint velocity is negative");
			return false;
		}
		for (Eigen::Index i = 0; i < n; ++i)
		{
			if (!std::isfinite(current[i]))
			{
				VANTOREL_LOG(4, LOG_CATEGORY, "Current position is not a finite number for joint " << i);
				return false;
			}
		}

		m_motion->profiles.clear();
		m_motion->profiles.reserve(static_cast<std::size_t>(n));
		m_motion->accelerations.clear();
		m_motion->accelerations.reserve(static_cast<std::size_t>(n));
		m_motion->shaped.assign(static_cast<std::size_t>(n), std::nullopt);
		m_motion->jerks.assign(static_cast<std::size_t>(n), 0.0);
		m_motion->startTime = 0.0;
		m_motion->brake.reset();
		m_motion->numberOfJoints = n;
		m_motion->hasPrismaticJoint = false;
		for (Eigen::Index i = 0; i < n; ++i)
		{
			const RobotJoint& joint = *joints[static_cast<std::size_t>(i)];
			const auto [lower, upper] = joint.limits();
			// Written as a negation so that a NaN target is out of range too.
			if (!(parameters->target[i] >= lower && parameters->target[i] <= upper))
			{
				VANTOREL_LOG(4, LOG_CATEGORY, "Target position out of range for joint " << i);
				return false;
			}
			switch (joint.type())
			{
			case RobotJoint::Rotational:
				m_motion->profiles.emplace_back(limits.maxRotationalVelocity, limits.maxRotationalAcceleration);
				m_motion->accelerations.push_back(limits.maxRotationalAcceleration);
				break;
			case RobotJoint::Prismatic:
				m_motion->profiles.emplace_back(limits.maxTranslationalVelocity, limits.maxTranslationalAcceleration);
				m_motion->accelerations.push_back(limits.maxTranslationalAcceleration);
				m_motion->hasPrismaticJoint = true;
				break;
			default:
				VANTOREL_LOG(4, LOG_CATEGORY, "Unsupported joint type");
				return false;
			}
			m_motion->profiles.back().SetProfile(current[i], parameters->target[i]);

			// A robot that publishes its joints' limits gets them kept, with room for rounding,
			// and an acceleration that ramps within its jerk limit (a jump trips its reflexes).
			const auto published = joint.type() == RobotJoint::Rotational ? publishedJointLimits(joint.name()) : std::nullopt;
			if (published && positive(limits.maxRotationalVelocity) && positive(limits.maxRotationalAcceleration))
			{
				const auto j = static_cast<std::size_t>(i);
				m_motion->accelerations[j] = std::min(limits.maxRotationalAcceleration, kPublishedLimitShare * published->acceleration);
				m_motion->jerks[j] = kPublishedLimitShare * published->jerk;
				m_motion->shaped[j] = JerkLimitedProfile::restToRest(current[i], parameters->target[i],
					std::min(limits.maxRotationalVelocity, kPublishedLimitShare * published->velocity), m_motion->accelerations[j], m_motion->jerks[j]);
				if (!m_motion->shaped[j])
				{
					VANTOREL_LOG(4, LOG_CATEGORY, "Could not plan the motion of joint " << i);
					return false;
				}
			}
		}
		return true;
	}

	MotionStep<Eigen::VectorXd> JointPositionMotionGenerator::operator()(const ControlIterationInfo& info)
	{
		if (!m_motion->parameters || !info.state)
			return {true, true, Eigen::VectorXd()};
		const RateLimits& limits = m_motion->parameters->rateLimits;
		const Eigen::VectorXd& current = currentJointPositions(*info.state);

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
		if (m_stopRequested.load() && !m_motion->brake)
			startBraking(info.elapsed, t);
		if (m_motion->brake)
			return brakingStep(info, std::move(step));

		if (step.command.size() == m_motion->numberOfJoints)
		{
			for (Eigen::Index i = 0; i < step.command.size(); ++i)
				step.command[i] = m_motion->position(static_cast<std::size_t>(i), t);
		}

		bool atRest = true;
		for (std::size_t i = 0; i < m_motion->profiles.size(); ++i)
			atRest = atRest && m_motion->atRest(i, t);
		step.finished = info.iteration > 0 && atRest;
		return step;
	}

	void JointPositionMotionGenerator::startBraking(double elapsed, double t)
	{
		// The profiles are what the robot was commanded: braking continues from their position
		// and velocity now, so that the set-points' velocity changes no faster than the motion's
		// own acceleration limit of each joint.
		Motion::Brake brake;
		brake.startTime = elapsed;
		const std::size_t n = m_motion->profiles.size();
		brake.positions.resize(n);
		brake.velocities.resize(n);
		brake.shaped.assign(n, std::nullopt);
		for (std::size_t i = 0; i < n; ++i)
		{
			brake.positions[i] = m_motion->position(i, t);
			brake.velocities[i] = m_motion->velocity(i, t);
			if (m_motion->shaped[i])
			{
				// From the acceleration it has now, turned against the velocity within the jerk limit.
				brake.shaped[i] = JerkLimitedProfile::toRest(
					brake.positions[i], brake.velocities[i], m_motion->acceleration(i, t), m_motion->accelerations[i], m_motion->jerks[i]);
				if (brake.shaped[i])
				{
					brake.duration = std::max(brake.duration, brake.shaped[i]->duration());
					continue;
				}
			}
			brake.duration = std::max(brake.duration, std::abs(brake.velocities[i]) / m_motion->accelerations[i]);
		}
		m_motion->brake = std::move(brake);
	}

	MotionStep<Eigen::VectorXd> JointPositionMotionGenerator::brakingStep(const ControlIterationInfo& info, MotionStep<Eigen::VectorXd> step) const
	{
		const Motion::Brake& brake = *m_motion->brake;
		const double t = info.elapsed - brake.startTime;
		if (step.command.size() == m_motion->numberOfJoints)
		{
			for (Eigen::Index i = 0; i < step.command.size(); ++i)
			{
				const auto j = static_cast<std::size_t>(i);
				step.command[i] = brake.shaped[j] ? brake.shaped[j]->position(t)
												  : brakedPosition(brake.positions[j], brake.velocities[j], m_motion->accelerations[j], t);
			}
		}
		// At rest: the motion ends well where the brake brought it.
		step.finished = info.iteration > 0 && t >= brake.duration;
		return step;
	}
}
