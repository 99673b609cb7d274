#pragma once
// Reading a Universal Robots arm's state over RTDE, as declared by ur_rtde 1.4.5; the state
// object is reached through ur_rtde/extensions.h.
//
// In this build the arms are simulated in-process (see ur_rtde/simulated_arm.h): the host name
// selects a registered simulated arm, nothing goes on the network, and a host name without a
// registered arm is refused like an arm that does not answer.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ur_rtde
{
	class RobotState;

	class RTDEReceiveInterface;

	namespace simulation::detail
	{
		class ArmCore;
		struct Receiver;
	}

	namespace extensions
	{
		std::shared_ptr<RobotState> robot_state(const RTDEReceiveInterface& receive);
	}

	/// A subscription to an arm's RTDE output variables. The latest package is kept in a
	/// `RobotState` that the arm's side refreshes at the RTDE rate (500 Hz on e-Series, 125 Hz
	/// on CB3 controllers).
	///
	/// Threads: the getters may be called from any thread.
	class RTDEReceiveInterface
	{
	public:
		/// Connects to the arm at `hostname` and subscribes to `variables` (RTDE output names;
		/// empty: the default recipe, every variable the stand-in knows). The two flags are
		/// accepted and have no effect here. Throws `std::runtime_error` when no arm answers at
		/// that host name and `std::invalid_argument` for a variable the controller does not
		/// know. The first package is held on return, as the library waits for it.
		explicit RTDEReceiveInterface(std::string hostname, std::vector<std::string> variables = {}, bool verbose = false,
			bool use_upper_range_registers = false);
		virtual ~RTDEReceiveInterface();
		RTDEReceiveInterface(const RTDEReceiveInterface&) = delete;
		RTDEReceiveInterface& operator=(const RTDEReceiveInterface&) = delete;

		/// Ends the subscription; `isConnected` is false afterwards and the state stops changing.
		void disconnect();
		/// Subscribes again after a `disconnect` or a lost connection; true when connected.
		bool reconnect();
		/// False after `disconnect` and after the connection was lost, until `reconnect`.
		bool isConnected();

		/// The program state of the latest package ("runtime_state").
		/// Throws `std::runtime_error` when the recipe does not hold it.
		std::uint32_t getRuntimeState();
		/// The safety mode of the latest package ("safety_mode").
		/// Throws `std::runtime_error` when the recipe does not hold it.
		std::int32_t getSafetyMode();

	private:
		friend std::shared_ptr<RobotState> extensions::robot_state(const RTDEReceiveInterface&);

		/// Read through ur_rtde/extensions.h. (Later releases hand out their member by
		/// reference; a copy is returned here so that a caller never reads the pointer while
		/// the first package sets it.)
		std::shared_ptr<RobotState> robot_state() const;

		std::shared_ptr<simulation::detail::ArmCore> m_arm;
		std::shared_ptr<simulation::detail::Receiver> m_receiver;
	};
}
