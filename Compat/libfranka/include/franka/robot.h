#pragma once
// A connection to a Panda arm: its states, its control loop and its settings.

#include "franka/control_types.h"
#include "franka/duration.h"
#include "franka/model.h"
#include "franka/robot_state.h"

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace franka
{
	/// Default cut-off frequency (Hz) of the command low-pass filter of a control loop.
	constexpr double kDefaultCutoffFrequency = 100.0;
	/// Cut-off frequency that switches the filter off.
	constexpr double kMaxCutoffFrequency = 1000.0;

	/// A connection to one robot, reached by its address. In this build every robot is a
	/// simulated Panda of the same process (`franka/simulated_panda.h`): an address must name a
	/// registered simulated arm, nothing goes over a network.
	///
	/// Threads: one of `read`, `readOnce` and `control` at a time per `Robot` (an overlapping
	/// call throws `InvalidOperationException`). The settings commands throw
	/// `CommandException` while a control loop runs. `stop` may be called from any thread at
	/// any time and ends a running control loop with a `ControlException`.
	class Robot
	{
	public:
		/// Connects to the robot at `franka_address`: `NetworkException` when no robot answers
		/// there. `realtime_config` is checked when a control loop starts. `log_size` bounds the
		/// log of a `ControlException`.
		explicit Robot(const std::string& franka_address, RealtimeConfig realtime_config = RealtimeConfig::kEnforce, size_t log_size = 50);
		Robot(Robot&& other) noexcept;
		Robot& operator=(Robot&& other) noexcept;
		/// Ends the connection.
		virtual ~Robot() noexcept;

		/// Runs a joint-position motion: calls `motion_generator_callback` once per robot cycle
		/// with the state and the time since the previous call (0 on the first), until a command
		/// has `motion_finished` set. A command outside the robot's limits, a reflex or `stop`
		/// throw `ControlException`; a command that is not finite (a pose that is not a rigid
		/// transform, an elbow sign other than ±1) cancels the motion where the arm stands and
		/// throws `std::invalid_argument`; `RealtimeException` before the loop starts when
		/// `RealtimeConfig::kEnforce` was asked for and the process cannot run in real time.
		void control(std::function<JointPositions(const RobotState&, franka::Duration)> motion_generator_callback,
			ControllerMode controller_mode = ControllerMode::kJointImpedance, bool limit_rate = true,
			double cutoff_frequency = kDefaultCutoffFrequency);
		/// As above for a Cartesian-pose motion of the end effector EE.
		void control(std::function<CartesianPose(const RobotState&, franka::Duration)> motion_generator_callback,
			ControllerMode controller_mode = ControllerMode::kJointImpedance, bool limit_rate = true,
			double cutoff_frequency = kDefaultCutoffFrequency);

		/// Calls `read_callback` with every state the robot sends until it returns false.
		void read(std::function<bool(const RobotState&)> read_callback);
		/// Waits for the robot's next state and returns it.
		RobotState readOnce();

		/// Collision and contact thresholds, separately for the acceleration and the nominal
		/// phase of a motion: joint torques (N·m) and Cartesian forces and torques (N, N·m).
		void setCollisionBehavior(const std::array<double, 7>& lower_torque_thresholds_acceleration,
			const std::array<double, 7>& upper_torque_thresholds_acceleration, const std::array<double, 7>& lower_torque_thresholds_nominal,
			const std::array<double, 7>& upper_torque_thresholds_nominal, const std::array<double, 6>& lower_force_thresholds_acceleration,
			const std::array<double, 6>& upper_force_thresholds_acceleration, const std::array<double, 6>& lower_force_thresholds_nominal,
			const std::array<double, 6>& upper_force_thresholds_nominal);
		/// The same thresholds for both phases.
		void setCollisionBehavior(const std::array<double, 7>& lower_torque_thresholds, const std::array<double, 7>& upper_torque_thresholds,
			const std::array<double, 6>& lower_force_thresholds, const std::array<double, 6>& upper_force_thresholds);

		/// Stiffness of the joint impedance controller (N·m/rad).
		void setJointImpedance(const std::array<double, 7>& K_theta);
		/// Stiffness of the Cartesian impedance controller: x, y, z (N/m), then rotation (N·m/rad).
		void setCartesianImpedance(const std::array<double, 6>& K_x);
		/// Sets NE_T_EE, the end effector in the nominal end-effector frame (column by column, metres).
		void setEE(const std::array<double, 16>& NE_T_EE);
		/// Sets EE_T_K, the stiffness frame in the end-effector frame.
		void setK(const std::array<double, 16>& EE_T_K);
		/// The load at the flange: mass (kg), centre of mass in F (m), inertia about it (kg·m², column by column).
		void setLoad(double load_mass, const std::array<double, 3>& F_x_Cload, const std::array<double, 9>& load_inertia);

		/// Clears a reflex or a stop and brings the robot back to idle; `CommandException` when
		/// the robot cannot recover.
		void automaticErrorRecovery();
		/// Stops the running motion, if any: its `control` call ends with a `ControlException`.
		void stop();

		/// The robot's dynamics model; `ModelException` when it cannot be loaded.
		Model loadModel();

		/// The version of the robot's research interface.
		uint16_t serverVersion() const noexcept;

		class Impl;

	private:
		std::unique_ptr<Impl> impl_;
	};
}
