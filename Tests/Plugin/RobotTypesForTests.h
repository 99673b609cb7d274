#pragma once
// Robot types in the process-wide robot factory for the stream-creation tests. The factory has
// no way to forget a type, so the helpers register a type only when it is missing and tell
// whether the factory was still empty: tests that need the factory's exact list skip in a run
// that shares the process with other tests (ctest runs every test in a process of its own).

#include "Constants.h"
#include "Files/PathHandler.h"
#include "Franka/FrankaBlueprint.h"
#include "RobotFactory.h"
#include "UniversalRobots/URBlueprint.h"

#include <Core/Properties.h>

#include <string>

namespace Vantorel::Testing::RobotTypes
{
	/// A robot type whose properties hold a "port" and whose creator makes no stream.
	inline const std::string kStreamlessRobot = "Streamless Test Robot";

	/// Makes the built-in robot files readable, once per process.
	inline void makeRobotFilesReadable()
	{
		static const bool registered = [] {
			Robotics::IO::registerDefaultPathHandlers();
			return true;
		}();
		(void)registered;
	}

	/// Whether the factory lists no robot type yet.
	inline bool factoryIsEmpty() { return Robotics::RobotFactory::instance().supportedRobots().empty(); }

	inline void registerIfMissing(Robotics::RobotBlueprint blueprint)
	{
		Robotics::RobotFactory& factory = Robotics::RobotFactory::instance();
		if (!factory.blueprint(blueprint.name))
			factory.registerBlueprint(std::move(blueprint));
	}

	/// Registers the Franka type unless present; returns whether the factory was empty before.
	inline bool registerFranka()
	{
		makeRobotFilesReadable();
		const bool wasEmpty = factoryIsEmpty();
		for (Robotics::RobotBlueprint& blueprint : Robotics::frankaRobotBlueprints())
			registerIfMissing(std::move(blueprint));
		return wasEmpty;
	}

	/// Registers the UR types of the plug-in (the UR5e) unless present.
	inline void registerUniversalRobots()
	{
		makeRobotFilesReadable();
		for (Robotics::RobotBlueprint& blueprint : Robotics::urRobotBlueprints())
			registerIfMissing(std::move(blueprint));
	}

	inline void registerStreamlessRobot()
	{
		Robotics::RobotBlueprint blueprint;
		blueprint.name = kStreamlessRobot;
		blueprint.modelLoader = [] { return nullptr; };
		blueprint.streamCreationProperties = [](Robotics::RobotStreamType) {
			Properties properties("Stream Properties");
			properties.setParam("port", 30004);
			return properties;
		};
		blueprint.streamCreator = [](Robotics::RobotStreamType, const Properties&) { return nullptr; };
		registerIfMissing(std::move(blueprint));
	}
}
