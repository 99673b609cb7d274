#pragma once
// The simulated Panda arms behind `franka::Robot` in this build. This header is the
// stand-in's own: the robot library proper has no such thing, and the plug-in never includes it.

#include "franka/duration.h"
#include "franka/errors.h"
#include "franka/robot_state.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace franka
{
	class Robot;
}

namespace franka::simulation
{
	/// How a simulated arm's clock runs.
	enum class ClockMode
	{
		/// A state every millisecond of the steady clock: loops sleep until the next one, and a
		/// callback that takes longer than a cycle misses cycles.
		kRealTime,
		/// No sleeping: every delivered state advances the robot's time by the step (1 ms
		/// unless set), plus the injected missed cycles. A control callback receives 0 first,
		/// then the step.
		kDeterministic
	};

	/// One call of the library on a simulated arm, as the recorder keeps it.
	struct RecordedCall
	{
		/// The library function, e.g. "setEE", "control", "Robot" (the connection).
		std::string name;
		/// The numeric arguments in order: one entry per argument, an array as its values, a
		/// scalar, flag or enumeration value as a single value.
		std::vector<std::vector<double>> arguments;
		/// The text argument of the call, when it has one: the address for "Robot", the
		/// command type ("JointPositions", "CartesianPose") for "control".
		std::string text;
	};

	/// A Panda arm simulated in this process, registered under an address; a `franka::Robot`
	/// made for that address talks to it. Kinematics of the Panda's published figures
	/// (modified DH, flange 0.107 m past joint 7); `O_T_EE` = flange · `F_T_NE` · `NE_T_EE`.
	/// Joint commands are followed exactly; a Cartesian command moves the joints by a damped
	/// least-squares step from the current positions, so that `q` and `O_T_EE` always agree.
	/// Like the robot, a control loop ends with a `ControlException` (and the arm in
	/// `kReflex`) when its first command is not the current state or a command leaves the
	/// joint limits (position, velocity, acceleration, jerk) or, for Cartesian commands, the
	/// Cartesian limits.
	///
	/// A new arm stands idle at the "ready" configuration (0, −π/4, 0, −3π/4, 0, π/2, π/4) with
	/// identity `F_T_NE`, `NE_T_EE` and `EE_T_K`, no load, on the real-time clock.
	///
	/// Threads: every member may be called from any thread; the arm's state has one lock, never
	/// held while a callback of the library's user runs.
	class SimulatedPanda
	{
	public:
		/// The environment variable that names arms to register (comma-separated addresses);
		/// read once, on the first use of the registry.
		static constexpr const char* kEnvironmentVariable = "VANTOREL_SIMULATED_PANDAS";
		/// Consecutive missed cycles after which the robot stops a control loop, when that is
		/// switched on (`setStopAfterMissedCycles`).
		static constexpr uint64_t kMaxMissedCycles = 20;

		/// A new arm registered under `address`; an arm registered there before is replaced
		/// (robots connected to it keep it until they are destroyed).
		static std::shared_ptr<SimulatedPanda> add(const std::string& address);
		/// The arm registered under `address`, null when there is none.
		static std::shared_ptr<SimulatedPanda> find(const std::string& address);
		/// Unregisters `address`; false when nothing was registered there.
		static bool remove(const std::string& address);
		/// The registered addresses, sorted.
		static std::vector<std::string> addresses();

		~SimulatedPanda();
		SimulatedPanda(const SimulatedPanda&) = delete;
		SimulatedPanda& operator=(const SimulatedPanda&) = delete;

		const std::string& address() const;

		// The arm's state.
		/// Puts the arm at rest at `q` (measured and desired); no limit is checked.
		void setJointPositions(const std::array<double, 7>& q);
		std::array<double, 7> jointPositions() const;
		/// The nominal end effector configured on the robot (F_T_NE, column by column, metres).
		void setNominalEndEffector(const std::array<double, 16>& F_T_NE);
		void setRobotMode(RobotMode mode);
		void setCurrentErrors(const Errors& errors);
		/// The state the arm would deliver now, without delivering it (the time is that of the
		/// last delivered state).
		RobotState currentState() const;

		// The clock.
		void setClockMode(ClockMode mode);
		ClockMode clockMode() const;
		/// The time a delivered state advances the deterministic clock; at least 1 ms.
		void setStep(Duration step);
		/// The next delivered state comes `cycles` cycles late (both clocks).
		void injectMissedCycles(uint64_t cycles);
		/// Whether a control loop that misses `kMaxMissedCycles` cycles in a row ends with a
		/// `communication_constraints_violation` reflex, as the robot does. Off by default, so
		/// that a loaded machine on the real-time clock never trips it.
		void setStopAfterMissedCycles(bool enabled);

		// Faults.
		/// Connections to this arm are refused (`NetworkException`) while set.
		void setRefuseConnections(bool refuse);
		/// The connection breaks once, after `states` more delivered states: the next read,
		/// `readOnce` or control cycle throws `NetworkException`, and so does every later call
		/// through a `Robot` connected before the break (its connection is gone); a `Robot`
		/// made afterwards connects again.
		void loseConnectionAfter(uint64_t states);
		/// `loadModel` throws `ModelException` while set.
		void setModelFailure(bool fail);
		/// Whether the process may run in real time; without it a `Robot` made with
		/// `RealtimeConfig::kEnforce` throws `RealtimeException`. True by default.
		void setRealtimeAvailable(bool available);
		/// The next control loop that runs `cycles` cycles ends in a reflex instead of its next
		/// cycle: `kReflex`, `joint_reflex` and `cartesian_reflex` set, `ControlException` with
		/// the log. Once.
		void reflexAfter(uint64_t cycles);
		/// `automaticErrorRecovery` throws `CommandException` while set.
		void setRecoveryFailure(bool fail);

		// The recorder and counters.
		std::vector<RecordedCall> calls() const;
		/// The recorded calls of one name, in order.
		std::vector<RecordedCall> calls(const std::string& name) const;
		void clearCalls();
		/// States handed to callbacks of `read` and `control` and returned by `readOnce`.
		uint64_t deliveredStates() const;
		/// Waits until at least `count` states were delivered; false when `timeout` ran out.
		bool waitForDeliveredStates(uint64_t count, std::chrono::milliseconds timeout) const;
		/// Whether a control loop runs on the arm.
		bool controlRunning() const;

		class Engine;

	private:
		friend class franka::Robot;
		explicit SimulatedPanda(std::string address);
		static void addEnvironmentArms();
		std::unique_ptr<Engine> engine_;
	};
}
