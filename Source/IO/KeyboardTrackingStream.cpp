/*
 * Adds up held keys into a pose and emits it as tracking data. The receiver's signals reach
 * setKey, which sets atomic flags in m_keyStates; doWork reads them through isActive, steps the
 * pose and publishes it. The filter delivers keys only between startImpl and stopImpl, while the
 * connections last from openImpl to closeImpl. The worker reads the binding and key maps without a
 * lock, so configure parks new bindings in m_pendingConfiguration during a run and startImpl
 * applies them.
 */
#include "IO/KeyboardTrackingStream.h"

#include "IO/KeyboardEventsReceiver.h"

#include <Core/DateTime.h>
#include <Core/Log.h>
#include <Core/Pose.h>
#include <Gui/QtHelpers.h>
#include <Stream/TrackingStreamData.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <QtGui/QKeySequence>

#include <chrono>
#include <cmath>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const logCategory = "KeyboardTrackingStream";
	}

	// These names are also the property keys of the bindings, so a renamed action no longer finds
	// its stored keys.
	const std::string KeyboardTrackingStream::T_XPlus = "TranslationXPlus";
	const std::string KeyboardTrackingStream::T_XMinus = "TranslationXMinus";
	const std::string KeyboardTrackingStream::T_YPlus = "TranslationYPlus";
	const std::string KeyboardTrackingStream::T_YMinus = "TranslationYMinus";
	const std::string KeyboardTrackingStream::T_ZPlus = "TranslationZPlus";
	const std::string KeyboardTrackingStream::T_ZMinus = "TranslationZMinus";
	const std::string KeyboardTrackingStream::R_XPlus = "RotationXPlus";
	const std::string KeyboardTrackingStream::R_XMinus = "RotationXMinus";
	const std::string KeyboardTrackingStream::R_YPlus = "RotationYPlus";
	const std::string KeyboardTrackingStream::R_YMinus = "RotationYMinus";
	const std::string KeyboardTrackingStream::R_ZPlus = "RotationZPlus";
	const std::string KeyboardTrackingStream::R_ZMinus = "RotationZMinus";

	/// The key receiver and whether it is installed on the application object. Shared with the
	/// functions posted to the GUI thread, which may run after the stream is gone; the receiver
	/// is installed, removed and (where an application runs) deleted on the GUI thread only.
	struct KeyboardTrackingStream::FilterInstallation
	{
		std::unique_ptr<KeyboardEventsReceiver> receiver;
		// Written by the thread that starts or stops the stream and read when sync runs. Only the
		// latest value counts: after a quick start and stop, both posted calls may see false and
		// install nothing.
		std::atomic<bool> wanted{false};
		/// GUI thread only.
		bool installed = false;

		/// GUI thread: brings the installation in line with `wanted`.
		void sync()
		{
			QCoreApplication* application = QCoreApplication::instance();
			if (!application || !receiver)
				return;
			const bool want = wanted.load();
			if (want && !installed)
				application->installEventFilter(receiver.get());
			else if (!want && installed)
				application->removeEventFilter(receiver.get());
			// Remembering the result makes repeated calls harmless: a second sync with the same
			// wish neither installs nor removes.
			installed = want;
		}
	};

	KeyboardTrackingStream::KeyboardTrackingStream(const std::string& name)
		: TrackingStream(name)
		, m_filter(std::make_shared<FilterInstallation>())
		, m_actions{T_XPlus, T_XMinus, T_YPlus, T_YMinus, T_ZPlus, T_ZMinus, R_XPlus, R_XMinus, R_YPlus, R_YMinus, R_ZPlus, R_ZMinus}
	{
		// Created without a parent because the unique_ptr owns it, and because Qt refuses to move
		// an object with a parent to another thread.
		m_filter->receiver = std::make_unique<KeyboardEventsReceiver>(nullptr, false, 100);
		// The receiver filters the application's events, so it belongs to the GUI thread.
		if (QCoreApplication* application = QCoreApplication::instance())
			m_filter->receiver->moveToThread(application->thread());
		// Every action starts unbound, so that a cycle before the first configure finds them all.
		for (const auto& action : m_actions)
			m_bindings[action];
	}

	KeyboardTrackingStream::~KeyboardTrackingStream()
	{
		// Closed here while the overrides of this class can still be called; in a base destructor
		// closeImpl would no longer be reached. The handlers capture this, so they are
		// disconnected before the members go.
		close();
		disconnectAll();
		m_filter->wanted = false;
		if (QCoreApplication::instance() && !QtHelpers::isMainThread())
		{
			// Removed and deleted on the GUI thread; dropped with the application if it ends first.
			QtHelpers::runOnMainThread([filter = m_filter] {
				filter->sync();
				filter->receiver.reset();
			});
		}
		else
		{
			m_filter->sync();
			m_filter->receiver.reset();
		}
	}

	std::string KeyboardTrackingStream::uuid() const
	{
		return std::string();
	}

	std::vector<TrackingInstrument> KeyboardTrackingStream::devices() const
	{
		// The worker replaces the instrument every cycle; the lock keeps the copy from mixing two
		// poses.
		std::lock_guard<std::mutex> lock(m_instrumentMutex);
		return {m_lastInstrument};
	}

	KeyboardEventsReceiver* KeyboardTrackingStream::keyReceiver() const
	{
		return m_filter->receiver.get();
	}

	void KeyboardTrackingStream::configureSpeeds(const Properties& properties)
	{
		// Works on a copy from which refused speeds are removed, so one bad value does not stop
		// the other parameters from being applied. With -5 for one speed and 20 for the other,
		// only the 20 is passed on.
		Properties checked(properties);
		for (Parameter<double>* speed : {&translationalSpeed, &rotationalSpeed})
		{
			if (!properties.hasParam(speed->name()))
				continue;
			double value = speed->value();
			if (!properties.param(speed->name(), value))
			{
				// Unreadable: the properties said so already; the old value stays.
				checked.removeParam(speed->name());
				continue;
			}
			if (!std::isfinite(value) || value < 0.0)
			{
				VANTOREL_LOG(Log::Warning, logCategory,
					"Refused \"" << speed->name() << "\" = " << value << ": a speed is a finite number of 0 or more; keeping " << speed->value());
				checked.removeParam(speed->name());
			}
		}
		Configurable::configure(&checked);
		m_translationalSpeed.store(translationalSpeed.value());
		m_rotationalSpeed.store(rotationalSpeed.value());
	}

	void KeyboardTrackingStream::configure(const Properties* properties)
	{
		if (!properties)
			return;
		// Speeds come before the state check because the worker reads them from atomics, which may
		// change during a run.
		configureSpeeds(*properties);
		if (isStateOneOf({State::Stopping, State::Running}))
		{
			VANTOREL_LOG(Log::Error, logCategory,
				"Trying to configure stream while the stream is running. Restart the stream to apply the new configuration");
			// Holds one configuration only: a second call during the same run replaces the first
			// as a whole.
			m_pendingConfiguration = *properties;
			return;
		}
		for (const auto& action : m_actions)
			readBinding(*properties, action);
		m_pendingConfiguration.reset();
	}

	void KeyboardTrackingStream::readBinding(const Properties& properties, const std::string& action)
	{
		std::string text;
		// An entry that is present but empty means unbound and is not parsed, so it logs no error.
		// configuration writes an unbound action in this form.
		const bool present = properties.param(action, text);
		std::vector<int> keys;
		if (!(present && text.empty()))
		{
			const QKeySequence sequence = QKeySequence::fromString(QString::fromStdString(text), QKeySequence::PortableText);
			bool readable = sequence.count() > 0;
			// Each element combines a key with its modifiers, so the modifiers are masked off
			// before the test. One unknown key rejects the whole combination, and the action ends
			// up unbound rather than partly bound.
			for (int i = 0; i < sequence.count(); ++i)
				readable = readable && (sequence[i] & ~Qt::KeyboardModifierMask) != Qt::Key_unknown;
			if (readable)
				for (int i = 0; i < sequence.count(); ++i)
					keys.push_back(sequence[i]);
			else
				VANTOREL_LOG(Log::Error, "", "Failed to parse key combination: " << text);
		}
		// Actions that share a key share one flag, and a flag that already exists keeps its value.
		// Entries are added here only, never from a key event.
		for (int key : keys)
			m_keyStates.try_emplace(key, false);
		m_bindings[action] = std::move(keys);
	}

	void KeyboardTrackingStream::configuration(Properties* properties) const
	{
		if (!properties)
			return;
		Configurable::configuration(properties);
		for (const auto& action : m_actions)
		{
			std::string text;
			auto binding = m_bindings.find(action);
			if (binding != m_bindings.end())
				for (int key : binding->second)
				{
					if (!text.empty())
						text += ", ";
					// Keys are converted one by one and joined with a comma, the form in which
					// readBinding parses them as one sequence.
					text += QKeySequence(key).toString(QKeySequence::PortableText).toStdString();
				}
			properties->setParam(action, text);
		}
	}

	void KeyboardTrackingStream::setKey(int key, bool held)
	{
		// Looks the key up without inserting: keys outside the bindings are ignored, and the map
		// keeps its structure while the worker reads it.
		auto state = m_keyStates.find(key);
		if (state != m_keyStates.end())
			state->second.store(held);
	}

	void KeyboardTrackingStream::releaseAllKeys()
	{
		for (auto& [key, held] : m_keyStates)
			held.store(false);
	}

	void KeyboardTrackingStream::requestFilter(bool installed)
	{
		// Set before sync runs or is posted, since sync takes its direction from this flag. The
		// posted function holds the shared installation, not the stream.
		m_filter->wanted = installed;
		if (QtHelpers::isMainThread())
			m_filter->sync();
		else
			QtHelpers::runOnMainThread([filter = m_filter] { filter->sync(); });
	}

	bool KeyboardTrackingStream::openImpl()
	{
		KeyboardEventsReceiver* receiver = m_filter->receiver.get();
		receiver->keyPressed.connect(this, [this](int key) { setKey(key, true); });
		receiver->keyReleased.connect(this, [this](int key) { setKey(key, false); });
		return true;
	}

	bool KeyboardTrackingStream::closeImpl()
	{
		disconnectAll();
		return true;
	}

	bool KeyboardTrackingStream::startImpl()
	{
		if (!QCoreApplication::instance())
		{
			VANTOREL_LOG(Log::Error, logCategory, "Keyboard input needs the application window");
			return false;
		}
		if (m_pendingConfiguration)
		{
			// A copy, because configure resets m_pendingConfiguration while its argument still
			// points at the properties it was given.
			const Properties pending = *m_pendingConfiguration;
			configure(&pending);
		}
		// Keys pressed before this start were never seen released.
		releaseAllKeys();
		// Requested after the flags are cleared, so that a press arriving at once is not wiped
		// out.
		requestFilter(true);
		return true;
	}

	bool KeyboardTrackingStream::stopImpl()
	{
		requestFilter(false);
		// A key held now is released while nobody listens: it must not be held at the next start.
		releaseAllKeys();
		return true;
	}

	bool KeyboardTrackingStream::isActive(const std::vector<int>& keys) const
	{
		// Without this test the loop would find no key missing, and an unbound action would move
		// the pose all the time.
		if (keys.empty())
			return false;
		for (int key : keys)
		{
			auto state = m_keyStates.find(key);
			if (state == m_keyStates.end() || !state->second.load())
				return false;
		}
		return true;
	}

	std::optional<Stream::WorkContinuation> KeyboardTrackingStream::doWork()
	{
		if (currentState() != State::Running)
			return std::nullopt;
		// Steps use the nominal period, not measured time: 10 ms at speed 10 gives 0.01 × 10 = 0.1
		// per cycle, and a late cycle still adds a single step.
		const double seconds = m_workPeriodMs / 1000.0;
		const double translationStep = seconds * m_translationalSpeed.load();
		const double rotationStep = seconds * m_rotationalSpeed.load();
		// The actions come in pairs (Plus, Minus) per axis: x, y, z of the translation, then of
		// the rotation.
		for (std::size_t i = 0; i < m_actions.size(); ++i)
		{
			if (!isActive(m_bindings.at(m_actions[i])))
				continue;
			// The order of m_actions decides the meaning of i. For i = 9, RotationYMinus: 9 is not
			// below 6, so it is a rotation; (9 / 2) % 3 = 1 is y; odd gives the minus sign.
			// Holding both actions of a pair cancels out.
			const bool translation = i < 6;
			const int axis = static_cast<int>((i / 2) % 3);
			const double step = (i % 2 == 0 ? 1.0 : -1.0) * (translation ? translationStep : rotationStep);
			(translation ? m_translation : m_rotation)[axis] += step;
		}

		const std::uint64_t now = DateTime::currentMillisecondsSinceEpochUtc();
		TrackingInstrument instrument;
		instrument.id = TrackerID("keyboard-absolute", std::string(), "absolute");
		instrument.quality = 1.0;
		instrument.timestamp = static_cast<double>(now);
		instrument.active = true;
		instrument.matrix = Pose::eulerToMat(m_translation, m_rotation);

		auto data = std::make_shared<TrackingStreamData>(this, std::vector<TrackingInstrument>{instrument});
		data->setTimestampDevice(now);
		data->setTimestampArrival(now);
		{
			// Held for the assignment only and released before the signal, so a listener may call
			// devices() without a deadlock.
			std::lock_guard<std::mutex> lock(m_instrumentMutex);
			m_lastInstrument = instrument;
		}
		signalStreamData.emitSignal(data);
		// The next cycle is timed from the end of this one, so the time spent in the work and the
		// listeners adds to the period.
		return WorkContinuation{Stream::now() + std::chrono::milliseconds(m_workPeriodMs), true};
	}
}
