#pragma once
// The connection to a real Panda arm through its robot library.

#include "RobotRunner.h"

#include <franka/control_types.h>
#include <franka/log.h>
#include <franka/robot_state.h>

#include <Eigen/Geometry>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace franka
{
	class Robot;
}

namespace Vantorel::Threading
{
	class StoppableThread;
}

namespace Vantorel::Robotics
{
	struct FrankaLocation;

	/// The runner of a Panda arm: connects to the robot at the location's address, publishes
	/// every state it reads (a monitor thread reads the robot while no motion runs and drains
	/// the states a motion queues), reports the robot's status, offers the two native impedance
	/// configurations ("Native Cartesian Impedance", "Native Joint Impedance"), the collision
	/// presets, the robot's own dynamics and its end-effector and load settings. Poses in
	/// millimetres; the robot library's metres are converted at this boundary.
	///
	/// Status: 0 not connected, 1 user-stopped, 2 ready, 3 a motion of this runner is active,
	/// 4 busy (a stop it asked for is pending, or the robot moves or is guided), 5 error.
	///
	/// Threads: `connect`, `disconnect` and the settings run on the caller's thread; the monitor
	/// thread publishes (listeners run there, the first state on the thread of `connect`). One
	/// robot mutex serialises reads and settings on the connection; the last native state,
	/// the model and the callback lists have guards of their own, never held while publishing.
	class FrankaRunner : public RobotRunner,
						 public ControllerConfigurationInterface,
						 public JointStreamingControlInterface,
						 public CartesianStreamingControlInterface,
						 public CollisionDetectionPresetInterface
	{
	public:
		/// Not connected; copies the location. Touches no robot.
		FrankaRunner(const FrankaLocation& location, const std::shared_ptr<RobotInstance>& instance, const RateLimits& limits);
		/// Stops and joins the monitor thread, then releases the connection.
		~FrankaRunner() override;

		RunnerStatus status() const override;
		/// Connects (real-time enforced, a log of 50 cycles), reads and publishes one state,
		/// loads the robot's model (without it the runner goes on, with the model's dynamics) and
		/// starts the monitor. A connected runner first stops its monitor. False, with nothing
		/// connected, when the location is not a Franka one or the robot library fails.
		bool connect() override;
		/// Stops the monitor and releases the connection; the model and the last native state
		/// stay. False during a motion.
		bool disconnect() override;

		// StatusInterface
		bool isMoving() const override;
		bool isError() const override;
		bool canStartNewMotion() const override;
		/// The robot's automatic error recovery; false (logged) when it fails or without a connection.
		bool tryRecoverFromError() override;
		/// Asks the running motion's generator to stop; without a motion, asks the robot to stop.
		void stopMotion() override;

		/// Motions on this runner are not available yet: both return an empty result.
		MotionResult startMotion(std::unique_ptr<MotionGenerator<Eigen::VectorXd>>&& generator) override;
		MotionResult startMotion(std::unique_ptr<MotionGenerator<Eigen::Isometry3d>>&& generator) override;

		// DynamicsInterfaceWithFallback: the robot's model on the state's native record
		// (`FrankaNativeRobotState`); errors without a model or without such a record.
		Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> computeCoriolisNative(const RobotState& state) override;
		Utils::Expected<Jacobian, ErrorFrontEnd> computeJacobianNative(const RobotState& state) override;
		Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> computeGravityNative(const RobotState& state) override;

		/// The robot's end-effector frame in its flange frame (`F_T_EE` of the last state).
		/// Before any state: logged, and the identity.
		Eigen::Isometry3d endEffectorOffset() const;
		/// The end effector in the robot's base frame (`O_T_EE` of the last state).
		Eigen::Isometry3d endEffectorPosition() const;
		/// The nominal end effector in the flange frame (`F_T_NE` of the last state).
		Eigen::Isometry3d nominalEndEffectorOffset() const;
		/// Makes the robot's end-effector frame lie at `flange_T_effector` in the flange frame.
		/// False while not connected, during a motion, or when the robot refuses (logged).
		bool setEndEffectorOffset(const Eigen::Isometry3d& flange_T_effector);
		/// The load the robot carries: mass (kg), centre of mass in the flange frame (m),
		/// inertia about it (kg·m²), passed on unchanged. False as `setEndEffectorOffset`.
		bool setLoad(double mass, const Eigen::Vector3d& centreOfMass, const Eigen::Matrix3d& inertia);

		/// Callback lists; each call appends a copy. Safe while connected.
		void addExceptionLoggingCallback(const std::function<void(const std::vector<franka::Record>&)>& callback);
		/// Called on the monitor thread with every 1000 / monitoring rate-th state of a motion.
		void addMonitoringCallback(const std::function<void(const franka::RobotState&)>& callback);
		/// Kept; nothing calls them.
		void addMotionFinishedCallback(const std::function<void(const franka::RobotState&)>& callback);
		/// Kept; nothing calls them.
		void addMotionStartedCallback(const std::function<void(const franka::RobotState&)>& callback);
		void addTorqueControlMonitoringCallback(const std::function<void(const franka::Torques&)>& callback);

	protected:
		/// Off and Compliant: the same thresholds of 100 in both phases; Careful: 20 while
		/// accelerating, 10 otherwise. False without a connection, during a motion, for an
		/// unknown preset (logged) or when the robot refuses (logged).
		bool activateCollisionPresetImpl(CollisionDetectionPreset preset) override;

	private:
		void monitor();
		/// Stops and joins the monitor thread, if one runs.
		void stopMonitor();
		/// A copy of the last native state; empty before the first.
		std::optional<franka::RobotState> lastNativeStateCopy() const;
		void setLastNativeState(const franka::RobotState& state);
		void publishNative(const franka::RobotState& state);

		struct NativeData;
		struct Callbacks;

		std::unique_ptr<NativeData> nativeData;
		/// Every how many queued motion states one reaches the monitoring callbacks: 1000 / rate.
		unsigned int monitoringRate = 100;
		/// Set when this runner asked the robot to stop.
		std::atomic<bool> stopRequested{false};
		std::unique_ptr<franka::Robot> robot;
		/// Mirrors whether `robot` is set, for the status queries of other threads.
		std::atomic<bool> connected{false};
		/// Serialises the calls through `robot`.
		mutable std::mutex robotMutex;
		std::unique_ptr<Callbacks> callbacks;
		std::unique_ptr<Vantorel::Threading::StoppableThread> monitorThread;
	};

	/// Applies a native controller configuration to the robot and returns the controller mode
	/// to run the motion with: "Native Cartesian Impedance" sets the Cartesian impedance from
	/// "Translational Stiffness" and "Rotational Stiffness", "Native Joint Impedance" the same
	/// "Stiffness" for all seven joints; any other name is logged and runs in Cartesian
	/// impedance without changing it. Unreadable parameters throw `std::runtime_error`
	/// "Could not set Cartesian impedance parameters". Called by the runner's control thread,
	/// which holds the robot mutex.
	franka::ControllerMode applyNativeController(franka::Robot& robot, const ControllerConfiguration& configuration);
}
