#pragma once
// A tracking stream whose one instrument is a pose moved with the keyboard.

#include <Core/Parameter.h>
#include <Core/Properties.h>
#include <Core/Signal.h>
#include <Stream/TrackingStream.h>

#include <Eigen/Core>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Vantorel::Robotics
{
	class KeyboardEventsReceiver;

	/// A host tracking stream with one instrument, "absolute" (identifier "keyboard-absolute"):
	/// a virtual pose that twelve actions move while their keys are held. Every 10 ms cycle a
	/// held translation action moves the pose by 10 ms × "translationalSpeed" (mm/s) along a
	/// fixed axis of the tracking frame, and a held rotation action turns one of the angles of
	/// `Pose::eulerToMat` by 10 ms × "rotationalSpeed" (degrees/s). The pose keeps its value
	/// over stop and start.
	///
	/// Each action is bound to a key combination, stored under the action's name as a
	/// `QKeySequence` in portable text ("Right", "Up, Left" for two keys held together). Key
	/// events carry bare key codes, so an element with a modifier ("Shift+W") is never active.
	/// Bindings read while the stream runs wait for its next start; speeds apply at once.
	/// Speeds that are not finite or negative are refused with a warning.
	///
	/// Keys are seen through a `KeyboardEventsReceiver` installed on the application object
	/// while the stream runs; the stream needs a Qt application (`vantorel`'s window) to start.
	/// Held keys are forgotten at stop and start, and when the application loses the focus.
	///
	/// Threads: `configure`, `configuration` and the key handlers run on the GUI thread; the
	/// life-cycle operations may come from any thread (the event filter is installed and
	/// removed on the GUI thread all the same); `doWork` runs on the stream's worker; `devices`
	/// is safe from any thread.
	class KeyboardTrackingStream : public TrackingStream, public SignalReceiver
	{
	public:
		static const std::string T_XPlus;
		static const std::string T_XMinus;
		static const std::string T_YPlus;
		static const std::string T_YMinus;
		static const std::string T_ZPlus;
		static const std::string T_ZMinus;
		static const std::string R_XPlus;
		static const std::string R_XMinus;
		static const std::string R_YPlus;
		static const std::string R_YMinus;
		static const std::string R_ZPlus;
		static const std::string R_ZMinus;

		explicit KeyboardTrackingStream(const std::string& name = "Keyboard Tracking Stream");
		~KeyboardTrackingStream() override;

		std::string uuid() const override;
		std::vector<TrackingInstrument> devices() const override;

		void configure(const Properties* properties) override;
		void configuration(Properties* properties) const override;

		/// The receiver whose events move the pose (for tests that send it key events).
		KeyboardEventsReceiver* keyReceiver() const;

		Parameter<double> translationalSpeed{"translationalSpeed", 10.0, this};
		Parameter<double> rotationalSpeed{"rotationalSpeed", 10.0, this};

	protected:
		bool openImpl() override;
		bool closeImpl() override;
		bool startImpl() override;
		bool stopImpl() override;
		std::optional<WorkContinuation> doWork() override;

		/// True when `keys` is not empty and every key in it is known and held.
		virtual bool isActive(const std::vector<int>& keys) const;

	private:
		struct FilterInstallation;

		void readBinding(const Properties& properties, const std::string& action);
		void configureSpeeds(const Properties& properties);
		void setKey(int key, bool held);
		void releaseAllKeys();
		/// Installs or removes the event filter on the GUI thread, as `installed` says.
		void requestFilter(bool installed);

		std::shared_ptr<FilterInstallation> m_filter;
		std::map<int, std::atomic<bool>> m_keyStates;
		std::map<std::string, std::vector<int>> m_bindings;
		std::optional<Properties> m_pendingConfiguration;
		std::vector<std::string> m_actions;
		int m_workPeriodMs = 10;
		/// The speeds as the worker reads them (the parameters are GUI-thread values).
		std::atomic<double> m_translationalSpeed{10.0};
		std::atomic<double> m_rotationalSpeed{10.0};
		Eigen::Vector3d m_translation = Eigen::Vector3d::Zero();
		/// Degrees, the angles of `Pose::eulerToMat`.
		Eigen::Vector3d m_rotation = Eigen::Vector3d::Zero();
		mutable std::mutex m_instrumentMutex;
		TrackingInstrument m_lastInstrument;
	};
}
