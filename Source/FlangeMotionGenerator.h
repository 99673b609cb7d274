#pragma once
// Turns the last joint of the robot by a bounded distance, towards the other side of zero.

#include "MotionGenerator.h"
#include "RateLimits.h"

#include <Eigen/Core>

#include <memory>

namespace Vantorel::Robotics
{
	/// Moves only the last joint, on one trapezoidal profile: from a negative position towards
	/// the upper limit, otherwise towards the lower one, by `distance` at most and stopping 0.1
	/// short of that limit. The other joints are commanded at their positions at `init`.
	///
	/// The limits are those of the last entry of the model's joint description; when that entry
	/// has none (a fixed flange joint), those of the last movable joint that has limits.
	/// `init` refuses a move without usable limits, velocity or acceleration, and non-finite
	/// numbers in the parameters.
	///
	/// After `requestStop` the last joint brakes with the move's acceleration and the motion
	/// ends well once it is at rest (at the earliest in its second cycle). Exported for other
	/// plug-ins.
	class FlangeMotionGenerator : public MotionGenerator<Eigen::VectorXd>
	{
	public:
		struct Parameters : MotionGeneratorParametersBase<Parameters>
		{
			/// Maximal velocity of the move, rad/s.
			double velocity = 0.0;
			/// How far to move, a magnitude (the generator chooses the direction).
			double distance = 0.0;
			/// `maxRotationalAcceleration` is the acceleration of the move; with
			/// `maxRotationalVelocity` it also shapes the stop.
			RateLimits rateLimits;
		};

		explicit FlangeMotionGenerator(std::unique_ptr<MotionGeneratorParametersInterface> parameters);
		~FlangeMotionGenerator() override;

		MotionStep<Eigen::VectorXd> operator()(const ControlIterationInfo& info) override;

	protected:
		bool initImpl() override;

	private:
		struct Motion;
		std::unique_ptr<Motion> m_motion;
	};
}
