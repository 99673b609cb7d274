/*
 * Builds, checks and compares triangle meshes held as parallel arrays. createFromArrays checks its
 * input through the helpers below before it touches a member, then either takes the arrays as they
 * are or spreads them to one vertex per corner. The other methods index positions by triangle
 * without checking again, so they rely on that check and on callers of the mutable accessors
 * keeping the array lengths.
 */
#include "Lib/Mesh.h"

#include <cmath>
#include <sstream>

namespace Vantorel
{
	namespace
	{
		template <typename T>
		bool indicesFit(const std::vector<Eigen::Vector3i>& indices, const std::vector<T>& array)
		{
			// Signed, so that the comparison with a negative index stays meaningful. An array of 4
			// accepts 0 to 3.
			const long long size = static_cast<long long>(array.size());
			for (const Eigen::Vector3i& triangle : indices)
				for (int k = 0; k < 3; ++k)
					if (triangle[k] < 0 || triangle[k] >= size)
						return false;
			return true;
		}

		/// An attribute array with its index list is consistent: both empty, or one index per
		/// triangle, all inside the array.
		template <typename T>
		bool attributeFits(const std::vector<T>& array, const std::vector<Eigen::Vector3i>& indices, std::size_t triangles)
		{
			if (array.empty())
				return indices.empty();
			return indices.size() == triangles && indicesFit(indices, array);
		}

		/// One value per triangle corner, in corner order.
		template <typename T>
		std::vector<T> perCorner(const std::vector<T>& array, const std::vector<Eigen::Vector3i>& indices)
		{
			// Indices must have passed indicesFit, since nothing is checked here. Triangles
			// (0,1,2) and (2,1,3) give six values: entries 0, 1, 2, 2, 1, 3.
			std::vector<T> out;
			if (array.empty())
				return out;
			out.reserve(indices.size() * 3);
			for (const Eigen::Vector3i& triangle : indices)
				for (int k = 0; k < 3; ++k)
					out.push_back(array[static_cast<std::size_t>(triangle[k])]);
			return out;
		}
	}

	Mesh::Mesh(const std::string& name) : Data(name) {}

	// Members are copied by hand: one added to the class must be added here too, or copies get its
	// default value.
	Mesh::Mesh(const Mesh& other)
		: Data(other),
		  m_vertices(other.m_vertices),
		  m_normals(other.m_normals),
		  m_colors(other.m_colors),
		  m_texCoords(other.m_texCoords),
		  m_triangles(other.m_triangles),
		  m_texture(other.m_texture),
		  m_filename(other.m_filename)
	{
	}

	bool Mesh::createFromArrays(const std::vector<Eigen::Vector3d>& vertices, const std::vector<Eigen::Vector3d>& normals,
		const std::vector<Eigen::Vector3f>& colors, const std::vector<Eigen::Vector2f>& texCoords,
		const std::vector<Eigen::Vector3i>& vertexIndices, const std::vector<Eigen::Vector3i>& normalIndices,
		const std::vector<Eigen::Vector3i>& colorIndices, const std::vector<Eigen::Vector3i>& texCoordIndices)
	{
		const std::size_t triangles = vertexIndices.size();
		if (!indicesFit(vertexIndices, vertices) || !attributeFits(normals, normalIndices, triangles) ||
			!attributeFits(colors, colorIndices, triangles) || !attributeFits(texCoords, texCoordIndices, triangles))
			return false;
		// Covers positions that no triangle uses as well.
		for (const Eigen::Vector3d& v : vertices)
			if (!v.allFinite())
				return false;

		const auto sharesVertexIndices = [&](const std::vector<Eigen::Vector3i>& indices) {
			return indices.empty() || indices == vertexIndices;
		};
		// Equal indices alone are not enough: 5 normals for 4 vertices could pass the index checks
		// and still break the rule of one entry per vertex.
		const bool sameSizes = (normals.empty() || normals.size() == vertices.size()) &&
							   (colors.empty() || colors.size() == vertices.size()) &&
							   (texCoords.empty() || texCoords.size() == vertices.size());
		if (sameSizes && sharesVertexIndices(normalIndices) && sharesVertexIndices(colorIndices) && sharesVertexIndices(texCoordIndices))
		{
			m_vertices = vertices;
			m_normals = normals;
			m_colors = colors;
			m_texCoords = texCoords;
			m_triangles = vertexIndices;
			return true;
		}

		// Attributes indexed apart from the positions: every corner becomes a vertex.
		m_vertices = perCorner(vertices, vertexIndices);
		// Absent attributes stay empty. Positions that no triangle uses are gone after this step,
		// and two triangles sharing an edge now have 6 vertices instead of 4.
		m_normals = perCorner(normals, normalIndices);
		m_colors = perCorner(colors, colorIndices);
		m_texCoords = perCorner(texCoords, texCoordIndices);
		m_triangles.resize(triangles);
		for (std::size_t t = 0; t < triangles; ++t)
		{
			// Corners were written in order, so triangle 1 becomes (3, 4, 5).
			const int first = static_cast<int>(3 * t);
			m_triangles[t] = Eigen::Vector3i(first, first + 1, first + 2);
		}
		return true;
	}

	bool Mesh::setColors(const std::vector<Eigen::Vector3f>& colors)
	{
		if (!colors.empty() && colors.size() != m_vertices.size())
			return false;
		m_colors = colors;
		return true;
	}

	bool Mesh::computeVertexNormals(int mode)
	{
		if (mode != UniformWeights && mode != AreaWeights && mode != AngleWeights)
			return false;
		std::vector<Eigen::Vector3d> sums(m_vertices.size(), Eigen::Vector3d::Zero());
		for (const Eigen::Vector3i& t : m_triangles)
		{
			const Eigen::Vector3d& a = m_vertices[static_cast<std::size_t>(t[0])];
			const Eigen::Vector3d& b = m_vertices[static_cast<std::size_t>(t[1])];
			const Eigen::Vector3d& c = m_vertices[static_cast<std::size_t>(t[2])];
			// Its length is twice the triangle's area, and its direction is the face normal.
			const Eigen::Vector3d cross = (b - a).cross(c - a);
			const double doubleArea = cross.norm();
			// Written as a negation so that NaN is skipped too, which positions changed through
			// vertices() could bring in.
			if (!(doubleArea > 0.0))
				continue;
			const Eigen::Vector3d unit = cross / doubleArea;
			for (int k = 0; k < 3; ++k)
			{
				double weight = 1.0;
				// The factor of two is the same for every face and drops out when the sum is
				// normalised.
				if (mode == AreaWeights)
					weight = doubleArea;
				else if (mode == AngleWeights)
				{
					const Eigen::Vector3d& p = m_vertices[static_cast<std::size_t>(t[k])];
					// The modulo wraps to the other two corners: for k = 2 they are 0 and 1.
					const Eigen::Vector3d e1 = m_vertices[static_cast<std::size_t>(t[(k + 1) % 3])] - p;
					const Eigen::Vector3d e2 = m_vertices[static_cast<std::size_t>(t[(k + 2) % 3])] - p;
					// The angle between the two edges. For (1,0,0) and (0,1,0) it is atan2(1, 0),
					// about 1.571; the edges need not be normalised first.
					weight = std::atan2(e1.cross(e2).norm(), e1.dot(e2));
				}
				sums[static_cast<std::size_t>(t[k])] += weight * unit;
			}
		}
		for (Eigen::Vector3d& n : sums)
		{
			const double length = n.norm();
			// A sum can also be zero because opposite faces cancel; dividing by it would give NaN.
			n = length > 0.0 ? Eigen::Vector3d(n / length) : Eigen::Vector3d::UnitZ();
		}
		m_normals = std::move(sums);
		return true;
	}

	Eigen::AlignedBox3d Mesh::bounds() const
	{
		// Starts out empty, so the first vertex alone sets both corners.
		Eigen::AlignedBox3d box;
		for (const Eigen::Vector3d& v : m_vertices)
			box.extend(v);
		return box;
	}

	std::string Mesh::describe() const
	{
		std::ostringstream text;
		text << "Mesh \"" << name() << "\": " << m_vertices.size() << " vertices, " << m_triangles.size() << " triangles";
		return text.str();
	}

	bool Mesh::sameMeshAs(const Mesh& other) const
	{
		// Both absent, or both present with equal contents; the pointers are tested before they
		// are dereferenced.
		const bool sameTexture = (!m_texture && !other.m_texture) || (m_texture && other.m_texture && *m_texture == *other.m_texture);
		return m_vertices == other.m_vertices && m_normals == other.m_normals && m_colors == other.m_colors &&
			   m_texCoords == other.m_texCoords && m_triangles == other.m_triangles && m_filename == other.m_filename && sameTexture;
	}
}
