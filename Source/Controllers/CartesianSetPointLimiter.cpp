#include "Controllers/CartesianSetPointLimiter.h"

#include <algorithm>
#include <cmath>

namespace Vantorel::Robotics
{
	namespace
	{
		/// Scales `v` down to `limit` where it is longer (in place: the braking check steps the
		/// limiters some hundred times a cycle).
		inline void clipNorm(Eigen::Vector3d& v, double limit)
		{
			const double n = v.norm();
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

	void VectorRateLimiter::step(const Eigen::Vector3d& target, const Eigen::Vector3d& targetVelocity, bool brake, double dt)
	{
		Eigen::Vector3d desiredVelocity = Eigen::Vector3d::Zero();
		if (!brake)
		{
			const Eigen::Vector3d error = target - position;
			const double distance = error.norm();
			// Moving with the target keeps the lag small; the rest closes the gap.
			desiredVelocity = targetVelocity;
			clipNorm(desiredVelocity, maxVelocity);
			if (distance > 1e-12)
			{
				// Leave a cycle's travel of margin so that the discrete brake arrives in time.
				const double speed = std::min(maxVelocity, brakingSpeed(std::max(0.0, distance - velocity.norm() * dt)));
				desiredVelocity += error * (std::min(speed, distance / dt) / distance);
			}
			clipNorm(desiredVelocity, maxVelocity);
		}
		// Compared with the velocity that remains once the acceleration is released at full jerk,
		// so that the velocity does not overshoot (and the position not oscillate).
		const Eigen::Vector3d released = maxJerk > 0.0 ? Eigen::Vector3d(velocity + acceleration * (acceleration.norm() / (2.0 * maxJerk))) : velocity;
		const Eigen::Vector3d velocityError = desiredVelocity - released;
		const double velocityGap = velocityError.norm();
		Eigen::Vector3d desiredAcceleration = Eigen::Vector3d::Zero();
		if (velocityGap > 0.0)
		{
			double magnitude = std::min(maxAcceleration, velocityGap / dt);
			if (maxJerk > 0.0)
				// An acceleration that can be released again before the velocity arrives.
				magnitude = std::min(magnitude, std::sqrt(2.0 * maxJerk * velocityGap));
			desiredAcceleration = velocityError * (magnitude / velocityGap);
		}
		Eigen::Vector3d newAcceleration = desiredAcceleration;
		if (maxJerk > 0.0)
		{
			Eigen::Vector3d change = desiredAcceleration - acceleration;
			clipNorm(change, maxJerk * dt);
			newAcceleration = acceleration + change;
		}
		Eigen::Vector3d newVelocity = velocity + newAcceleration * dt;
		clipNorm(newVelocity, maxVelocity);
		acceleration = (newVelocity - velocity) / dt;
		position += (velocity + newVelocity) * (dt / 2.0);
		velocity = newVelocity;
		// Crumbs of motion left by rounding and the jerk bound: settle, moving the velocity by
		// far less than one cycle's acceleration and the position by a nanometre.
		if (velocity.norm() < 1e-6 && acceleration.norm() < 1e-3 && (brake || (target - position).norm() < 1e-6))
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
