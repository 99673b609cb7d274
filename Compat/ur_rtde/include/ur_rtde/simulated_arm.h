#pragma once
// The simulated Universal Robots arms behind the RTDE interfaces of this build.
//
// An arm is registered under a host name ("ur-sim-a") with its model; the receive and control
// interfaces constructed with that host name talk to it, in the same process, and nothing goes
// on the network. Names that are network addresses are refused, so that an address of a real
// arm can never reach a simulation. Several arms run side by side, each with its own state.
//
// An arm keeps its time on one of two clocks: the steady clock, on a thread the arm owns that
// ticks at the RTDE rate, or a clock that the test advances with `advance`, on the test's
// thread. Each tick moves the running motion by one RTDE period and sends every subscribed
// receive interface a new package.
//
// Besides motion it offers fault injection (safety mode, runtime state, analog inputs,
// timestamp, a refused move, a failing read, a dropped connection, an early steady answer) and
// a recorder of every call made on its control interfaces.
//
// `VANTOREL_SIMULATED_UR_ARMS` ("ur-sim-a=UR5e,ur-sim-b=UR10") registers arms on the steady
// clock when the registry is first used; a malformed entry is reported on standard error and
// left out.
//
// Threads: every function may be called from any thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ur_rtde
{
	class RTDEControlInterface;
}

namespace ur_rtde::simulation
{
	namespace detail
	{
		class ArmCore;
		struct ArmAccess;
	}

	/// The supported arms. CB3 controllers (UR5, UR10) send RTDE packages at 125 Hz, e-Series
	/// controllers (UR5e, UR10e) at 500 Hz.
	enum class ArmModel
	{
		UR5,
		UR5e,
		UR10,
		UR10e
	};

	/// "UR5", "UR5e", "UR10" or "UR10e" to a model; anything else gives nothing.
	std::optional<ArmModel> armModelFromName(const std::string& name);
	std::string armModelName(ArmModel model);

	enum class ClockMode
	{
		/// Ticks at the RTDE rate on a thread the arm owns, by the steady clock.
		Steady,
		/// Ticks only when a test calls `SimulatedArm::advance`.
		Manual
	};

	/// One call on a control interface: its name and its arguments in order, each as a list
	/// of numbers (a scalar or a flag as one number, true as 1).
	struct RecordedCall
	{
		std::string name;
		std::vector<std::vector<double>> arguments;

		/// "moveJ([0, 1, 2, 3, 4, 5], 1, 2, 1)".
		std::string text() const;
		bool operator==(const RecordedCall& other) const { return name == other.name && arguments == other.arguments; }
		bool operator!=(const RecordedCall& other) const { return !(*this == other); }
	};

	/// A registered arm, as a test sees it.
	class SimulatedArm
	{
	public:
		~SimulatedArm();
		SimulatedArm(const SimulatedArm&) = delete;
		SimulatedArm& operator=(const SimulatedArm&) = delete;

		const std::string& hostName() const;
		ArmModel model() const;
		ClockMode clockMode() const;
		/// One RTDE period: 2 ms on e-Series, 8 ms on CB3 arms.
		std::chrono::nanoseconds period() const;

		/// The measured joint positions, rad.
		std::vector<double> jointPositions() const;
		/// Puts the joints at `q` (6 finite values) at once. Throws `std::logic_error` while a
		/// motion runs and `std::invalid_argument` for a bad vector.
		void setJointPositions(const std::vector<double>& q);
		/// The TCP (the flange, no TCP offset) in the controller's base frame, as RTDE reports it.
		std::vector<double> tcpPose() const;
		/// The TCP pose of the given joint positions.
		std::vector<double> tcpPoseOf(const std::vector<double>& q) const;
		/// Whether a motion runs or waits to run.
		bool isMoving() const;
		bool inForceMode() const;
		bool inTeachMode() const;
		/// Packages sent since registration (one per tick).
		std::uint64_t ticks() const;

		/// Manual clock only (throws `std::logic_error` otherwise): runs as many whole ticks as
		/// `duration` holds, carrying the rest over to the next call.
		void advance(std::chrono::nanoseconds duration);
		/// Manual clock only: ticks until no motion runs, at most `limit`; true when steady.
		bool advanceUntilSteady(std::chrono::nanoseconds limit = std::chrono::seconds(60));

		// Faults: each stays until changed, except where it says "once".
		/// Any mode but normal (1) and reduced (2) is a stop of the safety system (3 protective
		/// stop, 5 safeguard stop, 6 and 7 emergency stops, ...): a running motion brakes to rest
		/// within the stopping-time limit of 0.4 s, with at least its own deceleration, and
		/// moves are refused until the mode is 1 or 2 again.
		void setSafetyMode(std::int32_t mode);
		void setRuntimeState(std::uint32_t state);
		/// Analog readings of the tool's two inputs, mA or V.
		void setToolAnalogInputs(double input0, double input1);
		/// The types bit field as the controller sends it (bit 0 input 0, bit 1 input 1; higher
		/// bits are passed through).
		void setToolAnalogInputTypes(std::uint32_t types);
		/// The controller's clock jumps to `seconds` and runs on from there.
		void setTimestamp(double seconds);
		/// The next `moveJ` or `moveL` returns false without moving (once).
		void refuseNextMove();
		/// The next read of `variable` ("actual_q", "timestamp", ...) from a state of this arm
		/// throws `std::runtime_error` (once per receive interface subscribed now).
		void failNextRead(const std::string& variable);
		/// Every interface connected now loses its connection until it reconnects; a running
		/// motion brakes to a stop.
		void dropConnections();
		/// The next `isSteady` answers true whatever the arm does (once).
		void steadyAtNextPoll();

		/// Every control call so far, in order (the latest 100,000).
		std::vector<RecordedCall> calls() const;
		/// The calls with this name, in order.
		std::vector<RecordedCall> callsNamed(const std::string& name) const;
		/// The calls without the polls (`isSteady`, `isConnected`), in order.
		std::vector<RecordedCall> commands() const;
		void clearCalls();

	private:
		friend struct detail::ArmAccess;
		explicit SimulatedArm(std::shared_ptr<detail::ArmCore> core);
		std::shared_ptr<detail::ArmCore> m_core;
	};

	/// Registers an arm. Throws `std::invalid_argument` for an empty name, a name that is a
	/// network address, or a name already registered.
	std::shared_ptr<SimulatedArm> registerArm(const std::string& hostName, ArmModel model, ClockMode clock = ClockMode::Steady);
	/// Removes the arm from the registry: new interfaces can no longer reach it; interfaces that
	/// are connected keep it running until they end. False when no arm has that name.
	bool unregisterArm(const std::string& hostName);
	/// The arm under that name, or null.
	std::shared_ptr<SimulatedArm> findArm(const std::string& hostName);

	/// Registers an arm for the life of the object.
	class ScopedArm
	{
	public:
		ScopedArm(const std::string& hostName, ArmModel model, ClockMode clock = ClockMode::Steady)
			: m_arm(registerArm(hostName, model, clock))
		{
		}
		~ScopedArm() { unregisterArm(m_arm->hostName()); }
		ScopedArm(const ScopedArm&) = delete;
		ScopedArm& operator=(const ScopedArm&) = delete;

		SimulatedArm& operator*() const { return *m_arm; }
		SimulatedArm* operator->() const { return m_arm.get(); }
		const std::shared_ptr<SimulatedArm>& get() const { return m_arm; }

	private:
		std::shared_ptr<SimulatedArm> m_arm;
	};
}
