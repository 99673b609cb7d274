#pragma once
// Small geometric helpers.

#include <Eigen/Core>

namespace Vantorel::Math
{
	/// The rotation by `angle` radians about `axis` (normalised here; must not be zero), right-handed.
	Eigen::Matrix3d rotationMatrix(const Eigen::Vector3d& axis, double angle);
}
