/*
 * Turns a triangle mesh into an interleaved vertex array and draws it with the view's scene
 * program. Changes to the mesh or the normal mode go through `rebuild`, which publishes a new
 * immutable `Geometry` and raises `m_geometryVersion`; `draw3D` compares that number with
 * `uploadedVersion` and refills the OpenGL buffer and texture when they differ. Two locks divide
 * the state: `stateMutex()` guards what setters and getters share, the mutex in `GpuState` guards
 * the OpenGL names. Material, colour, alpha and matrix are read anew at every draw, so changing
 * them costs no upload.
 */
#include "GL/GlMesh.h"

#include <Lib/Mesh.h>

#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>

#include <algorithm>
#include <cmath>

namespace Vantorel
{
	/// The mesh as the program draws it: three vertices per triangle (so that a triangle can
	/// carry its own normal), interleaved as `GL::kFloatsPerVertex` floats.
	struct GlMesh::Geometry
	{
		std::vector<float> vertices;
		std::size_t triangles = 0;
		bool colors = false;
		// Null unless `rebuild` found a non-empty image and one texture coordinate per vertex;
		// `draw3D` picks texture shading by this pointer. Shared ownership keeps the image alive
		// for a draw that still holds this geometry.
		std::shared_ptr<const SharedImage> texture;
		// In the mesh's own frame, before any matrix; covers just the corners of triangles that
		// were kept.
		Eigen::AlignedBox3d bounds;
	};

	struct GlMesh::GpuState
	{
		std::mutex mutex;
		GLuint buffer = 0;
		GLuint texture = 0;
		// Starts at 0, while the constructor's `rebuild` already brings `m_geometryVersion` to 1,
		// so the first draw that gets this far uploads.
		std::uint64_t uploadedVersion = 0;
	};

	namespace
	{
		bool finite(const Eigen::Vector3d& v) { return v.allFinite(); }
	}

	GlMesh::GlMesh(const Mesh* mesh) : m_gpu(std::make_unique<GpuState>()) { setMesh(mesh); }

	GlMesh::~GlMesh()
	{
		// Must come first: a draw on another thread may still be using `m_gpu` until this returns.
		leaveViews();
		// The destructor may run on a thread without an OpenGL context, so the names are handed
		// over for later release instead of being deleted here.
		GL::releaseLater(m_gpu->buffer, m_gpu->texture);
	}

	void GlMesh::setMesh(const Mesh* mesh) { rebuild(mesh, faceNormalsEnabled()); }

	const Mesh* GlMesh::mesh() const
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		return m_mesh;
	}

	void GlMesh::update() { rebuild(mesh(), faceNormalsEnabled()); }

	void GlMesh::setFaceNormalsEnabled(bool enabled)
	{
		if (enabled == faceNormalsEnabled())
			return;
		rebuild(mesh(), enabled);
	}

	bool GlMesh::faceNormalsEnabled() const
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		return m_faceNormals;
	}

	// Takes `stateMutex()` itself at the end, so callers must not hold it: the mutex is not
	// recursive. That is why they fetch `mesh()` and `faceNormalsEnabled()` through the locking
	// getters first.
	void GlMesh::rebuild(const Mesh* mesh, bool faceNormals)
	{
		// Built outside the lock: a large mesh must not stall the drawing thread.
		auto geometry = std::make_shared<Geometry>();
		if (mesh)
		{
			const auto& positions = mesh->vertices();
			const auto& normals = mesh->normals();
			const auto& colors = mesh->colors();
			const auto& texCoords = mesh->texCoords();
			const std::size_t count = positions.size();
			// Normals count only when there is one per vertex; any other number falls back to flat
			// shading, as indexing them by vertex would be out of range.
			const bool useVertexNormals = !faceNormals && normals.size() == count;
			geometry->colors = colors.size() == count && count > 0;
			const bool textured = mesh->texture() && !mesh->texture()->empty() && texCoords.size() == count && count > 0;
			if (textured)
				geometry->texture = mesh->texture();
			geometry->vertices.reserve(mesh->triangles().size() * 3 * GL::kFloatsPerVertex);
			for (const Eigen::Vector3i& triangle : mesh->triangles())
			{
				bool valid = true;
				// The order of the tests matters: `&&` stops at a bad index before `positions` is
				// read with it. With 4 vertices, indices 0 to 3 pass, while -1 and 4 drop the
				// whole triangle.
				for (int k = 0; k < 3; ++k)
					valid = valid && triangle[k] >= 0 && static_cast<std::size_t>(triangle[k]) < count && finite(positions[triangle[k]]);
				if (!valid)
					continue;
				const Eigen::Vector3d& a = positions[triangle[0]];
				Eigen::Vector3d faceNormal = (positions[triangle[1]] - a).cross(positions[triangle[2]] - a);
				// Corners on one line give a zero cross product; such a triangle is kept and
				// counted, with a zero normal.
				if (faceNormal.norm() > 0)
					faceNormal.normalize();
				for (int k = 0; k < 3; ++k)
				{
					const int index = triangle[k];
					const Eigen::Vector3d& p = positions[index];
					Eigen::Vector3d n = useVertexNormals ? normals[index] : faceNormal;
					if (!n.allFinite())
						n = faceNormal;
					const Eigen::Vector3f c = geometry->colors ? colors[index] : Eigen::Vector3f::Ones();
					const Eigen::Vector2f uv = textured ? texCoords[index] : Eigen::Vector2f::Zero();
					// The order is position, normal, colour, texture coordinate: 3 + 3 + 3 + 2 =
					// 11 floats. White and (0, 0) fill in for missing data, so the layout is the
					// same for every mesh.
					const float values[GL::kFloatsPerVertex] = {static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z()),
						static_cast<float>(n.x()), static_cast<float>(n.y()), static_cast<float>(n.z()), c.x(), c.y(), c.z(), uv.x(), uv.y()};
					geometry->vertices.insert(geometry->vertices.end(), values, values + GL::kFloatsPerVertex);
					geometry->bounds.extend(p);
				}
				++geometry->triangles;
			}
		}
		// Pointer, flag, geometry and version change under one lock, so a draw can't pair new
		// vertices with an old version. A draw that is still using the previous geometry holds its
		// own reference to it.
		std::lock_guard<std::mutex> lock(stateMutex());
		m_mesh = mesh;
		m_faceNormals = faceNormals;
		m_geometry = std::move(geometry);
		++m_geometryVersion;
	}

	void GlMesh::setMaterial(const Eigen::Vector3f& diffuse, const Eigen::Vector3f& ambient, const Eigen::Vector3f& specular, float shininess)
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		m_material.diffuse = diffuse;
		m_material.ambient = ambient;
		m_material.specular = specular;
		m_material.shininess = std::max(shininess, 0.0f);
	}

	void GlMesh::setMaterialMode(int mode)
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		m_mode = mode == 0 ? 0 : 1;
	}

	int GlMesh::materialMode() const
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		return m_mode;
	}

	void GlMesh::setColor(const Eigen::Vector3f& color)
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		m_color = color;
	}

	Eigen::Vector3f GlMesh::color() const
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		return m_color;
	}

	void GlMesh::setAlpha(float alpha)
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		// `std::clamp` would pass a NaN through, hence the separate test; NaN becomes opaque.
		m_alpha = std::isnan(alpha) ? 1.0f : std::clamp(alpha, 0.0f, 1.0f);
	}

	float GlMesh::alpha() const
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		return m_alpha;
	}

	std::size_t GlMesh::drawableTriangles() const
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		return m_geometry ? m_geometry->triangles : 0;
	}

	Eigen::Matrix4d GlMesh::lastDrawnMatrix() const
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		return m_lastDrawnMatrix;
	}

	std::uint64_t GlMesh::drawCount() const
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		return m_drawCount;
	}

	bool GlMesh::isTranslucent() const
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		return m_alpha < 1.0f;
	}

	Eigen::Matrix4d GlMesh::placementLocked() const
	{
		// The mesh guards its own matrix: one read is one matrix that was set.
		Eigen::Matrix4d placement = matrixLocked();
		// The mesh's matrix applies to a vertex first, then this object's own. Needs
		// `stateMutex()` held, which also keeps `m_mesh` from being switched in between.
		if (m_mesh)
			placement = placement * m_mesh->matrixToWorld();
		return placement;
	}

	Eigen::AlignedBox3d GlMesh::worldBounds() const
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		Eigen::AlignedBox3d box;
		if (!m_geometry || m_geometry->bounds.isEmpty())
			return box;
		const Eigen::Matrix4d placement = placementLocked();
		if (!placement.allFinite())
			return box;
		const Eigen::Affine3d transform(placement);
		// Boxes the eight transformed corners rather than the vertices: cheap, but larger than
		// need be under rotation. A 1 x 1 square turned by 45 degrees gives a box about 1.41 wide.
		for (int corner = 0; corner < 8; ++corner)
			box.extend(transform * m_geometry->bounds.corner(static_cast<Eigen::AlignedBox3d::CornerType>(corner)));
		return box;
	}

	void GlMesh::draw3D(const GL::ViewState& viewState, bool, bool, bool)
	{
		std::shared_ptr<const Geometry> geometry;
		std::uint64_t version = 0;
		GL::SurfaceStyle style;
		Eigen::Matrix4d placement;
		{
			// Everything the draw needs is copied here, so the lock is free again before any
			// OpenGL call and setters don't wait for an upload.
			std::lock_guard<std::mutex> lock(stateMutex());
			if (!visibleLocked())
				return;
			geometry = m_geometry;
			version = m_geometryVersion;
			style = m_material;
			style.alpha = m_alpha;
			if (m_mode == 0)
			{
				// Mode 0 replaces just diffuse and ambient; specular colour and shininess still
				// come from `setMaterial`.
				style.shading = GL::Shading::Uniform;
				style.diffuse = m_color;
				style.ambient = m_color;
			}
			else if (geometry && geometry->texture)
				style.shading = GL::Shading::Texture;
			else if (geometry && geometry->colors)
				style.shading = GL::Shading::VertexColors;
			else
				style.shading = GL::Shading::Uniform;
			placement = placementLocked();
			// Recorded before the checks below, so both values also advance for a visible mesh
			// that ends up with nothing to draw.
			m_lastDrawnMatrix = placement;
			++m_drawCount;
		}
		if (!viewState.program || !viewState.program->isValid() || !geometry || geometry->triangles == 0 || !placement.allFinite())
			return;
		QOpenGLFunctions* f = viewState.program->functions();
		if (!f || !QOpenGLContext::currentContext())
			return;

		std::lock_guard<std::mutex> gpuLock(m_gpu->mutex);
		if (!m_gpu->buffer)
			f->glGenBuffers(1, &m_gpu->buffer);
		f->glBindBuffer(GL_ARRAY_BUFFER, m_gpu->buffer);
		if (m_gpu->uploadedVersion != version)
		{
			f->glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(geometry->vertices.size() * sizeof(float)), geometry->vertices.data(), GL_STATIC_DRAW);
			// Textures are 8-bit images; a float image would need a conversion no mesh asks for.
			if (geometry->texture && geometry->texture->pixelType() == SharedImage::PixelType::UInt8)
			{
				const SharedImage& image = *geometry->texture;
				if (!m_gpu->texture)
					f->glGenTextures(1, &m_gpu->texture);
				f->glBindTexture(GL_TEXTURE_2D, m_gpu->texture);
				// Texture coordinates have v = 0 at the bottom row; the image starts at the top.
				std::vector<std::uint8_t> rows(image.pixels().size());
				const std::size_t rowBytes = static_cast<std::size_t>(image.width()) * image.channels();
				// Flips the image top to bottom: with a height of 4, row 0 goes to row 3 and row 1
				// to row 2.
				for (int y = 0; y < image.height(); ++y)
					std::copy_n(image.data() + y * rowBytes, rowBytes, rows.data() + (image.height() - 1 - y) * rowBytes);
				const GLenum format = image.channels() == 4 ? GL_RGBA : image.channels() == 3 ? GL_RGB : GL_LUMINANCE;
				// The rows are packed without padding. An RGB image 5 pixels wide has 15 bytes a
				// row, and OpenGL's default alignment of 4 would step 16 and skew the picture.
				f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
				f->glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), image.width(), image.height(), 0, format, GL_UNSIGNED_BYTE, rows.data());
				f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
				f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
				f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
				f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
			}
			m_gpu->uploadedVersion = version;
		}
		if (style.shading == GL::Shading::Texture)
		{
			f->glActiveTexture(GL_TEXTURE0);
			f->glBindTexture(GL_TEXTURE_2D, m_gpu->texture);
		}
		const bool translucent = style.alpha < 1.0f;
		if (translucent)
		{
			// Only the near side blends with the scene behind; the far side would double it.
			style.twoSided = false;
			f->glEnable(GL_BLEND);
			f->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
			// Depth is still tested but not written, so a translucent surface doesn't hide another
			// one drawn later behind it.
			f->glDepthMask(GL_FALSE);
			f->glEnable(GL_CULL_FACE);
			f->glCullFace(GL_BACK);
		}
		viewState.program->bind(viewState, placement, style);
		f->glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(geometry->triangles * 3));
		viewState.program->release();
		if (translucent)
		{
			// Sets fixed values rather than the earlier ones: the drawing context is expected to
			// have culling and blending off and depth writes on between objects.
			f->glDisable(GL_CULL_FACE);
			f->glDepthMask(GL_TRUE);
			f->glDisable(GL_BLEND);
		}
		f->glBindBuffer(GL_ARRAY_BUFFER, 0);
	}
}
