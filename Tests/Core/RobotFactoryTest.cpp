/*
 * Registers blueprints with the process-wide factory under a name and checks what comes back out
 * of it: creation properties, streams, the shared model and the custom widget. Most tests start
 * from blueprintNamed(), whose functions leave a trace, such as a marker or a stream name, that
 * shows which blueprint answered and with which input. Registrations stay in place after a test
 * ends, so checks on the list of robots count one name or look at the last entry and do not
 * compare the whole list. The order within a test matters, since a lookup answers from what has
 * been registered up to that moment.
 */
#include "RobotFactory.h"

#include "Model/RobotModel.h"
#include "RobotStateStream.h"

#include <Support/PassiveRobotStream.h>
#include <Support/TinyRobot.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <thread>

using namespace Vantorel::Robotics;
using Vantorel::Properties;

// The factory is one per process: every test registers names of its own.

namespace
{
	// The model is built on the first call and the same pointer is returned afterwards. The model
	// tests depend on this, as they compare against tinyArm() by pointer and not by content.
	std::shared_ptr<const RobotModel> tinyArm()
	{
		static const auto model = std::make_shared<const RobotModel>(RobotModel::loadFromBuffers(
			"", Vantorel::Testing::TinyRobot::urdf(), Vantorel::Testing::TinyRobot::srdf(), "arm", {"base_link", "link_3", "tool"}));
		return model;
	}

	using BlueprintStream = Vantorel::Testing::PassiveRobotStream;

	/// A blueprint whose creation properties carry `marker` and whose streams are named after
	/// the properties' "name".
	RobotBlueprint blueprintNamed(const std::string& name, const std::string& marker = "")
	{
		RobotBlueprint blueprint;
		blueprint.name = name;
		blueprint.modelLoader = [] { return tinyArm(); };
		// The marker is captured by value because the factory keeps this function long after
		// blueprintNamed() has returned. The requested type is stored as an int so that a test can
		// read back which type was asked for.
		blueprint.streamCreationProperties = [marker](RobotStreamType type) {
			Properties p;
			p.setParam("marker", marker);
			p.setParam("type", static_cast<int>(type));
			return p;
		};
		// The blueprint's own name becomes the stream's robot type, which is the key the factory
		// later uses to find the custom widget for a stream.
		blueprint.streamCreator = [name](RobotStreamType type, const Properties& p) -> std::unique_ptr<RobotStateStream> {
			std::string streamName;
			p.param("name", streamName);
			return std::make_unique<BlueprintStream>(name, type, streamName);
		};
		return blueprint;
	}

	// Missing properties give an empty string, so a failed lookup shows up as a mismatch with the
	// expected marker and the empty optional is not dereferenced.
	std::string marker(const std::optional<Properties>& properties)
	{
		std::string value;
		if (properties)
			properties->param("marker", value);
		return value;
	}
}

TEST(RobotFactory, ABlueprintRegisteredOnOneThreadIsFoundOnAnother)
{
	// The plug-in registers its robots while it loads; panels and algorithms look them up from
	// their own threads.
	const std::string name = "Factory Test Other Thread";
	std::thread registering([&name] { RobotFactory::instance().registerBlueprint(blueprintNamed(name, "registered elsewhere")); });
	// Joining first guarantees that the registration is complete before the lookup on this thread
	// starts.
	registering.join();
	const auto blueprint = RobotFactory::instance().blueprint(name);
	ASSERT_TRUE(blueprint);
	EXPECT_EQ(marker(blueprint->streamCreationProperties(RobotStreamType::State)), "registered elsewhere");
	const auto robots = RobotFactory::instance().supportedRobots();
	EXPECT_EQ(std::count(robots.begin(), robots.end(), name), 1);
}

// The return value tells whether the name was already taken: false for the first registration,
// true for the second. The lookup keeps just the newer blueprint, while the list of names grows
// with each call.
TEST(RobotFactory, RegisteringANameAgainReplacesTheBlueprintAndListsItTwice)
{
	auto& factory = RobotFactory::instance();
	const std::string name = "Factory Test Twice";
	EXPECT_FALSE(factory.registerBlueprint(blueprintNamed(name, "first")));
	EXPECT_TRUE(factory.registerBlueprint(blueprintNamed(name, "second")));

	const auto robots = factory.supportedRobots();
	EXPECT_EQ(std::count(robots.begin(), robots.end(), name), 2);
	// Registration order is kept.
	EXPECT_FALSE(factory.registerBlueprint(blueprintNamed("Factory Test Twice, Later")));
	const auto later = factory.supportedRobots();
	EXPECT_EQ(later.back(), "Factory Test Twice, Later");

	const auto blueprint = factory.blueprint(name);
	ASSERT_TRUE(blueprint);
	EXPECT_EQ(blueprint->name, name);
	EXPECT_EQ(marker(factory.streamCreationProperties(RobotStreamType::State, name)), "second");
	EXPECT_EQ(marker(blueprint->streamCreationProperties(RobotStreamType::State)), "second");
}

// An unknown name is answered with the empty value of each return type and no exception. For the
// widget the name is not passed in but taken from the stream.
TEST(RobotFactory, UnregisteredNamesGiveEmptyResults)
{
	auto& factory = RobotFactory::instance();
	const std::string name = "Factory Test Unknown";
	EXPECT_FALSE(factory.blueprint(name));
	EXPECT_FALSE(factory.streamCreationProperties(RobotStreamType::Simulated, name));
	EXPECT_EQ(factory.createStream(RobotStreamType::Simulated, name, Properties()), nullptr);
	EXPECT_EQ(factory.model(name), nullptr);
	BlueprintStream stream(name, RobotStreamType::Simulated, "Unregistered");
	EXPECT_EQ(factory.createCustomControlWidget(stream, nullptr), nullptr);
}

TEST(RobotFactory, ModelIsLoadedOnceAndShared)
{
	auto& factory = RobotFactory::instance();
	int loads = 0;
	auto blueprint = blueprintNamed("Factory Test Model Once");
	// The counter is captured by reference and the blueprint stays registered, so this name must
	// not be asked for its model outside this test.
	blueprint.modelLoader = [&loads] {
		++loads;
		return tinyArm();
	};
	factory.registerBlueprint(std::move(blueprint));

	const auto first = factory.model("Factory Test Model Once");
	const auto second = factory.model("Factory Test Model Once");
	EXPECT_EQ(loads, 1);
	ASSERT_TRUE(first);
	EXPECT_EQ(first, second);
	EXPECT_EQ(first, tinyArm());
}

// Only a successful load is remembered. The loader returns null on its first run, throws on its
// second and succeeds on its third; the fourth request is then served without running it, which
// leaves the count at 3.
TEST(RobotFactory, FailedModelLoadsAreTriedAgain)
{
	auto& factory = RobotFactory::instance();
	const std::string name = "Factory Test Model Retry";

	// Asked before the type exists: empty, and not held against the later registration.
	EXPECT_EQ(factory.model(name), nullptr);

	int loads = 0;
	auto blueprint = blueprintNamed(name);
	blueprint.modelLoader = [&loads]() -> std::shared_ptr<const RobotModel> {
		++loads;
		if (loads == 1)
			return nullptr;
		if (loads == 2)
			throw std::runtime_error("unreadable description");
		return tinyArm();
	};
	factory.registerBlueprint(std::move(blueprint));

	EXPECT_EQ(factory.model(name), nullptr);
	EXPECT_THROW(factory.model(name), std::runtime_error);
	EXPECT_EQ(factory.model(name), tinyArm());
	EXPECT_EQ(factory.model(name), tinyArm());
	EXPECT_EQ(loads, 3);
}

TEST(RobotFactory, StreamsAreMadeByTheBlueprintFromTheGivenProperties)
{
	auto& factory = RobotFactory::instance();
	const std::string name = "Factory Test Streams";
	factory.registerBlueprint(blueprintNamed(name));

	const auto offered = factory.streamCreationProperties(RobotStreamType::Control, name);
	ASSERT_TRUE(offered);
	int type = -1;
	EXPECT_TRUE(offered->param("type", type));
	EXPECT_EQ(type, static_cast<int>(RobotStreamType::Control));

	// These properties are built from scratch, without the "type" entry that was offered. The
	// stream's type therefore comes from the argument to createStream(), here State, although
	// Control was asked about above.
	Properties filled;
	filled.setParam("name", std::string("Made By Blueprint"));
	const auto stream = factory.createStream(RobotStreamType::State, name, filled);
	ASSERT_TRUE(stream);
	EXPECT_EQ(stream->name(), "Made By Blueprint");
	EXPECT_EQ(stream->robotStreamType(), RobotStreamType::State);
	EXPECT_EQ(stream->robotType(), name);
	EXPECT_EQ(stream->currentState(), Vantorel::Stream::State::Closed);
}

// A blueprint that sets no widget function still has a default one that returns null, so a plain
// robot needs no special handling by the caller.
TEST(RobotFactory, CustomWidgetComesFromTheStreamsRobotType)
{
	auto& factory = RobotFactory::instance();
	BlueprintStream plainStream("Factory Test Plain Widget", RobotStreamType::Simulated, "Plain");
	factory.registerBlueprint(blueprintNamed("Factory Test Plain Widget"));
	EXPECT_EQ(factory.createCustomControlWidget(plainStream, nullptr), nullptr);

	// The widget function gets the stream and the view; a sentinel stands in for a widget, which
	// the factory only passes through.
	auto* const sentinel = reinterpret_cast<QWidget*>(&plainStream);
	RobotStateStream* seen = nullptr;
	auto blueprint = blueprintNamed("Factory Test Custom Widget");
	blueprint.customControlWidget = [&](RobotStateStream& stream, Vantorel::ImageView3D*) {
		seen = &stream;
		return sentinel;
	};
	factory.registerBlueprint(std::move(blueprint));
	BlueprintStream customStream("Factory Test Custom Widget", RobotStreamType::Simulated, "Custom");
	EXPECT_EQ(factory.createCustomControlWidget(customStream, nullptr), sentinel);
	EXPECT_EQ(seen, &customStream);
}

// A default blueprint has no model loader, properties function or stream creator, and calling an
// empty std::function throws std::bad_function_call. The factory lets that exception through. The
// widget function is the exception: it is set by default and returns null.
TEST(RobotFactory, EmptyBlueprintFunctionsThrowToTheCaller)
{
	auto& factory = RobotFactory::instance();
	RobotBlueprint empty;
	EXPECT_TRUE(empty.name.empty());
	EXPECT_FALSE(empty.modelLoader);
	ASSERT_TRUE(empty.customControlWidget);
	empty.name = "Factory Test Empty";
	factory.registerBlueprint(std::move(empty));

	EXPECT_THROW(factory.model("Factory Test Empty"), std::bad_function_call);
	EXPECT_THROW(factory.streamCreationProperties(RobotStreamType::Simulated, "Factory Test Empty"), std::bad_function_call);
	EXPECT_THROW(factory.createStream(RobotStreamType::Simulated, "Factory Test Empty", Properties()), std::bad_function_call);
	BlueprintStream stream("Factory Test Empty", RobotStreamType::Simulated, "Empty");
	EXPECT_EQ(factory.createCustomControlWidget(stream, nullptr), nullptr);
}
