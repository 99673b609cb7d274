#pragma once
// The host's display: where views of the data are drawn. This host draws no data; its display
// stands in for the real one so that controllers can ask for a 3-D view, show it and request
// refreshes, and a person sees where the views would be.

#include <QtWidgets/QWidget>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Vantorel
{
	namespace GUI
	{
		class ViewOverlay;
	}

	/// A 3-D view of the display. Controllers receive it as an opaque handle (a place to draw
	/// robot visualisations into) and may reset it; it paints a neutral backdrop and, over it,
	/// its visible overlays.
	/// Threads: GUI thread only.
	class ImageView3D : public QWidget
	{
		Q_OBJECT

	public:
		explicit ImageView3D(QWidget* parent = nullptr);
		~ImageView3D() override;

		/// Brings the view back to its initial camera and repaints it.
		void reset();

		/// Takes ownership of `overlay` and paints it from now on: over the overlays it already
		/// holds, or beneath them when `beneath` is true. Null is ignored.
		void addOverlay(std::unique_ptr<GUI::ViewOverlay> overlay, bool beneath);
		/// Stops painting `overlay` and gives it back to the caller; null when the view does not
		/// hold it.
		std::unique_ptr<GUI::ViewOverlay> removeOverlay(GUI::ViewOverlay* overlay);
		std::size_t overlayCount() const { return m_overlays.size(); }

	protected:
		void paintEvent(QPaintEvent* event) override;

	private:
		/// In painting order; the view deletes the ones it still holds when it ends.
		std::vector<std::unique_ptr<GUI::ViewOverlay>> m_overlays;
	};

	/// A display of views. `update` asks for a repaint and may be called from any thread: the
	/// requests are merged into one repaint on the GUI thread, so a stream that publishes every
	/// millisecond costs one repaint per event-loop turn at most.
	class DisplayWidget : public QWidget
	{
		Q_OBJECT

	public:
		explicit DisplayWidget(QWidget* parent = nullptr);

		/// Requests a repaint of every view; safe from any thread while the display exists.
		void update();
		using QWidget::update;
		/// How many times `update` was called since construction.
		std::uint64_t updateRequests() const { return m_updateRequests.load(std::memory_order_relaxed); }

	private:
		void repaintNow();

		std::atomic<std::uint64_t> m_updateRequests{0};
		std::atomic<bool> m_repaintQueued{false};
	};

	/// The display that the host gives every algorithm controller: a display with 3-D views,
	/// of which this host has one (index 0). The 3-D view starts hidden.
	class DisplayWidgetMulti : public DisplayWidget
	{
		Q_OBJECT

	public:
		explicit DisplayWidgetMulti(QWidget* parent = nullptr);

		/// The 3-D view of `index`; null for any index but 0.
		ImageView3D* view3D(int index = 0) const;
		/// Shows or hides the 3-D view.
		void show3DView(bool show);
		bool is3DViewShown() const { return m_view3DShown; }

	private:
		ImageView3D* m_view3D;
		bool m_view3DShown = false;
	};
}
