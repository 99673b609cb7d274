#pragma once
// The latest RTDE output package of one receive interface. The getters are those of ur_rtde
// 1.4.5; the tool's analog inputs are read through ur_rtde/extensions.h.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace ur_rtde
{
	namespace simulation::detail
	{
		struct Package;
		class ArmCore;
	}

	class RobotState;

	namespace extensions
	{
		double getTool_analog_input_0(RobotState& state);
		double getTool_analog_input_1(RobotState& state);
		std::uint32_t getTool_analog_input_types(RobotState& state);
	}

	/// The values of the variables a receive interface subscribed to, as of the latest package.
	/// The arm's side refreshes it at the RTDE rate while readers call the getters; each getter
	/// reads its value under the state's lock, so two getters in a row may see two packages.
	/// A variable that the recipe does not hold reads as an empty vector or as zero.
	///
	/// Units as the controller reports them: metres, radians, seconds, mA or V.
	class RobotState
	{
	public:
		/// A state for these RTDE output variables (names as the controller spells them,
		/// e.g. "actual_q"); every value starts empty or zero.
		explicit RobotState(const std::vector<std::string>& variables);
		virtual ~RobotState();
		RobotState(const RobotState&) = delete;
		RobotState& operator=(const RobotState&) = delete;

		/// "actual_q": the measured joint positions, rad.
		const std::vector<double> getActual_q();
		/// "timestamp": seconds since the controller started.
		double getTimestamp();
		/// "actual_TCP_pose": (x, y, z, rx, ry, rz) of the TCP in the base frame, m and a rotation vector.
		const std::vector<double> getActual_TCP_pose();
		/// "target_TCP_pose": the pose the controller commands at this instant.
		const std::vector<double> getTarget_TCP_pose();
		/// "runtime_state": the program state (e.g. 1 stopped, 2 playing).
		std::uint32_t getRuntime_state();
		/// "safety_mode": the controller's safety mode (1 normal, 2 reduced, 3 protective stop, ...).
		std::int32_t getSafety_mode();

	private:
		friend class simulation::detail::ArmCore;
		friend double extensions::getTool_analog_input_0(RobotState&);
		friend double extensions::getTool_analog_input_1(RobotState&);
		friend std::uint32_t extensions::getTool_analog_input_types(RobotState&);

		// Read through ur_rtde/extensions.h (see there).
		double getTool_analog_input_0();
		double getTool_analog_input_1();
		std::uint32_t getTool_analog_input_types();

		/// Takes the recipe's values of one package.
		void update(const simulation::detail::Package& package);
		/// The next read of `variable` throws `std::runtime_error` (once).
		void failNextRead(const std::string& variable);
		/// Throws when a read of this variable was set to fail; holds the lock.
		void checkRead(const char* variable);

		std::mutex m_mutex;
		std::uint32_t m_variables = 0;
		std::string m_failingVariable;
		double m_timestamp = 0.0;
		std::vector<double> m_actualQ;
		std::vector<double> m_actualTcpPose;
		std::vector<double> m_targetTcpPose;
		double m_toolAnalogInput0 = 0.0;
		double m_toolAnalogInput1 = 0.0;
		std::uint32_t m_toolAnalogInputTypes = 0;
		std::uint32_t m_runtimeState = 0;
		std::int32_t m_safetyMode = 0;
	};
}
