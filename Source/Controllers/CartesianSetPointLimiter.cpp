#include "Controllers/CartesianSetPointLimiter.h"

#include <algorithm>
#include <cmath>

namespace Vantorel::Robotics
{
	namespace
	{
		/// Scales `v` down to `limit` where it is longer, in place. Most vectors are within
		/// their bound: compared squared first, they need no root.
		inline void clipNorm(Eigen::Vector3d& v, double limit)
		{
			const double squared = v.squaredNorm();
			if (squared <= limit * limit && limit >= 0.0)
				return;
			const double n = std::sqrt(squared);
			if (n > limit)
				v *= limit / n;
		}
	}

	double VectorRateLimiter::brakingSpeed(double distance) const
	{
		const double a = 0.8 * maxAcceleration;
		if (maxJerk > 0.0)
		{
			// distance = s²/(2a) + s·h: deceleration plus the time to build it up and release it.
			const double h = maxAcceleration / maxJerk;
			return a * (-h + std::sqrt(h * h + 2.0 * distance / a));
		}
		return std::sqrt(2.0 * a * distance);
	}

	Eigen::Vector3d VectorRateLimiter::desiredVelocity(const Eigen::Vector3d& target, const Eigen::Vector3d& targetVelocity, double dt) const
	{
		const Eigen::Vector3d error = target - position;
		const double distance = error.norm();
		// Moving with the target keeps the lag small; the rest closes the gap.
		Eigen::Vector3d desired = targetVelocity;
		clipNorm(desired, maxVelocity);
		if (distance > 1e-12)
		{
			// Leave a cycle's travel of margin so that the discrete brake arrives in time.
			const double speed = std::min(maxVelocity, brakingSpeed(std::max(0.0, distance - velocity.norm() * dt)));
			desired += error * (std::min(speed, distance / dt) / distance);
		}
		clipNorm(desired, maxVelocity);
		return desired;
	}

	void VectorRateLimiter::step(const Eigen::Vector3d& target, const Eigen::Vector3d& targetVelocity, bool brake, double dt)
	{
		// Braking heads for rest: no target to close on.
		const Eigen::Vector3d desired = brake ? Eigen::Vector3d::Zero() : desiredVelocity(target, targetVelocity, dt);
		// The braking check steps the limiters some hundred times a cycle, each step waiting on
		// the roots and quotients of the one before: roots are taken only where a bound is
		// reached, and the reciprocals of the constants apart, off that chain.
		const double perSecond = 1.0 / dt;
		// Compared with the velocity that remains once the acceleration is released at full jerk,
		// so that the velocity does not overshoot (and the position not oscillate).
		Eigen::Vector3d velocityError = desired - velocity;
		if (maxJerk > 0.0)
			velocityError -= acceleration * (acceleration.norm() * (0.5 / maxJerk));
		const double velocityGapSquared = velocityError.squaredNorm();
		Eigen::Vector3d newAcceleration = Eigen::Vector3d::Zero();
		if (velocityGapSquared > 0.0)
		{
			const double velocityGap = std::sqrt(velocityGapSquared);
			double magnitude = std::min(maxAcceleration, velocityGap * perSecond);
			// An acceleration that can be released again before the velocity arrives.
			if (maxJerk > 0.0 && 2.0 * maxJerk * velocityGap < magnitude * magnitude)
				magnitude = std::sqrt(2.0 * maxJerk * velocityGap);
			newAcceleration = velocityError * (magnitude / velocityGap);
		}
		if (maxJerk > 0.0)
		{
			Eigen::Vector3d change = newAcceleration - acceleration;
			clipNorm(change, maxJerk * dt);
			newAcceleration = acceleration + change;
		}
		Eigen::Vector3d newVelocity = velocity + newAcceleration * dt;
		clipNorm(newVelocity, maxVelocity);
		acceleration = (newVelocity - velocity) * perSecond;
		position += (velocity + newVelocity) * (dt / 2.0);
		velocity = newVelocity;
		// Crumbs of motion left by rounding and the jerk bound: settle, moving the velocity by
		// far less than one cycle's acceleration and the position by a nanometre.
		if (velocity.squaredNorm() < 1e-12 && acceleration.squaredNorm() < 1e-6 && (brake || (target - position).squaredNorm() < 1e-12))
		{
			velocity.setZero();
			acceleration.setZero();
			if (!brake)
				position = target;
		}
	}

	void VectorRateLimiter::stopAt(const Eigen::Vector3d& p)
	{
		position = p;
		velocity.setZero();
		acceleration.setZero();
	}

	void CartesianSetPoint::step(const Eigen::Vector3d& targetPosition, const Eigen::Vector3d& targetVelocity, const Eigen::Vector3d& rotationError,
		const Eigen::Vector3d& angularVelocity, bool brake, double dt)
	{
		translation.step(targetPosition, targetVelocity, brake, dt);
		rotation.step(rotationError, angularVelocity, brake, dt);
		// Renormalised, so that rounding does not build up over the cycles.
		orientation = Eigen::Quaterniond(fromRotationVector(rotation.position) * orientation).normalized().toRotationMatrix();
		rotation.position.setZero();
	}

	Eigen::Isometry3d CartesianSetPoint::pose() const
	{
		Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
		pose.linear() = orientation;
		pose.translation() = translation.position;
		return pose;
	}
}
