/*
 * Checks the two parameters of a robot location, the address and the arm type: their defaults and
 * attributes, their way out to properties and back, and their independence after a copy or a move.
 * A location hands out pointers to its own parameters, so every way of making one from another
 * must leave these pointing into the new object.
 */
#include "UniversalRobots/URRobotLocation.h"

#include <Core/Properties.h>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

using Vantorel::Properties;
using Vantorel::Robotics::URRobotLocation;

TEST(URRobotLocation, DefaultHasNoAddressTheUR5AndTheParametersAttributes)
{
	const URRobotLocation location;
	EXPECT_EQ(location.ip.value(), "");
	EXPECT_EQ(location.urType.value(), "Universal Robots UR5");
	ASSERT_EQ(location.parameters().size(), 2u);

	Properties written;
	location.configuration(&written);
	EXPECT_EQ(written.paramNames(), (std::vector<std::string>{"ip", "urType"}));
	EXPECT_EQ(written.paramAttribute("ip", "label"), std::optional<std::string>("Robot IP address"));
	EXPECT_EQ(written.paramAttribute("urType", "read-only"), std::optional<std::string>("true"));
	// An attribute that was not set is reported as absent, not as "false".
	EXPECT_EQ(written.paramAttribute("ip", "read-only"), std::nullopt);
}

TEST(URRobotLocation, ValuesRoundTripAndPropertiesWithoutThemKeepTheDefaults)
{
	const URRobotLocation location("ur-sim-a", "Universal Robots UR10e");
	Properties written;
	location.configuration(&written);
	URRobotLocation read;
	read.configure(&written);
	EXPECT_EQ(read.ip.value(), "ur-sim-a");
	EXPECT_EQ(read.urType.value(), "Universal Robots UR10e");

	URRobotLocation untouched("ur-sim-b");
	const Properties empty;
	// A key that is not there leaves the value alone; read as empty text, it would wipe the
	// address.
	untouched.configure(&empty);
	EXPECT_EQ(untouched.ip.value(), "ur-sim-b");
	EXPECT_EQ(untouched.urType.value(), "Universal Robots UR5");
}

TEST(URRobotLocation, CopiesMovesAndAssignmentsHoldParametersOfTheirOwn)
{
	using Make = std::function<URRobotLocation(URRobotLocation&)>;
	// Each entry makes a location from the source in a different way, and the same checks then run
	// on the result.
	const std::vector<std::pair<const char*, Make>> cases = {
		{"copy", [](URRobotLocation& source) { return URRobotLocation(source); }},
		{"move", [](URRobotLocation& source) { return URRobotLocation(std::move(source)); }},
		{"copy assignment",
			[](URRobotLocation& source) {
				// Starts from another address, so an assignment that did nothing would show in the
				// checks.
				URRobotLocation target("ur-sim-x");
				target = source;
				return target;
			}},
		{"move assignment",
			[](URRobotLocation& source) {
				URRobotLocation target("ur-sim-x");
				target = std::move(source);
				return target;
			}},
	};
	for (const auto& [name, make] : cases)
	{
		SCOPED_TRACE(name);
		URRobotLocation source("ur-sim-a", "Universal Robots UR5e");
		URRobotLocation result = make(source);
		EXPECT_EQ(result.ip.value(), "ur-sim-a");
		EXPECT_EQ(result.urType.value(), "Universal Robots UR5e");
		EXPECT_EQ(result.urType.attribute("read-only"), std::optional<std::string>("true"));
		ASSERT_EQ(result.parameters().size(), 2u);
		// A pointer list copied member by member would hold equal values but still point at the
		// source's parameters.
		EXPECT_EQ(result.parameters()[0], &result.ip);
		EXPECT_EQ(result.parameters()[1], &result.urType);
		// In the move cases the source has been moved from; it is only given a new value here, not
		// read.
		source.ip = "ur-sim-b";
		EXPECT_EQ(result.ip.value(), "ur-sim-a") << "a copy does not follow its source";
	}
}
