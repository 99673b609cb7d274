// The line glyphs: coordinate systems and points.
#include "GL/GlCoordinateSystem.h"
#include "GL/GlPoint.h"
#include "GL/SceneProgram.h"

#include <QtGui/qopengl.h>

#include <cmath>

namespace Vantorel
{
	namespace
	{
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

		Eigen::AlignedBox3d transformedBox(const Eigen::Matrix4d& matrix, const Eigen::AlignedBox3d& box)
		{
			Eigen::AlignedBox3d out;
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
		leaveViews();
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
			appendVertex(vertices, Eigen::Vector3d::Zero(), colours[axis]);
			appendVertex(vertices, Eigen::Vector3d::Unit(axis) * scaling, colours[axis]);
		}
		GL::drawVertices(viewState, matrix, unlit(), GL_LINES, vertices, m_buffer, 3.0f);
	}

	Eigen::AlignedBox3d GlCoordinateSystem::worldBounds() const
	{
		std::lock_guard<std::mutex> lock(stateMutex());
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
			half = m_crossHairSize / 2;
		}
		if (!point.allFinite())
			return;
		std::vector<float> vertices;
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
			GL::drawVertices(viewState, matrix, unlit(7.0f), GL_POINTS, vertices, m_buffer);
		}
	}

	Eigen::AlignedBox3d GlPoint::worldBounds() const
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		if (!m_point.allFinite())
			return Eigen::AlignedBox3d();
		const double half = m_crossHair && std::isfinite(m_crossHairSize) ? std::max(m_crossHairSize / 2, 0.0) : 0.0;
		return transformedBox(matrixLocked(), Eigen::AlignedBox3d(m_point - Eigen::Vector3d::Constant(half), m_point + Eigen::Vector3d::Constant(half)));
	}
}
