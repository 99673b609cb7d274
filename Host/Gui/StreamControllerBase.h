#pragma once
// The host's panel of an algorithm that creates a stream from a device.

#include <QtWidgets/QWidget>

#include <Lib/AlgorithmController.h>

class QLabel;
class QPushButton;
class QTimer;

namespace Vantorel
{
	class PropertiesWidget;
	class Stream;
	class StreamIoAlgorithm;

	/// A panel for a stream-creating IO algorithm. From top to bottom: the "Create" button,
	/// which computes the algorithm (creating, configuring and, as the algorithm's flags say,
	/// opening and starting its stream) and hands the stream to the application's data model;
	/// the stream's state ("No stream", "Closed", "Open", "Running", ...); the parameters, which
	/// are the stream's own once it exists (the keyboard stream's key bindings are edited
	/// there) and before that those the algorithm keeps for it; the "Start" and "Stop" buttons.
	///
	/// The flag, `configureOnChanged`: true, every completed edit of a parameter configures the
	/// algorithm, and with it the stream, at once with everything the form shows; false, what
	/// the form shows is applied only when "Create" or "Start" is pressed.
	///
	/// The state label follows the stream four times a second (streams change state on their
	/// own threads too).
	///
	/// Threads: GUI thread only.
	class StreamControllerBase : public QWidget, public AlgorithmController
	{
		Q_OBJECT

	public:
		StreamControllerBase(StreamIoAlgorithm* algorithm, bool configureOnChanged);
		~StreamControllerBase() override;

		/// Shows the algorithm's parameters and the stream's state as they are now.
		void init() override;

		StreamIoAlgorithm* streamAlgorithm() const { return m_algorithm; }
		/// The algorithm's stream; null before "Create".
		Stream* stream() const;
		bool configureOnChanged() const { return m_configureOnChanged; }

		/// The actions of the three buttons.
		void createStream();
		void startStream();
		void stopStream();
		/// Shows the algorithm's configuration and the stream's state again.
		void refresh();

		QPushButton* createButton() const { return m_createButton; }
		QPushButton* startButton() const { return m_startButton; }
		QPushButton* stopButton() const { return m_stopButton; }
		QLabel* stateLabel() const { return m_stateLabel; }
		PropertiesWidget* propertiesWidget() const { return m_propertiesWidget; }

	private:
		void applyShownConfiguration();
		void refreshState();

		StreamIoAlgorithm* m_algorithm;
		bool m_configureOnChanged;
		QPushButton* m_createButton;
		QLabel* m_stateLabel;
		PropertiesWidget* m_propertiesWidget;
		QPushButton* m_startButton;
		QPushButton* m_stopButton;
		QTimer* m_stateTimer;
	};
}
