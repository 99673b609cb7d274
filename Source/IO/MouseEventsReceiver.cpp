/*
 * Reports mouse input along two separate paths. A timer started in the constructor polls the
 * cursor and emits its position, while eventFilter turns button and wheel events into signals once
 * the receiver is installed. The two share no state; the block flag and the press times concern
 * the filter alone.
 */
#include "IO/MouseEventsReceiver.h"

#include <Core/DateTime.h>
#include <Core/Log.h>

#include <QtGui/QCursor>
#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>

namespace Vantorel::Robotics
{
	namespace
	{
		// Called from the initializer list, so m_frameRate is already positive when the
		// constructor divides by it for the timer interval.
		int checkedFrameRate(int frameRate)
		{
			if (frameRate > 0)
				return frameRate;
			VANTOREL_LOG(Log::Warning, "MouseEventsReceiver", "The frame rate must be positive, not " << frameRate << "; using 100");
			return 100;
		}
	}

	MouseEventsReceiver::MouseEventsReceiver(QObject* parent, int frameRate, bool blockEvents, unsigned long long repeatIntervalMs)
		: QObject(parent), m_frameRate(checkedFrameRate(frameRate)), m_block(blockEvents), m_repeatInterval(repeatIntervalMs)
	{
		connect(&m_timer, &QTimer::timeout, this, &MouseEventsReceiver::trackMousePosition);
		m_timer.start(static_cast<int>(1.0 / (m_frameRate / 1000.0)));
	}

	MouseEventsReceiver::~MouseEventsReceiver() = default;

	void MouseEventsReceiver::blockEventPropagation(bool block)
	{
		m_block.store(block);
	}

	void MouseEventsReceiver::trackMousePosition() const
	{
		const QPoint position = QCursor::pos();
		cursorPosition.emitSignal(Eigen::Vector2i(position.x(), -position.y()));
	}

	bool MouseEventsReceiver::eventFilter(QObject* watched, QEvent* event)
	{
		if (auto* mouse = dynamic_cast<QMouseEvent*>(event))
		{
			if (event->type() == QEvent::MouseButtonPress)
			{
				const unsigned long long now = DateTime::currentMillisecondsSinceEpochUtc();
				const int button = static_cast<int>(mouse->button());
				auto last = m_lastPress.find(button);
				// A press that is passed on does not renew the stored time, so steady fast
				// clicking is still reported once per interval.
				if (last != m_lastPress.end() && now - last->second < m_repeatInterval)
					return QObject::eventFilter(watched, event);
				m_lastPress[button] = now;
				buttonPressed.emitSignal(mouse->button());
				return m_block.load();
			}
			if (event->type() == QEvent::MouseButtonRelease)
			{
				buttonReleased.emitSignal(mouse->button());
				return m_block.load();
			}
			// Other mouse events, such as moves and double clicks, go on to their target even with
			// the block flag set.
			return QObject::eventFilter(watched, event);
		}
		if (event->type() == QEvent::Wheel)
		{
			auto* wheel = static_cast<QWheelEvent*>(event);
			// The single delta of the older wheel events: vertical, else horizontal.
			const int delta = wheel->angleDelta().y() != 0 ? wheel->angleDelta().y() : wheel->angleDelta().x();
			if (delta != 0)
			{
				// Only the direction is kept: deltas of 15 and 120 both give 1.
				const double sign = delta > 0 ? 1.0 : -1.0;
				wheelTurned.emitSignal(Eigen::Vector2d(sign, sign));
			}
			return m_block.load();
		}
		return QObject::eventFilter(watched, event);
	}
}
