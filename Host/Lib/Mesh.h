#pragma once
// A triangle mesh in the host's data model: what mesh files are read into and what the 3-D
// view draws.

#include <Lib/Data.h>
#include <Lib/SharedImage.h>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Vantorel
{
	/// A triangle mesh: vertex positions (double, in the mesh's own unit; millimetres once in
	/// the data model), optional per-vertex normals (double, unit length), colours (float RGB
	/// in 0 ... 1) and texture coordinates (float u, v), triangles of three vertex indices, an
	/// optional texture and the file it came from.
	///
	/// Every attribute present has one entry per vertex; a triangle indexes all of them alike.
	/// Meshes whose attributes are indexed separately are built through `createFromArrays`,
	/// which turns them into this form.
	///
	/// A copy is deep (positions, attributes, triangles, name, matrix, file name); the texture,
	/// never changed once set, is shared between copies. One thread at a time.
	class Mesh : public Data
	{
	public:
		explicit Mesh(const std::string& name = std::string());
		Mesh(const Mesh& other);

		/// Replaces the whole mesh. `vertices` are the positions; `normals`, `colors` and
		/// `texCoords` may each be empty (no such attribute). Each of the four index lists holds
		/// one entry per triangle, indexing its own array (`vertexIndices` the positions,
		/// `normalIndices` the normals, ...); an attribute list that is empty must come with an
		/// empty index list. When every index list present equals `vertexIndices` the arrays are
		/// taken as they are; otherwise each triangle corner becomes a vertex of its own.
		/// Returns false and leaves the mesh unchanged when an index list has the wrong length,
		/// an index is outside its array, or a position is not finite.
		bool createFromArrays(const std::vector<Eigen::Vector3d>& vertices, const std::vector<Eigen::Vector3d>& normals,
			const std::vector<Eigen::Vector3f>& colors, const std::vector<Eigen::Vector2f>& texCoords,
			const std::vector<Eigen::Vector3i>& vertexIndices, const std::vector<Eigen::Vector3i>& normalIndices,
			const std::vector<Eigen::Vector3i>& colorIndices, const std::vector<Eigen::Vector3i>& texCoordIndices);

		std::size_t numberOfVertices() const { return m_vertices.size(); }
		std::size_t numberOfTriangles() const { return m_triangles.size(); }
		bool hasNormals() const { return !m_normals.empty(); }
		bool hasColors() const { return !m_colors.empty(); }
		bool hasTexCoords() const { return !m_texCoords.empty(); }

		const std::vector<Eigen::Vector3d>& vertices() const { return m_vertices; }
		const std::vector<Eigen::Vector3d>& normals() const { return m_normals; }
		const std::vector<Eigen::Vector3f>& colors() const { return m_colors; }
		const std::vector<Eigen::Vector2f>& texCoords() const { return m_texCoords; }
		const std::vector<Eigen::Vector3i>& triangles() const { return m_triangles; }

		/// Changes positions in place (count and triangles stay); for transformations.
		std::vector<Eigen::Vector3d>& vertices() { return m_vertices; }
		std::vector<Eigen::Vector3d>& normals() { return m_normals; }

		/// Replaces the per-vertex colours: one per vertex, or an empty list for none. Returns
		/// false (nothing changes) for any other length.
		bool setColors(const std::vector<Eigen::Vector3f>& colors);

		/// Weighting of the face normals that meet at a vertex, for `computeVertexNormals`.
		enum NormalWeighting : int
		{
			/// Every adjacent triangle counts the same.
			UniformWeights = 1,
			/// Weighted by the triangle's area.
			AreaWeights = 2,
			/// Weighted by the triangle's angle at the vertex; the normal of a vertex then does
			/// not depend on how the faces around it are cut into triangles.
			AngleWeights = 3
		};
		/// Replaces the normals by per-vertex normals from the triangles (counter-clockwise
		/// triangles face outwards), weighted by `mode` (a `NormalWeighting`). A vertex without a
		/// triangle of non-zero area gets (0, 0, 1). Returns false (nothing changes) for an
		/// unknown mode.
		bool computeVertexNormals(int mode);

		/// The smallest box around the vertices; empty for a mesh without vertices.
		Eigen::AlignedBox3d bounds() const override;
		std::string describe() const override;

		/// The texture image (null when none); texture coordinates index it.
		const std::shared_ptr<const SharedImage>& texture() const { return m_texture; }
		void setTexture(std::shared_ptr<const SharedImage> texture) { m_texture = std::move(texture); }

		/// The file the mesh was read from (empty when none).
		const std::string& filename() const { return m_filename; }
		void setFilename(const std::string& filename) { m_filename = filename; }

		/// Same geometry, attributes, file name and texture contents (exact comparison); the
		/// name and matrix are not compared.
		bool sameMeshAs(const Mesh& other) const;

	private:
		std::vector<Eigen::Vector3d> m_vertices;
		std::vector<Eigen::Vector3d> m_normals;
		std::vector<Eigen::Vector3f> m_colors;
		std::vector<Eigen::Vector2f> m_texCoords;
		std::vector<Eigen::Vector3i> m_triangles;
		std::shared_ptr<const SharedImage> m_texture;
		std::string m_filename;
	};
}
