#pragma once
// Operations that change a mesh's geometry in place.

#include <Eigen/Core>

namespace Vantorel
{
	class Mesh;
}

namespace Vantorel::MeshProcessing::Misc
{
	/// Applies the affine matrix `m` to the mesh's vertices themselves (the mesh's world matrix
	/// is left alone): every position p becomes m · (p, 1); every normal n becomes the inverse
	/// transpose of m's upper 3 × 3 block times n, renormalised (a normal that becomes zero or
	/// not finite is set to (0, 0, 1)). A mirroring matrix does not reorder the triangles.
	/// Returns false (nothing changes) when the upper block cannot be inverted or the last row is
	/// not (0, 0, 0, 1).
	bool burnInTransformation(Mesh& mesh, const Eigen::Matrix4d& m);
}
