/*
 * Describes UR arms to the robot factory as a bundle of callbacks. A blueprint carries the arm's
 * name into callbacks that list the properties to fill in, create a stream from them and build the
 * control panel. Stream creation reads a location from the properties, picks the stream class by
 * type and then configures the stream with the same properties.
 */
#include "UniversalRobots/URBlueprint.h"

#include "Constants.h"
#include "RobotStateStream.h"
#include "UniversalRobots/FakeURControlStream.h"
#include "UniversalRobots/URControlStream.h"
#include "UniversalRobots/URModels.h"
#include "UniversalRobots/URRobotLocation.h"
#include "UniversalRobots/URRobotStreamWidget.h"
#include "UniversalRobots/URStateStream.h"

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kStreamPropertiesName = "Stream Properties";
		const char* const kSimulatedStreamName = "Fake UR Robot Control Stream";
		const char* const kStateStreamName = "UR State Stream";
		const char* const kControlStreamName = "UR Control Stream";
	}

	RobotBlueprint makeURRobotBlueprint(const std::string& name, std::function<std::shared_ptr<const RobotModel>()> modelLoader)
	{
		RobotBlueprint blueprint;
		blueprint.name = name;
		// The callbacks capture by value, since the blueprint keeps them and they run after this
		// function has returned.
		blueprint.modelLoader = [modelLoader] { return modelLoader(); };
		blueprint.streamCreationProperties = [name](RobotStreamType type) { return urStreamCreationProperties(name, type); };
		blueprint.streamCreator = [name](RobotStreamType type, const Vantorel::Properties& properties) {
			// The incoming set is const, so urType is written into a copy before createURStream
			// reads the location from it.
			Vantorel::Properties copy = properties;
			copy.setParam("urType", name);
			return createURStream(type, copy);
		};
		blueprint.customControlWidget = [](RobotStateStream& stream, Vantorel::ImageView3D* view) { return createURControlWidget(stream, view); };
		return blueprint;
	}

	std::vector<RobotBlueprint> urRobotBlueprints()
	{
		std::vector<RobotBlueprint> blueprints;
		blueprints.push_back(makeURRobotBlueprint(ROBOT_NAME_UR5E, &UR5eArmRobotModel));
		return blueprints;
	}

	Vantorel::Properties urStreamCreationProperties(const std::string& robotType, RobotStreamType type)
	{
		Vantorel::Properties properties(kStreamPropertiesName);
		if (type == RobotStreamType::Simulated)
			return properties;
		URRobotLocation location(std::string(), ROBOT_NAME_UR5);
		// The UR5 given to the constructor is only a starting value; it is replaced before the
		// location is written into the set.
		location.urType = robotType;
		location.configuration(&properties);
		return properties;
	}

	std::unique_ptr<RobotStateStream> createURStream(RobotStreamType type, const Vantorel::Properties& properties)
	{
		URRobotLocation location(std::string(), ROBOT_NAME_UR5);
		location.configure(&properties);

		std::unique_ptr<RobotStateStream> stream;
		switch (type)
		{
		case RobotStreamType::Simulated:
			stream = std::make_unique<FakeURControlStream>(kSimulatedStreamName);
			break;
		case RobotStreamType::State:
			stream = std::make_unique<URStateStream>(location, kStateStreamName);
			break;
		case RobotStreamType::Control:
			stream = std::make_unique<URControlStream>(location, kControlStreamName);
			break;
		default:
			// Returns before the configure call below, which would otherwise dereference a null
			// stream.
			return nullptr;
		}
		stream->configure(&properties);
		return stream;
	}

	QWidget* createURControlWidget(RobotStateStream& stream, Vantorel::ImageView3D* view)
	{
		if (stream.robotStreamType() != RobotStreamType::Simulated)
			return nullptr;
		return new URRobotStreamWidget(dynamic_cast<FakeURControlStream*>(&stream), view, nullptr);
	}
}
