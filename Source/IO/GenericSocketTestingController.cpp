/*
 * Shows what a TCP peer sends and passes typed commands to the algorithm. A received message goes
 * from the receive thread through onMessage into a slot for one message; showNewestMessage, posted
 * to the GUI thread, empties the slot, makes the text displayable and shows it. One mutex guards
 * the slot and the flag for a pending update. The widgets exist only once init has run.
 */
#include "IO/GenericSocketTestingController.h"

#include "IO/GenericSocketTestingAlgorithm.h"

#include <Core/Log.h>
#include <Gui/QtHelpers.h>

#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace Vantorel::Robotics
{
	// The cast gives null for an algorithm of another type; init then connects no signals and
	// sendCommand returns false.
	GenericSocketTestingController::GenericSocketTestingController(Vantorel::Algorithm* algorithm)
		: DefaultAlgorithmController(algorithm, std::string(), true, false)
		, m_algorithm(dynamic_cast<GenericSocketTestingAlgorithm*>(algorithm))
	{
	}

	GenericSocketTestingController::~GenericSocketTestingController()
	{
		// Waits for an emission running on the receive thread, so none reaches a half-destroyed
		// panel; posts already queued carry this panel as context and are dropped with it.
		disconnectAll();
	}

	void GenericSocketTestingController::init()
	{
		DefaultAlgorithmController::init();
		m_commandField = new QLineEdit(this);
		m_commandField->setObjectName("commandField");
		m_sendButton = new QPushButton(QStringLiteral("Send Command"), this);
		m_sendButton->setObjectName("sendButton");
		connect(m_sendButton, &QPushButton::clicked, this, [this] { sendCommand(m_commandField->text().toStdString()); });
		m_receivedField = new QLineEdit(this);
		m_receivedField->setObjectName("receivedField");
		m_receivedField->setEnabled(false);

		// Connected after the button is created, because the close handler uses it.
		if (m_algorithm)
		{
			m_algorithm->messageReceived.connect(this, [this](const std::string& message) { onMessage(message); });
			m_algorithm->connectionClosed.connect(this, [this] {
				// Checked when it runs: a compute in between may have connected again.
				QtHelpers::runOnMainThread(this, [this] { m_sendButton->setEnabled(m_algorithm->isConnected()); });
			});
		}

		mainLayout()->addWidget(m_commandField);
		mainLayout()->addWidget(m_sendButton);
		mainLayout()->addWidget(m_receivedField);
		m_sendButton->setEnabled(false);
	}

	void GenericSocketTestingController::onCompute()
	{
		DefaultAlgorithmController::onCompute();
		if (m_sendButton)
			m_sendButton->setEnabled(m_algorithm && m_algorithm->status() == 0 && m_algorithm->isConnected());
	}

	void GenericSocketTestingController::onMessage(const std::string& message)
	{
		VANTOREL_LOG(2, "", "Received: " << message);
		{
			std::lock_guard<std::mutex> lock(m_messageMutex);
			// Only what the field can show is kept; the rest of a long message is never needed.
			m_newestMessage = message.substr(0, 4 * static_cast<std::size_t>(MAX_SHOWN_CHARACTERS) + 4);
			// The update already posted will read the slot just overwritten: 100 messages arriving
			// before it runs cost one post, and the last is shown.
			if (m_updatePending)
				return;
			m_updatePending = true;
		}
		QtHelpers::runOnMainThread(this, [this] { showNewestMessage(); });
	}

	void GenericSocketTestingController::showNewestMessage()
	{
		std::optional<std::string> message;
		{
			std::lock_guard<std::mutex> lock(m_messageMutex);
			// Cleared under the same lock that empties the slot, so a message arriving later posts
			// its own update and is not left waiting.
			m_updatePending = false;
			message.swap(m_newestMessage);
		}
		if (!message || !m_receivedField)
			return;
		QString text = displayText(*message);
		if (text.size() > MAX_SHOWN_CHARACTERS)
		{
			// When the unit at index 999 starts a surrogate pair, the cut moves to 999 so that the
			// pair is not split.
			text.truncate(text.at(MAX_SHOWN_CHARACTERS - 1).isHighSurrogate() ? MAX_SHOWN_CHARACTERS - 1 : MAX_SHOWN_CHARACTERS);
			text.append(QChar(0x2026));
		}
		m_receivedField->setText(text);
	}

	bool GenericSocketTestingController::sendCommand(const std::string& command)
	{
		return m_algorithm && m_algorithm->sendCommand(command);
	}

	QString GenericSocketTestingController::displayText(const std::string& message)
	{
		QString text = QString::fromUtf8(message.data(), static_cast<int>(message.size()));
		for (QChar& c : text)
		{
			// Control pictures follow the order of the codes: a carriage return, 0x0D, becomes
			// U+240D. DEL lies outside that run and is mapped by itself.
			if (c.unicode() < 0x20)
				c = QChar(0x2400 + c.unicode());
			else if (c.unicode() == 0x7F)
				c = QChar(0x2421);
		}
		return text;
	}
}
