// The check of a controller's parameters as a user edited them against those the robot offered.

#include "GUI/ControllerParameterCheck.h"

#include <Core/Properties.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace Vantorel;
using namespace Vantorel::Robotics;

// Runs the parameter check over a table of single edits and compares the message it returns. The
// offered text decides how many numbers an edit must hold, the stiffness keys also refuse negative
// ones, and an offered text that is no number accepts anything. Each row edits a fresh copy of the
// offered set, so one row's error cannot reach the next.
TEST(ControllerParameterCheck, NumbersMustStayAsManyFiniteNumbersAndStiffnessNeverNegative)
{
	Properties offered;
	offered.setParamText("Translational Stiffness", "1000 1000 1000");
	offered.setParamText("Stiffness", "100");
	offered.setParamText("Force", "10");
	// Not a number, so the check has no count to hold an edit against.
	offered.setParamText("Axis", "Z");

	struct Case
	{
		const char* key;
		const char* edited;
		// No value means that the edit is accepted.
		std::optional<std::string> problem;
	};
	// Commas separate as well as spaces do. "nan" and "1e400" are refused because neither is a
	// finite double, whose largest value is about 1.8e308.
	const Case cases[] = {
		{"Translational Stiffness", "800 900 1000", std::nullopt},
		{"Translational Stiffness", "800, 900, 1000", std::nullopt},
		{"Translational Stiffness", "abc", "Translational Stiffness takes 3 numbers of at least 0, not \"abc\""},
		{"Translational Stiffness", "800 900", "Translational Stiffness takes 3 numbers of at least 0, not \"800 900\""},
		{"Translational Stiffness", "800 -1 900", "Translational Stiffness takes 3 numbers of at least 0, not \"800 -1 900\""},
		{"Translational Stiffness", "800 nan 900", "Translational Stiffness takes 3 numbers of at least 0, not \"800 nan 900\""},
		{"Stiffness", "", "Stiffness takes 1 number of at least 0, not \"\""},
		{"Stiffness", "1e400", "Stiffness takes 1 number of at least 0, not \"1e400\""},
		{"Force", "-10", std::nullopt},
		{"Force", "ten", "Force takes 1 number, not \"ten\""},
		{"Axis", "anything", std::nullopt},
	};
	for (const Case& c : cases)
	{
		Properties edited = offered;
		edited.setParamText(c.key, c.edited);
		EXPECT_EQ(controllerParameterProblem(offered, edited), c.problem) << c.key << " = " << c.edited;
	}
	// A key the form did not write back counts as empty.
	Properties partial = offered;
	partial.removeParam("Stiffness");
	EXPECT_EQ(controllerParameterProblem(offered, partial), std::optional<std::string>("Stiffness takes 1 number of at least 0, not \"\""));
}
