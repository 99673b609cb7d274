#pragma once
// The state of a Universal Robots arm: a robot state with the tool's two analog inputs.

#include "RobotState.h"

#include <cstdint>
#include <memory>

namespace Vantorel::Robotics
{
	class RobotModel;

	/// What a tool analog input measures, as the controller's types bit field says.
	enum class ToolAnalogType : std::int32_t
	{
		/// A current input; its value is in mA.
		Current = 0,
		/// A voltage input; its value is in V.
		Voltage = 1
	};

	/// A `RobotState` of a UR arm with the readings of the two analog inputs of its tool flange.
	/// Every UR stream and the UR runner publish this type (as `std::shared_ptr<const
	/// RobotState>`); listeners that want the analog inputs test the dynamic type. A copy made
	/// as a plain `RobotState` has no analog state.
	///
	/// Built once by its producer and read-only afterwards, like every published state.
	class URRobotState : public RobotState
	{
	public:
		/// The tool's analog inputs. Types outside the two known values are carried unchanged.
		struct AnalogIoState
		{
			using Type = ToolAnalogType;

			struct Input
			{
				Type type = Type::Current;
				/// mA or V, as `type` says.
				double value = 0.0;
			};

			Input input0;
			Input input1;
		};

		/// A state of a new instance of `model` at the model's default joint positions, both
		/// timestamps 0; analog state zero.
		explicit URRobotState(const std::shared_ptr<const RobotModel>& model);
		/// The robot-state part of `state`; analog state zero.
		explicit URRobotState(const RobotState& state);
		/// As the main `RobotState` constructor (which checks the instance and the joint
		/// count); analog state zero.
		URRobotState(std::shared_ptr<const RobotInstance> instance, const JointState& joints, const std::optional<CartesianFrames>& frames,
			std::uint64_t deviceTimestampMs, std::uint64_t arrivalTimestampMs);
		URRobotState(const URRobotState& other);
		/// Copies: the robot-state part cannot be moved.
		URRobotState(URRobotState&& other);
		URRobotState& operator=(const URRobotState& other);
		URRobotState& operator=(URRobotState&& other);
		~URRobotState() override;

		AnalogIoState analogIoState;
	};
}
