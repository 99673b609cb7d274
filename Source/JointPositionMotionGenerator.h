#pragma once
// Point-to-point motion of every joint to a target, one trapezoidal velocity profile per joint.

#include "MotionGenerator.h"
#include "RateLimits.h"

#include <Eigen/Core>

#include <memory>

namespace Vantorel::Robotics
{
	/// Moves every joint from its position at `init` to `Parameters::target`, each on its own
	/// rest-to-rest trapezoidal profile. The joints are not synchronised: each one arrives when
	/// its own profile ends, and the motion is over when the last one has arrived.
	///
	/// Revolute joints move with the rotational limits (rad/s, rad/s²), prismatic joints with
	/// the translational ones (mm/s, mm/s²). Commands are joint positions in model order.
	/// `init` refuses a target of the wrong length, outside a joint's limits or a negative
	/// rotational velocity, logging why (level 4, "JointPositionMotionGenerator"); limits that
	/// are not positive end the motion with an error step that holds the current positions.
	///
	/// After `requestStop` every joint brakes from its commanded position and velocity with the
	/// motion's own acceleration limit (rotational or translational, as the joint moves) and
	/// the motion ends well once all are at rest (at the earliest in its second cycle).
	///
	/// A joint whose robot publishes its limits (`publishedJointLimits`, the Panda's) moves
	/// within 0.9 of them: its velocity and acceleration are the motion's limits or that share
	/// of the robot's, whichever is lower, and its acceleration ramps within that share of the
	/// robot's jerk limit, on the way and when it brakes after a stop, so that the robot never
	/// sees a jump in acceleration. Other joints move on the trapezoids.
	///
	/// `init` also refuses non-finite limits ("The rate limits must be finite numbers") and
	/// non-finite targets (as out of range).
	class JointPositionMotionGenerator : public MotionGenerator<Eigen::VectorXd>
	{
	public:
		struct Parameters : MotionGeneratorParametersBase<Parameters>
		{
			/// Target joint positions in model order.
			Eigen::VectorXd target;
			RateLimits rateLimits;
		};

		explicit JointPositionMotionGenerator(std::unique_ptr<MotionGeneratorParametersInterface> parameters);
		/// Keeps a clone of the parameters.
		explicit JointPositionMotionGenerator(Parameters&& parameters);
		/// Copies the planned profiles too; the copy still needs its own `init` to start.
		JointPositionMotionGenerator(const JointPositionMotionGenerator& other);
		~JointPositionMotionGenerator() override;

		MotionStep<Eigen::VectorXd> operator()(const ControlIterationInfo& info) override;

	protected:
		bool initImpl() override;

	private:
		void startBraking(double elapsed, double t);
		MotionStep<Eigen::VectorXd> brakingStep(const ControlIterationInfo& info, MotionStep<Eigen::VectorXd> step) const;

		struct Motion;
		std::unique_ptr<Motion> m_motion;
	};
}
