#pragma once
// Tele-operation: one instrument of a tracking stream moves the flange of a robot.

#include <Core/Parameter.h>
#include <Core/Signal.h>
#include <Lib/Algorithm.h>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Vantorel
{
	class DataList;
	class StreamData;
	class TrackingStream;
}

namespace Vantorel::Robotics
{
	class FlangeGoalMailbox;
	class RobotStateStream;

	/// Follows the instrument "instrumentName" of the master tracking stream and turns its motion
	/// since a reference sample into a goal G for the slave's flange (base_T_flange, mm): the
	/// instrument's displacement along the master's axes moves the flange along the base axes,
	/// its rotation in its own reference frame turns the flange in its own frame. Every goal is
	/// emitted on `goalPoseSignal`; while "enabled" is on it is handed to the slave's running
	/// streaming generator as world_T_base · G.
	///
	/// `compute` starts a `LimitedCartesianStreamingMotionGenerator` on the slave within the
	/// plug-in's hard rate limits read at that moment (jerk: ten times the acceleration limit per
	/// second). The robot therefore never moves faster than those limits, whatever the master
	/// does; without a usable sample for 200 ms the generator brakes to rest and holds.
	///
	/// The references are taken again on every `compute` and whenever "enabled" turns on, so
	/// that enabling never makes the robot jump: the first goal afterwards is the flange's pose.
	/// No usable sample (instrument missing, inactive, quality 0, non-finite or not rigid) for
	/// 200 ms turns "enabled" off with "Tracking input lost; tele-operation disabled" (level 4),
	/// noticed at the latest when samples resume.
	///
	/// Threads: `onStreamData` on the master's publishing thread; "enabled" and "instrumentName"
	/// are written on the GUI (or the configuring) thread and read through copies under a lock;
	/// the handler's reset of "enabled" is posted to the GUI thread when a Qt application runs.
	/// Goals reach the generator started here through a mailbox it shares, safe while the motion
	/// ends. Destruction disconnects from the master first, waiting for a running handler.
	class TeleroboticsAlgorithm : public Vantorel::Algorithm, public Vantorel::SignalReceiver
	{
	public:
		TeleroboticsAlgorithm(Vantorel::TrackingStream* master, RobotStateStream* slave);
		~TeleroboticsAlgorithm() override;
		TeleroboticsAlgorithm(const TeleroboticsAlgorithm&) = delete;
		TeleroboticsAlgorithm& operator=(const TeleroboticsAlgorithm&) = delete;

		/// True for exactly two items, a tracking stream and a robot stream with joint streaming;
		/// then builds the algorithm in `algorithm` when given.
		static bool createCompatible(const Vantorel::DataList& data, Vantorel::Algorithm** algorithm = nullptr);

		void compute() override;

		/// The goal of every processed sample (base_T_flange, mm).
		Vantorel::SignalImpl<0, Eigen::Matrix4d> goalPoseSignal{Vantorel::SignalLocking::OwnMutex};

		Vantorel::Parameter<std::string> instrumentName{"instrumentName", std::string("absolute"), this};
		Vantorel::Parameter<bool> enabled{"enabled", false, this};

		/// How long the input may be missing or unusable before the robot brakes (ms).
		static constexpr std::uint64_t kInputTimeoutMs = 200;

	private:
		void onStreamData(const std::shared_ptr<const Vantorel::StreamData>& data);
		/// Turns "enabled" off from the handler's thread.
		void disable();
		/// Lost input: when enabled and nothing usable came for too long, disables with the message.
		bool checkInputLost(std::uint64_t now);
		void feed(const Eigen::Matrix4d& goal);

		Vantorel::TrackingStream* m_master;
		RobotStateStream* m_slave;

		// Handler thread only.
		std::optional<Eigen::Matrix4d> m_masterReference;
		std::optional<Eigen::Isometry3d> m_slaveReference;
		bool m_wasEnabled = false;
		std::optional<std::uint64_t> m_lastUsableMs;

		// Shared between threads.
		mutable std::mutex m_parameterMutex;
		std::string m_instrumentName;
		std::atomic<bool> m_enabled{false};
		std::atomic<bool> m_retakeReferences{false};
		std::atomic<const void*> m_startedGenerator{nullptr};
		std::shared_ptr<FlangeGoalMailbox> m_mailbox;
		/// Lives as long as the algorithm; posted work holds it weakly.
		std::shared_ptr<TeleroboticsAlgorithm*> m_alive;
	};
}
