#pragma once
// Following flange goals that change while the motion runs, never faster than Cartesian limits.

#include "Controllers/PublishedPose.h"
#include "Controllers/StreamingMotionGenerator.h"
#include "MotionGenerator.h"
#include "RateLimits.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace Vantorel::Robotics
{
	class RobotInstance;
	struct RobotArmCartesianState;

	/// Where the tip of the robot's active chain (what inverse kinematics places) sits relative
	/// to its flange (what goals name), from a state of the robot; empty when the state lacks
	/// either. A hand's tool centre point, for instance, is not the flange.
	std::optional<Eigen::Isometry3d> flange_T_chainTip(const RobotInstance& robot, const RobotArmCartesianState& state);

	/// The newest flange goal (world frame, millimetres) and a count of the goals handed in.
	/// Shared by a generator and whoever feeds it, so that a feeder may keep handing goals over
	/// while the motion ends and the generator is destroyed: goals then simply go unread.
	///
	/// Threads: any. Posts wait on each other only; reading never waits on a post, and
	/// `tryNewest` never waits at all (for the control cycle).
	class FlangeGoalMailbox
	{
	public:
		void post(const Eigen::Isometry3d& world_T_flange);
		/// The newest goal and its sequence number (0: none yet).
		std::pair<std::optional<Eigen::Isometry3d>, std::uint64_t> newest() const;
		/// The newest goal and its sequence number; empty when there is none yet or a post is
		/// under way this very moment.
		std::optional<std::pair<Eigen::Isometry3d, std::uint64_t>> tryNewest() const;

	private:
		std::mutex m_postMutex;
		PublishedPose m_goal;
	};

	/// Moves a Cartesian set-point of the flange towards the newest goal each control cycle, with
	/// its translational and rotational speed, acceleration and jerk bounded as vectors (the
	/// limits hold for the magnitude, whatever the direction), then places the flange on the
	/// set-point by inverse kinematics that stays on the branch of the last command. The joint
	/// commands thus never carry the flange faster than the limits, however the goals jump.
	///
	/// Rotations are followed as a rotation still to go from the set-point's orientation,
	/// carried on from cycle to cycle: it may exceed half a turn, so that a goal turned past
	/// 180° (or several turns) is followed continuously, the way it turned, never back.
	/// The set-point also moves with the goals' own velocity (estimated from consecutive goals,
	/// dropped 50 ms after the last), so that a steadily moving goal is followed closely; the
	/// velocity is steered by what remains once the acceleration is released, so that it does
	/// not overshoot.
	///
	/// The joints: every step keeps each joint within `Parameters::maxJointVelocity` and
	/// `maxJointAcceleration`, and the set-point advances only while it can still brake to rest
	/// within the Cartesian limits with the joints within reach, their position limits and
	/// their rate limits (checked along a simulated braking, with a margin beyond its end).
	/// Where that fails (the edge of the workspace, a joint limit, joints that would have to
	/// turn too fast) it brakes within the limits and holds; "goal out of reach" is logged once
	/// (level 3) until a goal is reached again, and the motion resumes when the goal moves, to
	/// any goal within reach, however it got there. The inverse kinematics is a
	/// `BranchKeepingChainSolver`, the set-point a `CartesianSetPoint`, the check a
	/// `BrakingReachCheck`.
	///
	/// Planned ahead: the cycles are planned some 20 cycles before they are sent (13 at the
	/// least before one moves towards the goal), and the braking check runs on the newest
	/// planned cycle, spread over the next six cycles, so that a control cycle places the chain
	/// once or twice and does a sixth of a check. A cycle is sent only once a cycle at or after
	/// it in the plan was found to brake in time: the plan leads there, and brakes from there.
	/// A refused check drops the plan beyond the last cycle that passed and brakes from it;
	/// should a check not be done when its cycles are due, the robot brakes from the cycle sent
	/// last. Goals are thus followed some 20 ms later than they are read, and a stop, lost
	/// input or the edge of reach brakes at most as many cycles later.
	///
	/// Safety: no new goal for `Parameters::inputTimeout` seconds of control cycles brakes the
	/// set-point to rest within the limits and holds it there until a new goal arrives. A
	/// set-point without a solution within the joint limits (which the braking check makes
	/// rare) stops the robot where it is (logged once, level 4). `requestStop` brakes to rest
	/// within the limits and then finishes.
	///
	/// `init` refuses a chain of other than six or seven joints ("This number of joints is not
	/// supported: N"), limits that are not positive finite numbers, and joint positions that do
	/// not fit the model (all logged, level 4).
	///
	/// Threads: `init` and `operator()` on the control thread; `updateGoal` and the mailbox from
	/// any thread; `requestStop`, `decelerateToZeroVelocity` and `setEndMotionWhenGoalReached`
	/// from any thread. `init` prepares everything the cycles use: after it, a cycle takes no lock
	/// and waits on no other thread; `stepInto` into a command of the robot's size allocates
	/// nothing, `operator()` only the command it returns. A cycle logs only when its state
	/// changes (out of reach, no solution); after `keepCycleMessages`, both are handed over by
	/// `takeCycleMessage` instead, without an allocation (the stop for want of a solution then
	/// without the pose and joints it is logged with otherwise).
	class LimitedCartesianStreamingMotionGenerator : public MotionGenerator<Eigen::VectorXd>, public StreamingMotionGenerator<Eigen::Isometry3d>
	{
	public:
		struct Parameters : MotionGeneratorParametersBase<Parameters>
		{
			/// mm/s, rad/s, mm/s², rad/s²; all must be positive and finite.
			RateLimits limits;
			/// mm/s³ and rad/s³; 0 leaves the acceleration unbounded in its rate of change.
			double maxTranslationalJerk = 0.0;
			double maxRotationalJerk = 0.0;
			/// rad/s and rad/s², for every joint of the chain; both must be positive and finite.
			double maxJointVelocity = 0.0;
			double maxJointAcceleration = 0.0;
			/// Seconds each control cycle advances the set-point.
			double cycleTime = 0.001;
			/// Seconds without a new goal after which the set-point brakes to rest.
			double inputTimeout = 0.2;
		};

		/// `mailbox` may be shared with a feeder; a new one is made when empty.
		LimitedCartesianStreamingMotionGenerator(Parameters parameters, std::shared_ptr<const RobotInstance> robot,
			std::shared_ptr<FlangeGoalMailbox> mailbox = nullptr);
		~LimitedCartesianStreamingMotionGenerator() override;
		LimitedCartesianStreamingMotionGenerator(const LimitedCartesianStreamingMotionGenerator&) = delete;
		LimitedCartesianStreamingMotionGenerator& operator=(const LimitedCartesianStreamingMotionGenerator&) = delete;

		const std::shared_ptr<FlangeGoalMailbox>& mailbox() const { return m_mailbox; }

		/// Brakes to rest, then finishes.
		bool requestStop() override;
		MotionStep<Eigen::VectorXd> operator()(const ControlIterationInfo& info) override;
		/// Writes the command into `step.command`; once that has the robot's size, a cycle
		/// allocates nothing.
		void stepInto(const ControlIterationInfo& info, MotionStep<Eigen::VectorXd>& step) override;
		/// "goal out of reach" is then kept for `takeCycleMessage` instead of logged.
		void keepCycleMessages() override;
		bool takeCycleMessage(CycleMessage& message) override;

		/// Posts a world_T_flange goal; false for non-finite numbers or a rotation that is not
		/// orthonormal (logged, level 4), or once braking for a stop.
		bool updateGoal(const Eigen::Isometry3d& world_T_flange) override;
		bool decelerateToZeroVelocity() override;
		bool endMotionWhenGoalReached() const override;
		bool setEndMotionWhenGoalReached(bool value) const override;

		/// The set-point of the last cycle (world_T_flange); for tests and display.
		Eigen::Isometry3d setPoint() const;

	protected:
		bool initImpl() override;

	private:
		/// The newest goal, with the velocity it moves at, when one came.
		void readGoal();
		/// Plans one more cycle after the newest planned, braking or towards the goal.
		void planCycle(bool brake, bool stopping);
		/// Forgets the plan beyond the newest cycle that brakes in time; at the edge of reach,
		/// holds until the goal moves.
		void refuse(bool outOfReach, const Eigen::Isometry3d& setPoint);
		/// Gives this cycle's share to the braking check of the newest planned cycle.
		void checkBraking();
		/// Sends the next planned cycle once it is known to brake in time.
		void sendCycle(bool stopping, MotionStep<Eigen::VectorXd>& step);

		class Impl;
		std::unique_ptr<Impl> m_impl;
		std::shared_ptr<FlangeGoalMailbox> m_mailbox;
	};
}
