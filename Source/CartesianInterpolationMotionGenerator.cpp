#include "CartesianInterpolationMotionGenerator.h"

#include "ControlIterationInfo.h"
#include "JerkLimitedProfile.h"
#include "Model/PublishedMotionLimits.h"
#include "Model/RobotGroup.h"
#include "Model/RobotJoint.h"
#include "Model/RobotModel.h"
#include "RobotInstance.h"
#include "RobotState.h"

#include <Core/Log.h>
#include <Core/RigidTransform.h>

#include <Eigen/QR>
#include <kdl/velocityprofile_trap.hpp>

#include <algorithm>
#include <cmath>
#include <optional>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const LOG_CATEGORY = "CartesianInterpolationMotionGenerator";

		/// Below both the target counts as reached.
		constexpr double REACHED_DISTANCE = 0.01;                // mm
		constexpr double REACHED_ANGLE = 0.0017453292519943296;  // 0.1° in rad

		bool usable(double velocity, double acceleration) { return velocity > 0.0 && acceleration > 0.0; }

		/// One braking axis of a stop: from `distance` along the path at `velocity`, slowing at
		/// `deceleration` until at rest.
		struct BrakingAxis
		{
			double distance = 0.0;
			double velocity = 0.0;
			double deceleration = 0.0;

			double stopTime() const { return deceleration > 0.0 ? std::abs(velocity) / deceleration : 0.0; }
			double position(double t) const
			{
				const double s = std::min(std::max(t, 0.0), stopTime());
				return distance + velocity * s - std::copysign(deceleration, velocity) * s * s / 2.0;
			}
		};

		/// The joints take a brake's jerk through the Jacobian, and its change with the joints'
		/// speed adds to that: a brake keeps the joints' share of their jerk limits within half.
		constexpr double kJointJerkShareForCartesianBrakes = 0.5;

		/// The part (at most 1) of the translational jerk `translationJerk` (mm/s³, along
		/// `direction`) and the rotational jerk `rotationJerk` (rad/s³, about `axis`), both in the
		/// world, that keeps every joint of `state`'s robot with published limits within
		/// `kJointJerkShareForCartesianBrakes` of its jerk limit, by the pseudo-inverse of the
		/// main chain's Jacobian. 1 when the robot has no published joint limits or the
		/// Jacobian cannot be had.
		double jointJerkScale(const RobotState& state, const Eigen::Vector3d& direction, const Eigen::Vector3d& axis, double translationJerk,
			double rotationJerk)
		{
			const RobotInstance* instance = state.robotInstanceRef();
			if (!instance || !instance->robotModelRef() || !instance->robotModelRef()->mainGroup())
				return 1.0;
			const auto jacobian = instance->computeJacobian(state.jointState().position.desiredOrMeasured());
			if (!jacobian || !jacobian->allFinite())
				return 1.0;
			const auto joints = instance->robotModelRef()->mainGroup()->segments().joints(true);
			const Eigen::Matrix3d worldToBase = instance->world_T_base().linear().transpose();
			Eigen::Matrix<double, 6, 1> twistJerk;
			// The Jacobian's translation is in metres.
			twistJerk.head<3>() = worldToBase * direction * (std::abs(translationJerk) / 1000.0);
			twistJerk.tail<3>() = worldToBase * axis * std::abs(rotationJerk);
			const Eigen::MatrixXd pseudoInverse = jacobian->completeOrthogonalDecomposition().pseudoInverse();
			// Translation and rotation may brake in either sense against each other: the worst
			// of both counts.
			Eigen::Matrix<double, 6, 1> translationOnly = twistJerk, rotationOnly = twistJerk;
			translationOnly.tail<3>().setZero();
			rotationOnly.head<3>().setZero();
			const Eigen::VectorXd fromTranslation = pseudoInverse * translationOnly;
			const Eigen::VectorXd fromRotation = pseudoInverse * rotationOnly;
			double scale = 1.0;
			for (Eigen::Index i = 0; i < fromTranslation.size() && static_cast<std::size_t>(i) < joints.size(); ++i)
			{
				const auto published = publishedJointLimits(joints[static_cast<std::size_t>(i)]->name());
				const double jointJerk = std::abs(fromTranslation[i]) + std::abs(fromRotation[i]);
				if (published && jointJerk > 0.0)
					scale = std::min(scale, kJointJerkShareForCartesianBrakes * published->jerk / jointJerk);
			}
			return scale;
		}
	}

	struct CartesianInterpolationMotionGenerator::Motion
	{
		const Parameters* parameters = nullptr;
		Eigen::Isometry3d startPose = Eigen::Isometry3d::Identity();
		KDL::VelocityProfile_Trap translationProfile{0.0, 0.0};
		KDL::VelocityProfile_Trap rotationProfile{0.0, 0.0};
		double startTime = 0.0;
		Eigen::Vector3d displacement = Eigen::Vector3d::Zero();
		Eigen::AngleAxisd rotation{0.0, Eigen::Vector3d::UnitX()};
		RateLimits limits;
		double duration = 0.0;
		/// The robot's published Cartesian limits, when it has them: a stop then ramps the
		/// acceleration within its jerk limits.
		std::optional<PublishedCartesianLimits> published;
		/// A requested stop: both profiles brake from where they were when it came, with the
		/// motion's own accelerations, and the effector stays on its path. With published limits
		/// each axis brakes on its jerk-limited profile instead.
		struct Brake
		{
			double startTime = 0.0;
			BrakingAxis translation;
			BrakingAxis rotation;
			std::optional<JerkLimitedProfile> shapedTranslation;
			std::optional<JerkLimitedProfile> shapedRotation;
			double duration() const
			{
				return std::max(shapedTranslation ? shapedTranslation->duration() : translation.stopTime(),
					shapedRotation ? shapedRotation->duration() : rotation.stopTime());
			}
			double distance(double t) const { return shapedTranslation ? shapedTranslation->position(t) : translation.position(t); }
			double angle(double t) const { return shapedRotation ? shapedRotation->position(t) : rotation.position(t); }
		};
		std::optional<Brake> brake;
	};

	CartesianInterpolationMotionGenerator::CartesianInterpolationMotionGenerator(std::unique_ptr<MotionGeneratorParametersInterface> parameters)
		: MotionGenerator<Eigen::Isometry3d>(std::move(parameters))
		, m_motion(std::make_unique<Motion>())
	{
	}

	CartesianInterpolationMotionGenerator::CartesianInterpolationMotionGenerator(Parameters&& parameters)
		: CartesianInterpolationMotionGenerator(parameters.clone())
	{
	}

	CartesianInterpolationMotionGenerator::CartesianInterpolationMotionGenerator(const CartesianInterpolationMotionGenerator& other)
		: MotionGenerator<Eigen::Isometry3d>(other)
		, m_motion(std::make_unique<Motion>(*other.m_motion))
	{
		if (m_motion->parameters)
			m_motion->parameters = dynamic_cast<const Parameters*>(m_parameters.get());
	}

	CartesianInterpolationMotionGenerator::~CartesianInterpolationMotionGenerator() = default;

	double CartesianInterpolationMotionGenerator::estimatedDuration(double distance, double velocity, double acceleration)
	{
		if (distance == 0.0)
			return 0.0;
		const double rampTime = velocity / acceleration;
		const double rampDistance = acceleration / 2.0 * rampTime * rampTime;
		if (rampDistance > distance / 2.0)
			return 2.0 * std::sqrt(distance / acceleration);
		return (distance - 2.0 * rampDistance) / velocity + 2.0 * rampTime;
	}

	double CartesianInterpolationMotionGenerator::velocityToAchieveDuration(double distance, double duration, double acceleration)
	{
		// The cruise velocity v solves v²/a − T·v + s = 0.
		if (distance == 0.0)
			return 0.0;
		double discriminant = 4.0 * duration * duration - 16.0 * distance / acceleration;
		// At the shortest duration (a triangle profile) the discriminant is zero up to rounding;
		// a slightly negative value must not turn a feasible duration into "too short".
		if (discriminant < 0.0 && discriminant > -1e-12 * 4.0 * duration * duration)
			discriminant = 0.0;
		if (discriminant > 0.0)
		{
			const double smaller = (2.0 * duration - std::sqrt(discriminant)) * acceleration / 4.0;
			return smaller > 0.0 ? smaller : (2.0 * duration + std::sqrt(discriminant)) * acceleration / 4.0;
		}
		if (discriminant == 0.0)
			return duration * acceleration / 2.0;
		return 0.0;
	}

	bool CartesianInterpolationMotionGenerator::initImpl()
	{
		const auto* parameters = dynamic_cast<const Parameters*>(m_parameters.get());
		const RobotInstance* instance = m_initialState->robotInstanceRef();
		if (!parameters || !instance)
			return false;
		m_motion->parameters = parameters;

		const CartesianFrames* frames = m_initialState->cartesianFrames();
		if (frames && frames->effector)
			m_motion->startPose = instance->world_T_base() * frames->effector->pose.commandedOrDesiredOrMeasured();
		else
		{
			const auto kinematics = instance->forwardKinematics(m_initialState->jointState().position.desiredOrMeasured());
			if (!kinematics || !kinematics->base_T_effector)
				return false;
			m_motion->startPose = instance->world_T_base() * *kinematics->base_T_effector;
		}
		m_motion->startTime = 0.0;
		m_motion->brake.reset();
		m_motion->published = instance->robotModelRef() ? publishedCartesianLimits(*instance->robotModelRef()) : std::nullopt;

		const Eigen::Isometry3d& target = parameters->target;
		// Non-finite numbers would make the duration NaN and the motion never end; a matrix that
		// is no rotation has no angle-axis form and would end "well" beside the target.
		if (!target.matrix().allFinite())
		{
			VANTOREL_LOG(4, LOG_CATEGORY, "The target pose must consist of finite numbers");
			return false;
		}
		if (!Vantorel::Math::isRotation(target.linear()))
		{
			VANTOREL_LOG(4, LOG_CATEGORY, "The target orientation is not a rotation matrix");
			return false;
		}
		const RateLimits& given = parameters->rateLimits;
		if (!std::isfinite(given.maxTranslationalVelocity) || !std::isfinite(given.maxRotationalVelocity)
			|| !std::isfinite(given.maxTranslationalAcceleration) || !std::isfinite(given.maxRotationalAcceleration))
		{
			VANTOREL_LOG(4, LOG_CATEGORY, "The rate limits must be finite numbers");
			return false;
		}
		if (!m_motion->startPose.matrix().allFinite())
		{
			VANTOREL_LOG(4, LOG_CATEGORY, "The start pose must consist of finite numbers");
			return false;
		}
		m_motion->displacement = target.translation() - m_motion->startPose.translation();
		const Eigen::Matrix3d turnInWorld = target.linear() * m_motion->startPose.linear().transpose();
		m_motion->rotation = Eigen::AngleAxisd(Eigen::Quaterniond(turnInWorld).normalized());
		if (m_motion->displacement.norm() < REACHED_DISTANCE && m_motion->rotation.angle() < REACHED_ANGLE)
		{
			m_motion->displacement.setZero();
			m_motion->rotation = Eigen::AngleAxisd(0.0, Eigen::Vector3d::UnitX());
		}

		RateLimits& limits = m_motion->limits;
		limits = parameters->rateLimits;
		const double s = m_motion->displacement.norm();
		const double phi = m_motion->rotation.angle();
		// Without positive limits a profile yields NaN poses or never ends.
		if ((s > 0.0 && !usable(limits.maxTranslationalVelocity, limits.maxTranslationalAcceleration))
			|| (phi > 0.0 && !usable(limits.maxRotationalVelocity, limits.maxRotationalAcceleration)))
		{
			VANTOREL_LOG(4, LOG_CATEGORY, "The rate limits must be positive for a motion that translates or rotates");
			return false;
		}

		const double translationTime = estimatedDuration(s, limits.maxTranslationalVelocity, limits.maxTranslationalAcceleration);
		const double rotationTime = estimatedDuration(phi, limits.maxRotationalVelocity, limits.maxRotationalAcceleration);
		if (translationTime > rotationTime)
			limits.maxRotationalVelocity = velocityToAchieveDuration(phi, translationTime, limits.maxRotationalAcceleration);
		else
			limits.maxTranslationalVelocity = velocityToAchieveDuration(s, rotationTime, limits.maxTranslationalAcceleration);

		m_motion->translationProfile = KDL::VelocityProfile_Trap(limits.maxTranslationalVelocity, limits.maxTranslationalAcceleration);
		m_motion->translationProfile.SetProfile(0.0, s);
		m_motion->rotationProfile = KDL::VelocityProfile_Trap(limits.maxRotationalVelocity, limits.maxRotationalAcceleration);
		m_motion->rotationProfile.SetProfile(0.0, phi);

		m_motion->duration = std::max(estimatedDuration(s, limits.maxTranslationalVelocity, limits.maxTranslationalAcceleration),
			estimatedDuration(phi, limits.maxRotationalVelocity, limits.maxRotationalAcceleration));
		return true;
	}

	MotionStep<Eigen::Isometry3d> CartesianInterpolationMotionGenerator::operator()(const ControlIterationInfo& info)
	{
		Motion& motion = *m_motion;
		if (!motion.parameters)
			return {true, true, motion.startPose};

		const double t = info.elapsed - motion.startTime;
		if (m_stopRequested.load() && !motion.brake)
		{
			// The profiles are what the effector was commanded: both brake from their distance
			// and speed now with the motion's own accelerations, so that the set-points slow down
			// within the limits and stay on the planned line and turn.
			Motion::Brake brake;
			brake.startTime = info.elapsed;
			brake.translation = {motion.translationProfile.Pos(t), motion.translationProfile.Vel(t), motion.limits.maxTranslationalAcceleration};
			brake.rotation = {motion.rotationProfile.Pos(t), motion.rotationProfile.Vel(t), motion.limits.maxRotationalAcceleration};
			if (motion.published)
			{
				// From the accelerations the profiles have now, turned against their velocities
				// within the robot's jerk limits (with room for rounding), no harder than before,
				// and no harder than the joints' jerk limits allow where the arm stands.
				const double translationJerk = kPublishedLimitShare * motion.published->translation.jerk;
				const double rotationJerk = kPublishedLimitShare * motion.published->rotation.jerk;
				const Eigen::Vector3d direction = motion.displacement.norm() > 1e-12 ? motion.displacement.normalized() : Eigen::Vector3d::Zero();
				const Eigen::Vector3d axis = motion.rotation.angle() > 0.0 ? motion.rotation.axis() : Eigen::Vector3d::Zero();
				const double scale = info.state ? jointJerkScale(*info.state, direction, axis, translationJerk, rotationJerk) : 1.0;
				brake.shapedTranslation = JerkLimitedProfile::toRest(brake.translation.distance, brake.translation.velocity,
					motion.translationProfile.Acc(t), brake.translation.deceleration, scale * translationJerk);
				brake.shapedRotation = JerkLimitedProfile::toRest(brake.rotation.distance, brake.rotation.velocity, motion.rotationProfile.Acc(t),
					brake.rotation.deceleration, scale * rotationJerk);
			}
			motion.brake = brake;
		}

		double distance = 0.0;
		double angle = 0.0;
		bool finished = false;
		if (motion.brake)
		{
			const double braking = info.elapsed - motion.brake->startTime;
			distance = motion.brake->distance(braking);
			angle = motion.brake->angle(braking);
			// At rest: the motion ends well where the brake brought it.
			finished = info.iteration > 0 && braking >= motion.brake->duration();
		}
		else
		{
			distance = motion.translationProfile.Pos(t);
			angle = motion.rotationProfile.Pos(t);
			const bool atRest = motion.translationProfile.Vel(t) == 0.0 && motion.rotationProfile.Vel(t) == 0.0;
			finished = info.elapsed > motion.duration && atRest;
		}

		Eigen::Isometry3d pose = motion.startPose;
		const double s = motion.displacement.norm();
		if (s > 1e-12)
			pose.translation() += (distance / s) * motion.displacement;
		// Every planned rotation is applied, however small: dropping small ones would end the
		// motion beside the target orientation.
		if (motion.rotation.angle() > 0.0)
			pose.linear() = Eigen::AngleAxisd(angle, motion.rotation.axis()).toRotationMatrix() * motion.startPose.linear();
		return {finished, false, pose};
	}
}
