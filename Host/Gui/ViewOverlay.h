#pragma once
// Overlays: flat drawings (bars, labels) laid over a 3-D view, in view pixels.

#include <QtCore/QRect>
#include <QtCore/QSize>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class QPainter;

namespace Vantorel
{
	/// A drawing of its own size, placed by whoever holds it. Hidden until made visible.
	/// Threads: GUI thread only, like the view that paints it.
	class GlOverlay
	{
	public:
		virtual ~GlOverlay();

		void setVisible(bool visible) { m_visible = visible; }
		bool isVisible() const { return m_visible; }

		/// The size the drawing needs, in pixels.
		virtual QSize sizeHint() const = 0;
		/// Draws into `area` (of `sizeHint`'s size unless the view is smaller).
		virtual void paint(QPainter& painter, const QRect& area) const = 0;

	private:
		bool m_visible = false;
	};

	/// Horizontal bars, one per scalar, each with a label, its value and its range: a gauge
	/// drawn over a view. A bar whose value was never set is drawn as an empty frame.
	class GlScalarBarOverlay : public GlOverlay
	{
	public:
		/// What one bar shows.
		struct Bar
		{
			std::string label;
			double value = 0.0;
			double lower = 0.0;
			double upper = 0.0;
			/// Whether the value is written beside the label.
			bool showValue = false;
			/// False until `setBarValue` set this bar.
			bool isSet = false;
		};

		/// Keeps the first `count` bars, adding unset ones.
		void setNumBars(std::size_t count) { m_bars.resize(count); }
		std::size_t numBars() const { return m_bars.size(); }
		/// Sets bar `index` (ignored when there is no such bar). `range` holds the lower and the
		/// upper limit; with fewer values the bar keeps its previous range. The value is drawn
		/// within the range whatever it is.
		void setBarValue(std::size_t index, const std::string& label, double value, const std::vector<double>& range, bool showValue);
		/// Bar `index`; the bars exist from `setNumBars` on.
		const Bar& bar(std::size_t index) const { return m_bars.at(index); }

		/// Whether a translucent panel is drawn behind the bars (the default), which keeps them
		/// readable on a busy scene; without it the bars sit directly on the view.
		void setDrawBackground(bool draw) { m_drawBackground = draw; }
		bool drawsBackground() const { return m_drawBackground; }

		QSize sizeHint() const override;
		void paint(QPainter& painter, const QRect& area) const override;

	private:
		std::vector<Bar> m_bars;
		bool m_drawBackground = true;
	};

	namespace GUI
	{
		/// An overlay as a view holds it: visible or not, kept `margin` pixels off the view's
		/// border. A view paints the visible ones over its scene, in the order it holds them.
		class ViewOverlay
		{
		public:
			virtual ~ViewOverlay();

			void setVisible(bool visible) { m_visible = visible; }
			bool isVisible() const { return m_visible; }
			/// Pixels between the overlay and the view's border, across and down.
			void setMargin(int x, int y) { m_margin = QSize(x, y); }
			QSize margin() const { return m_margin; }

			/// Where in `viewArea` the overlay is drawn; empty when it draws nothing.
			virtual QRect placement(const QRect& viewArea) const = 0;
			/// Draws the overlay into `viewArea`, the whole view.
			virtual void paint(QPainter& painter, const QRect& viewArea) const = 0;

		private:
			bool m_visible = false;
			QSize m_margin{0, 0};
		};
	}

	/// A view overlay that places an inner drawing at one of the view's corners.
	class InteractiveOverlay : public GUI::ViewOverlay
	{
	public:
		/// The corner of the view the drawing sits at.
		enum AnchorPoint
		{
			TopLeft = 0,
			TopRight = 1,
			BottomLeft = 2,
			BottomRight = 3
		};

		/// Takes ownership of `overlay` (may be null: then nothing is drawn).
		InteractiveOverlay(std::unique_ptr<GlOverlay> overlay, int anchorPoint);
		~InteractiveOverlay() override;

		/// The inner drawing, owned by this overlay.
		GlOverlay* overlay() const { return m_overlay.get(); }
		int anchorPoint() const { return m_anchorPoint; }

		/// The inner drawing's size at the anchor corner, `margin` off the borders, cut to the
		/// view; empty when this overlay or the drawing is hidden.
		QRect placement(const QRect& viewArea) const override;
		void paint(QPainter& painter, const QRect& viewArea) const override;

	private:
		std::unique_ptr<GlOverlay> m_overlay;
		int m_anchorPoint;
	};
}
