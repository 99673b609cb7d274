#pragma once
// A marked point in the scene.

#include <GL/GlObject.h>

namespace Vantorel
{
	/// Draws a point (a square dot a few pixels wide) or, as a cross-hair, three lines through
	/// it along x, y and z, `crossHairSize` millimetres long each, unlit in its colour (yellow
	/// at first). The point is given in the object's frame (its matrix; identity at first).
	/// Threads: see `GlObject`.
	class GlPoint : public GlObject
	{
	public:
		GlPoint() = default;
		~GlPoint() override;

		void setPoint(const Eigen::Vector3d& point);
		Eigen::Vector3d point() const;
		void setShowAsCrossHair(bool crossHair);
		bool showAsCrossHair() const;
		void setColor(const Eigen::Vector3f& color);
		Eigen::Vector3f color() const;
		/// Length of each cross-hair line in millimetres (40 at first).
		void setCrossHairSize(double size);

		void draw3D(const GL::ViewState& viewState, bool slice = false, bool transparency = false, bool picking = false) override;
		Eigen::AlignedBox3d worldBounds() const override;

	private:
		Eigen::Vector3d m_point = Eigen::Vector3d::Zero();
		bool m_crossHair = false;
		Eigen::Vector3f m_color = Eigen::Vector3f(1.0f, 1.0f, 0.0f);
		double m_crossHairSize = 40.0;
		unsigned int m_buffer = 0;
	};
}
