#pragma once
// The Panda's kinematics, dynamics and limits from its published figures. Internal to the
// stand-in; metres, radians, kilograms.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>

namespace franka::detail
{
	using Vector7 = Eigen::Matrix<double, 7, 1>;
	using Jacobian = Eigen::Matrix<double, 6, 7>;

	/// Joint limits per joint (rad, rad/s, rad/s², rad/s³).
	extern const Vector7 kQMin;
	extern const Vector7 kQMax;
	extern const Vector7 kDqMax;
	extern const Vector7 kDdqMax;
	extern const Vector7 kDddqMax;
	/// Cartesian limits of the end effector: translation (m/s, m/s², m/s³) and rotation
	/// (rad/s, rad/s², rad/s³).
	constexpr double kTranslationVelocityMax = 1.7;
	constexpr double kTranslationAccelerationMax = 13.0;
	constexpr double kTranslationJerkMax = 6500.0;
	constexpr double kRotationVelocityMax = 2.5;
	constexpr double kRotationAccelerationMax = 25.0;
	constexpr double kRotationJerkMax = 12500.0;

	/// The joint frames 1 to 7 and the flange (index 7) in the base frame.
	std::array<Eigen::Isometry3d, 8> linkFrames(const Vector7& q);
	/// The flange in the base frame.
	Eigen::Isometry3d flangePose(const Vector7& q);
	/// The geometric Jacobian (linear rows first) of the point `O_T_frame.translation()` attached
	/// to the link of joint `joints` (1 to 7), in the base frame; columns past that joint are zero.
	Jacobian zeroJacobian(const Vector7& q, const Eigen::Vector3d& O_p_frame, int joints = 7);

	/// A rigid load attached to the flange.
	struct Load
	{
		double mass = 0.0;
		/// Centre of mass in the flange frame.
		Eigen::Vector3d F_x_C = Eigen::Vector3d::Zero();
		/// Inertia about the centre of mass, in the flange frame's axes.
		Eigen::Matrix3d inertia = Eigen::Matrix3d::Zero();
	};

	/// Inverse dynamics (recursive Newton-Euler) of the arm with `load`: the joint torques that
	/// give `ddq` at `q`, `dq` under gravity `gravity` (in the base frame, e.g. (0, 0, −9.81)).
	Vector7 inverseDynamics(const Vector7& q, const Vector7& dq, const Vector7& ddq, const Eigen::Vector3d& gravity, const Load& load);

	/// The rotation vector of `R` (axis times angle, angle in [0, π]).
	Eigen::Vector3d rotationVector(const Eigen::Matrix3d& R);

	Eigen::Isometry3d toIsometry(const std::array<double, 16>& m);
	std::array<double, 16> toArray(const Eigen::Isometry3d& T);
	Vector7 toVector(const std::array<double, 7>& a);
	std::array<double, 7> toArray(const Vector7& v);
}
