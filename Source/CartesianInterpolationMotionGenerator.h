#pragma once
// Straight-line motion of the effector to a target pose, turning about one fixed axis.

#include "MotionGenerator.h"
#include "RateLimits.h"

#include <Eigen/Geometry>

#include <memory>

namespace Vantorel::Robotics
{
	/// Moves the effector from its pose at `init` to `Parameters::target` (world frame,
	/// millimetres): the position along the straight line between them, the orientation about
	/// the one axis that turns the start orientation into the target's, each on a rest-to-rest
	/// trapezoidal profile. The faster of the two is slowed down so that both end together.
	/// Commands are effector poses in the world frame.
	///
	/// A target within 0.01 mm and 0.1° of the start is taken as reached. `init` refuses
	/// parameters of another type, a state without an effector pose, a target with non-finite
	/// numbers or whose rotation part is not orthonormal within 1e-6, non-finite rate limits,
	/// and rate limits that are not positive where the motion needs them (logged, level 4,
	/// "CartesianInterpolationMotionGenerator"). Steps never report an error.
	///
	/// After `requestStop` the translation and the rotation brake from their commanded speeds
	/// with the motion's own accelerations, along the planned line and turn; the motion ends
	/// well once both are at rest (at the earliest in its second cycle). On a robot that
	/// publishes its Cartesian limits (`publishedCartesianLimits`, the Panda) the braking
	/// acceleration ramps within 0.9 of its translational and rotational jerk limits instead of
	/// jumping.
	class CartesianInterpolationMotionGenerator : public MotionGenerator<Eigen::Isometry3d>
	{
	public:
		struct Parameters : MotionGeneratorParametersBase<Parameters>
		{
			/// The effector's target pose in the world frame, millimetres.
			Eigen::Isometry3d target = Eigen::Isometry3d::Identity();
			/// mm/s, rad/s, mm/s², rad/s².
			RateLimits rateLimits;
		};

		explicit CartesianInterpolationMotionGenerator(std::unique_ptr<MotionGeneratorParametersInterface> parameters);
		/// Keeps a clone of the parameters.
		explicit CartesianInterpolationMotionGenerator(Parameters&& parameters);
		/// Copies the planned motion too; the copy still needs its own `init` to start.
		CartesianInterpolationMotionGenerator(const CartesianInterpolationMotionGenerator& other);
		~CartesianInterpolationMotionGenerator() override;

		MotionStep<Eigen::Isometry3d> operator()(const ControlIterationInfo& info) override;

		/// Seconds of a rest-to-rest trapezoidal motion over `distance` with the cruise
		/// `velocity` and the `acceleration` (a triangle when the cruise velocity is never
		/// reached); 0 for a zero distance.
		static double estimatedDuration(double distance, double velocity, double acceleration);
		/// The cruise velocity that makes such a motion take `duration`: the smaller positive
		/// root. 0 for a zero distance and for a duration shorter than the shortest possible one.
		static double velocityToAchieveDuration(double distance, double duration, double acceleration);

	protected:
		bool initImpl() override;

	private:
		struct Motion;
		std::unique_ptr<Motion> m_motion;
	};
}
