/*
 * Turns the key events of a filtered Qt object into keyPressed and keyReleased signals. A press
 * passes the auto-repeat and interval tests, is noted in m_lastPress and m_down, and is then
 * emitted; a release takes the key out of m_down again. What is left in m_down at deactivation is
 * emitted as released.
 */
#include "IO/KeyboardEventsReceiver.h"

#include <Core/DateTime.h>

#include <QtGui/QKeyEvent>

#include <vector>

namespace Vantorel::Robotics
{
	KeyboardEventsReceiver::KeyboardEventsReceiver(QObject* parent, bool blockEvents, unsigned long long repeatIntervalMs)
		: QObject(parent), m_block(blockEvents), m_repeatInterval(repeatIntervalMs)
	{
	}

	KeyboardEventsReceiver::~KeyboardEventsReceiver() = default;

	void KeyboardEventsReceiver::blockEventPropagation(bool block)
	{
		m_block.store(block);
	}

	bool KeyboardEventsReceiver::eventFilter(QObject* watched, QEvent* event)
	{
		if (event->type() == QEvent::ApplicationDeactivate)
		{
			// The releases of keys held now will go to another application.
			const std::vector<int> held(m_down.begin(), m_down.end());
			// Emptied before the signals go out; the loop runs over the copy, so a listener that
			// causes another key event cannot disturb it.
			m_down.clear();
			for (int key : held)
				keyReleased.emitSignal(key);
			return QObject::eventFilter(watched, event);
		}
		auto* keyEvent = dynamic_cast<QKeyEvent*>(event);
		if (!keyEvent || keyEvent->isAutoRepeat())
			return QObject::eventFilter(watched, event);
		const int key = keyEvent->key();
		if (event->type() == QEvent::KeyPress)
		{
			const unsigned long long now = DateTime::currentMillisecondsSinceEpochUtc();
			auto last = m_lastPress.find(key);
			// With an interval of 100 and a report at 1000, a press at 1050 is passed on and
			// leaves 1000 stored, so one at 1100 is reported.
			if (last != m_lastPress.end() && now - last->second < m_repeatInterval)
				return QObject::eventFilter(watched, event);
			m_lastPress[key] = now;
			m_down.insert(key);
			keyPressed.emitSignal(key);
			return m_block.load();
		}
		if (event->type() == QEvent::KeyRelease)
		{
			m_down.erase(key);
			keyReleased.emitSignal(key);
			return m_block.load();
		}
		return QObject::eventFilter(watched, event);
	}
}
