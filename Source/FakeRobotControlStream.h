#pragma once
// The simulated robot: a robot stream whose state is one joint vector in memory, moved by
// motion generators that it runs on a thread of its own.

#include "ControlIterationInfo.h"
#include "MotionGenerator.h"
#include "MotionResult.h"
#include "RobotControlInterfaces.h"
#include "RobotStateStream.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Vantorel::Threading
{
	class StoppableThread;
}

namespace Vantorel::Robotics
{
	/// A simulated robot that obeys perfectly: every set-point a motion generator returns becomes
	/// its state at once (a Cartesian set-point through inverse kinematics). While the host
	/// stream runs it publishes its joint vector as a `RobotState` every `m_publishPeriodMs`
	/// (1 ms); during a motion the motion loop publishes after every cycle as well.
	///
	/// A subclass supplies the robot in `initRobotInstance`. `init` (run by `startImpl` and by
	/// `configure`) creates the instance, chooses the first joint vector (the main group's named
	/// state that sorts first, limit midpoints for the joints it does not name) and publishes it.
	///
	/// Moving it from outside: find the interface, build a generator, start it, and wait on the
	/// result (true: ended well; false: the generator reported an error):
	///
	///   auto* joints = stream.controlInterface<JointStreamingControlInterface>();
	///   JointPositionMotionGenerator::Parameters p;
	///   p.target = goal;                          // radians, model joint order
	///   p.rateLimits = {50, 0.5, 100, 1.0};       // mm/s, rad/s, mm/s², rad/s²
	///   MotionResult result = joints->startMotion(std::make_unique<JointPositionMotionGenerator>(std::move(p)));
	///   if (result.future) result.future->wait(); // empty: refused, see the log
	///
	/// Cartesian motions go the same way through `CartesianStreamingControlInterface` with, for
	/// instance, a `CartesianInterpolationMotionGenerator` whose target is the effector's pose in
	/// the world (millimetres; the instance's flange-to-effector override is honoured). Once a
	/// motion's future is ready the next motion may be started at once. `stopMotion` (through
	/// `StatusInterface`) asks the generator to come to rest; the motion ends when it reports
	/// finished.
	///
	/// Registered interfaces: "PlanningFrameInterface", "StatusInterface",
	/// "JointStreamingControlInterface", "CartesianStreamingControlInterface" and
	/// "ControllerInterface". Collision presets are accepted (and only logged) through the
	/// base class, but not registered.
	///
	/// Threads: the GUI thread (or an algorithm's) calls `configure`, `setJointPositions`,
	/// `startMotion`, `stopMotion` and the status operations, one caller at a time; the host's
	/// stream worker runs `doWork`; the motion thread writes the joint vector and publishes after
	/// every cycle and emits `motionStarted` and `motionFinished`. The joint vector and the
	/// motion's bookkeeping have locks of their own, never held while publishing, so stream-data
	/// listeners may call back into the stream (but not publish). Copying and publishing a state
	/// happen under one publication lock, so that listeners receive states in the order the
	/// robot took them, never an older one after a newer.
	///
	/// Closing the stream ends a running motion at once, and so does destruction; its future
	/// then becomes false, since the generator did not finish it. As the host's streams call
	/// `close()`, every subclass calls `shutDown()` first in its destructor:
	/// the worker and the motion thread make virtual calls into the stream until they have
	/// ended, and must not make them while the subclass is being torn down.
	class FakeRobotControlStream : public RobotStateStream,
								   public StatusInterface,
								   public JointStreamingControlInterface,
								   public CartesianStreamingControlInterface,
								   public ControllerConfigurationInterface,
								   public CollisionDetectionPresetInterface
	{
	public:
		/// The clock of the motion loop. The default reads and sleeps on the steady clock; tests
		/// install one whose sleep merely advances its time.
		class LoopClock
		{
		public:
			virtual ~LoopClock();
			virtual std::chrono::steady_clock::time_point now() const;
			/// Returns at once for a time in the past.
			virtual void sleepUntil(std::chrono::steady_clock::time_point deadline) const;
		};

		/// A simulated stream of `robotType` (the robot's display name) without an instance;
		/// nothing is published before `init`.
		FakeRobotControlStream(std::string robotType, const std::string& name);
		~FakeRobotControlStream() override;

		using RobotStateStream::init;
		/// Creates the instance when there is none, gives the joint vector the model's size when
		/// it has another (see the class comment) and publishes once. False, with an error logged,
		/// when no instance can be created (a model that failed to load).
		bool init();

		/// Takes `positions` (one per model joint, model order) as the robot's state; publishes at
		/// once unless the stream runs (then the next `doWork` does). Another size is refused with
		/// "Wrong number of joints in the position"; non-finite values and values outside their
		/// joint's limits are refused as well ("Joint positions refused: " and why).
		void setJointPositions(const Eigen::VectorXd& positions);
		/// Moves the robot to the joint positions whose effector (chain tip) is at `world_T_target`,
		/// seeded with the last published state. False, with an error logged ("Cartesian pose
		/// refused: " and why), for a pose that is not finite, when nothing was published yet,
		/// when inverse kinematics find no solution or the solution is refused as joint positions.
		bool setCartesianPose(const Eigen::Isometry3d& world_T_target);
		/// A copy of the joint vector.
		Eigen::VectorXd jointPositions() const;
		/// The model's joint count; 0 without an instance.
		std::uint64_t numberOfJoints() const;

		/// The decimal text of the object's address.
		std::string uuid() const override;
		/// The stream's and the instance's configuration ("Instance"), then "JointPosition", then
		/// `init`.
		void configure(const Vantorel::Properties* properties) override;
		/// The base configuration and "JointPosition" (the joint vector).
		void configuration(Vantorel::Properties* properties) const override;
		bool supportsSetting_flange_T_effector_nominal() const override { return false; }

		// StatusInterface
		/// The running motion's generator, null when none runs. The pointer is valid only while
		/// the motion runs.
		MotionGeneratorBase* activeMotionGenerator() override;
		/// Whether a motion runs: its thread runs and its future is not yet ready.
		bool isMoving() const override;
		bool isError() const override { return false; }
		bool canStartNewMotion() const override { return !isMoving(); }
		bool tryRecoverFromError() override { return true; }
		/// Asks the running generator to stop; the motion ends when it reports finished.
		void stopMotion() override;

		/// Runs a joint-space generator (commands: joint positions in model order). A command with
		/// a non-finite value or one outside its joint's limits is refused (logged): the robot
		/// stays and the motion ends with false. Empty result,
		/// logged "Can't start new motion", while a motion runs, before the first publication or
		/// for an empty generator; "initing the motion failed" when the generator refuses the
		/// last published state. A refused generator stays with the caller; a started one is
		/// taken over.
		MotionResult startMotion(std::unique_ptr<MotionGenerator<Eigen::VectorXd>>&& generator) override;
		/// Runs a Cartesian generator (commands: effector poses in the world frame, millimetres);
		/// logs the active controller configuration first. Refusals as for joint motions. A cycle
		/// whose pose has no inverse-kinematics solution keeps the robot where it is and warns
		/// "Inverse kinematics failed during Cartesian streaming control"; the motion goes on,
		/// and the robot catches up when solutions return. When the last pose has none, the
		/// robot is not at the motion's target: that is an error, and the motion ends with false.
		MotionResult startMotion(std::unique_ptr<MotionGenerator<Eigen::Isometry3d>>&& generator) override;

	protected:
		/// Creates the robot instance and binds it (`RobotStateStream::init`) when none is bound.
		/// May leave the stream without one when the robot cannot be made.
		virtual void initRobotInstance() = 0;
		/// The state to publish now: the joint vector as measured positions, no frames, the wall
		/// clock in milliseconds as both time stamps. Null without an instance.
		virtual std::unique_ptr<RobotState> generateRobotState();
		void publishRobotState();

		/// Closes the host stream and ends a running motion, waiting for its thread. Idempotent;
		/// every subclass calls it first in its destructor.
		void shutDown();
		/// Makes the motion loop read and sleep on `clock` from the next motion on (null: the
		/// steady clock). Not while a motion runs.
		void setLoopClock(std::shared_ptr<const LoopClock> clock);

		bool openImpl() override { return true; }
		/// Ends a running motion (its result becomes false) and waits for it.
		bool closeImpl() override;
		bool startImpl() override { return init(); }
		bool stopImpl() override { return true; }
		std::optional<WorkContinuation> doWork() override;

		bool activateCollisionPresetImpl(CollisionDetectionPreset preset) override;

		/// What the running generator is handed each cycle; motion thread only.
		ControlIterationInfo m_controlIterationInfo;
		/// Milliseconds between two publications by `doWork`.
		std::int64_t m_publishPeriodMs = 1;
		/// Cycles per second of the motion loop; a subclass may change it in its constructor.
		double m_loopRateHz = 500.0;

	private:
		/// How a motion ended: the generator finished, or the motion failed (the generator
		/// reported an error, or the motion was cut off by a stop of its thread).
		enum class MotionEnd
		{
			Finished,
			Failed
		};

		template <typename T>
		MotionResult startMotionOf(std::unique_ptr<MotionGenerator<T>>& generator);
		template <typename T>
		void runMotion(MotionGenerator<T>* generator, std::promise<bool> promise);
		template <typename T>
		MotionEnd runCycles(MotionGenerator<T>& generator);
		/// Makes the command the robot's state; false, logged, for a command the robot refuses,
		/// which ends the motion.
		struct JointLimits
		{
			Eigen::VectorXd lower;
			Eigen::VectorXd upper;
		};
		bool applyCommand(const Eigen::VectorXd& command, const JointLimits& limits, bool last);
		bool applyCommand(const Eigen::Isometry3d& command, const JointLimits& limits, bool last);
		void logActiveController() const;
		/// Asks the running motion's thread to stop and waits for it (not when called from it).
		void endMotion();
		std::chrono::microseconds loopPeriod() const;
		/// Whether the joint vector has the instance model's size.
		bool fitsModel(const Eigen::VectorXd& positions) const;
		/// setJointPositions, saying whether the positions were taken.
		bool takeJointPositions(const Eigen::VectorXd& positions);
		/// The position limits of the model's joints, in model order; empty without an instance.
		JointLimits jointLimits() const;
		/// Why `positions` cannot be the robot's state (another size, a non-finite value or one
		/// outside its joint's `limits`); empty when they can.
		std::optional<std::string> refusalOf(const Eigen::VectorXd& positions, const JointLimits& limits) const;

		/// The simulated joint positions in model order; guarded by `m_jointMutex`.
		Eigen::VectorXd m_currentJointPositions;
		mutable std::mutex m_jointMutex;

		/// Guards the three members below, which the motion thread and the callers share.
		mutable std::mutex m_motionMutex;
		/// The thread of the current or last motion.
		std::unique_ptr<Vantorel::Threading::StoppableThread> m_motionThread;
		/// The result of the current or last motion.
		std::shared_future<bool> m_motionFuture;
		/// The generator of the running motion; empty when none runs.
		std::unique_ptr<MotionGeneratorBase> m_activeGenerator;

		std::shared_ptr<const LoopClock> m_loopClock;

		/// Serialises copying the joint vector with publishing it, so that the worker cannot
		/// publish a copy older than one the motion loop has published in the meantime. Taken
		/// before `m_jointMutex` and the stream's data mutex, never after them.
		std::mutex m_publicationMutex;
		/// When `doWork` publishes next: the publication grid of the worker thread, which alone
		/// reads and writes it. Empty until the first call.
		std::optional<TimePoint> m_nextPublication;
	};
}
