#pragma once
// Joint-space following of Cartesian goals that change while the motion runs.

#include "Controllers/StreamingMotionGenerator.h"
#include "MotionGenerator.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <memory>

namespace Vantorel::Robotics
{
	class RobotInstance;

	/// Follows effector goal poses (world frame, millimetres, as `RobotInstance::inverseKinematics`
	/// takes them) with jerk-limited joint trajectories that are recomputed whenever a new goal
	/// arrives. Each goal becomes a joint goal by inverse kinematics on the goal's thread, seeded
	/// with the joint positions of the latest control cycle; the control cycle takes at most one
	/// joint goal (oldest first) and advances the trajectory by `Parameters::cycleTime`. Its
	/// commands are joint positions in model order. The trajectory moves the joints of the active
	/// group's chain, which must have 6 or 7; the robot's other joints (a gripper's fingers) keep
	/// the values of the current state.
	///
	/// The trajectory runs open-loop from the positions given to `init`: later states only seed
	/// the inverse kinematics. With `endMotionWhenGoalReached()` false (the default) a reached goal
	/// is held and the motion never finishes by itself; `requestStop` brakes every joint to rest
	/// and then finishes, after which goals are refused. A stop brakes each joint from its
	/// current velocity and acceleration within the configured jerk and acceleration: the
	/// speed rises at most a0²/(2·maxJerk) above its value at the stop (what any jerk-limited
	/// brake needs) and the joint comes to rest in the shortest distance the limits allow.
	///
	/// `init` refuses limits or a cycle time that are not finite numbers, and
	/// `updateGoal` a goal with non-finite numbers or a rotation part that is not orthonormal
	/// within 1e-6 (both logged, level 4).
	///
	/// Threads: `init` and `operator()` on the control thread; `updateGoal` on one goal thread at
	/// a time (also before `init`, never concurrently with it); `decelerateToZeroVelocity`,
	/// `setEndMotionWhenGoalReached` and `requestStop` from any thread. No operation takes a lock
	/// or waits for another thread; the control cycle allocates only the command it returns.
	class RuckigCartesianStreamingMotionGenerator : public MotionGenerator<Eigen::VectorXd>, public StreamingMotionGenerator<Eigen::Isometry3d>
	{
	public:
		/// Limits apply to every joint alike, in joint units (rad or mm) per s, s² and s³.
		struct Parameters : MotionGeneratorParametersBase<Parameters>
		{
			double maxVelocity = 1000.0;
			/// Kept for callers that configure a Cartesian speed; this generator does not read it.
			double maxCartesianVelocity = 1000.0;
			double maxAcceleration = 1000.0;
			/// Kept for callers that configure a Cartesian acceleration; this generator does not read it.
			double maxCartesianAcceleration = 1000.0;
			double maxJerk = 1000.0;
			/// The time (s) by which every control cycle advances the trajectory, whatever the
			/// loop's real period.
			double cycleTime = 0.001;
		};

		RuckigCartesianStreamingMotionGenerator(Parameters&& parameters, std::shared_ptr<const RobotInstance> robot);
		/// The parameters must be a `Parameters`; other or empty parameters give a generator
		/// that `init` refuses. A robot whose joint count is neither 6 nor 7 is logged
		/// ("This number of joints is not supported: N") and is refused by `init` as well.
		RuckigCartesianStreamingMotionGenerator(std::unique_ptr<MotionGeneratorParametersInterface> parameters,
			std::shared_ptr<const RobotInstance> robot);
		~RuckigCartesianStreamingMotionGenerator() override;
		RuckigCartesianStreamingMotionGenerator(const RuckigCartesianStreamingMotionGenerator&) = delete;
		RuckigCartesianStreamingMotionGenerator& operator=(const RuckigCartesianStreamingMotionGenerator&) = delete;

		/// Ends the motion through a braking stop: the end-at-goal flag and the deceleration
		/// are both set. True when both were accepted; the base's stop flag is not used.
		bool requestStop() override;
		/// One control cycle. A planning failure gives {finished false, error true, the last
		/// good set-point} and leaves the trajectory state as it was.
		MotionStep<Eigen::VectorXd> operator()(const ControlIterationInfo& info) override;

		/// Stores the goal and queues its joint goal at once. False only while decelerating;
		/// a goal without an inverse-kinematics solution is logged and the previous joint goal
		/// stays in force (still true).
		bool updateGoal(const Eigen::Isometry3d& goal) override;
		/// Brakes every joint to zero velocity from the next cycle on; cannot be undone.
		bool decelerateToZeroVelocity() override;
		bool endMotionWhenGoalReached() const override;
		bool setEndMotionWhenGoalReached(bool value) const override;

	protected:
		bool initImpl() override;
		/// Queues the joint goal of the stored goal pose; false when there is no goal, no seed
		/// yet (before `init`) or no solution.
		bool updateJointPositionGoal();

	public:
		/// The ruckig state and the hand-overs between the threads, defined in the source (public
		/// only so that its per-DOF variants there can derive from it).
		class Impl;

	private:
		std::unique_ptr<Impl> m_impl;
	};
}
