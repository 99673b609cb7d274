#pragma once
// Local coordinates of rigid poses: the chart from a pose to six coordinates (translation,
// then rotation vector) and the parametrisation back, each with an optional Jacobian, a
// random pose, and the three so(3) generators. SE(3) trajectories are polynomials in these
// coordinates.
//
// Tangent convention of every pose Jacobian: a 6-vector (dt, dphi) stands for the pose with
// translation t + dt and rotation exp([dphi]x) R (the rotation perturbed in the fixed frame).
// Neither map allocates: intermediates are fixed-size, outputs go through the caller's views.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <optional>

namespace Vantorel::Robotics::MotionPlanning::SE3
{
	/// A caller's 6 x 6 column-major matrix; empty when no Jacobian is wanted.
	using JacobianView = std::optional<Eigen::Ref<Eigen::MatrixXd, 0, Eigen::OuterStride<>>>;

	/// Writes the six coordinates of the pose: t, then the rotation vector (axis times an
	/// angle in [0, pi]). With a Jacobian, writes dx / d(dt, dphi): the identity for the
	/// translation and the inverse of the left Jacobian of SO(3) for the rotation. True for
	/// every pose (one with non-finite entries gives non-finite coordinates); false, after a
	/// log line and writing nothing, only when the views are not 6 and 6 x 6.
	bool chart(const Eigen::Isometry3d& pose, Eigen::Ref<Eigen::VectorXd> coordinates, JacobianView jacobian = std::nullopt);

	/// Writes the pose of six coordinates (Rodrigues' formula; first order below 1e-6 rad)
	/// and, with a Jacobian, d(dt, dphi) / dx: the identity and the left Jacobian of SO(3).
	/// A rotation vector of norm 3.1 or more, or a non-finite one, is refused: logged at
	/// error level, false, pose and Jacobian untouched; so are views that are not 6 and 6 x 6.
	bool parametrization(const Eigen::Ref<const Eigen::VectorXd>& coordinates, Eigen::Isometry3d& pose,
		JacobianView jacobian = std::nullopt);

	/// The same map without the limit on the angle, for trajectories whose rotation vectors
	/// keep turning past a half turn: any finite rotation vector is a rotation by its norm
	/// about its direction. False, writing nothing, for non-finite coordinates or views that
	/// are not 6 and 6 x 6. Its Jacobian is singular at whole turns (2 pi, 4 pi, ...).
	bool parametrizationOfAnyAngle(const Eigen::Ref<const Eigen::VectorXd>& coordinates, Eigen::Isometry3d& pose,
		JacobianView jacobian = std::nullopt);

	/// The rotation vector of the same rotation as omega that lies nearest to reference:
	/// omega's angle plus a whole number of turns (of either sign) about omega's axis, or,
	/// for no rotation, whole turns about the reference's direction.
	Eigen::Vector3d nearestEquivalentRotationVector(const Eigen::Vector3d& omega, const Eigen::Vector3d& reference);

	/// A pose with translation uniform in [-1, 1]^3 and a rotation by an angle uniform in
	/// [0, 3.1] about a random axis, drawn from the C library generator (never seeded here).
	/// The identity when the drawn rotation is refused.
	Eigen::Isometry3d random();

	/// The so(3) generators [e_x]x, [e_y]x and [e_z]x.
	const Eigen::Matrix3d& generatorX();
	const Eigen::Matrix3d& generatorY();
	const Eigen::Matrix3d& generatorZ();
}
