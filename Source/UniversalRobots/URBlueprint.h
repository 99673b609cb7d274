#pragma once
// Universal Robots arms as robot types of the robot factory.

#include "RobotBlueprint.h"
#include "RobotEnumerations.h"

#include <Core/Properties.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace Vantorel
{
	class ImageView3D;
}

namespace Vantorel::Robotics
{
	class RobotModel;
	class RobotStateStream;

	/// The blueprint of the UR arm `name` (one of the `ROBOT_NAME_UR*` constants) on the model
	/// `modelLoader` gives: its streams are made by `createURStream` with "urType" set to
	/// `name`, whatever the user's properties say; its properties by
	/// `urStreamCreationProperties`; its custom control widget by `createURControlWidget`.
	RobotBlueprint makeURRobotBlueprint(const std::string& name, std::function<std::shared_ptr<const RobotModel>()> modelLoader);

	/// The UR robot types the plug-in offers: the UR5e only. The UR5, UR10 and UR10e are reached
	/// through a `URRobotLocation` given to the stream classes directly.
	std::vector<RobotBlueprint> urRobotBlueprints();

	/// What a user fills in to create a UR stream of `type`: a set named "Stream Properties",
	/// empty for Simulated; for State and Control the location's "ip" (empty) and "urType"
	/// (`robotType`).
	Vantorel::Properties urStreamCreationProperties(const std::string& robotType, RobotStreamType type);

	/// A new, unstarted UR stream of `type`, configured from `properties`: Simulated gives a
	/// simulated UR5e ("Fake UR Robot Control Stream"; the location is not used), State a
	/// `URStateStream` ("UR State Stream"), Control a `URControlStream` ("UR Control Stream"),
	/// both at the "ip" and "urType" of the properties; any other type gives null. The caller
	/// owns the stream.
	std::unique_ptr<RobotStateStream> createURStream(RobotStreamType type, const Vantorel::Properties& properties);

	/// The analog-input panel for a Simulated stream (on the stream when it is a simulated UR
	/// arm, else on none), with its bars in `view`; null for any other stream type. The caller
	/// owns the widget. GUI thread.
	QWidget* createURControlWidget(RobotStateStream& stream, Vantorel::ImageView3D* view);
}
