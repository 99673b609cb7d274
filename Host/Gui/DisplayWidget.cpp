/*
 * Collects repaint requests from several threads into one queued repaint of the display and its
 * child widgets, and builds a display whose one 3-D view starts hidden.
 */
#include "Gui/DisplayWidget.h"

#include "Gui/QtHelpers.h"

#include <QtWidgets/QVBoxLayout>

namespace Vantorel
{
	DisplayWidget::DisplayWidget(QWidget* parent) : QWidget(parent) {}

	void DisplayWidget::update()
	{
		m_updateRequests.fetch_add(1, std::memory_order_relaxed);
		if (m_repaintQueued.exchange(true, std::memory_order_acq_rel))
			return;
		// Queued even on the GUI thread: requests made during this turn merge into one repaint.
		QtHelpers::runOnMainThread(this, [this] { repaintNow(); });
	}

	void DisplayWidget::repaintNow()
	{
		// Cleared before repainting, so a request that arrives during the repaint queues another
		// one instead of being lost.
		m_repaintQueued.store(false, std::memory_order_release);
		QWidget::update();
		for (QWidget* child : findChildren<QWidget*>())
			child->update();
	}

	DisplayWidgetMulti::DisplayWidgetMulti(QWidget* parent)
		: DisplayWidget(parent)
		, m_view3D(new ImageView3D(this))
	{
		auto* layout = new QVBoxLayout(this);
		layout->setContentsMargins(0, 0, 0, 0);
		layout->addWidget(m_view3D);
		m_view3D->hide();
		setMinimumSize(200, 150);
		setAutoFillBackground(true);
		QPalette background = palette();
		background.setColor(QPalette::Window, QColor(30, 32, 38));
		setPalette(background);
	}

	ImageView3D* DisplayWidgetMulti::view3D(int index) const
	{
		return index == 0 ? m_view3D : nullptr;
	}

	void DisplayWidgetMulti::show3DView(bool show)
	{
		// Kept apart from isVisible(), which stays false while a parent is hidden even if the view
		// was asked to show.
		m_view3DShown = show;
		m_view3D->setVisible(show);
	}
}
