#pragma once
// All plain value types that streams, runners, generators and panels exchange, for units
// that use several of them.

#include "CartesianQuantities.h"
#include "JointQuantities.h"
#include "MotionResult.h"
#include "NativeRobotStateBase.h"
#include "RateLimits.h"
#include "RobotArmCartesianState.h"
#include "RobotEnumerations.h"
#include "RobotLocation.h"
