#pragma once
// Conversions between rotation matrices and Euler angles, in the one convention the host uses
// wherever a person types or scales an orientation.
//
// Convention: angles in degrees, (rx, ry, rz) about the fixed x, y and z axes applied in that
// order, so R = Rz(rz) · Ry(ry) · Rx(rx). `matToEuler` returns rx and rz in (−180, 180] and ry in
// [−90, 90]; within those ranges the two conversions are exact inverses of each other (to
// rounding). At ry = ±90° (gimbal lock) rx and rz are not unique: `matToEuler` then puts the whole
// turn into rz and returns rx = 0.

#include <Eigen/Core>

namespace Vantorel::Pose
{
	/// Which way a 4 × 4 matrix maps: from its object to the world (`ToWorld`), or from the world
	/// to its object (`FromWorld`). Data objects say which of their two matrices `Data::matrix`
	/// stands for; the matrix widget takes it too, and shows the numbers of the matrix it is
	/// given either way.
	enum class TransformationConvention : int
	{
		ToWorld = 0,
		FromWorld = 1
	};

	/// The rotation Rz(rz) · Ry(ry) · Rx(rx) of the angles (rx, ry, rz) in degrees.
	Eigen::Matrix3d eulerToMat(const Eigen::Vector3d& anglesDegrees);

	/// The rigid 4 × 4 transform with the given translation and the rotation of `eulerToMat`.
	Eigen::Matrix4d eulerToMat(const Eigen::Vector3d& translation, const Eigen::Vector3d& anglesDegrees);

	/// The angles (rx, ry, rz) in degrees of a rotation matrix, the inverse of `eulerToMat`.
	/// The matrix is expected to be a rotation; only its rotational part is read.
	Eigen::Vector3d matToEuler(const Eigen::Matrix3d& rotation);
}
