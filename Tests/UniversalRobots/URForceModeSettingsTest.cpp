// The force-mode settings a UR arm's controller configuration asks for, read without an arm:
// the forceMode arguments of "Force Control", the refusals and their texts, and the other names.

#include "ControllerConstants.h"
#include "UniversalRobots/URForceModeSettings.h"

#include <Core/Properties.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace Vantorel::Robotics;
using Action = URForceModeSettings::Action;

namespace
{
	// Values are passed as text, so turning "10" or "nan" into a number is left to the code under
	// test.
	ControllerConfiguration configuration(const std::string& name, const std::vector<std::pair<std::string, std::string>>& parameters)
	{
		ControllerConfiguration c{name, true, Vantorel::Properties()};
		for (const auto& [key, value] : parameters)
			c.parameters.setParam(key, value);
		return c;
	}

	// Only the translational speed varies between the cases; the other three limits are the same
	// throughout.
	RateLimits atSpeed(double translationalMmPerS) { return RateLimits{translationalMmPerS, 1, 500, 2}; }
}

TEST(URForceModeSettings, ForceControlConfigurationsAsATable)
{
	struct Case
	{
		const char* name;
		std::vector<std::pair<std::string, std::string>> parameters;
		// In mm/s, while the expected limits are in m/s: 250 here becomes 0.25 on the compliant
		// axis.
		double speedMmPerS;
		/// Empty when refused.
		std::vector<int> selection;
		// Opposite in sign to the configured force: 10 N along Z gives -10 in the third place, and
		// -150 N along X gives 150 in the first.
		std::vector<double> wrench;
		// Three translational entries, then three rotational ones. Only the compliant axis follows
		// the motion's speed: 2000 mm/s gives 2, 250 gives 0.25, and zero or NaN gives 0. The
		// other entries stay at 2 and 1.
		std::vector<double> limits;
		/// The refusal's text; for an unsupported axis the text after the common beginning.
		std::string message;
	};
	// Each axis case adds the rejected value and the closing quote. The value is quoted after
	// trimming, so " y " is expected as y' and two blanks as the quote alone.
	const std::string axisMessage = "The 'Force Control' controller was not provided an unsupported value for the 'Axis' parameter (expected 'X', 'Y', or 'Z'): '";
	const Case cases[] = {
		{"Z at 2 m/s", {{"Force (N)", "10"}, {"Axis (Base Frame)", "Z"}}, 2000, {0, 0, 1, 0, 0, 0}, {0, 0, -10, 0, 0, 0}, {2, 2, 2, 1, 1, 1}, ""},
		{"trimmed Y", {{"Force (N)", "5"}, {"Axis (Base Frame)", " Y "}}, 2000, {0, 1, 0, 0, 0, 0}, {0, -5, 0, 0, 0, 0}, {2, 2, 2, 1, 1, 1}, ""},
		{"tabs and line ends trimmed", {{"Force (N)", "5"}, {"Axis (Base Frame)", "\t\fX\v\r\n"}}, 2000, {1, 0, 0, 0, 0, 0}, {-5, 0, 0, 0, 0, 0},
			{2, 2, 2, 1, 1, 1}, ""},
		{"compliant axis capped at the motion's speed", {{"Force (N)", "10"}, {"Axis (Base Frame)", "X"}}, 250, {1, 0, 0, 0, 0, 0},
			{-10, 0, 0, 0, 0, 0}, {0.25, 2, 2, 1, 1, 1}, ""},
		{"no speed: the compliant axis may not move", {{"Force (N)", "10"}, {"Axis (Base Frame)", "Y"}}, 0, {0, 1, 0, 0, 0, 0},
			{0, -10, 0, 0, 0, 0}, {2, 0, 2, 1, 1, 1}, ""},
		{"a speed that is no number: the compliant axis may not move", {{"Force (N)", "10"}, {"Axis (Base Frame)", "Z"}},
			std::numeric_limits<double>::quiet_NaN(), {0, 0, 1, 0, 0, 0}, {0, 0, -10, 0, 0, 0}, {2, 2, 0, 1, 1, 1}, ""},
		{"at the largest force, pulling", {{"Force (N)", "-150"}, {"Axis (Base Frame)", "X"}}, 2000, {1, 0, 0, 0, 0, 0}, {150, 0, 0, 0, 0, 0},
			{2, 2, 2, 1, 1, 1}, ""},
		{"lower case", {{"Force (N)", "10"}, {"Axis (Base Frame)", " y "}}, 250, {}, {}, {}, "y'"},
		{"two axes", {{"Force (N)", "10"}, {"Axis (Base Frame)", "XY"}}, 250, {}, {}, {}, "XY'"},
		{"an empty axis", {{"Force (N)", "10"}, {"Axis (Base Frame)", "  "}}, 250, {}, {}, {}, "'"},
		{"no force", {{"Axis (Base Frame)", "Z"}}, 250, {}, {}, {}, "The 'Force Control' controller was not provided the 'Force' parameter"},
		{"a force that is no number", {{"Force (N)", "nan"}, {"Axis (Base Frame)", "Z"}}, 250, {}, {}, {},
			"The 'Force Control' controller was provided a 'Force' that is not a finite number"},
		{"beyond the largest force", {{"Force (N)", "150.5"}, {"Axis (Base Frame)", "Z"}}, 250, {}, {}, {},
			"The 'Force Control' controller was provided a 'Force' of 150.5 N, beyond the largest of 150 N either way"},
		{"beyond the largest force, pulling", {{"Force (N)", "-1e4"}, {"Axis (Base Frame)", "Z"}}, 250, {}, {}, {},
			"The 'Force Control' controller was provided a 'Force' of -10000 N, beyond the largest of 150 N either way"},
		{"no axis", {{"Force (N)", "10"}}, 250, {}, {}, {}, "The 'Force Control' controller was not provided the 'Axis' parameter"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const auto settings = URForceModeSettings::fromConfiguration(configuration(CONTROLLER_NAME_FORCE_CONTROL, c.parameters), atSpeed(c.speedMmPerS));
		// An accepted case has six selection entries, so an empty selection can mark a refused
		// one.
		if (c.selection.empty())
		{
			ASSERT_FALSE(settings);
			const std::string message = settings.error().message();
			// Complete texts start with "The ", while the axis cases hold only the tail, so the
			// start tells which kind it is. A new tail must not begin that way.
			if (c.message.rfind("The ", 0) == 0)
				EXPECT_EQ(message, c.message);
			else
				EXPECT_EQ(message, axisMessage + c.message);
			// There are no settings to look at after a refusal, so the checks below must be
			// skipped.
			continue;
		}
		// The streamed text is evaluated only when the check fails, so `error()` is not called on
		// a result that holds settings.
		ASSERT_TRUE(settings) << settings.error().message();
		EXPECT_EQ(settings->action, Action::Start);
		// A zero pose places the force frame on the base frame, the frame in which the axis is
		// configured.
		EXPECT_EQ(settings->taskFrame, std::vector<double>(6, 0.0));
		EXPECT_EQ(settings->selection, c.selection);
		EXPECT_EQ(settings->wrench, c.wrench);
		EXPECT_EQ(settings->type, 2);
		EXPECT_EQ(settings->limits, c.limits);
	}
}

TEST(URForceModeSettings, PositionControlEndsForceModeAndOtherNamesLeaveItAlone)
{
	// Under the force controller's name these would give Start and a wrench of -10 along Z, so a
	// name taken for it would fail both checks in the loop.
	const std::vector<std::pair<std::string, std::string>> force = {{"Force (N)", "10"}, {"Axis (Base Frame)", "Z"}};
	// Names count by their exact text, so the lower-case spelling is not the force controller. An
	// empty or unrelated name is no error; it leaves the mode as it is.
	const std::pair<std::string, Action> cases[] = {
		{CONTROLLER_NAME_POSITION_CONTROL, Action::End},
		{"", Action::Unchanged},
		{"force control", Action::Unchanged},
		{CONTROLLER_NATIVE_CARTESIAN_IMPEDANCE, Action::Unchanged},
	};
	for (const auto& [name, action] : cases)
	{
		SCOPED_TRACE(name);
		// The force parameters mean nothing under these names.
		const auto settings = URForceModeSettings::fromConfiguration(configuration(name, force), atSpeed(250));
		ASSERT_TRUE(settings);
		EXPECT_EQ(settings->action, action);
		// The wrench still has six entries when no force is asked for; it is zero and not empty.
		EXPECT_EQ(settings->wrench, std::vector<double>(6, 0.0));
	}
}
