#include "NativeRobotStateBase.h"

namespace Vantorel::Robotics
{
	// Defined out of line so that the type information lives in this library only, and a
	// dynamic cast by a driver in another plug-in sees the same type.
	NativeRobotStateBase::~NativeRobotStateBase() = default;
}
