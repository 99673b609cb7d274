#pragma once
// What the library does to a motion generator's command before it sends it: the first-order
// low-pass filter (when the cut-off is below `kMaxCutoffFrequency`) and the rate limiter (when
// `limit_rate` is on). Both take the robot's last desired values (from the state the callback
// was given) as their starting point and work over the `interval` (seconds) from those to the
// command: the library's control cycle of 1 ms when no cycle was missed.

#include "panda_kinematics.h"

#include <Eigen/Geometry>

namespace franka::detail
{
	/// The control cycle of the library, seconds.
	constexpr double kControlCycle = 1e-3;

	using Vector6 = Eigen::Matrix<double, 6, 1>;

	/// `y` filtered against the previous output `yLast` at `cutoff` Hz. Throws
	/// `std::invalid_argument` for a cut-off that is not a positive number or a value that is
	/// not finite.
	double lowpassFilter(double y, double yLast, double cutoff, double interval);

	/// The pose filtered against `last`: the translation as `lowpassFilter`, the rotation by
	/// spherical interpolation with the same gain. Throws as `lowpassFilter`.
	Eigen::Isometry3d lowpassFilter(const Eigen::Isometry3d& pose, const Eigen::Isometry3d& last, double cutoff, double interval);

	/// The joint positions `q_c` moved towards from `q_last` as far as the Panda's joint
	/// velocity, acceleration and jerk limits (each less 0.001, the velocity also less three
	/// cycles of full acceleration, room for lost commands) allow after the last desired
	/// velocity `dq_last` and acceleration `ddq_last`.
	Vector7 limitJointRate(const Vector7& q_c, const Vector7& q_last, const Vector7& dq_last, const Vector7& ddq_last, double interval);

	/// The pose moved towards from `last` as far as the translational and rotational limits
	/// (as for joints; translational velocity 2.0 m/s, the library's figure; rotation at 99 %
	/// of them) allow after the last desired twist
	/// `twist_last` and its derivative `twistRate_last` (translation first).
	Eigen::Isometry3d limitPoseRate(const Eigen::Isometry3d& pose, const Eigen::Isometry3d& last, const Vector6& twist_last,
		const Vector6& twistRate_last, double interval);
}
