#include "Core/RigidTransform.h"

#include <Eigen/LU>

#include <cmath>

namespace Vantorel::Math
{
	bool isRotation(const Eigen::Matrix3d& r)
	{
		// Orthonormal within the tolerance bounds the determinant to ±(1 ± 3·tolerance), so its
		// sign alone tells a rotation from a reflection.
		return r.allFinite() && (r.transpose() * r - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff() <= kRigidTolerance
			&& r.determinant() > 0.0;
	}

	bool isRigidTransform(const Eigen::Matrix4d& m)
	{
		return m.allFinite() && (m.row(3) - Eigen::RowVector4d(0.0, 0.0, 0.0, 1.0)).cwiseAbs().maxCoeff() <= kRigidTolerance
			&& isRotation(m.topLeftCorner<3, 3>());
	}
}
