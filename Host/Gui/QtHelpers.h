#pragma once
// Helpers for code that must reach the Qt user-interface thread (the thread that runs the
// application's event loop, called the main thread below) from other threads.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QAbstractSlider;
class QObject;
class QComboBox;
class QEvent;
class QDoubleSpinBox;
class QGroupBox;
class QSpinBox;
class QWidget;

namespace Vantorel
{
	/// The handle of a function posted with `QtHelpers::runOnMainThread`. Dropping the handle at
	/// once is fine: the function runs all the same.
	///
	/// Threads: every operation is safe from any thread.
	class MainThreadCommand
	{
	public:
		/// Where the command is in its life.
		enum class State
		{
			/// Waiting for the main thread's event loop.
			Queued,
			/// The function ran (also when it threw; the exception was logged).
			Finished,
			/// The function never ran and never will: there was no application, or it ended first.
			Dropped
		};

		State state() const;
		bool isFinished() const { return state() == State::Finished; }
		/// Waits until the command has finished or was dropped, at most `timeout`; true when it
		/// finished. Never call it on the main thread while the command is queued: the wait
		/// would keep the event loop from running it.
		bool wait(std::chrono::milliseconds timeout) const;

		/// Used by `runOnMainThread`: the command reached its end state.
		void settle(State state);

	private:
		mutable std::mutex m_mutex;
		mutable std::condition_variable m_settled;
		State m_state = State::Queued;
	};

	namespace QtHelpers
	{
		/// How `runOnMainThread` treats a call made on the main thread itself.
		enum RunOnMainThreadFlags : int
		{
			/// Always queue: the function runs at a later turn of the event loop, never inside the
			/// call, so the caller may hold locks or be inside an event handler.
			QueueAlways = 0,
			/// On the main thread, run the function within the call; elsewhere queue it.
			RunDirectlyOnMainThread = 1
		};

		/// Queues `function` to run on the main thread, in posting order with the other queued
		/// functions, and returns its handle. Exceptions that escape `function` are logged
		/// (level 4, category "QtHelpers") and never reach the event loop. Without a Qt
		/// application the function is dropped with a warning. `flags` is one of
		/// `RunOnMainThreadFlags`.
		///
		/// Threads: may be called from any thread while the application exists (and is not being
		/// destroyed). A function still queued when the application ends is dropped.
		std::shared_ptr<MainThreadCommand> runOnMainThread(std::function<void()> function, int flags = QueueAlways);

		/// As above, for work on `context`, an object of the main thread: the function is
		/// dropped (and never runs) when `context` is destroyed before its turn.
		///
		/// Threads: may be called from any thread while `context` exists (and is not being
		/// destroyed).
		std::shared_ptr<MainThreadCommand> runOnMainThread(QObject* context, std::function<void()> function, int flags = QueueAlways);

		/// Whether `event` carries a function queued by `runOnMainThread` for `context` (nullptr:
		/// one queued without a context), for an event filter on the application that watches
		/// what reaches the main thread's queue. Main thread only.
		bool isQueuedFunctionFor(const QEvent* event, const QObject* context);
		/// Whether `event` carries a function queued by `runOnMainThread`, whatever its context.
		/// Main thread only.
		bool isQueuedFunction(const QEvent* event);

		/// Whether the calling thread is the main thread of a running Qt application.
		bool isMainThread();

		/// Sets a control's current index or value with its signals blocked, so that a value
		/// pushed in by the program does not travel back as a user edit. The control limits
		/// the value as usual (range, decimals). GUI thread only.
		void setSilent(QComboBox* comboBox, int index);
		void setSilent(QDoubleSpinBox* spinBox, double value);
		void setSilent(QAbstractSlider* slider, int value);
		void setSilent(QSpinBox* spinBox, int value);

		/// Turns a group box into one that folds away: its title gets a check box, and while
		/// that is unchecked the box's child widgets are hidden (children added later too, at the
		/// next turn of the event loop).
		/// Expanding shows again exactly the children that folding hid; a child hidden by its
		/// owner stays hidden. The box keeps its current check state (checked, so expanded,
		/// unless it was checkable and unchecked before). GUI thread only.
		void makeExpandable(QGroupBox* groupBox);

		/// Enables or disables `widget`. Qt hands the keyboard focus of a widget it disables to
		/// the next one in the tab chain, often a text field whose text it selects, so that the
		/// next keystroke silently replaces a value. Here the focus goes to the widget's parent
		/// instead, which takes no typing. GUI thread only.
		void setEnabledKeepingFocus(QWidget* widget, bool enabled);
	}
}
