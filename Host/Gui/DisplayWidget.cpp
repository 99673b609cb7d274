#include "Gui/DisplayWidget.h"

#include "Gui/ViewOverlay.h"

#include <QtCore/QMetaObject>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtWidgets/QVBoxLayout>

namespace Vantorel
{
	ImageView3D::ImageView3D(QWidget* parent) : QWidget(parent)
	{
		setMinimumSize(160, 120);
		setAttribute(Qt::WA_OpaquePaintEvent);
	}

	ImageView3D::~ImageView3D() = default;

	void ImageView3D::reset()
	{
		QWidget::update();
	}

	void ImageView3D::addOverlay(std::unique_ptr<GUI::ViewOverlay> overlay, bool beneath)
	{
		if (!overlay)
			return;
		if (beneath)
			m_overlays.insert(m_overlays.begin(), std::move(overlay));
		else
			m_overlays.push_back(std::move(overlay));
		QWidget::update();
	}

	std::unique_ptr<GUI::ViewOverlay> ImageView3D::removeOverlay(GUI::ViewOverlay* overlay)
	{
		for (auto it = m_overlays.begin(); it != m_overlays.end(); ++it)
		{
			if (it->get() != overlay)
				continue;
			std::unique_ptr<GUI::ViewOverlay> released = std::move(*it);
			m_overlays.erase(it);
			QWidget::update();
			return released;
		}
		return nullptr;
	}

	void ImageView3D::paintEvent(QPaintEvent*)
	{
		QPainter painter(this);
		QLinearGradient sky(0, 0, 0, height());
		sky.setColorAt(0.0, QColor(58, 64, 76));
		sky.setColorAt(1.0, QColor(22, 24, 30));
		painter.fillRect(rect(), sky);

		// A floor grid in perspective, so the view reads as a 3-D space.
		painter.setRenderHint(QPainter::Antialiasing);
		painter.setPen(QPen(QColor(96, 104, 120), 1));
		const double horizon = height() * 0.45;
		const double centre = width() / 2.0;
		for (int i = -10; i <= 10; ++i)
			painter.drawLine(QPointF(centre + i * width() * 0.02, horizon), QPointF(centre + i * width() * 0.25, height()));
		for (int j = 1; j <= 8; ++j)
		{
			const double y = horizon + (height() - horizon) * (j * j) / 64.0;
			painter.drawLine(QPointF(0, y), QPointF(width(), y));
		}
		painter.setPen(QColor(200, 205, 215));
		painter.drawText(rect().adjusted(8, 6, -8, -6), Qt::AlignLeft | Qt::AlignTop, tr("3-D view"));

		for (const auto& overlay : m_overlays)
			if (overlay->isVisible())
				overlay->paint(painter, rect());
	}

	DisplayWidget::DisplayWidget(QWidget* parent) : QWidget(parent) {}

	void DisplayWidget::update()
	{
		m_updateRequests.fetch_add(1, std::memory_order_relaxed);
		if (m_repaintQueued.exchange(true, std::memory_order_acq_rel))
			return;
		// Queued even on the GUI thread: requests made during this turn merge into one repaint.
		QMetaObject::invokeMethod(this, [this] { repaintNow(); }, Qt::QueuedConnection);
	}

	void DisplayWidget::repaintNow()
	{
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
		m_view3DShown = show;
		m_view3D->setVisible(show);
	}
}
