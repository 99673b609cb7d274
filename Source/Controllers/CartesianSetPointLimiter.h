#pragma once
// A Cartesian set-point that heads for a moving target with its speed, acceleration and jerk
// bounded as vectors, one cycle at a time.

#include "Model/RotationVector.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace Vantorel::Robotics
{
	/// A point in three dimensions that heads for a target with its speed, acceleration and jerk
	/// bounded in magnitude. Each bound holds for the vector, in any direction: the new velocity
	/// (acceleration) lies between the old one and a desired one that respects the bound, and
	/// the speed clip is a projection onto a ball, which moves the velocity no further than the
	/// step it clips.
	///
	/// Units are the caller's (millimetres or radians, per second and so on). A plain value:
	/// no allocation, no lock, no thread of its own.
	struct VectorRateLimiter
	{
		double maxVelocity = 0.0;
		double maxAcceleration = 0.0;
		double maxJerk = 0.0; ///< 0: unbounded
		Eigen::Vector3d position = Eigen::Vector3d::Zero();
		Eigen::Vector3d velocity = Eigen::Vector3d::Zero();
		Eigen::Vector3d acceleration = Eigen::Vector3d::Zero();

		/// The highest speed from which the point still stops within `distance`, planned with a
		/// fifth of the deceleration in reserve: the discrete steering lags the braking curve,
		/// and the reserve lets it catch up, so that the point stops short of the target rather
		/// than beyond it and turning back.
		double brakingSpeed(double distance) const;

		/// One cycle of `dt` seconds towards `target`, which itself moves at `targetVelocity`;
		/// with `brake` towards rest wherever the point is.
		void step(const Eigen::Vector3d& target, const Eigen::Vector3d& targetVelocity, bool brake, double dt);

		bool atRest() const { return velocity.isZero(0.0) && acceleration.isZero(0.0); }
		void stopAt(const Eigen::Vector3d& p);

	private:
		/// The velocity that heads for `target` moving at `targetVelocity`, within the bounds.
		Eigen::Vector3d desiredVelocity(const Eigen::Vector3d& target, const Eigen::Vector3d& targetVelocity, double dt) const;
	};

	/// The Cartesian set-point of a flange: position and orientation with their rates (world
	/// frame; millimetres and radians, per second and so on).
	///
	/// The rotational limiter works in a chart centred on the orientation each cycle: its
	/// position is zero between cycles, its velocity and acceleration are the set-point's angular
	/// velocity and acceleration, and a step turns the orientation by the rotation vector it
	/// moved. No angle wraps, so a rotation of any size is followed the way it went.
	struct CartesianSetPoint
	{
		VectorRateLimiter translation;
		VectorRateLimiter rotation;
		Eigen::Matrix3d orientation = Eigen::Matrix3d::Identity();

		/// One cycle towards the target position and the target rotation `rotationError` (world
		/// frame, from the orientation), each moving at its velocity; with `brake` towards rest.
		void step(const Eigen::Vector3d& targetPosition, const Eigen::Vector3d& targetVelocity, const Eigen::Vector3d& rotationError,
			const Eigen::Vector3d& angularVelocity, bool brake, double dt);

		bool atRest() const { return translation.atRest() && rotation.atRest(); }
		Eigen::Isometry3d pose() const;
	};
}
