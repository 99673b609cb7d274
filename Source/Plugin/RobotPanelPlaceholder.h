#pragma once
// A stand-in for a section of a robot stream's control panel whose widget this build does not
// have yet (the goal editor, motion control, transforms and
// collision presets): the management panel keeps its layout and wiring with it in that place.

#include <Core/Signal.h>

#include <QtWidgets/QWidget>

namespace Vantorel
{
	class Properties;
}

namespace Vantorel::Robotics
{
	class StatusInterface;

	/// A framed note naming the missing section. It answers the calls the management panel makes
	/// on the real section: showing and hiding (`showAll`, `hideAll`), editability (the widget's
	/// enabled state), an empty configuration, and the signals the panel listens to, which it
	/// raises only where it can tell: `motionStarted` and `motionEnded` follow the status
	/// interface given to `followMotionsOf`; `changed` and `goalStateChanged` are never raised.
	///
	/// Threads: GUI thread, except the two motion signals, which are raised on the thread that
	/// reports the motion (the stream's motion thread).
	class RobotPanelPlaceholder : public QWidget, public Vantorel::SignalReceiver
	{
		Q_OBJECT

	public:
		/// A placeholder for the section called `section` ("Goal editor", ...).
		explicit RobotPanelPlaceholder(const QString& section, QWidget* parent = nullptr);
		~RobotPanelPlaceholder() override;

		QString section() const { return m_section; }

		/// Hides the section (and what it draws, of which a placeholder has nothing).
		void hideAll();
		/// Shows the section again.
		void showAll();
		/// Enables or disables editing; GUI thread.
		void setEditable(bool editable);
		bool isEditable() const { return isEnabled(); }

		/// A placeholder has no settings: writes nothing, reads nothing.
		void configuration(Vantorel::Properties* properties) const;
		void configure(const Vantorel::Properties* properties);

		/// Raises `motionStarted` and `motionEnded` when `status` reports a motion's start and
		/// end, until this placeholder ends; null follows nothing.
		void followMotionsOf(StatusInterface* status);

		/// The goal-state visualisation changed (the real goal editor's signal).
		Vantorel::Signal<> goalStateChanged;
		/// A motion started executing; raised on the reporting thread.
		Vantorel::Signal<> motionStarted;
		/// A motion ended; raised on the reporting thread.
		Vantorel::Signal<> motionEnded;

	Q_SIGNALS:
		/// A display switch changed (the real visualisation's signal).
		void changed();

	private:
		QString m_section;
	};
}
