/*
 * Builds and copies a robot state that carries tool analog readings beside its base part. The
 * constructors pass their arguments to the base and leave the readings at their defaults, for the
 * producer to fill in afterwards.
 */
#include "UniversalRobots/URRobotState.h"

#include "RobotInstance.h"

namespace Vantorel::Robotics
{
	URRobotState::URRobotState(const std::shared_ptr<const RobotModel>& model) : RobotState(std::make_shared<const RobotInstance>(model)) {}

	URRobotState::URRobotState(const RobotState& state) : RobotState(state) {}

	URRobotState::URRobotState(std::shared_ptr<const RobotInstance> instance, const JointState& joints,
		const std::optional<CartesianFrames>& frames, std::uint64_t deviceTimestampMs, std::uint64_t arrivalTimestampMs)
		: RobotState(std::move(instance), joints, frames, deviceTimestampMs, arrivalTimestampMs)
	{
	}

	URRobotState::URRobotState(const URRobotState& other) = default;
	// A named rvalue reference is an lvalue, so `RobotState(other)` copies and `other` stays
	// intact.
	URRobotState::URRobotState(URRobotState&& other) : RobotState(other), analogIoState(other.analogIoState) {}
	URRobotState& URRobotState::operator=(const URRobotState& other) = default;

	URRobotState& URRobotState::operator=(URRobotState&& other)
	{
		// Copies the base part for the same reason.
		RobotState::operator=(other);
		analogIoState = other.analogIoState;
		return *this;
	}

	URRobotState::~URRobotState() = default;
}
