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
	const FrankaLocation location("172.16.0.2");
	EXPECT_EQ(location.ip.value(), "172.16.0.2");
	EXPECT_EQ(location.ip.defaultValue(), "172.16.0.2");

	Properties written;
	location.configuration(&written);
	FrankaLocation read;
	read.configure(&written);
	EXPECT_EQ(read.ip.value(), "172.16.0.2");
}

TEST(FrankaLocation, CopiesMovesAndAssignmentsHoldTheSourceAddressInAParameterOfTheirOwn)
{
	using Make = std::function<FrankaLocation(FrankaLocation&)>;
	const std::vector<std::pair<const char*, Make>> cases = {
		{"copy", [](FrankaLocation& source) { return FrankaLocation(source); }},
		{"move", [](FrankaLocation& source) { return FrankaLocation(std::move(source)); }},
		{"copy assignment",
			[](FrankaLocation& source) {
				FrankaLocation target("10.0.0.1");
				target = source;
				return target;
			}},
		{"move assignment",
			[](FrankaLocation& source) {
				FrankaLocation target("10.0.0.1");
				target = std::move(source);
				return target;
			}},
	};
	for (const auto& [name, make] : cases)
	{
		SCOPED_TRACE(name);
		FrankaLocation source("192.168.1.5");
		FrankaLocation result = make(source);
		EXPECT_EQ(result.ip.value(), "192.168.1.5");
		EXPECT_EQ(result.ip.label(), "Robot IP address");
		ASSERT_EQ(result.parameters().size(), 1u);
		EXPECT_EQ(result.parameters().front(), &result.ip) << "the result's list must hold its own parameter";

		// Reading properties into the result reaches its own parameter, not the source's.
		Properties other;
		other.setParam("ip", std::string("10.1.1.1"));
		result.configure(&other);
		EXPECT_EQ(result.ip.value(), "10.1.1.1");
		source.ip = "10.2.2.2";
		EXPECT_EQ(result.ip.value(), "10.1.1.1") << "a copy does not follow its source";
	}
}
