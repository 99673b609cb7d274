#pragma once
// The panel of "IO;Raw Socket Testing".

#include <Gui/DefaultAlgorithmController.h>

#include <mutex>
#include <optional>
#include <string>

class QLineEdit;
class QPushButton;

namespace Vantorel::Robotics
{
	class GenericSocketTestingAlgorithm;

	/// The host's parameter panel (edits reach the algorithm at once) with, below it, a command
	/// field, the "Send Command" button and a read-only field that shows the last message
	/// received. The button is enabled while the algorithm is connected: after a compute with
	/// status 0, until the peer closes.
	///
	/// Threads: GUI thread. Messages arrive on the algorithm's receive thread; the newest one
	/// waits there for the GUI thread, and at most one update is posted at a time (with this
	/// panel as its context, so that it is dropped once the panel is gone): a peer that floods
	/// the connection neither queues work for the GUI thread nor blocks it.
	class GenericSocketTestingController : public Vantorel::DefaultAlgorithmController
	{
		Q_OBJECT

	public:
		explicit GenericSocketTestingController(Vantorel::Algorithm* algorithm);
		~GenericSocketTestingController() override;

		void init() override;
		void onCompute() override;

		/// Hands `command` to the algorithm's `sendCommand`.
		bool sendCommand(const std::string& command);

		QPushButton* sendButton() const { return m_sendButton; }
		QLineEdit* commandField() const { return m_commandField; }
		QLineEdit* receivedField() const { return m_receivedField; }

		/// `message` as the received field shows it: bytes that are not UTF-8 become U+FFFD and
		/// control characters their visible pictures (U+2400 and on), so that nothing the peer
		/// sends upsets the field.
		static QString displayText(const std::string& message);

		/// The most characters the received field shows of a message; a longer one is cut
		/// there and ends in "…".
		static constexpr int MAX_SHOWN_CHARACTERS = 1000;

	private:
		/// On the receive thread: keeps `message` as the newest and posts an update unless one
		/// is pending.
		void onMessage(const std::string& message);
		/// On the GUI thread: shows the newest message.
		void showNewestMessage();

		GenericSocketTestingAlgorithm* m_algorithm;
		QPushButton* m_sendButton = nullptr;
		QLineEdit* m_commandField = nullptr;
		QLineEdit* m_receivedField = nullptr;

		/// Guards the two members below, shared by the receive and GUI threads.
		std::mutex m_messageMutex;
		std::optional<std::string> m_newestMessage;
		bool m_updatePending = false;
	};
}
