#include "command_shaping.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace franka::detail
{
	namespace
	{
		/// The margin the limiter keeps below each of the robot's limits.
		constexpr double kLimitMargin = 1e-3;
		/// The lost commands the limiter's velocities leave room for: the robot carries a lost
		/// command on at constant acceleration, so each velocity stays this many cycles of full
		/// acceleration below its limit.
		constexpr double kTolerablePacketsLost = 3.0;
		/// The share of the rotational limits the limiter allows for a commanded pose.
		constexpr double kPoseRotationShare = 0.99;
		/// The translational velocity limit of the library's limiter (m/s): the figure the
		/// library's 0.9 releases give, above the 1.7 m/s of the Panda's data sheet that the arm
		/// itself enforces.
		constexpr double kLimiterTranslationVelocityMax = 2.0;

		/// The limiter's velocity limit for a velocity `limit` and an acceleration `acceleration`.
		constexpr double limiterVelocity(double limit, double acceleration)
		{
			return limit - kLimitMargin - kTolerablePacketsLost * kControlCycle * (acceleration - kLimitMargin);
		}
		/// Below this a vector has no direction.
		constexpr double kNoDirection = 1e-12;

		double filterGain(double cutoff, double interval)
		{
			if (!(cutoff > 0.0) || !std::isfinite(cutoff))
				throw std::invalid_argument("libfranka: the cut-off frequency of the command filter is zero, negative, infinite or NaN.");
			return interval / (interval + 1.0 / (2.0 * M_PI * cutoff));
		}

		/// The velocity one cycle after (`vLast`, `aLast`) on the way to `v`: the jerk clamped
		/// first, then the acceleration, so that the velocity can approach its limit and the
		/// acceleration still return to zero within the jerk limit.
		double limitVelocity(double maxV, double maxA, double maxJ, double v, double vLast, double aLast, double dt)
		{
			const double jerk = ((v - vLast) / dt - aLast) / dt;
			const double a = aLast + std::clamp(jerk, -maxJ, maxJ) * dt;
			const double highest = std::min(maxJ / maxA * (maxV - vLast), maxA);
			const double lowest = std::max(maxJ / maxA * (-maxV - vLast), -maxA);
			return vLast + std::max(std::min(a, highest), lowest) * dt;
		}

		/// As `limitVelocity` for a vector whose norm is limited.
		Eigen::Vector3d limitVelocity(double maxV, double maxA, double maxJ, const Eigen::Vector3d& v, const Eigen::Vector3d& vLast,
			const Eigen::Vector3d& aLast, double dt)
		{
			const Eigen::Vector3d jerk = ((v - vLast) / dt - aLast) / dt;
			Eigen::Vector3d a = aLast;
			if (jerk.norm() > kNoDirection)
				a += jerk.normalized() * std::min(jerk.norm(), maxJ) * dt;
			if (a.norm() <= kNoDirection)
				return vLast;
			const Eigen::Vector3d direction = a.normalized();
			// How much the velocity may still grow along the acceleration before its norm reaches
			// the limit.
			const double along = direction.dot(vLast);
			const double room = -along + std::sqrt(std::max(0.0, along * along - vLast.squaredNorm() + maxV * maxV));
			const double highest = std::min(maxJ / maxA * room, maxA);
			return vLast + direction * std::min(a.norm(), highest) * dt;
		}

		Eigen::Matrix3d rotationOf(const Eigen::Vector3d& rotationVector)
		{
			const double angle = rotationVector.norm();
			if (angle <= kNoDirection)
				return Eigen::Matrix3d::Identity();
			return Eigen::AngleAxisd(angle, rotationVector / angle).toRotationMatrix();
		}
	}

	double lowpassFilter(double y, double yLast, double cutoff, double interval)
	{
		const double gain = filterGain(cutoff, interval);
		if (!std::isfinite(y) || !std::isfinite(yLast))
			throw std::invalid_argument("libfranka: a value given to the command filter is infinite or NaN.");
		return gain * y + (1.0 - gain) * yLast;
	}

	Eigen::Isometry3d lowpassFilter(const Eigen::Isometry3d& pose, const Eigen::Isometry3d& last, double cutoff, double interval)
	{
		const double gain = filterGain(cutoff, interval);
		if (!pose.matrix().allFinite() || !last.matrix().allFinite())
			throw std::invalid_argument("libfranka: a value given to the command filter is infinite or NaN.");
		Eigen::Isometry3d filtered = Eigen::Isometry3d::Identity();
		filtered.translation() = gain * pose.translation() + (1.0 - gain) * last.translation();
		const Eigen::Quaterniond from(last.linear());
		const Eigen::Quaterniond to(pose.linear());
		filtered.linear() = from.slerp(gain, to).normalized().toRotationMatrix();
		return filtered;
	}

	Vector7 limitJointRate(const Vector7& q_c, const Vector7& q_last, const Vector7& dq_last, const Vector7& ddq_last, double interval)
	{
		Vector7 limited;
		for (int i = 0; i < 7; ++i)
		{
			const double velocity = limitVelocity(limiterVelocity(kDqMax[i], kDdqMax[i]), kDdqMax[i] - kLimitMargin, kDddqMax[i] - kLimitMargin,
				(q_c[i] - q_last[i]) / interval, dq_last[i], ddq_last[i], interval);
			limited[i] = q_last[i] + velocity * interval;
		}
		return limited;
	}

	Eigen::Isometry3d limitPoseRate(const Eigen::Isometry3d& pose, const Eigen::Isometry3d& last, const Vector6& twist_last,
		const Vector6& twistRate_last, double interval)
	{
		const Eigen::Vector3d translationVelocity = (pose.translation() - last.translation()) / interval;
		const Eigen::Vector3d rotationVelocity = rotationVector(pose.linear() * last.linear().transpose()) / interval;
		const Eigen::Vector3d v = limitVelocity(limiterVelocity(kLimiterTranslationVelocityMax, kTranslationAccelerationMax), kTranslationAccelerationMax - kLimitMargin,
			kTranslationJerkMax - kLimitMargin, translationVelocity, twist_last.head<3>(), twistRate_last.head<3>(), interval);
		const Eigen::Vector3d w = limitVelocity(kPoseRotationShare * limiterVelocity(kRotationVelocityMax, kRotationAccelerationMax),
			kPoseRotationShare * (kRotationAccelerationMax - kLimitMargin), kPoseRotationShare * (kRotationJerkMax - kLimitMargin), rotationVelocity,
			twist_last.tail<3>(), twistRate_last.tail<3>(), interval);
		Eigen::Isometry3d limited = Eigen::Isometry3d::Identity();
		limited.translation() = last.translation() + v * interval;
		limited.linear() = rotationOf(w * interval) * last.linear();
		return limited;
	}
}
