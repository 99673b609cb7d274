/*
 * Showing, hiding and locking act on the widget's own Qt state, while motion reports are relayed
 * by lambdas that capture `this`.
 */
#include "Plugin/RobotPanelPlaceholder.h"

#include "RobotControlInterfaces.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace Vantorel::Robotics
{
	RobotPanelPlaceholder::RobotPanelPlaceholder(const QString& section, QWidget* parent) : QWidget(parent), m_section(section)
	{
		auto* layout = new QVBoxLayout(this);
		// The section name stays outside `tr`, so only the fixed remainder is translated.
		auto* note = new QLabel(section + tr(": not available in this build"));
		note->setFrameShape(QFrame::StyledPanel);
		note->setWordWrap(true);
		layout->addWidget(note);
	}

	RobotPanelPlaceholder::~RobotPanelPlaceholder()
	{
		// The relays below use the signal members, which go before the receiver base would end them.
		disconnectAll();
	}

	void RobotPanelPlaceholder::hideAll()
	{
		hide();
	}

	void RobotPanelPlaceholder::showAll()
	{
		show();
	}

	void RobotPanelPlaceholder::setEditable(bool editable)
	{
		// `isEditable` reads this same state, so a disabled parent widget makes it false as well.
		setEnabled(editable);
	}

	void RobotPanelPlaceholder::configuration(Vantorel::Properties*) const {}

	void RobotPanelPlaceholder::configure(const Vantorel::Properties*) {}

	void RobotPanelPlaceholder::followMotionsOf(StatusInterface* status)
	{
		if (!status)
			return;
		// Connections from an earlier call are not ended here, so a second interface is followed
		// in addition to the first.
		status->motionStarted.connect(this, [this] { motionStarted.emitSignal(); });
		status->motionFinished.connect(this, [this] { motionEnded.emitSignal(); });
	}
}
