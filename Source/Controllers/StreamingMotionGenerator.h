#pragma once
// The interface of motion generators whose goal changes while they run.

namespace Vantorel::Robotics
{
	/// A running motion generator that follows goals of type T (`Eigen::Isometry3d`: effector
	/// poses; `Eigen::VectorXd`: joint positions) handed to it at any time. Implementations say
	/// from which threads each operation may be called. Holds no data.
	template <typename T>
	class StreamingMotionGenerator
	{
	public:
		StreamingMotionGenerator() = default;
		StreamingMotionGenerator(const StreamingMotionGenerator&) = default;
		StreamingMotionGenerator& operator=(const StreamingMotionGenerator&) = default;
		virtual ~StreamingMotionGenerator() = default;

		/// Makes `goal` the goal to head for; false when the generator no longer accepts goals.
		virtual bool updateGoal(const T& goal) = 0;
		/// Asks the generator to come to rest; true when the request was accepted.
		virtual bool decelerateToZeroVelocity() = 0;
		/// Whether the motion ends once the goal is reached (otherwise the goal is held).
		virtual bool endMotionWhenGoalReached() const = 0;
		/// Sets what `endMotionWhenGoalReached` answers; true when accepted.
		virtual bool setEndMotionWhenGoalReached(bool value) const = 0;
	};
}
