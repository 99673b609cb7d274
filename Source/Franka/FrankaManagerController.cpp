/*
 * Builds a panel of six buttons that act on one robot and keeps them in line with what that robot
 * reports. Clicks run on the GUI thread and call the algorithm directly, while a second thread
 * repeatedly reads the state and queues it back to the GUI thread, where updateButtons applies it.
 * The two threads share the algorithm pointer and, for ending the wait between polls, a flag
 * guarded by a mutex. The init call must come before the buttons can be used, and the destructor
 * ends the thread before the members it reads are destroyed.
 */
#include "Franka/FrankaManagerController.h"

#include "Constants.h"
#include "Franka/FrankaManagerAlgorithm.h"
#include "RobotEnumerations.h"
#include "RobotStreamPreset.h"

#include <Core/LogCatcher.h>
#include <Core/Properties.h>
#include <Core/StoppableThread.h>
#include <Gui/QtHelpers.h>
#include <Lib/ApplicationController.h>
#include <Lib/DataList.h>
#include <Lib/FactoryRegistry.h>

#include <Core/LogCatcher.h>
#include <QtCore/QSignalBlocker>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <chrono>
#include <utility>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kConnect = "Connect";
		const char* const kUnlock = "Unlock";
		const char* const kActivateFci = "Activate FCI";
		const char* const kHomeGripper = "Home Gripper";
		const char* const kShutdown = "Shutdown";
		const char* const kCreateStream = "Create Stream";

		void setCheckedQuietly(QPushButton* button, bool checked)
		{
			// setChecked emits toggled when the state changes, and addButton ties toggled to the
			// robot actions, so an unblocked update would send a command back to the robot.
			const QSignalBlocker blocker(button);
			button->setChecked(checked);
		}
	}

	FrankaManagerController::FrankaManagerController(FrankaManagerAlgorithm* algorithm)
		: DefaultAlgorithmController(algorithm, std::string(), true, false)
		, m_algorithm(algorithm)
		, m_self(this)
	{
	}

	FrankaManagerController::~FrankaManagerController()
	{
		{
			// Setting the flag under the mutex keeps it from falling between the polling thread's
			// test of the flag and its going to sleep, where the notification would be lost and
			// the full period waited out.
			std::lock_guard<std::mutex> lock(m_wakeMutex);
			m_stopping = true;
		}
		m_wake.notify_all();
		if (m_pollingThread)
			m_pollingThread->requestStop(true);
		// With the map empty, updateButtons returns at its first check and button() gives null;
		// the widgets themselves belong to their Qt parent.
		m_buttons.clear();
		// Waits for a poll that is still waiting for the robot.
		m_pollingThread.reset();
	}

	void FrankaManagerController::init()
	{
		DefaultAlgorithmController::init();
		hideComputeButton(true);
		addButton(kConnect, true);
		addButton(kUnlock, true);
		addButton(kActivateFci, true);
		addButton(kHomeGripper, false);
		addButton(kShutdown, false);
		addButton(kCreateStream, false);
		m_connectProblem = new QLabel(this);
		m_connectProblem->setObjectName(QStringLiteral("connectProblem"));
		m_connectProblem->setWordWrap(true);
		m_connectProblem->setStyleSheet(QStringLiteral("QLabel { color: rgb(170, 0, 0); }"));
		m_connectProblem->hide();
		mainLayout()->addWidget(m_connectProblem);
		// Polling starts last, when all buttons are in the map, and only with an algorithm,
		// because poll dereferences it unchecked.
		if (m_algorithm && !m_pollingThread)
			m_pollingThread = std::make_unique<Vantorel::Threading::StoppableThread>([this] { poll(); });
	}

	void FrankaManagerController::addButton(const char* label, bool checkable)
	{
		auto* button = new QPushButton(QString::fromUtf8(label), this);
		button->setCheckable(checkable);
		// Until the first poll tells otherwise the robot counts as not connected, as it is
		// while no client exists: nothing that needs a connection is offered.
		button->setEnabled(std::string(label) == kConnect);
		button->setObjectName(QString::fromUtf8(label));
		mainLayout()->addWidget(button);
		m_buttons[label] = button;
		// Without an algorithm the button is shown and can be looked up, but has no action.
		if (!m_algorithm)
			return;

		FrankaManagerAlgorithm* algorithm = m_algorithm;
		// A std::string makes the comparisons below compare text rather than pointers.
		const std::string name = label;
		// The results are left to the next poll, which shows what the robot made of the action.
		if (name == kConnect)
			connect(button, &QPushButton::toggled, this, [this, algorithm](bool checked) { checked ? connectRobot() : (void)algorithm->disconnect(); });
		else if (name == kUnlock)
			connect(button, &QPushButton::toggled, this, [algorithm](bool checked) { checked ? algorithm->unlock(false) : algorithm->lock(); });
		else if (name == kActivateFci)
			connect(button, &QPushButton::toggled, this,
				[algorithm](bool checked) { checked ? algorithm->activateFci() : algorithm->deactivateFci(); });
		else if (name == kHomeGripper)
			connect(button, &QPushButton::clicked, this, [algorithm] { algorithm->homeGripper(); });
		else if (name == kShutdown)
			connect(button, &QPushButton::clicked, this, [algorithm] { algorithm->shutdown(); });
		else if (name == kCreateStream)
			connect(button, &QPushButton::clicked, this, [this] { createStream(); });
	}

	QPushButton* FrankaManagerController::button(const std::string& label) const
	{
		const auto found = m_buttons.find(label);
		return found == m_buttons.end() ? nullptr : found->second;
	}

	void FrankaManagerController::updateButtons(bool connected, bool locked, bool fciActive)
	{
		// One label stands for all six: init adds them in one go and the destructor clears them
		// together, so the at() calls below cannot throw.
		if (!m_buttons.count(kConnect))
			return;
		setCheckedQuietly(m_buttons.at(kConnect), connected);
		// Without a connection the lock state says nothing: connected = false with locked = false
		// still leaves "Unlock" unchecked.
		setCheckedQuietly(m_buttons.at(kUnlock), connected && !locked);
		setCheckedQuietly(m_buttons.at(kActivateFci), fciActive);
		m_buttons.at(kUnlock)->setEnabled(connected);
		m_buttons.at(kActivateFci)->setEnabled(connected);
		m_buttons.at(kHomeGripper)->setEnabled(connected);
		m_buttons.at(kShutdown)->setEnabled(connected);
		m_buttons.at(kCreateStream)->setEnabled(fciActive);
		Q_EMIT buttonsUpdated(connected, locked, fciActive);
	}

	void FrankaManagerController::connectRobot()
	{
		// The algorithm logs why a connection fails; the panel shows it where the user clicked.
		const std::shared_ptr<Vantorel::Log::ProblemCatcher> reasons = Vantorel::Log::ProblemCatcher::create(Vantorel::Log::Warning);
		// The catcher listens only around the blocking connect call and is removed before either
		// outcome is handled.
		reasons->arm();
		const bool connected = m_algorithm->connect();
		Vantorel::Log::removeSink(reasons);
		if (!m_connectProblem)
			return;
		if (connected)
		{
			m_connectProblem->hide();
			return;
		}
		const std::string reason = reasons->text();
		m_connectProblem->setText(tr("Connect failed: %1").arg(reason.empty() ? tr("the robot gave no control") : QString::fromStdString(reason)));
		m_connectProblem->show();
	}

	void FrankaManagerController::createStream()
	{
		std::unique_ptr<Vantorel::Algorithm> created =
			Vantorel::FactoryRegistry::get().instantiateAlgorithm("Robotics.CreateRobotStream", Vantorel::DataList());
		// A cast of null gives null, so this one check covers both a factory that returned nothing
		// and an algorithm without the preset interface.
		auto* preset = dynamic_cast<RobotStreamPreset*>(created.get());
		if (!preset)
			return;
		Vantorel::Properties streamProperties;
		streamProperties.setParam("ip", m_algorithm->robotIp.value());
		streamProperties.setParamAttribute("ip", "label", "Robot IP address");
		preset->presetStream(RobotStreamType::Control, ROBOT_NAME_FRANKA_PANDA, streamProperties);
		// The preset pointer refers into the object owned by created, so the preset comes before
		// the move; without an application the new algorithm is destroyed on return.
		if (Vantorel::ApplicationController* app = application())
			app->addAlgorithm(std::move(created), 0);
	}

	void FrankaManagerController::poll()
	{
		while (!Vantorel::Threading::StoppableThread::isStopRequested())
		{
			// Asked without holding m_wakeMutex, so the destructor can set its flag even while the
			// robot is slow to answer.
			const FrankaManagerAlgorithm::PollState state = m_algorithm->pollState();
			// The handle is not needed: a later poll corrects whatever this one missed.
			Vantorel::QtHelpers::runOnMainThread(
				[self = m_self, state] {
					// Tested on the GUI thread, where the panel is also destroyed, so it cannot
					// vanish between the test and the call.
					if (self)
						self->updateButtons(state.connected, state.locked, state.fciActive);
				},
				Vantorel::QtHelpers::QueueAlways);

			std::unique_lock<std::mutex> lock(m_wakeMutex);
			// The predicate ignores spurious wake-ups and returns at once if the flag was set
			// before the wait began.
			m_wake.wait_for(lock, std::chrono::milliseconds(POLL_PERIOD_MS), [this] { return m_stopping; });
		}
	}
}
