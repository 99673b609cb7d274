/*
 * Describes the Panda to the robot factory as one blueprint, whose function pointers lead to the
 * two other functions here. A caller first gets the property set for a stream type, fills it in
 * and hands it to the stream creator. `FrankaLocation` fills that set and is later configured from
 * it, so both steps share one definition of the keys.
 */
#include "Franka/FrankaBlueprint.h"

#include "Constants.h"
#include "Franka/FakeFrankaControlStream.h"
#include "Franka/FrankaControlStream.h"
#include "Franka/FrankaLocation.h"
#include "Franka/FrankaModels.h"
#include "Franka/FrankaStateStream.h"
#include "RobotStateStream.h"


namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kStreamPropertiesName = "Stream Properties";
		const char* const kStateStreamName = "Franka State Stream";
		const char* const kControlStreamName = "Franka Control Stream";
	}

	std::vector<RobotBlueprint> frankaRobotBlueprints()
	{
		RobotBlueprint blueprint;
		blueprint.name = ROBOT_NAME_FRANKA_PANDA;
		// Fetching the model is put off until the loader is called; building the blueprint loads
		// nothing.
		blueprint.modelLoader = [] { return frankaPandaArmRobotModel(); };
		blueprint.streamCreationProperties = &frankaStreamCreationProperties;
		blueprint.streamCreator = &createFrankaStream;
		std::vector<RobotBlueprint> blueprints;
		blueprints.push_back(std::move(blueprint));
		return blueprints;
	}

	Vantorel::Properties frankaStreamCreationProperties(RobotStreamType type)
	{
		Vantorel::Properties properties(kStreamPropertiesName);
		if (type != RobotStreamType::Simulated)
			FrankaLocation().configuration(&properties);
		return properties;
	}

	std::unique_ptr<RobotStateStream> createFrankaStream(RobotStreamType type, const Vantorel::Properties& properties)
	{
		// Only the State and Control cases use the location; for Simulated the set carries no
		// address.
		FrankaLocation location;
		location.configure(&properties);

		std::unique_ptr<RobotStateStream> stream;
		switch (type)
		{
		case RobotStreamType::Simulated:
			stream = std::make_unique<FakeFrankaControlStream>();
			break;
		case RobotStreamType::State:
			stream = std::make_unique<FrankaStateStream>(location, kStateStreamName);
			break;
		case RobotStreamType::Control:
			stream = std::make_unique<FrankaControlStream>(location, kControlStreamName);
			break;
		default:
			return nullptr;
		}
		if (stream)
			stream->configure(&properties);
		return stream;
	}
}
