/*
 * Draws gauge bars over a view and works out where they go. An `InteractiveOverlay` asks its inner
 * drawing for `sizeHint`, puts a rectangle of that size at its anchor corner and hands the part
 * inside the view to the drawing's `paint`. The gauge's `sizeHint` and `paint` step through the
 * same heights, paddings and gaps, so a layout change in one must be made in the other too. The
 * overlay and its inner drawing each start hidden, and both must be made visible before anything
 * appears.
 */
#include "Gui/ViewOverlay.h"

#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>

#include <algorithm>
#include <cmath>

namespace Vantorel
{
	namespace
	{
		constexpr int kBarWidth = 240;
		constexpr int kBarHeight = 12;
		constexpr int kPadding = 6;
		constexpr int kLabelGap = 2;
		constexpr int kBarGap = 6;

		int lineHeight()
		{
			return QFontMetrics(QFont()).height();
		}

		/// The fraction of the bar that `value` fills, 0 to 1; 0 for an empty or inverted range.
		double fillFraction(const GlScalarBarOverlay::Bar& bar)
		{
			const double span = bar.upper - bar.lower;
			// Written as a negation so that a NaN limit, which makes the comparison false, gives
			// an empty bar as well.
			if (!(span > 0.0) || !std::isfinite(bar.value))
				return 0.0;
			// In a range of 20 to 60, a value of 30 gives 10 / 40 = 0.25, while 70 gives 1.25 and
			// is cut to 1.
			return std::clamp((bar.value - bar.lower) / span, 0.0, 1.0);
		}

		QString captionOf(const GlScalarBarOverlay::Bar& bar)
		{
			QString caption = QString::fromStdString(bar.label);
			if (bar.isSet && bar.showValue)
				caption += QStringLiteral(": %1").arg(bar.value, 0, 'f', 2);
			return caption;
		}

		QString limitText(double limit) { return QString::number(limit, 'g', 4); }

		/// The width a bar's texts need: its caption, or its two limits side by side.
		int textWidth(const GlScalarBarOverlay::Bar& bar)
		{
			const QFontMetrics metrics{QFont()};
			int width = metrics.horizontalAdvance(captionOf(bar));
			// The limits share one line, so they need both widths plus a gap; an unset bar draws
			// no limits and needs no room for them.
			if (bar.isSet)
				width = std::max(width, metrics.horizontalAdvance(limitText(bar.lower)) + kPadding + metrics.horizontalAdvance(limitText(bar.upper)));
			return width;
		}
	}

	GlOverlay::~GlOverlay() = default;

	void GlScalarBarOverlay::setBarValue(std::size_t index, const std::string& label, double value, const std::vector<double>& range, bool showValue)
	{
		if (index >= m_bars.size())
			return;
		Bar& bar = m_bars[index];
		bar.label = label;
		bar.value = value;
		if (range.size() >= 2)
		{
			bar.lower = range[0];
			bar.upper = range[1];
		}
		bar.showValue = showValue;
		bar.isSet = true;
	}

	QSize GlScalarBarOverlay::sizeHint() const
	{
		// Returning here also keeps `size() - 1` below from wrapping around.
		if (m_bars.empty())
			return QSize(0, 0);
		// An unset bar reserves the line of limits too, so setting it later does not change the
		// height. With a line height of 15, a bar takes 15 + 2 + 12 + 15 = 44 pixels, and two bars
		// take 12 + 88 + 6 = 106.
		const int perBar = lineHeight() + kLabelGap + kBarHeight + lineHeight();
		const int height = 2 * kPadding + static_cast<int>(m_bars.size()) * perBar + static_cast<int>(m_bars.size() - 1) * kBarGap;
		// Bars are at least kBarWidth wide and widen so that no label is cut off.
		int width = kBarWidth;
		for (const Bar& bar : m_bars)
			width = std::max(width, textWidth(bar));
		return QSize(width + 2 * kPadding, height);
	}

	void GlScalarBarOverlay::paint(QPainter& painter, const QRect& area) const
	{
		if (m_bars.empty())
			return;
		painter.save();
		painter.setRenderHint(QPainter::Antialiasing, false);
		if (m_drawBackground)
			painter.fillRect(area, QColor(0, 0, 0, 120));

		const int line = lineHeight();
		// The area may have been cut to a small view, narrower than the two paddings.
		const int barWidth = std::max(0, area.width() - 2 * kPadding);
		int y = area.top() + kPadding;
		for (const Bar& bar : m_bars)
		{
			const int left = area.left() + kPadding;
			painter.setPen(QColor(235, 238, 242));
			painter.drawText(QRect(left, y, barWidth, line), Qt::AlignLeft | Qt::AlignVCenter, captionOf(bar));
			y += line + kLabelGap;

			const QRect track(left, y, barWidth, kBarHeight);
			painter.fillRect(track, QColor(40, 44, 52));
			if (bar.isSet)
			{
				const int filled = static_cast<int>(std::lround(fillFraction(bar) * track.width()));
				painter.fillRect(QRect(track.left(), track.top(), filled, track.height()), QColor(240, 150, 30));
			}
			painter.setPen(QColor(210, 214, 222));
			// A one-pixel outline reaches one pixel beyond the rectangle's width and height, so
			// the rectangle is shrunk to keep the frame on the track.
			painter.drawRect(track.adjusted(0, 0, -1, -1));
			y += kBarHeight;

			if (bar.isSet)
			{
				painter.setPen(QColor(190, 195, 205));
				const QRect limits(left, y, barWidth, line);
				painter.drawText(limits, Qt::AlignLeft | Qt::AlignVCenter, limitText(bar.lower));
				painter.drawText(limits, Qt::AlignRight | Qt::AlignVCenter, limitText(bar.upper));
			}
			y += line + kBarGap;
		}
		painter.restore();
	}

	GUI::ViewOverlay::~ViewOverlay() = default;

	InteractiveOverlay::InteractiveOverlay(std::unique_ptr<GlOverlay> overlay, int anchorPoint)
		: m_overlay(std::move(overlay))
		, m_anchorPoint(anchorPoint)
	{
	}

	InteractiveOverlay::~InteractiveOverlay() = default;

	QRect InteractiveOverlay::placement(const QRect& viewArea) const
	{
		if (!isVisible() || !m_overlay || !m_overlay->isVisible())
			return QRect();
		const QSize size = m_overlay->sizeHint();
		const QSize gap = margin();
		// An anchor number outside the enum matches neither test and ends up at the top left.
		const bool right = m_anchorPoint == TopRight || m_anchorPoint == BottomRight;
		const bool bottom = m_anchorPoint == BottomLeft || m_anchorPoint == BottomRight;
		// `QRect::right()` is the last pixel inside, hence the + 1. In a view 800 wide from 0,
		// with margin 10 and a drawing 252 wide, x is 799 + 1 - 10 - 252 = 538.
		const int x = right ? viewArea.right() + 1 - gap.width() - size.width() : viewArea.left() + gap.width();
		const int y = bottom ? viewArea.bottom() + 1 - gap.height() - size.height() : viewArea.top() + gap.height();
		return QRect(QPoint(x, y), size).intersected(viewArea);
	}

	void InteractiveOverlay::paint(QPainter& painter, const QRect& viewArea) const
	{
		// A missing or hidden drawing gives an empty rectangle, so `m_overlay` is not dereferenced
		// when null.
		const QRect area = placement(viewArea);
		if (!area.isEmpty())
			m_overlay->paint(painter, area);
	}
}
