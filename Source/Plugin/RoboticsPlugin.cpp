#include "Plugin/RoboticsPlugin.h"

#include "Files/PathHandler.h"
#include "Franka/FrankaBlueprint.h"
#include "JointTrajectoryDataComponent.h"
#include "Plugin/RoboticsAlgorithmControllerFactory.h"
#include "Plugin/RoboticsAlgorithmFactory.h"
#include "Plugin/VantorelConsoleBridgeHandler.h"
#include "RobotBlueprint.h"
#include "RobotFactory.h"
#include "RoboticsPluginSettings.h"
#include "UniversalRobots/URBlueprint.h"

#include <Lib/DataComponentFactory.h>

#include <memory>

namespace Vantorel::Robotics
{
	namespace
	{
		std::string jointTrajectoryComponentId()
		{
			// The component names itself ("JointPositionDataComponent", not its class name).
			return JointTrajectoryDataComponent().id();
		}

		void registerJointTrajectoryComponent()
		{
			DataComponentFactory::get().registerComponent(
				jointTrajectoryComponentId(), [] { return std::make_unique<JointTrajectoryDataComponent>(); });
		}

		/// The built-in robot types, one list per maker, Franka first: the first type the robot
		/// factory lists is the default robot type.
		std::vector<std::vector<RobotBlueprint>> builtInBlueprintLists()
		{
			return {frankaRobotBlueprints(), urRobotBlueprints()};
		}

		/// A type registered again replaces its earlier blueprint, so a second start-up leaves
		/// the same types.
		void registerBlueprints(RobotFactory& factory, const std::vector<RobotBlueprint>& blueprints)
		{
			for (const RobotBlueprint& blueprint : blueprints)
				factory.registerBlueprint(RobotBlueprint(blueprint));
		}
	}

	RoboticsPlugin::~RoboticsPlugin()
	{
		// The creator is code of this library, which the host unloads after deleting the plug-in.
		DataComponentFactory::get().unregisterComponent(jointTrajectoryComponentId());
	}

	std::string RoboticsPlugin::vendor() const
	{
		return "Vantorel GmbH";
	}

	std::string RoboticsPlugin::description() const
	{
		return "Plugin for robot motion planning, execution and simulation.";
	}

	std::vector<std::string> RoboticsPlugin::dependencies() const
	{
		return {"Vantorel.Stream", "Vantorel.Vision"};
	}

	int RoboticsPlugin::init()
	{
		auto controllerFactory = std::make_unique<RoboticsAlgorithmControllerFactory>();
		auto algorithmFactory = std::make_unique<RoboticsAlgorithmFactory>();
		registerFactories(std::move(algorithmFactory), std::move(controllerFactory), nullptr);
		VantorelConsoleBridgeHandler::install();
		registerJointTrajectoryComponent();
		initPlugin();
		return 0;
	}

	void initPlugin()
	{
		RoboticsPluginSettings::addSettingsPage();
		IO::registerDefaultPathHandlers();
		RobotFactory& robots = RobotFactory::instance();
		for (const auto& blueprints : builtInBlueprintLists())
			registerBlueprints(robots, blueprints);
	}
}
