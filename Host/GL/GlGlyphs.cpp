// The line glyphs: coordinate systems and points.
#include "GL/GlCoordinateSystem.h"
#include "GL/GlPoint.h"
#include "GL/GlPoseGraph.h"
#include "GL/SceneProgram.h"

#include <QtGui/qopengl.h>

#include <cmath>

namespace Vantorel
{
	namespace
	{
		// Appends one vertex: position, three zeros, colour, two zeros. These eleven values must
		// match `kFloatsPerVertex`; a smaller constant would not compile, a larger one would pad
		// with zeros.
		void appendVertex(std::vector<float>& out, const Eigen::Vector3d& p, const Eigen::Vector3f& colour)
		{
			const float values[GL::kFloatsPerVertex] = {static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z()), 0, 0, 0,
				colour.x(), colour.y(), colour.z(), 0, 0};
			out.insert(out.end(), values, values + GL::kFloatsPerVertex);
		}

		GL::SurfaceStyle unlit(float pointSize = 1.0f)
		{
			GL::SurfaceStyle style;
			style.shading = GL::Shading::Unlit;
			style.pointSize = pointSize;
			return style;
		}

		// Boxes all eight transformed corners, since under a rotation the minimum and maximum
		// corners alone no longer bound the box. A unit box turned 45 degrees about z spans x from
		// -0.71 to 0.71 and y from 0 to 1.41, while those two corners both land on x = 0.
		Eigen::AlignedBox3d transformedBox(const Eigen::Matrix4d& matrix, const Eigen::AlignedBox3d& box)
		{
			Eigen::AlignedBox3d out;
			// Eigen's empty box holds huge inverted limits; transforming its corners would turn it
			// into an enormous box instead of an empty one.
			if (box.isEmpty() || !matrix.allFinite())
				return out;
			const Eigen::Affine3d transform(matrix);
			for (int corner = 0; corner < 8; ++corner)
				out.extend(transform * box.corner(static_cast<Eigen::AlignedBox3d::CornerType>(corner)));
			return out;
		}
	}

	GlCoordinateSystem::~GlCoordinateSystem()
	{
		// Comes first, while the members and the `draw3D` override still exist; once this
		// destructor has ended, a view's call could reach neither.
		leaveViews();
		// Deleting a buffer needs a current context, which this thread may not have, so the buffer
		// is handed over for later.
		GL::releaseLater(m_buffer, 0);
	}

	void GlCoordinateSystem::setScaling(double scaling)
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		m_scaling = scaling;
	}

	double GlCoordinateSystem::scaling() const
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		return m_scaling;
	}

	void GlCoordinateSystem::draw3D(const GL::ViewState& viewState, bool, bool, bool)
	{
		Eigen::Matrix4d matrix;
		double scaling = 0;
		{
			// The state is copied under the lock and drawn after its release, so setters on other
			// threads don't wait for the drawing and matrix and scaling belong together.
			std::lock_guard<std::mutex> lock(stateMutex());
			if (!visibleLocked())
				return;
			matrix = matrixLocked();
			scaling = m_scaling;
		}
		if (!std::isfinite(scaling) || scaling <= 0)
			return;
		std::vector<float> vertices;
		const Eigen::Vector3f colours[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
		for (int axis = 0; axis < 3; ++axis)
		{
			// Two vertices make one line: a scaling of 50 gives (0,0,0) to (50,0,0) in red, then
			// the same along y in green and z in blue.
			appendVertex(vertices, Eigen::Vector3d::Zero(), colours[axis]);
			appendVertex(vertices, Eigen::Vector3d::Unit(axis) * scaling, colours[axis]);
		}
		GL::drawVertices(viewState, matrix, unlit(), GL_LINES, vertices, m_buffer, 3.0f);
	}

	Eigen::AlignedBox3d GlCoordinateSystem::worldBounds() const
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		// The same test as in `draw3D`, so a glyph that draws nothing has empty bounds.
		if (!std::isfinite(m_scaling) || m_scaling <= 0)
			return Eigen::AlignedBox3d();
		return transformedBox(matrixLocked(), Eigen::AlignedBox3d(Eigen::Vector3d::Zero(), Eigen::Vector3d::Constant(m_scaling)));
	}

	GlPoint::~GlPoint()
	{
		leaveViews();
		GL::releaseLater(m_buffer, 0);
	}

	void GlPoint::setPoint(const Eigen::Vector3d& point)
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		m_point = point;
	}

	Eigen::Vector3d GlPoint::point() const
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		return m_point;
	}

	void GlPoint::setShowAsCrossHair(bool crossHair)
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		m_crossHair = crossHair;
	}

	bool GlPoint::showAsCrossHair() const
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		return m_crossHair;
	}

	void GlPoint::setColor(const Eigen::Vector3f& color)
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		m_color = color;
	}

	Eigen::Vector3f GlPoint::color() const
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		return m_color;
	}

	void GlPoint::setCrossHairSize(double size)
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		m_crossHairSize = size;
	}

	void GlPoint::draw3D(const GL::ViewState& viewState, bool, bool, bool)
	{
		Eigen::Matrix4d matrix;
		Eigen::Vector3d point;
		Eigen::Vector3f colour;
		bool crossHair = false;
		double half = 0;
		{
			std::lock_guard<std::mutex> lock(stateMutex());
			if (!visibleLocked())
				return;
			matrix = matrixLocked();
			point = m_point;
			colour = m_color;
			crossHair = m_crossHair;
			// Arms reach half the size to each side: size 10 at x = 3 runs from -2 to 8.
			half = m_crossHairSize / 2;
		}
		if (!point.allFinite())
			return;
		std::vector<float> vertices;
		// A cross hair whose size is zero, negative or not finite falls through to the dot, so the
		// point still shows.
		if (crossHair && std::isfinite(half) && half > 0)
		{
			for (int axis = 0; axis < 3; ++axis)
			{
				appendVertex(vertices, point - Eigen::Vector3d::Unit(axis) * half, colour);
				appendVertex(vertices, point + Eigen::Vector3d::Unit(axis) * half, colour);
			}
			GL::drawVertices(viewState, matrix, unlit(), GL_LINES, vertices, m_buffer, 2.0f);
		}
		else
		{
			appendVertex(vertices, point, colour);
			// Both branches can use `m_buffer`, as one call draws either the lines or the dot.
			GL::drawVertices(viewState, matrix, unlit(7.0f), GL_POINTS, vertices, m_buffer);
		}
	}

	Eigen::AlignedBox3d GlPoint::worldBounds() const
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		if (!m_point.allFinite())
			return Eigen::AlignedBox3d();
		// The clamp keeps a negative size from inverting the box; with 0 the box is the point
		// itself, which Eigen does not count as empty.
		const double half = m_crossHair && std::isfinite(m_crossHairSize) ? std::max(m_crossHairSize / 2, 0.0) : 0.0;
		return transformedBox(matrixLocked(), Eigen::AlignedBox3d(m_point - Eigen::Vector3d::Constant(half), m_point + Eigen::Vector3d::Constant(half)));
	}
}

namespace Vantorel
{
	GlPoseGraph::~GlPoseGraph()
	{
		leaveViews();
		GL::releaseLater(m_buffer, 0);
		// The dots have a buffer of their own because one `draw3D` call may draw both lines and
		// dots.
		GL::releaseLater(m_pointBuffer, 0);
	}

	void GlPoseGraph::setPoses(const std::vector<Eigen::Matrix4d>& poses, const std::vector<Eigen::Vector3d>* points, const std::vector<std::string>* labels)
	{
		// One lock covers all three lists, so a concurrent draw cannot pair new poses with old
		// points. A null `points` or `labels` clears what an earlier call set.
		std::lock_guard<std::mutex> lock(stateMutex());
		m_poses = poses;
		m_points = points ? *points : std::vector<Eigen::Vector3d>();
		m_labels = labels ? *labels : std::vector<std::string>();
	}

	std::vector<Eigen::Matrix4d> GlPoseGraph::poses() const
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		return m_poses;
	}

	void GlPoseGraph::setColor(const Eigen::Vector3f& color)
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		m_color = color;
	}

	Eigen::Vector3f GlPoseGraph::color() const
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		return m_color;
	}

	void GlPoseGraph::setAxisLength(double length)
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		m_axisLength = length;
	}

	void GlPoseGraph::draw3D(const GL::ViewState& viewState, bool, bool, bool)
	{
		Eigen::Matrix4d matrix;
		std::vector<Eigen::Matrix4d> poses;
		std::vector<Eigen::Vector3d> points;
		Eigen::Vector3f colour;
		double length = 0;
		{
			std::lock_guard<std::mutex> lock(stateMutex());
			if (!visibleLocked())
				return;
			matrix = matrixLocked();
			poses = m_poses;
			points = m_points;
			colour = m_color;
			length = m_axisLength;
		}
		std::vector<float> vertices;
		for (std::size_t i = 0; i < poses.size(); ++i)
		{
			const Eigen::Matrix4d& pose = poses[i];
			// A non-finite pose loses its axes and the links on both sides; its neighbours are not
			// joined across the gap.
			if (!pose.allFinite())
				continue;
			const Eigen::Vector3d origin = pose.topRightCorner<3, 1>();
			for (int axis = 0; axis < 3; ++axis)
			{
				appendVertex(vertices, origin, colour);
				// Column `axis` of the pose is that axis' direction in the graph's frame. It is
				// not normalised, so a pose that scales by 2 draws axes twice `length`.
				appendVertex(vertices, origin + pose.block<3, 1>(0, axis) * length, colour);
			}
			// Links each pose to its successor; the last has none. Three finite poses give 9 axis
			// lines and 2 links, 22 vertices in all.
			if (i + 1 < poses.size() && poses[i + 1].allFinite())
			{
				appendVertex(vertices, origin, colour);
				appendVertex(vertices, poses[i + 1].topRightCorner<3, 1>(), colour);
			}
		}
		if (!vertices.empty())
			GL::drawVertices(viewState, matrix, unlit(), GL_LINES, vertices, m_buffer, 3.0f);
		std::vector<float> dots;
		for (const auto& point : points)
			if (point.allFinite())
				appendVertex(dots, point, colour);
		if (!dots.empty())
			GL::drawVertices(viewState, matrix, unlit(7.0f), GL_POINTS, dots, m_pointBuffer);
	}

	Eigen::AlignedBox3d GlPoseGraph::worldBounds() const
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		Eigen::AlignedBox3d box;
		for (const auto& pose : m_poses)
			if (pose.allFinite())
			{
				// Links need no step of their own: both ends are origins added here, and a box
				// that holds two points holds the line between them.
				box.extend(Eigen::Vector3d(pose.topRightCorner<3, 1>()));
				for (int axis = 0; axis < 3; ++axis)
					box.extend(Eigen::Vector3d(pose.topRightCorner<3, 1>() + pose.block<3, 1>(0, axis) * m_axisLength));
			}
		// Without a finite pose the box is still empty, and `transformedBox` returns it empty.
		return transformedBox(matrixLocked(), box);
	}
}
