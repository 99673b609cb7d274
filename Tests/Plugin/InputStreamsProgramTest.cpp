// The keyboard and joystick tracking streams as `vantorel run` creates them in a terminal: the
// joystick on the stand-in's virtual pad, the keyboard without an application window.

#include "Plugin/PluginProgram.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using Vantorel::Testing::pluginLibraryFile;
using Vantorel::Testing::ProgramRun;

namespace
{
	// Puts the plugin option and the library under test before the given arguments, so a test
	// states just its own command. Environment entries have the form NAME=value, and without any
	// the virtual pad is not set up.
	ProgramRun run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {})
	{
		std::vector<std::string> all{"--plugin", pluginLibraryFile()};
		all.insert(all.end(), arguments.begin(), arguments.end());
		return Vantorel::Testing::runVantorel(all, environment);
	}
}

TEST(InputStreamsProgramTest, TheJoystickStreamRunsOnTheVirtualPadOfTheEnvironment)
{
	const ProgramRun withPad = run({"run", "IO;Joystick Tracking Stream", "--keep-running", "1"}, {"VANTOREL_VIRTUAL_GAMEPAD=leftx=1"});
	// The exit code is looked at only once the program is known to have exited by itself.
	ASSERT_TRUE(withPad.exited);
	EXPECT_EQ(withPad.code, 0) << withPad.out << withPad.err;
	std::smatch match;
	// The group captures the number of records. The stream being listed as running is not enough;
	// at least one record has to have arrived.
	ASSERT_TRUE(std::regex_search(withPad.out, match, std::regex("Stream 'Joystick Tracking Stream' \\(running\\): ([0-9]+) records")))
		<< withPad.out;
	EXPECT_GT(std::stoi(match[1]), 0);
}

TEST(InputStreamsProgramTest, WithoutAPadTheJoystickStreamFailsToOpen)
{
	const ProgramRun withoutPad = run({"run", "IO;Joystick Tracking Stream", "--keep-running", "1"});
	ASSERT_TRUE(withoutPad.exited);
	EXPECT_EQ(withoutPad.code, 1);
	EXPECT_NE(withoutPad.out.find("Status: 1 (failure)"), std::string::npos) << withoutPad.out;
	// The reason may be printed to either output, so both are searched together.
	EXPECT_NE((withoutPad.out + withoutPad.err).find("Controller is not connected"), std::string::npos) << withoutPad.err;
}

TEST(InputStreamsProgramTest, TheKeyboardStreamOpensInATerminalButNeedsTheWindowToStart)
{
	// Without start=true the stream is only opened, which works without a window; the second run
	// adds the start and has to fail.
	const ProgramRun opened = run({"run", "IO;Keyboard Tracking Stream"});
	ASSERT_TRUE(opened.exited);
	EXPECT_EQ(opened.code, 0) << opened.out << opened.err;

	const ProgramRun started = run({"run", "IO;Keyboard Tracking Stream", "start=true"});
	ASSERT_TRUE(started.exited);
	EXPECT_EQ(started.code, 1);
	EXPECT_NE(started.out.find("Status: 1 (failure)"), std::string::npos) << started.out;
	EXPECT_NE((started.out + started.err).find("Keyboard input needs the application window"), std::string::npos) << started.err;
}
