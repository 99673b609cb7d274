#include "MotionGeneratorBase.h"

namespace Vantorel::Robotics
{
	// Out of line so that the vtable and type information have one home in this library.
	MotionGeneratorBase::~MotionGeneratorBase() = default;
}
