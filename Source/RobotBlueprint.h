#pragma once
// A robot type the system can offer: its name and the functions that load its model and make
// its streams and control widget.

#include "RobotEnumerations.h"

#include <Core/Properties.h>

#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace Vantorel
{
	class ImageView3D;
}

namespace Vantorel::Robotics
{
	class RobotModel;
	class RobotStateStream;

	/// One robot type, registered with `RobotFactory` under `name`. A default blueprint has an
	/// empty name and empty loader, properties and creator functions (calling one of those
	/// throws `std::bad_function_call`); its widget function returns null.
	struct RobotBlueprint
	{
		/// The robot type's display name, e.g. "Franka Emika Panda"; the registry key.
		std::string name;
		/// Loads (or returns the already loaded) model of the type.
		std::function<std::shared_ptr<const RobotModel>()> modelLoader;
		/// The properties a user fills in before a stream of the given kind is made (for a real
		/// robot its network address).
		std::function<Vantorel::Properties(RobotStreamType)> streamCreationProperties;
		/// Makes a stream of the given kind from the filled-in properties; not started.
		std::function<std::unique_ptr<RobotStateStream>(RobotStreamType, const Vantorel::Properties&)> streamCreator;
		/// Makes an extra widget for the control panel of a stream of this type (the caller owns
		/// it), or returns null. GUI thread.
		std::function<QWidget*(RobotStateStream&, Vantorel::ImageView3D*)> customControlWidget = [](RobotStateStream&, Vantorel::ImageView3D*) {
			return static_cast<QWidget*>(nullptr);
		};
	};
}
