/*
 * Checks the blueprint through which UR arms are offered: its model, the default properties for
 * each stream type, and the streams it creates from them. The properties a caller gets may be
 * edited and handed to the stream creator, but the arm type stays the blueprint's own. The streams
 * are only created and inspected, never opened, so no arm has to be reachable.
 */
#include "UniversalRobots/URBlueprint.h"

#include "RobotStateStream.h"
#include "UniversalRobots/FakeURControlStream.h"
#include "UniversalRobots/URControlStream.h"
#include "UniversalRobots/URModels.h"
#include "UniversalRobots/URStateStream.h"

#include <Core/Properties.h>

#include <gtest/gtest.h>

using namespace Vantorel::Robotics;
using Vantorel::Properties;

TEST(URBlueprint, OnlyTheUR5eIsOfferedOnItsModel)
{
	const std::vector<RobotBlueprint> blueprints = urRobotBlueprints();
	ASSERT_EQ(blueprints.size(), 1u);
	EXPECT_EQ(blueprints[0].name, "Universal Robots UR5e");
	EXPECT_EQ(blueprints[0].modelLoader().get(), UR5eArmRobotModel().get());
}

TEST(URBlueprint, StreamCreationPropertiesHoldTheLocationForRealArmsOnly)
{
	const RobotBlueprint blueprint = urRobotBlueprints().front();
	const Properties simulated = blueprint.streamCreationProperties(RobotStreamType::Simulated);
	EXPECT_EQ(simulated.name(), "Stream Properties");
	EXPECT_TRUE(simulated.isEmpty());
	for (const RobotStreamType type : {RobotStreamType::State, RobotStreamType::Control})
	{
		SCOPED_TRACE(static_cast<int>(type));
		const Properties real = blueprint.streamCreationProperties(type);
		EXPECT_EQ(real.name(), "Stream Properties");
		// paramText() gives a pointer, so its presence is asserted before it is dereferenced. The
		// location must exist but be empty, for the caller to fill in.
		ASSERT_NE(real.paramText("ip"), nullptr);
		EXPECT_EQ(*real.paramText("ip"), "");
		ASSERT_NE(real.paramText("urType"), nullptr);
		EXPECT_EQ(*real.paramText("urType"), "Universal Robots UR5e");
	}
	// Called directly, the function takes the arm's name from its argument, so it also serves an
	// arm that has no blueprint.
	EXPECT_EQ(*urStreamCreationProperties("Universal Robots UR10", RobotStreamType::State).paramText("urType"), "Universal Robots UR10");
}

TEST(URBlueprint, StreamsAreMadeByTypeWithTheBlueprintsArmWhateverThePropertiesSay)
{
	const RobotBlueprint blueprint = urRobotBlueprints().front();
	Properties properties = blueprint.streamCreationProperties(RobotStreamType::Control);
	properties.setParam("ip", std::string("ur-sim-nowhere"));
	// Contradicts the blueprint on purpose: if the creator used this value, the control stream
	// would report a UR10 and carry another model.
	properties.setParam("urType", std::string("Universal Robots UR10"));

	const auto control = blueprint.streamCreator(RobotStreamType::Control, properties);
	ASSERT_NE(dynamic_cast<URControlStream*>(control.get()), nullptr);
	EXPECT_EQ(control->name(), "UR Control Stream");
	EXPECT_EQ(control->robotType(), "Universal Robots UR5e") << "the blueprint's name overrides the properties";
	EXPECT_EQ(control->robotModel().get(), UR5eArmRobotModel().get());

	const auto state = blueprint.streamCreator(RobotStreamType::State, properties);
	ASSERT_NE(dynamic_cast<URStateStream*>(state.get()), nullptr);
	EXPECT_EQ(state->name(), "UR State Stream");

	// The simulated arm ignores the location, even when called without the blueprint.
	const auto simulated = createURStream(RobotStreamType::Simulated, properties);
	ASSERT_NE(dynamic_cast<FakeURControlStream*>(simulated.get()), nullptr);
	EXPECT_EQ(simulated->name(), "Fake UR Robot Control Stream");
	EXPECT_EQ(simulated->robotType(), "Universal Robots UR5e");
	EXPECT_EQ(simulated->currentState(), Vantorel::Stream::State::Closed);

	// A type number outside the three used above yields a null stream, so callers have to check
	// the result.
	EXPECT_EQ(createURStream(static_cast<RobotStreamType>(3), properties), nullptr);
	EXPECT_EQ(blueprint.customControlWidget(*control, nullptr), nullptr);
	EXPECT_EQ(blueprint.customControlWidget(*state, nullptr), nullptr);
}
