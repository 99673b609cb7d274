#pragma once
// The one shader program that every scene object draws with: lit triangles under a headlight
// and unlit lines and points. Made and freed in a drawing context by the view that owns it.

#include <GL/ViewState.h>

#include <Eigen/Core>

#include <memory>
#include <vector>

class QOpenGLShaderProgram;
class QOpenGLFunctions;

namespace Vantorel::GL
{
	/// Interleaved vertex layout of the program: position (3), normal (3), colour (3),
	/// texture coordinate (2), all float.
	constexpr int kFloatsPerVertex = 11;

	/// How a draw colours its vertices.
	enum class Shading : int
	{
		/// One colour, lit by the headlight (`SurfaceStyle::diffuse` and `ambient`).
		Uniform = 0,
		/// The vertices' own colours, lit by the headlight.
		VertexColors = 1,
		/// The bound texture at the vertices' texture coordinates, lit by the headlight.
		Texture = 2,
		/// The vertices' own colours, unlit (lines, points, glyphs).
		Unlit = 3
	};

	/// The light response of one draw: colours in 0 ... 1.
	struct SurfaceStyle
	{
		Eigen::Vector3f diffuse = Eigen::Vector3f::Constant(0.8f);
		Eigen::Vector3f ambient = Eigen::Vector3f::Constant(0.8f);
		Eigen::Vector3f specular = Eigen::Vector3f::Zero();
		float shininess = 0.0f;
		float alpha = 1.0f;
		Shading shading = Shading::Uniform;
		/// Lights back faces as well (meshes whose triangles do not all face outwards).
		bool twoSided = true;
		float pointSize = 1.0f;
	};

	class SceneProgram
	{
	public:
		/// Compiles the program in the current context; `isValid` says whether that worked.
		SceneProgram();
		/// Frees the program: the context it was made in (or one sharing with it) must be current.
		~SceneProgram();

		bool isValid() const;
		QOpenGLFunctions* functions() const;
		/// Binds the program with the matrices of `viewState`, the model matrix and the style,
		/// and points its attributes at the bound vertex buffer (layout above).
		void bind(const ViewState& viewState, const Eigen::Matrix4d& model, const SurfaceStyle& style);
		void release();

	private:
		std::unique_ptr<QOpenGLShaderProgram> m_program;
		QOpenGLFunctions* m_functions = nullptr;
	};

	/// Draws a small vertex list (lines, points) that changes often: uploads it into `buffer`
	/// (made on first use, owned by the caller, freed with `releaseLater`) and draws it with
	/// `primitive` (a GL primitive: GL_LINES, GL_POINTS, ...).
	void drawVertices(const ViewState& viewState, const Eigen::Matrix4d& model, const SurfaceStyle& style, unsigned int primitive,
		const std::vector<float>& vertices, unsigned int& buffer, float lineWidth = 1.0f);

	/// Deletes buffers and textures that scene objects freed while no drawing context was
	/// current; call with a context of the global share group current. Safe from any thread.
	void collectGarbage();
	/// Frees `buffer` and `texture` (either may be 0) now when a context is current, else at
	/// the next `collectGarbage`.
	void releaseLater(unsigned int buffer, unsigned int texture);
}
