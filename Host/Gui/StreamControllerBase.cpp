/*
 * Connects a form of parameters and three buttons to one algorithm and the stream it creates.
 * Values travel from the form through applyShownConfiguration into the algorithm, and come back
 * through refresh, which refills the form from the algorithm's configuration. Creating computes
 * the algorithm and moves its output into the application's data model, while starting and
 * stopping act on the stream directly. A timer repeats only the cheap part, the state label and
 * button enabling, so it never overwrites a form being edited.
 */
#include "Gui/StreamControllerBase.h"

#include "Gui/PropertiesWidget.h"

#include <Core/Log.h>
#include <Core/Properties.h>
#include <Lib/ApplicationController.h>
#include <Lib/DataModel.h>
#include <Lib/StreamIoAlgorithm.h>
#include <Stream/Stream.h>

#include <QtCore/QTimer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <exception>
#include <functional>

namespace Vantorel
{
	namespace
	{
		const char* const logCategory = "StreamControllerBase";

		QString stateText(const Stream* stream)
		{
			if (!stream)
				return QObject::tr("No stream");
			switch (stream->currentState())
			{
			case Stream::State::Closed: return QObject::tr("Closed");
			case Stream::State::Opening: return QObject::tr("Opening");
			case Stream::State::Opened: return QObject::tr("Open");
			case Stream::State::Stopping: return QObject::tr("Stopping");
			case Stream::State::Running: return QObject::tr("Running");
			case Stream::State::Starting: return QObject::tr("Starting");
			case Stream::State::Closing: return QObject::tr("Closing");
			}
			// No default case above, so a compiler can warn about an unhandled enumerator; a value
			// outside the list ends here as an empty text.
			return QString();
		}

		// Exceptions must not cross into Qt's event loop.
		void guarded(const char* action, const std::function<void()>& work)
		{
			try
			{
				work();
			}
			catch (const std::exception& e)
			{
				VANTOREL_LOG(Log::Error, logCategory, action << " failed: " << e.what());
			}
			catch (...)
			{
				VANTOREL_LOG(Log::Error, logCategory, action << " failed.");
			}
		}
	}

	StreamControllerBase::StreamControllerBase(StreamIoAlgorithm* algorithm, bool configureOnChanged)
		: AlgorithmController(algorithm)
		, m_algorithm(algorithm)
		, m_configureOnChanged(configureOnChanged)
		, m_createButton(new QPushButton(tr("Create")))
		, m_stateLabel(new QLabel())
		, m_propertiesWidget(new PropertiesWidget())
		, m_startButton(new QPushButton(tr("Start")))
		, m_stopButton(new QPushButton(tr("Stop")))
		, m_stateTimer(new QTimer(this))
	{
		// The widgets were created without a parent. Adding them to a layout installed on this
		// panel makes the panel their owner; those in the nested button row are adopted when that
		// row is added.
		auto* layout = new QVBoxLayout(this);
		layout->addWidget(m_createButton);
		layout->addWidget(m_stateLabel);
		layout->addWidget(m_propertiesWidget);
		auto* buttons = new QHBoxLayout();
		buttons->addWidget(m_startButton);
		buttons->addWidget(m_stopButton);
		layout->addLayout(buttons);
		layout->addStretch();

		connect(m_createButton, &QPushButton::clicked, this, [this] { guarded("Creating the stream", [this] { createStream(); }); });
		connect(m_startButton, &QPushButton::clicked, this, [this] { guarded("Starting the stream", [this] { startStream(); }); });
		connect(m_stopButton, &QPushButton::clicked, this, [this] { guarded("Stopping the stream", [this] { stopStream(); }); });
		connect(m_propertiesWidget, &PropertiesWidget::valueEdited, this, [this](const QString&) {
			if (m_configureOnChanged)
				guarded("Configuring the stream", [this] { applyShownConfiguration(); });
		});
		connect(m_stateTimer, &QTimer::timeout, this, [this] { refreshState(); });
		// In milliseconds. The timeout is delivered on the GUI thread, so refreshState may touch
		// the widgets directly.
		m_stateTimer->start(250);
		refresh();
	}

	StreamControllerBase::~StreamControllerBase()
	{
		disconnectAll();
	}

	void StreamControllerBase::init()
	{
		refresh();
	}

	Stream* StreamControllerBase::stream() const
	{
		return m_algorithm ? m_algorithm->stream() : nullptr;
	}

	void StreamControllerBase::applyShownConfiguration()
	{
		// An empty form has nothing to say: configuring with it would tell a stream that every
		// key it reads is absent.
		if (!m_algorithm || m_propertiesWidget->paths().empty())
			return;
		// Everything shown, not only the edited key: a stream reads some keys as a set (the
		// keyboard stream reads every binding at once).
		Properties shown;
		m_propertiesWidget->configuration(&shown);
		m_algorithm->configure(&shown);
	}

	void StreamControllerBase::createStream()
	{
		if (!m_algorithm)
			return;
		// Must come before compute, so that the stream is created from the values the user sees.
		applyShownConfiguration();
		m_algorithm->compute();
		// Each output item is moved out of the algorithm into the data model. Without an
		// application the output is not taken.
		if (ApplicationController* app = application())
			for (auto& item : m_algorithm->takeOutput().extractAll())
				app->dataModel().add(std::move(item));
		refresh();
	}

	void StreamControllerBase::startStream()
	{
		if (Stream* target = stream())
		{
			// With m_configureOnChanged set, completed edits were applied as they were made.
			if (!m_configureOnChanged)
				applyShownConfiguration();
			// If this throws, the refresh below is skipped; the timer still brings the label and
			// buttons up to date.
			target->start();
		}
		refresh();
	}

	void StreamControllerBase::stopStream()
	{
		if (Stream* target = stream())
			target->stop();
		refresh();
	}

	void StreamControllerBase::refresh()
	{
		Properties configuration;
		if (m_algorithm)
			m_algorithm->configuration(&configuration);
		m_propertiesWidget->setProperties(configuration, stream());
		refreshState();
	}

	void StreamControllerBase::refreshState()
	{
		const Stream* current = stream();
		m_stateLabel->setText(stateText(current));
		// Without a stream both buttons are off.
		m_startButton->setEnabled(current != nullptr && !current->isRunning());
		m_stopButton->setEnabled(current != nullptr && current->isRunning());
	}
}
