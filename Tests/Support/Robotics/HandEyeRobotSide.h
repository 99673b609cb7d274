#pragma once
// The robot side of the hand-eye pattern generator on a simulated robot stream: inverse
// kinematics, then a joint motion within the hard rate limits through joint streaming.

#include "Calibration/HandEyeCalibrationInterfaces.h"
#include "RateLimits.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Vantorel::Robotics
{
	class RobotInstance;
	class RobotStateStream;
}

namespace Vantorel::Testing
{
	/// Moves a robot stream's flange to the poses the generator asks for. Poses are the
	/// flange's in the world frame, millimetres. The stream must offer
	/// "JointStreamingControlInterface" and "StatusInterface" (the simulated robots do), its
	/// planning chain must end at the flange (the Panda arm without hand) and it must have
	/// published a state; it must outlive this object.
	///
	/// `moveToPose` solves the inverse kinematics (own `RobotInstance` on the stream's model and current
	/// base pose, seeded with the last published joints, limits respected), starts a
	/// `JointPositionMotionGenerator` with the rate limits given (by default the plug-in's
	/// default hard limits: 50 mm/s, 30°/s, 50 mm/s², 30°/s²), waits for the motion's future and
	/// returns true when the motion ended well and the published flange lies within
	/// `kReachedMm` and `kReachedDeg` of the target. `requestMotionStop` stops a running motion
	/// (the generator brakes within its limits) and refuses moves until `resetMotionStop`.
	///
	/// Every call is recorded (`moves`); a hook (`setMotionStartedHook`) runs on the moving
	/// thread once a motion has started, before the wait, so that a test can act while the
	/// robot moves. Threads: `moveToPose` on one thread at a time; `requestMotionStop`,
	/// `resetMotionStop` and the readers from any thread.
	class HandEyeRobotSide : public Robotics::HandEyeCalibrationRobotMotion
	{
	public:
		/// A reached pose lies this close to its target.
		static constexpr double kReachedMm = 0.1;
		static constexpr double kReachedDeg = 0.05;

		/// What one `moveToPose` call asked for and what came of it.
		struct Move
		{
			Eigen::Isometry3d target = Eigen::Isometry3d::Identity();
			bool captureMove = false;
			/// The call's result.
			bool reached = false;
			/// Whether a stop had been requested when the call began (it is then refused).
			bool refusedAfterStop = false;
			/// Whether the inverse kinematics found no solution.
			bool unsolved = false;
			/// The flange pose published when the call returned (none when nothing moved).
			std::optional<Eigen::Isometry3d> reachedFlange;
		};

		static Robotics::RateLimits defaultHardRateLimits();

		explicit HandEyeRobotSide(Robotics::RobotStateStream& stream, Robotics::RateLimits limits = defaultHardRateLimits());
		~HandEyeRobotSide() override;

		bool moveToPose(const Eigen::Isometry3d& pose, const bool& captureMove) override;
		/// The flange pose of the stream's last published state (forward kinematics of the
		/// model's flange link), world frame.
		std::optional<Eigen::Isometry3d> lastFlangePose() override;
		/// The effector pose of the same state: the flange pose times the instance's
		/// flange-to-effector transform.
		std::optional<Eigen::Isometry3d> lastEffectorPose() override;
		void requestMotionStop() override;
		void resetMotionStop() override;

		/// Joint positions whose flange is at `world_T_flange`, within the joint limits; empty
		/// when there is none. `seed` empty: the last published joints.
		std::optional<Eigen::VectorXd> solve(const Eigen::Isometry3d& world_T_flange, const Eigen::VectorXd& seed = Eigen::VectorXd()) const;
		/// The flange pose of a joint vector, world frame.
		std::optional<Eigen::Isometry3d> flangePoseOf(const Eigen::VectorXd& q) const;

		/// Runs `hook(call index)` on the moving thread once each motion has started.
		void setMotionStartedHook(std::function<void(int)> hook);
		/// How long `moveToPose` waits for a motion before it stops it and fails (default 10 min).
		void setMotionDeadline(std::chrono::steady_clock::duration deadline);

		std::vector<Move> moves() const;
		bool stopRequested() const;

	private:
		std::optional<Eigen::VectorXd> lastJoints() const;
		std::optional<Eigen::Isometry3d> flangeOfLastState() const;

		Robotics::RobotStateStream& m_stream;
		Robotics::RateLimits m_limits;
		/// A solver of our own, so that the stream's instance is only read.
		std::shared_ptr<Robotics::RobotInstance> m_instance;
		/// Guards the stop flag, the record and the hook; held while a motion is started, so a
		/// stop request either precedes the start (which is then refused) or stops the motion.
		mutable std::mutex m_mutex;
		bool m_stopRequested = false;
		bool m_moving = false;
		std::vector<Move> m_moves;
		std::function<void(int)> m_hook;
		std::chrono::steady_clock::duration m_deadline = std::chrono::minutes(10);
	};
}
