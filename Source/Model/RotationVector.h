#pragma once
// Rotations as rotation vectors (axis times angle, radians) and back.

#include <Eigen/Core>

namespace Vantorel::Robotics
{
	/// The rotation vector of a rotation matrix: its axis times its angle (radians), the angle
	/// between 0 and π. At exactly π either direction of the axis is the rotation's; which one
	/// comes back is Eigen's `AngleAxis` choice. Allocates nothing and takes no lock: control
	/// cycles call it hundreds of times.
	Eigen::Vector3d rotationVector(const Eigen::Matrix3d& rotation);

	/// The rotation of a rotation vector; the identity for the zero vector.
	Eigen::Matrix3d fromRotationVector(const Eigen::Vector3d& rotationVector);
}
