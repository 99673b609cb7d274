#include <Core/Math.h>

#include <Eigen/Geometry>

namespace Vantorel::Math
{
	Eigen::Matrix3d rotationMatrix(const Eigen::Vector3d& axis, double angle)
	{
		return Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
	}
}
