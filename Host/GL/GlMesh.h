#pragma once
// A triangle mesh in a 3-D view.

#include <GL/GlObject.h>
#include <GL/SceneProgram.h>

#include <Eigen/Core>

#include <cstdint>
#include <memory>

namespace Vantorel
{
	class Mesh;

	/// Draws a `Mesh`, placed by the mesh's `matrixToWorld` (times this object's own matrix,
	/// the identity unless set): moving a mesh is setting its matrix, its vertices are never
	/// transformed again. The mesh is not owned; it must outlive its use here (until `setMesh`
	/// points elsewhere or this object is destroyed). Its geometry is read when it is set
	/// (`setMesh`, `setFaceNormalsEnabled`, `update`); its matrix at every draw.
	///
	/// Material modes:
	/// - 0: the whole mesh in one colour (`setColor`), lit by the headlight;
	/// - 1: the mesh's own colours: its texture at its texture coordinates when it has both,
	///   else its vertex colours when it has them, else the material (`setMaterial`).
	/// The light sits at the camera: a surface facing the viewer shows 30 % ambient plus 70 %
	/// diffuse colour, a surface seen edge-on the ambient part only; with a shininess above 0
	/// the specular colour adds a highlight. `setAlpha` below 1 blends the mesh with what lies
	/// behind it (drawn after the opaque objects, back faces culled).
	///
	/// Triangles with a corner that is not a finite number or an index outside the vertices
	/// are left out; a mesh with no triangle left, or none at all, draws nothing.
	/// Threads: see `GlObject`.
	class GlMesh : public GlObject
	{
	public:
		explicit GlMesh(const Mesh* mesh = nullptr);
		~GlMesh() override;

		void setMesh(const Mesh* mesh);
		const Mesh* mesh() const;
		/// Reads the mesh's geometry again (after the owner changed its vertices or colours).
		void update();

		/// Shades every triangle flat with its own normal instead of the mesh's vertex normals
		/// (meshes without normals are always shaded flat).
		void setFaceNormalsEnabled(bool enabled);
		bool faceNormalsEnabled() const;

		/// Colours in 0 ... 1; the shininess is the specular exponent (0: no highlight).
		void setMaterial(const Eigen::Vector3f& diffuse, const Eigen::Vector3f& ambient, const Eigen::Vector3f& specular, float shininess);
		/// 0 or 1, see above; other values are taken as 1.
		void setMaterialMode(int mode);
		int materialMode() const;
		/// The colour of material mode 0, in 0 ... 1 (white at first).
		void setColor(const Eigen::Vector3f& color);
		Eigen::Vector3f color() const;
		/// Opacity in 0 ... 1 (1 at first); clamped.
		void setAlpha(float alpha);
		float alpha() const;

		/// The triangles the mesh gives to draw (those left after the checks above).
		std::size_t drawableTriangles() const;
		/// The placement the last draw used and how many draws there were; for diagnostics.
		Eigen::Matrix4d lastDrawnMatrix() const;
		std::uint64_t drawCount() const;

		void draw3D(const GL::ViewState& viewState, bool slice = false, bool transparency = false, bool picking = false) override;
		bool isTranslucent() const override;
		Eigen::AlignedBox3d worldBounds() const override;

	private:
		struct Geometry;
		struct GpuState;

		void rebuild(const Mesh* mesh, bool faceNormals);
		Eigen::Matrix4d placementLocked() const;

		const Mesh* m_mesh = nullptr;
		bool m_faceNormals = false;
		std::shared_ptr<const Geometry> m_geometry;
		std::uint64_t m_geometryVersion = 0;
		GL::SurfaceStyle m_material;
		int m_mode = 1;
		Eigen::Vector3f m_color = Eigen::Vector3f::Ones();
		float m_alpha = 1.0f;
		Eigen::Matrix4d m_lastDrawnMatrix = Eigen::Matrix4d::Identity();
		std::uint64_t m_drawCount = 0;
		// Touched by drawing threads only, under its own lock.
		std::unique_ptr<GpuState> m_gpu;
	};
}
