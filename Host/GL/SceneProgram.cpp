/*
 * Draws lists of interleaved vertices with one shader program and frees GL buffers and textures
 * where a context allows it. drawVertices() uploads the floats, has SceneProgram::bind() set the
 * uniforms and the attribute layout, draws, and then resets the state it touched. Names given up
 * while no context is current wait in a shared queue until collectGarbage() runs with one.
 * Building the program, drawing and collecting need a current context.
 */
#include "GL/SceneProgram.h"

#include <Core/Log.h>

#include <QtGui/QMatrix3x3>
#include <QtGui/QMatrix4x4>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <QtGui/QOpenGLShaderProgram>

#include <mutex>
#include <vector>

namespace Vantorel::GL
{
	namespace
	{
		// GLSL 1.20 runs in every context Qt makes by default (a compatibility profile).
		const char* const kVertexShader = R"(#version 120
attribute vec3 a_position;
attribute vec3 a_normal;
attribute vec3 a_color;
attribute vec2 a_texCoord;
uniform mat4 u_modelView;
uniform mat4 u_projection;
uniform mat3 u_normalMatrix;
uniform float u_pointSize;
varying vec3 v_position;
varying vec3 v_normal;
varying vec3 v_color;
varying vec2 v_texCoord;
void main()
{
	vec4 eye = u_modelView * vec4(a_position, 1.0);
	v_position = eye.xyz;
	v_normal = u_normalMatrix * a_normal;
	v_color = a_color;
	v_texCoord = a_texCoord;
	gl_PointSize = u_pointSize;
	gl_Position = u_projection * eye;
}
)";

		// The light sits at the eye (a headlight): a surface facing the camera is lit fully,
		// whatever way the user turned the scene.
		const char* const kFragmentShader = R"(#version 120
uniform int u_shading;
uniform vec3 u_diffuse;
uniform vec3 u_ambient;
uniform vec3 u_specular;
uniform float u_shininess;
uniform float u_alpha;
uniform bool u_twoSided;
uniform sampler2D u_texture;
varying vec3 v_position;
varying vec3 v_normal;
varying vec3 v_color;
varying vec2 v_texCoord;
void main()
{
	if (u_shading == 3)
	{
		gl_FragColor = vec4(v_color, u_alpha);
		return;
	}
	vec3 diffuse = u_diffuse;
	vec3 ambient = u_ambient;
	if (u_shading == 1)
	{
		diffuse = v_color;
		ambient = v_color;
	}
	else if (u_shading == 2)
	{
		diffuse = texture2D(u_texture, v_texCoord).rgb;
		ambient = diffuse;
	}
	float facing = 1.0;
	if (length(v_normal) > 1e-12)
	{
		facing = dot(normalize(v_normal), normalize(-v_position));
		if (u_twoSided)
			facing = abs(facing);
		facing = max(facing, 0.0);
	}
	vec3 colour = 0.3 * ambient + 0.7 * facing * diffuse;
	if (u_shininess > 0.0)
		colour += u_specular * pow(facing, u_shininess);
	gl_FragColor = vec4(clamp(colour, 0.0, 1.0), u_alpha);
}
)";

		// Attribute slots shared by the constructor, which ties the shader names to them, and by
		// bind() and release(), which switch them on and off.
		enum Attribute : int
		{
			Position = 0,
			Normal = 1,
			Colour = 2,
			TexCoord = 3
		};

		QMatrix4x4 toQt(const Eigen::Matrix4d& m)
		{
			// Eigen stores columns first, while QMatrix4x4 reads its sixteen floats row by row. A
			// translation by (1, 2, 3) must land at indices 3, 7 and 11; column order would put it
			// at 12, 13 and 14 and so transpose the matrix.
			const Eigen::Matrix<float, 4, 4, Eigen::RowMajor> rows = m.cast<float>();
			return QMatrix4x4(rows.data());
		}

		QVector3D toQt(const Eigen::Vector3f& v) { return QVector3D(v.x(), v.y(), v.z()); }

		// GL names given up with no context current. They carry no note of their context, so the
		// contexts that draw and collect have to share their objects.
		struct Garbage
		{
			std::mutex mutex;
			std::vector<GLuint> buffers;
			std::vector<GLuint> textures;
		};

		Garbage& garbage()
		{
			static Garbage instance;
			return instance;
		}

		void deleteNow(QOpenGLFunctions* f, const std::vector<GLuint>& buffers, const std::vector<GLuint>& textures)
		{
			if (!buffers.empty())
				f->glDeleteBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
			if (!textures.empty())
				f->glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
		}
	}

	// Without a current context, or when a shader fails to build, m_program is not set and bind()
	// and release() do nothing. After a failed build functions() is already set, so isValid() is
	// the test for drawing.
	SceneProgram::SceneProgram()
	{
		QOpenGLContext* context = QOpenGLContext::currentContext();
		if (!context)
			return;
		m_functions = context->functions();
		auto program = std::make_unique<QOpenGLShaderProgram>();
		// Locations take effect at the next link, so they are bound before it.
		program->bindAttributeLocation("a_position", Position);
		program->bindAttributeLocation("a_normal", Normal);
		program->bindAttributeLocation("a_color", Colour);
		program->bindAttributeLocation("a_texCoord", TexCoord);
		if (!program->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader) ||
			!program->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader) || !program->link())
		{
			VANTOREL_LOG(4, "GL.SceneProgram", "The scene's shader program does not build: " << program->log().toStdString());
			return;
		}
		m_program = std::move(program);
	}

	SceneProgram::~SceneProgram() = default;

	bool SceneProgram::isValid() const { return m_program != nullptr; }

	QOpenGLFunctions* SceneProgram::functions() const { return m_functions; }

	void SceneProgram::bind(const ViewState& viewState, const Eigen::Matrix4d& model, const SurfaceStyle& style)
	{
		if (!m_program)
			return;
		const Eigen::Matrix4d modelView = viewState.view * model;
		// The inverse transpose keeps normals perpendicular under uneven scaling: stretching x by
		// 2 turns the tangent (1, -1, 0) into (2, -1, 0) and the normal (1, 1, 0) into (0.5, 1,
		// 0), whose dot product is still 0.
		const Eigen::Matrix3d normalMatrix = modelView.topLeftCorner<3, 3>().inverse().transpose();
		const Eigen::Matrix<float, 3, 3, Eigen::RowMajor> normalRows = normalMatrix.cast<float>();
		m_program->bind();
		m_program->setUniformValue("u_modelView", toQt(modelView));
		m_program->setUniformValue("u_projection", toQt(viewState.projection));
		m_program->setUniformValue("u_normalMatrix", QMatrix3x3(normalRows.data()));
		m_program->setUniformValue("u_pointSize", style.pointSize);
		// The fragment shader compares this number: 1 lights the vertex colour, 2 lights the
		// texture, 3 shows the vertex colour unlit and any other value lights the style's diffuse
		// and ambient colours. The enumerators have to keep these values.
		m_program->setUniformValue("u_shading", static_cast<int>(style.shading));
		m_program->setUniformValue("u_diffuse", toQt(style.diffuse));
		m_program->setUniformValue("u_ambient", toQt(style.ambient));
		m_program->setUniformValue("u_specular", toQt(style.specular));
		m_program->setUniformValue("u_shininess", style.shininess);
		m_program->setUniformValue("u_alpha", style.alpha);
		m_program->setUniformValue("u_twoSided", style.twoSided);
		// The sampler reads texture unit 0, so a textured draw needs its texture bound there
		// beforehand.
		m_program->setUniformValue("u_texture", 0);
		const int stride = kFloatsPerVertex * static_cast<int>(sizeof(float));
		m_program->enableAttributeArray(Position);
		m_program->enableAttributeArray(Normal);
		m_program->enableAttributeArray(Colour);
		m_program->enableAttributeArray(TexCoord);
		// Offsets in bytes: position at 0, normal at 12, colour at 24 and texture coordinate at
		// 36, ending at 44. They refer to the buffer bound to GL_ARRAY_BUFFER at this moment, so
		// the caller binds it first.
		m_program->setAttributeBuffer(Position, GL_FLOAT, 0, 3, stride);
		m_program->setAttributeBuffer(Normal, GL_FLOAT, 3 * sizeof(float), 3, stride);
		m_program->setAttributeBuffer(Colour, GL_FLOAT, 6 * sizeof(float), 3, stride);
		m_program->setAttributeBuffer(TexCoord, GL_FLOAT, 9 * sizeof(float), 2, stride);
	}

	void SceneProgram::release()
	{
		if (!m_program)
			return;
		m_program->disableAttributeArray(Position);
		m_program->disableAttributeArray(Normal);
		m_program->disableAttributeArray(Colour);
		m_program->disableAttributeArray(TexCoord);
		m_program->release();
	}

	// The caller keeps `buffer` between draws: 0 asks for a new GL buffer, and an existing one is
	// refilled with the whole vertex list.
	void drawVertices(const ViewState& viewState, const Eigen::Matrix4d& model, const SurfaceStyle& style, unsigned int primitive,
		const std::vector<float>& vertices, unsigned int& buffer, float lineWidth)
	{
		if (!viewState.program || !viewState.program->isValid() || vertices.empty() || !model.allFinite())
			return;
		QOpenGLFunctions* f = viewState.program->functions();
		if (!f || !QOpenGLContext::currentContext())
			return;
		if (!buffer)
			f->glGenBuffers(1, &buffer);
		f->glBindBuffer(GL_ARRAY_BUFFER, buffer);
		f->glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)), vertices.data(), GL_DYNAMIC_DRAW);
		// GL_PROGRAM_POINT_SIZE: the vertex shader sets the point size.
		f->glEnable(0x8642);
		f->glLineWidth(lineWidth);
		viewState.program->bind(viewState, model, style);
		// Integer division drops a trailing vertex that is not complete.
		f->glDrawArrays(primitive, 0, static_cast<GLsizei>(vertices.size() / kFloatsPerVertex));
		viewState.program->release();
		f->glLineWidth(1.0f);
		f->glDisable(0x8642);
		f->glBindBuffer(GL_ARRAY_BUFFER, 0);
	}

	void collectGarbage()
	{
		QOpenGLContext* context = QOpenGLContext::currentContext();
		if (!context)
			return;
		std::vector<GLuint> buffers;
		std::vector<GLuint> textures;
		{
			// Swapping under the lock and deleting after it keeps threads in releaseLater() from
			// waiting for GL calls.
			std::lock_guard<std::mutex> lock(garbage().mutex);
			buffers.swap(garbage().buffers);
			textures.swap(garbage().textures);
		}
		deleteNow(context->functions(), buffers, textures);
	}

	void releaseLater(unsigned int buffer, unsigned int texture)
	{
		if (buffer == 0 && texture == 0)
			return;
		std::vector<GLuint> buffers;
		std::vector<GLuint> textures;
		if (buffer)
			buffers.push_back(buffer);
		if (texture)
			textures.push_back(texture);
		// With a context current the names are freed at once; otherwise they join the queue.
		if (QOpenGLContext* context = QOpenGLContext::currentContext())
		{
			deleteNow(context->functions(), buffers, textures);
			return;
		}
		std::lock_guard<std::mutex> lock(garbage().mutex);
		garbage().buffers.insert(garbage().buffers.end(), buffers.begin(), buffers.end());
		garbage().textures.insert(garbage().textures.end(), textures.begin(), textures.end());
	}
}
