#pragma once
// The inside of a simulated Panda, shared by the registry and by `franka::Robot`.

#include "franka/exception.h"
#include "franka/simulated_panda.h"
#include "panda_kinematics.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace franka::simulation
{
	class SimulatedPanda::Engine
	{
	public:
		explicit Engine(std::string address_);

		/// Appends a call to the recorder.
		void record(std::string name, std::vector<std::vector<double>> arguments = {}, std::string text = {});

		/// The state the arm shows now; `mutex` held.
		RobotState stateLocked() const;

		/// The robot time (ms) of the next state after `previousTick` (the current time when
		/// there is none), with the cycles missed in between; sleeps on the real-time clock.
		/// Called without `mutex`.
		struct Tick
		{
			uint64_t time;
			uint64_t missed;
		};
		Tick nextTick(std::optional<uint64_t> previousTick);

		/// Counts one delivered state, or throws `NetworkException` when the injected loss of
		/// the connection is due or the caller's connection (`connection`, the value of
		/// `connections` when it was made) broke before; `mutex` held.
		void deliverLocked(uint64_t connection);
		/// Throws `NetworkException` when the connection `connection` broke; `mutex` held.
		void checkConnectionLocked(uint64_t connection) const;

		/// Throws `CommandException` while a control loop runs; `mutex` held.
		void rejectDuringControlLocked(const char* command) const;

		const std::string address;
		const std::chrono::steady_clock::time_point epoch;

		mutable std::mutex mutex;
		mutable std::condition_variable deliveredChanged;

		// The arm; guarded by `mutex`.
		detail::Vector7 q;
		detail::Vector7 dq = detail::Vector7::Zero();
		detail::Vector7 q_d;
		detail::Vector7 dq_d = detail::Vector7::Zero();
		detail::Vector7 ddq_d = detail::Vector7::Zero();
		/// Set while a motion generator commands the arm; the pose of EE otherwise follows `q`.
		std::optional<std::array<double, 16>> O_T_EE_c;
		/// The commanded twist and its rate of the running Cartesian motion (translation first).
		std::array<double, 6> O_dP_EE_c{};
		std::array<double, 6> O_ddP_EE_c{};
		std::array<double, 16> F_T_NE;
		std::array<double, 16> NE_T_EE;
		std::array<double, 16> EE_T_K;
		detail::Load load;
		RobotMode mode = RobotMode::kIdle;
		Errors currentErrors;
		Errors lastMotionErrors;
		uint64_t timeMs = 0;

		// The clock; guarded by `mutex`.
		ClockMode clockMode = ClockMode::kRealTime;
		uint64_t stepMs = 1;
		uint64_t pendingMissed = 0;
		bool stopAfterMissed = false;

		// Faults; guarded by `mutex`.
		bool refuseConnections = false;
		std::optional<uint64_t> loseConnectionAfter;
		/// Counts the breaks of the connection: a robot connected before a break stays broken.
		uint64_t connections = 0;
		bool modelFailure = false;
		bool realtimeAvailable = true;
		std::optional<uint64_t> reflexAfter;
		bool recoveryFailure = false;

		// Recorder and counters; guarded by `mutex`.
		std::vector<RecordedCall> calls;
		uint64_t delivered = 0;
		bool controlRunning = false;

		/// Set by `Robot::stop` while a control loop runs; the loop ends at its next cycle.
		std::atomic<bool> stopRequested{false};
	};
}
