#pragma once
// The Franka Emika Panda as a robot type of the robot factory.

#include "RobotBlueprint.h"
#include "RobotEnumerations.h"

#include <Core/Properties.h>

#include <memory>
#include <vector>

namespace Vantorel::Robotics
{
	class RobotStateStream;

	/// The Franka robot types, for `RobotFactory::registerBlueprint`: one blueprint, "Franka
	/// Emika Panda", on the arm model without hand (`frankaPandaArmRobotModel`), with
	/// `frankaStreamCreationProperties` and `createFrankaStream`, and no custom control widget.
	/// The Panda with hand is not offered as a robot type.
	std::vector<RobotBlueprint> frankaRobotBlueprints();

	/// What a user fills in to create a Franka stream of `type`: a set named "Stream
	/// Properties", holding for State and Control the robot's address "ip" (empty, labelled
	/// "Robot IP address") and for Simulated nothing.
	Vantorel::Properties frankaStreamCreationProperties(RobotStreamType type);

	/// A new, unstarted Franka stream of `type`, configured from `properties`: Simulated gives
	/// a `FakeFrankaControlStream` (the address is not used); State a `FrankaStateStream`
	/// ("Franka State Stream") and Control a `FrankaControlStream` ("Franka Control Stream"),
	/// both for the robot at the address "ip"; any other type gives null. The caller owns the
	/// stream.
	std::unique_ptr<RobotStateStream> createFrankaStream(RobotStreamType type, const Vantorel::Properties& properties);
}
