// The tracking-sequence algorithms run by the `vantorel` program: random poses handed on to
// the interpolator, checked by the sample count printed for the output.

#include "Plugin/PluginProgram.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef VANTOREL_APP
namespace
{
	// Counts the places where `part` begins. The search goes on one character after each match, so
	// overlapping matches count too: "aa" occurs twice in "aaa".
	std::size_t occurrences(const std::string& text, const std::string& part)
	{
		std::size_t count = 0;
		for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
			++count;
		return count;
	}
}

TEST(TrackingSequenceProgram, RandomPosesInterpolatedByBSplineGiveTwoHundredAndOneSamples)
{
	using Vantorel::Testing::pluginLibraryFile;
	// "--then" chains a second algorithm that works on the output of the first. The settings after
	// each name belong to that algorithm: two random poses are made and then interpolated with
	// method 0.
	const auto run = Vantorel::Testing::runVantorel({"--plugin", pluginLibraryFile(), "run", "Robotics;Random TrackingSequence", "numberOfPoints=2",
		"--then", "Robotics;TrackingSequence Interpolator", "interpolationMethod=0"});
	ASSERT_TRUE(run.exited) << run.out << run.err;
	EXPECT_EQ(run.code, 0) << run.out << run.err;
	// One success line for each algorithm of the chain.
	EXPECT_EQ(occurrences(run.out, "Status: 0 (success)"), 2u) << run.out;
	// The text from the comma to the bracket is matched as a whole, so "2 samples" cannot be found
	// within "201 samples". The first line is the output of the random poses, the second that of
	// the interpolator.
	EXPECT_NE(run.out.find("Output 1:  (Vantorel::TrackingSequence, 2 samples)"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("Output 1:  (Vantorel::TrackingSequence, 201 samples)"), std::string::npos) << run.out;

	// The default method, MinVelNorm, makes no trajectory: the run fails.
	const auto byDefault = Vantorel::Testing::runVantorel({"--plugin", pluginLibraryFile(), "run", "Robotics;Random TrackingSequence",
		"numberOfPoints=2", "--then", "Robotics;TrackingSequence Interpolator"});
	ASSERT_TRUE(byDefault.exited) << byDefault.out << byDefault.err;
	EXPECT_NE(byDefault.code, 0) << byDefault.out;
	EXPECT_NE(byDefault.out.find("Status: 1 (failure)"), std::string::npos) << byDefault.out;
	// The message ties the failure to the interpolator, as the status line does not name the
	// algorithm.
	EXPECT_NE(byDefault.err.find("The interpolation produced no trajectory"), std::string::npos) << byDefault.err;

	// A method number the interpolator does not know, here 7, must end in a failed run as well.
	// Only the exit code and the status are checked, not the wording of a message.
	const auto unknown = Vantorel::Testing::runVantorel({"--plugin", pluginLibraryFile(), "run", "Robotics;Random TrackingSequence",
		"numberOfPoints=3", "--then", "Robotics;TrackingSequence Interpolator", "interpolationMethod=7"});
	ASSERT_TRUE(unknown.exited) << unknown.out << unknown.err;
	EXPECT_NE(unknown.code, 0) << unknown.out;
	EXPECT_NE(unknown.out.find("Status: 1 (failure)"), std::string::npos) << unknown.out;
}
#endif
