#pragma once
// The untyped root of every motion generator.

namespace Vantorel::Robotics
{
	class RobotState;

	/// Lets a control interface hold and stop a running generator without knowing its
	/// set-point type (the typed generators derive from `MotionGenerator<T>`).
	/// Implementations make `requestStop` callable from any thread.
	class MotionGeneratorBase
	{
	public:
		MotionGeneratorBase() = default;
		MotionGeneratorBase(const MotionGeneratorBase&) = default;
		MotionGeneratorBase& operator=(const MotionGeneratorBase&) = default;
		virtual ~MotionGeneratorBase();

		/// Prepares a motion that starts in `state`; false refuses the motion.
		virtual bool init(const RobotState& state) = 0;
		/// Asks the running generator to finish; true when the request was accepted.
		virtual bool requestStop() = 0;
	};
}
