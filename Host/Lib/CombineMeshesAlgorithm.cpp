/*
 * Concatenates the vertex arrays and shifted triangle indices of the input meshes and builds one
 * new mesh from them. A run checks the inputs and the vertex total, decides which attributes
 * survive, copies the arrays, and stores the result only at the end. Failure is set first, so an
 * early return leaves that status and no output.
 */
#include "Lib/CombineMeshesAlgorithm.h"

#include "Lib/Mesh.h"

#include <algorithm>
#include <limits>

namespace Vantorel
{
	CombineMeshesAlgorithm::CombineMeshesAlgorithm(std::vector<Mesh*> meshes) : m_inputs(std::move(meshes)) {}

	// Defined here because the header only forward-declares Mesh, and destroying the unique_ptr
	// needs the complete type.
	CombineMeshesAlgorithm::~CombineMeshesAlgorithm() = default;

	void CombineMeshesAlgorithm::compute()
	{
		setStatus(StatusFailure);
		m_output.reset();
		if (m_inputs.empty() || std::any_of(m_inputs.begin(), m_inputs.end(), [](const Mesh* m) { return m == nullptr; }))
			return;

		std::size_t totalVertices = 0;
		for (const Mesh* m : m_inputs)
			totalVertices += m->numberOfVertices();
		// Indices are ints; a sum beyond them cannot be indexed.
		if (totalVertices > static_cast<std::size_t>(std::numeric_limits<int>::max()))
			return;

		// A pointer to member function lets one test serve three attributes. A single mesh without
		// normals drops them from the whole result.
		const auto all = [&](bool (Mesh::*has)() const) {
			return std::all_of(m_inputs.begin(), m_inputs.end(), [&](const Mesh* m) { return (m->*has)(); });
		};
		const bool normals = all(&Mesh::hasNormals);
		const bool colors = all(&Mesh::hasColors);
		const bool texCoords = all(&Mesh::hasTexCoords);

		std::vector<Eigen::Vector3d> v, n;
		std::vector<Eigen::Vector3f> c;
		std::vector<Eigen::Vector2f> tc;
		std::vector<Eigen::Vector3i> triangles;
		for (const Mesh* m : m_inputs)
		{
			// Taken before this mesh's vertices are appended: after a first mesh of 4 vertices the
			// offset is 4, so triangle (0, 1, 2) of the second becomes (4, 5, 6).
			const int offset = static_cast<int>(v.size());
			v.insert(v.end(), m->vertices().begin(), m->vertices().end());
			if (normals)
				n.insert(n.end(), m->normals().begin(), m->normals().end());
			if (colors)
				c.insert(c.end(), m->colors().begin(), m->colors().end());
			if (texCoords)
				tc.insert(tc.end(), m->texCoords().begin(), m->texCoords().end());
			for (const Eigen::Vector3i& t : m->triangles())
				triangles.push_back(t + Eigen::Vector3i::Constant(offset));
		}

		auto result = std::make_unique<Mesh>(m_inputs.front()->name());
		const std::vector<Eigen::Vector3i> none;
		// The shifted vertex triangles double as index lists for the kept attributes; a dropped
		// one gets an empty list.
		if (!result->createFromArrays(v, n, c, tc, triangles, normals ? triangles : none, colors ? triangles : none, texCoords ? triangles : none))
			return;
		result->setFilename(m_inputs.front()->filename());
		result->setTexture(m_inputs.front()->texture());
		m_output = std::move(result);
		setStatus(StatusSuccess);
	}

	OwningDataList CombineMeshesAlgorithm::takeOutput()
	{
		return OwningDataList(std::move(m_output));
	}
}
