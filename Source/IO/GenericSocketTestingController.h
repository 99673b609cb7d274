#pragma once
// The panel of "IO;Raw Socket Testing".

#include <Gui/DefaultAlgorithmController.h>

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
	/// Threads: GUI thread. Messages arrive on the algorithm's receive thread and are posted to
	/// the GUI thread with this panel as their context, so that they are dropped once it is gone.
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

	private:
		GenericSocketTestingAlgorithm* m_algorithm;
		QPushButton* m_sendButton = nullptr;
		QLineEdit* m_commandField = nullptr;
		QLineEdit* m_receivedField = nullptr;
	};
}
