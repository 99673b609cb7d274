#pragma once
// The root of a driver's own raw state record.

namespace Vantorel::Robotics
{
	/// Empty polymorphic base for a driver's raw state. A `RobotState` may carry one through
	/// a shared pointer; the driver that attached it reads it back with a dynamic cast to its
	/// own record type.
	class NativeRobotStateBase
	{
	public:
		NativeRobotStateBase() = default;
		NativeRobotStateBase(const NativeRobotStateBase&) = default;
		NativeRobotStateBase& operator=(const NativeRobotStateBase&) = default;
		virtual ~NativeRobotStateBase();
	};
}
