/*
 * Bakes an affine matrix into a mesh's vertices and normals, with every check done before the
 * first write so that a refused matrix leaves the mesh as it was.
 */
#include "Lib/MeshProcessing.h"

#include "Lib/Mesh.h"

#include <Eigen/LU>

namespace Vantorel::MeshProcessing::Misc
{
	bool burnInTransformation(Mesh& mesh, const Eigen::Matrix4d& m)
	{
		if (m.row(3) != Eigen::RowVector4d(0, 0, 0, 1) || !m.allFinite())
			return false;
		const Eigen::Matrix3d linear = m.topLeftCorner<3, 3>();
		Eigen::Matrix3d inverse;
		bool invertible = false;
		linear.computeInverseWithCheck(inverse, invertible);
		if (!invertible)
			return false;
		const Eigen::Vector3d translation = m.topRightCorner<3, 1>();
		for (Eigen::Vector3d& v : mesh.vertices())
			v = linear * v + translation;
		// The inverse transpose keeps normals perpendicular under uneven scaling: with x doubled,
		// (1, 1, 0) turns into (0.5, 1, 0) before it is renormalised.
		const Eigen::Matrix3d normalMatrix = inverse.transpose();
		for (Eigen::Vector3d& n : mesh.normals())
		{
			const Eigen::Vector3d turned = normalMatrix * n;
			const double length = turned.norm();
			n = (length > 0.0 && std::isfinite(length)) ? Eigen::Vector3d(turned / length) : Eigen::Vector3d::UnitZ();
		}
		return true;
	}
}
