#pragma once
// Mouse buttons, wheel turns and the cursor position of a Qt application as host signals.

#include <Core/Signal.h>

#include <Eigen/Core>

#include <QtCore/QObject>
#include <QtCore/QTimer>

#include <atomic>
#include <map>

namespace Vantorel::Robotics
{
	/// A Qt event filter that reports mouse button presses and releases and wheel turns through
	/// host signals, and the cursor position at a fixed rate whether installed or not.
	///
	/// A press of a button that was last reported pressed less than the repeat interval ago is
	/// not reported (it goes on to its target); the test is per button, and releases are always
	/// reported. A wheel turn reports its direction, (+1, +1) or (−1, −1); a turn with a zero
	/// delta reports nothing. The cursor comes as (x, −y) in global screen coordinates, so
	/// that up is positive. With the block flag set, reported events (and zero wheel turns) are
	/// swallowed.
	///
	/// The frame rate must be positive: a rate of 0 or less is refused with a warning and 100
	/// is used. The timer interval is (int)(1000 / rate) ms (100 → 10, 60 → 16, 2000 → 0).
	///
	/// Threads: the filter, the timer and the signals run on the receiver's thread (the GUI
	/// thread); `blockEventPropagation` may be called from any thread.
	class MouseEventsReceiver : public QObject
	{
		Q_OBJECT

	public:
		explicit MouseEventsReceiver(QObject* parent = nullptr, int frameRate = 100, bool blockEvents = false,
			unsigned long long repeatIntervalMs = 100);
		~MouseEventsReceiver() override;

		/// Mutable: the const poll emits it.
		mutable SignalImpl<0, Eigen::Vector2i> cursorPosition;
		SignalImpl<0, Eigen::Vector2d> wheelTurned;
		SignalImpl<0, Qt::MouseButton> buttonPressed;
		SignalImpl<0, Qt::MouseButton> buttonReleased;

		void blockEventPropagation(bool block);
		int frameRate() const { return m_frameRate; }
		/// The timer's interval in milliseconds.
		int pollInterval() const { return m_timer.interval(); }

	public Q_SLOTS:
		void trackMousePosition() const;

	protected:
		bool eventFilter(QObject* watched, QEvent* event) override;

	private:
		QTimer m_timer;
		int m_frameRate;
		std::atomic<bool> m_block;
		/// Per button, the time (ms since the epoch, UTC) of its last reported press.
		std::map<int, unsigned long long> m_lastPress;
		unsigned long long m_repeatInterval;
	};
}
