#pragma once
// The host's display: where views of the data are drawn. Its 3-D view draws the scene that
// controllers add to it; the display lets them ask for that view, show it and request
// refreshes, and a person sees where the views would be.

#include <Gui/ImageView3D.h>

#include <QtWidgets/QWidget>

#include <atomic>
#include <cstdint>

namespace Vantorel
{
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
