#pragma once
// The connection to a real Panda arm through its robot library.

#include "Franka/FrankaRobotSettings.h"
#include "RobotRunner.h"

#include <franka/control_types.h>
#include <franka/log.h>
#include <franka/robot_state.h>

#include <Eigen/Geometry>

#include <atomic>
#include <functional>
#include <future>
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
	/// A motion runs on a control thread of its own inside the robot library's 1 kHz control
	/// call, driven by its generator alone: each cycle the callback checks the measured joint
	/// speeds against the rotational velocity limit (a faster joint ends the motion), hands the
	/// state to the monitor through a lock-free queue, converts it, steps the generator and
	/// returns its set-point as a joint-position or Cartesian-pose command for the robot's own
	/// impedance controller (`FrankaMotionCycle`). The callback allocates nothing, takes no
	/// lock and logs nothing: what cannot change during a motion (the base placement, the
	/// effector frames) is read at its start, and its messages are logged by the monitor. After
	/// the control loop the robot is read once more, so that the status follows the motion's
	/// end. The motion's future is true when the generator has reported
	/// finished and the motion is over (the runner no longer moving, its states published), so
	/// that a caller woken by it may close the connection or start the next motion at once; any
	/// other end (the velocity guard, a generator error, an exception, a reflex) leaves it with
	/// a broken promise.
	///
	/// Threads: `connect`, `disconnect` and the settings run on the caller's thread; the monitor
	/// thread publishes (listeners run there, the first state on the thread of `connect`). One
	/// robot mutex serialises reads and settings on the connection, and the control thread holds
	/// it for a whole motion; the last native state, the model and the callback lists have
	/// guards of their own, never held while publishing. `stopMotion`, `status` and
	/// `tryRecoverFromError` may be called from any thread.
	class FrankaRunner : public RobotRunner,
						 public ControllerConfigurationInterface,
						 public JointStreamingControlInterface,
						 public CartesianStreamingControlInterface,
						 public CollisionDetectionPresetInterface
	{
	public:
		/// Not connected; copies the location. Touches no robot.
		FrankaRunner(const FrankaLocation& location, const std::shared_ptr<RobotInstance>& instance, const RateLimits& limits);
		/// Stops a running motion (the robot's own stop) and joins its control thread, stops and
		/// joins the monitor thread, then releases the connection.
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

		/// Also the limit of the velocity guard: the rotational velocity limit (rad/s) that no
		/// measured joint speed may exceed during a motion. Refused as the base refuses.
		bool setRateLimits(RateLimits limits) override;

		/// Emitted once when the connection breaks (a read or a motion finds it gone), on the
		/// thread that found it; the runner then reports not connected and publishes nothing more
		/// until `connect`.
		Vantorel::SignalImpl<0> signalConnectionLost{Vantorel::SignalLocking::OwnMutex};

		// StatusInterface
		bool isMoving() const override;
		bool isError() const override;
		bool canStartNewMotion() const override;
		/// The robot's automatic error recovery; false (logged) when it fails or without a connection.
		bool tryRecoverFromError() override;
		/// Asks the running motion's generator to stop (the motion ends when the generator
		/// reports finished); without a motion, asks the robot to stop.
		void stopMotion() override;

		/// Starts a joint-position motion (the first seven entries of each set-point) on a
		/// ready runner (status 2) in the active controller configuration, which must be a
		/// native one. Empty when refused: not ready, no generator, or the generator's `init`
		/// on the last published state failed; a refused generator stays with the caller.
		MotionResult startMotion(std::unique_ptr<MotionGenerator<Eigen::VectorXd>>&& generator) override;
		/// As above for a Cartesian motion: each set-point P (the instance's effector in the
		/// world, millimetres) is commanded as the robot's end-effector frame in its base,
		/// W⁻¹·P·E⁻¹·F (W the instance's `world_T_base`, E its flange-to-effector override or
		/// the identity, F the robot's `F_T_EE`, all as they are when the motion starts).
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
		template <typename T, typename Command>
		MotionResult startMotionOf(std::unique_ptr<MotionGenerator<T>>&& generator, std::function<std::optional<Command>(const T&)> convert);
		/// The control thread's body for one motion.
		template <typename T, typename Command>
		void runMotion(MotionGenerator<T>* generator, const std::function<std::optional<Command>(const T&)>& convert);
		/// The control thread's end of every motion: reads the robot once more, waits until the
		/// monitor has published and logged all the motion queued, clears the motion and keeps
		/// its promise when it `finished`.
		void endMotion(bool finished);
		/// Logs how far a motion came before `reason` ended it.
		void reportInterruption(const std::exception& reason) const;
		/// Ends a running motion through the robot's own stop and joins the control thread.
		void abortMotion();
		void monitor();
		/// Stops and joins the monitor thread, if one runs.
		void stopMonitor();
		/// The connection broke (`reason`): logged once with the robot's address, the runner no
		/// longer connected, `signalConnectionLost` emitted.
		void loseConnection(const std::exception& reason);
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
		/// The rotational velocity limit of the guard (rad/s), readable by the control callback.
		std::atomic<double> jointVelocityLimit{0.0};
		/// Set to end a running motion at its next cycle, whatever its generator does.
		std::atomic<bool> abortRequested{false};
		std::unique_ptr<Vantorel::Threading::StoppableThread> monitorThread;
		/// The thread of the last motion; replaced by the next one.
		std::unique_ptr<Vantorel::Threading::StoppableThread> controlThread;
	};

	/// The pose the robot is commanded with for a Cartesian set-point: its end-effector frame
	/// (`F_T_EE` = `flange_T_EE`) in its base frame when the instance's effector lies at
	/// `world_T_effector`, i.e. world_T_base⁻¹ · world_T_effector · flange_T_effector⁻¹ ·
	/// flange_T_EE (rigid inverses; any one length unit throughout).
	Eigen::Isometry3d frankaCartesianCommand(const Eigen::Isometry3d& world_T_effector, const Eigen::Isometry3d& world_T_base,
		const Eigen::Isometry3d& flange_T_effector, const Eigen::Isometry3d& flange_T_EE);
}
