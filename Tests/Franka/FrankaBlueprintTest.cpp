/*
 * Pins what the Franka blueprint offers and which stream its creator builds for each stream type,
 * without opening any stream. Creation properties come from frankaStreamCreationProperties(), are
 * filled in by the test and passed to createFrankaStream(), whose result is cast down to prove the
 * concrete class. Captured logs show that creation stays quiet, also when the type is unknown and
 * the result is null.
 */
#include "Franka/FakeFrankaControlStream.h"
#include "Franka/FrankaControlStream.h"
#include "Franka/FrankaLocation.h"
#include "Franka/FrankaRunner.h"
#include "Franka/FrankaStateStream.h"
#include "Franka/FrankaBlueprint.h"
#include "Franka/FrankaModels.h"
#include "RobotStateStream.h"

#include <Core/Properties.h>
#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

using namespace Vantorel::Robotics;
using Vantorel::Properties;
using Vantorel::Testing::CapturingLogSink;

TEST(FrankaBlueprint, OneBlueprintForThePandaArmWithoutHandAndNoCustomWidget)
{
	const std::vector<RobotBlueprint> blueprints = frankaRobotBlueprints();
	ASSERT_EQ(blueprints.size(), 1u);
	const RobotBlueprint& franka = blueprints.front();
	EXPECT_EQ(franka.name, "Franka Emika Panda");
	// Compares addresses, so the loader must hand out the shared arm model itself; an equal copy
	// would fail.
	EXPECT_EQ(franka.modelLoader().get(), frankaPandaArmRobotModel().get());

	FakeFrankaControlStream stream;
	EXPECT_EQ(franka.customControlWidget(stream, nullptr), nullptr);
}

TEST(FrankaBlueprint, StreamCreationPropertiesHoldTheAddressOnlyForTheRealRobot)
{
	const Properties simulated = frankaStreamCreationProperties(RobotStreamType::Simulated);
	EXPECT_EQ(simulated.name(), "Stream Properties");
	EXPECT_TRUE(simulated.isEmpty());

	for (const RobotStreamType type : {RobotStreamType::State, RobotStreamType::Control})
	{
		// Adds the type's number to failure messages, since both types run through the same
		// checks.
		SCOPED_TRACE(static_cast<int>(type));
		const Properties real = frankaStreamCreationProperties(type);
		EXPECT_EQ(real.name(), "Stream Properties");
		EXPECT_EQ(real.paramNames(), std::vector<std::string>{"ip"});
		// The text is returned as a pointer, so it has to be checked before the next line
		// dereferences it.
		ASSERT_NE(real.paramText("ip"), nullptr);
		EXPECT_EQ(*real.paramText("ip"), "");
		EXPECT_EQ(real.paramAttribute("ip", "label"), std::optional<std::string>("Robot IP address"));
	}
}

TEST(FrankaBlueprint, SimulatedStreamIgnoresTheAddressButIsConfiguredFromTheProperties)
{
	// Properties made for the control type carry an "ip" entry, which gives the simulated stream
	// an address to ignore.
	Properties properties = frankaStreamCreationProperties(RobotStreamType::Control);
	properties.setParam("ip", std::string("sim-panda-a"));
	const Eigen::VectorXd joints = (Eigen::VectorXd(7) << 0.1, -0.2, 0.3, -1.5, 0.4, 1.6, 0.7).finished();
	properties.setParam("JointPosition", joints);

	const auto stream = createFrankaStream(RobotStreamType::Simulated, properties);
	ASSERT_NE(stream, nullptr);
	auto* simulated = dynamic_cast<FakeFrankaControlStream*>(stream.get());
	ASSERT_NE(simulated, nullptr);
	EXPECT_EQ(simulated->name(), "Fake Franka Panda Stream");
	// The comparison is exact: all seven values must pass through the properties and into the
	// stream without rounding.
	EXPECT_EQ(simulated->jointPositions(), joints) << "the stream reads its own parameters from the creation properties";
	EXPECT_EQ(stream->currentState(), Vantorel::Stream::State::Closed) << "the creator does not open or start the stream";
}

TEST(FrankaBlueprint, StateAndControlGiveTheFrankaStreamsAtTheAddressQuietly)
{
	Properties properties = frankaStreamCreationProperties(RobotStreamType::State);
	properties.setParam("ip", std::string("sim-panda-blueprint"));
	// Declared outside both blocks, so it outlives the streams and also catches what their
	// destructors log.
	CapturingLogSink log;
	{
		auto stream = createFrankaStream(RobotStreamType::State, properties);
		auto* state = dynamic_cast<FrankaStateStream*>(stream.get());
		ASSERT_NE(state, nullptr);
		EXPECT_EQ(state->name(), "Franka State Stream");
		EXPECT_EQ(state->address(), "sim-panda-blueprint");
		EXPECT_EQ(state->robotStreamType(), RobotStreamType::State);
		EXPECT_EQ(state->currentState(), Vantorel::Stream::State::Closed) << "the creator does not open the stream";
	}
	{
		// Reuses the properties made for the state type; the type argument alone decides which
		// class is built.
		auto stream = createFrankaStream(RobotStreamType::Control, properties);
		auto* control = dynamic_cast<FrankaControlStream*>(stream.get());
		ASSERT_NE(control, nullptr);
		EXPECT_EQ(control->name(), "Franka Control Stream");
		EXPECT_EQ(control->robotStreamType(), RobotStreamType::Control);
		// The runner gives its location as a base pointer, so the cast also proves that it holds a
		// Franka location before the address is read.
		const auto* location = dynamic_cast<const FrankaLocation*>(control->runner().robotLocation());
		ASSERT_NE(location, nullptr);
		EXPECT_EQ(location->ip.value(), "sim-panda-blueprint");
		EXPECT_EQ(control->currentState(), Vantorel::Stream::State::Closed) << "the creator does not open the stream";
	}
	for (const auto& message : log.messages())
		EXPECT_LT(message.level, 3) << message.message;
}

TEST(FrankaBlueprint, StreamTypeOutsideTheKnownOnesGivesNothingSilently)
{
	CapturingLogSink log;
	// The casts produce values just above and below the named types. One call gets filled
	// properties and the other gets none, so the rejection does not depend on them. Unlike the
	// test above, no message of any level is accepted.
	EXPECT_EQ(createFrankaStream(static_cast<RobotStreamType>(3), frankaStreamCreationProperties(RobotStreamType::State)), nullptr);
	EXPECT_EQ(createFrankaStream(static_cast<RobotStreamType>(-1), Properties()), nullptr);
	EXPECT_TRUE(log.messages().empty());
}
