/*
 * Checks that a FrankaLocation lists its own `ip` member as its only parameter, however the object
 * came about. Addresses travel through a Properties: configuration() writes them out and
 * configure() reads them back through the parameter list. A list entry left pointing at another
 * object's member would therefore show up as a value that lands in the wrong place.
 */
#include "Franka/FrankaLocation.h"

#include <Core/Properties.h>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

using Vantorel::Properties;
using Vantorel::Robotics::FrankaLocation;

TEST(FrankaLocation, DefaultHoldsAnEmptyLabelledAddressAsItsOnlyParameter)
{
	const FrankaLocation location;
	EXPECT_EQ(location.ip.value(), "");
	EXPECT_EQ(location.ip.defaultValue(), "");
	EXPECT_EQ(location.ip.label(), "Robot IP address");
	// Asserted, because front() on an empty list is undefined behaviour.
	ASSERT_EQ(location.parameters().size(), 1u);
	EXPECT_EQ(location.parameters().front(), &location.ip);

	Properties written;
	location.configuration(&written);
	EXPECT_EQ(written.paramNames(), std::vector<std::string>{"ip"});
	EXPECT_EQ(*written.paramText("ip"), "");
	EXPECT_EQ(written.paramAttribute("ip", "label"), std::optional<std::string>("Robot IP address"));
}

TEST(FrankaLocation, AddressIsValueAndDefaultAndRoundTripsThroughProperties)
{
	const FrankaLocation location("sim-panda-a");
	EXPECT_EQ(location.ip.value(), "sim-panda-a");
	EXPECT_EQ(location.ip.defaultValue(), "sim-panda-a");

	Properties written;
	location.configuration(&written);
	// Starts from the empty default, so the address expected below can only have come from
	// `written`.
	FrankaLocation read;
	read.configure(&written);
	EXPECT_EQ(read.ip.value(), "sim-panda-a");
}

TEST(FrankaLocation, CopiesMovesAndAssignmentsHoldTheSourceAddressInAParameterOfTheirOwn)
{
	using Make = std::function<FrankaLocation(FrankaLocation&)>;
	// The source is passed as a non-const reference so that the two move entries can move from it.
	const std::vector<std::pair<const char*, Make>> cases = {
		{"copy", [](FrankaLocation& source) { return FrankaLocation(source); }},
		{"move", [](FrankaLocation& source) { return FrankaLocation(std::move(source)); }},
		{"copy assignment",
			[](FrankaLocation& source) {
				// A different starting address exposes an assignment that leaves the target as it
				// was.
				FrankaLocation target("sim-panda-f");
				target = source;
				return target;
			}},
		{"move assignment",
			[](FrankaLocation& source) {
				FrankaLocation target("sim-panda-f");
				target = std::move(source);
				return target;
			}},
	};
	for (const auto& [name, make] : cases)
	{
		SCOPED_TRACE(name);
		FrankaLocation source("sim-panda-e");
		FrankaLocation result = make(source);
		EXPECT_EQ(result.ip.value(), "sim-panda-e");
		EXPECT_EQ(result.ip.label(), "Robot IP address");
		ASSERT_EQ(result.parameters().size(), 1u);
		EXPECT_EQ(result.parameters().front(), &result.ip) << "the result's list must hold its own parameter";

		// Reading properties into the result reaches its own parameter, not the source's.
		Properties other;
		other.setParam("ip", std::string("sim-panda-g"));
		result.configure(&other);
		EXPECT_EQ(result.ip.value(), "sim-panda-g");
		source.ip = "sim-panda-h";
		EXPECT_EQ(result.ip.value(), "sim-panda-g") << "a copy does not follow its source";
	}
}
