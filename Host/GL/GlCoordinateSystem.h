#pragma once
// A coordinate-system glyph: three axes from the object's origin.

#include <GL/GlObject.h>

namespace Vantorel
{
	/// Draws the x, y and z axes of its matrix's frame as lines in red, green and blue, each
	/// `scaling` millimetres long, unlit. Threads: see `GlObject`.
	class GlCoordinateSystem : public GlObject
	{
	public:
		GlCoordinateSystem() = default;
		~GlCoordinateSystem() override;

		/// Axis length in millimetres (1 at first); a negative or non-finite value draws nothing.
		void setScaling(double scaling);
		double scaling() const;

		void draw3D(const GL::ViewState& viewState, bool slice = false, bool transparency = false, bool picking = false) override;
		Eigen::AlignedBox3d worldBounds() const override;

	private:
		double m_scaling = 1.0;
		unsigned int m_buffer = 0;
	};
}
