#pragma once
// Key presses and releases of a Qt application as host signals.

#include <Core/Signal.h>

#include <QtCore/QObject>

#include <atomic>
#include <map>
#include <set>

namespace Vantorel::Robotics
{
	/// A Qt event filter that reports key presses and releases through host signals; it does
	/// nothing until someone installs it with `installEventFilter` (the keyboard tracking
	/// stream installs it on the application object).
	///
	/// A press of a key that was last reported pressed less than the repeat interval ago is not
	/// reported (it goes on to its target); the test is per key code, so presses of two
	/// different keys are both reported however close together. Releases are always reported,
	/// so a listener that tracks held keys never keeps a key held that was let go. Automatic
	/// repeats are neither reported nor swallowed. When the application loses the focus
	/// (`QEvent::ApplicationDeactivate`), every key reported pressed and not yet released is
	/// reported released: its real release goes to another application.
	///
	/// With the block flag set, reported events are swallowed.
	///
	/// Threads: the filter and the signals run on the thread of the filtered object (the GUI
	/// thread); `blockEventPropagation` may be called from any thread. The signals carry a
	/// mutex of their own, so a listener may disconnect from another thread while a key event
	/// is being reported.
	class KeyboardEventsReceiver : public QObject
	{
		Q_OBJECT

	public:
		KeyboardEventsReceiver(QObject* parent, bool blockEvents, unsigned long long repeatIntervalMs);
		~KeyboardEventsReceiver() override;

		/// The `QKeyEvent::key()` code of a reported press.
		SignalImpl<0, int> keyPressed{SignalLocking::OwnMutex};
		/// The key code of a reported release.
		SignalImpl<0, int> keyReleased{SignalLocking::OwnMutex};

		void blockEventPropagation(bool block);

	protected:
		bool eventFilter(QObject* watched, QEvent* event) override;

	private:
		std::atomic<bool> m_block;
		/// Per key code, the time (ms since the epoch, UTC) of its last reported press.
		std::map<int, unsigned long long> m_lastPress;
		unsigned long long m_repeatInterval;
		/// The keys reported pressed and not yet released.
		std::set<int> m_down;
	};
}
