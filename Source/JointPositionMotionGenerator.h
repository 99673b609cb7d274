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
	/// After `requestStop` every step commands the robot's current positions and the motion
	/// ends (from the second cycle of the motion on).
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
		struct Motion;
		std::unique_ptr<Motion> m_motion;
	};
}
