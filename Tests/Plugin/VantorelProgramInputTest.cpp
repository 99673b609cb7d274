// What the `vantorel` program tells a user about bad input to the plug-in, and what it leaves
// alone: unknown robot and stream types, description files that are no regular files, and a
// settings file it cannot read.

#include "Plugin/PluginProgram.h"
#include "Plugin/RobotDescriptionFolder.h"

#include <Support/ProgramRun.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifdef VANTOREL_APP
namespace
{
	using Vantorel::Testing::ProgramRun;
	using Vantorel::Testing::TemporaryFolder;

	using Vantorel::Testing::pluginLibraryFile;

	/// The program with the robotics plug-in only, its settings in `configFolder`.
	ProgramRun runWithPlugin(const std::vector<std::string>& arguments, const std::string& configFolder)
	{
		// The caller's arguments go after the plug-in options, so their first entry is the
		// command, such as "run" or "algorithms".
		std::vector<std::string> all{"--no-default-plugins", "--plugin", pluginLibraryFile()};
		all.insert(all.end(), arguments.begin(), arguments.end());
		// Points the program at a settings folder of the test's own, so a run neither depends on
		// nor touches the settings of the user running the tests.
		return Vantorel::Testing::runProgram(VANTOREL_APP, all, {"XDG_CONFIG_HOME=" + configFolder});
	}

	std::string bytesOf(const std::string& path)
	{
		// Binary mode keeps line ends as they are, which a byte for byte comparison needs. A file
		// that cannot be opened gives an empty string.
		std::ifstream in(path, std::ios::binary);
		std::stringstream bytes;
		bytes << in.rdbuf();
		return bytes.str();
	}
}

TEST(VantorelProgramInput, AnUnknownRobotOrStreamTypeIsNamedWithTheAcceptedOnes)
{
	TemporaryFolder config;
	struct Case
	{
		std::string property;
		std::string reason;
	};
	for (const Case& c : {Case{"robotType=Nope", "Unknown robot type 'Nope'. Robot types: Franka Emika Panda, Universal Robots UR5e"},
			 Case{"streamType=99", "Unknown stream type 99. Stream types: 0 (Simulated), 1 (State), 2 (Control)"}})
	{
		SCOPED_TRACE(c.property);
		const ProgramRun run = runWithPlugin({"run", "Robotics;Create Robot Stream", c.property}, config.path());
		// The exit code means something only if the program ended by itself, so this is checked
		// first and stops the test.
		ASSERT_TRUE(run.exited) << run.err;
		EXPECT_EQ(run.code, 1) << run.err;
		// Both texts must appear: the reason that names the bad value and lists the accepted ones,
		// and the algorithm's general failure message.
		EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
		EXPECT_NE(run.err.find("Could not create robot stream"), std::string::npos) << run.err;
	}
}

TEST(VantorelProgramInput, ADescriptionThatIsNoRegularFileIsSaidToBeNone)
{
	TemporaryFolder folder;
	folder.writeTinyRobot();
	std::filesystem::create_directories(folder.file("folder.urdf"));
	// Opening a pipe for reading blocks until a writer comes, and none does here. The program
	// therefore has to look at the file type before it opens the file, or the run would hang.
	ASSERT_EQ(::mkfifo(folder.file("pipe.urdf").c_str(), 0600), 0);
	struct Case
	{
		std::string prefix;
		std::string urdf;
		std::string message;
	};
	// /dev/zero can be opened but never ends, so reading it whole would not finish. Its empty
	// prefix leaves the path as given, while the other cases expect prefix and name joined in the
	// message. The absent file has a message of its own, so "missing" and "wrong kind" stay apart.
	for (const Case& c : {Case{folder.path(), "pipe.urdf", "URDF file is not a regular file: " + folder.file("pipe.urdf")},
			 Case{"", "/dev/zero", "URDF file is not a regular file: /dev/zero"},
			 Case{folder.path(), "folder.urdf", "URDF file is not a regular file: " + folder.file("folder.urdf")},
			 Case{folder.path(), "absent.urdf", "URDF file does not exist: " + folder.file("absent.urdf")}})
	{
		SCOPED_TRACE(c.urdf);
		const ProgramRun run = runWithPlugin({"run", "Robotics;Load Robot Model", "Prefix=" + c.prefix, "URDF=" + c.urdf,
												 "SRDF=" + folder.file("tiny.srdf"), "Name=Tiny"},
			folder.path());
		ASSERT_TRUE(run.exited) << run.err;
		EXPECT_EQ(run.code, 1) << run.err;
		EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
	}
}

TEST(VantorelProgramInput, ASettingsFileThatCannotBeReadIsKeptByteForByte)
{
	TemporaryFolder config;
	const std::string file = config.file("Vantorel/GlobalSettings.xml");
	// Another plug-in's page, then the file ends in the middle of the robotics page.
	config.write("Vantorel/GlobalSettings.xml",
		"<propertyfile version=\"1.1\" name=\"GlobalSettings\">\n"
		"\t<property name=\"Other::PluginSettings\">\n\t\t<param name=\"Camera/exposure\">0.25</param>\n\t</property>\n"
		"\t<property name=\"Vantorel::Robotics::RoboticsPluginSettings\">\n\t\t<param name=\"Robotics/maxVelMm");
	// Taken after the broken file is written and before the first run, as the reference for both
	// commands.
	const std::string before = bytesOf(file);
	// One command only lists and the other runs a stream for a while. Both go through loading and
	// shutting down, where settings could be written back, and both use the same file, so damage
	// from the first would also show in the second.
	for (const std::vector<std::string>& arguments :
		{std::vector<std::string>{"algorithms"}, std::vector<std::string>{"run", "Robotics;Create Robot Stream", "--keep-running", "0.2"}})
	{
		SCOPED_TRACE(arguments.front());
		const ProgramRun run = runWithPlugin(arguments, config.path());
		ASSERT_TRUE(run.exited) << run.err;
		EXPECT_EQ(run.code, 0) << run.err;
		EXPECT_EQ(bytesOf(file), before);
		const std::string warning = "Ignoring unreadable settings file: " + file;
		// Keeps the position of the first warning, so that the search below starts one character
		// after it and finds only a repetition. If there was no warning, npos + 1 wraps to 0 and
		// the whole text is searched again, which finds nothing either.
		const auto said = run.err.find(warning);
		EXPECT_NE(said, std::string::npos) << run.err;
		EXPECT_EQ(run.err.find(warning, said + 1), std::string::npos) << "said once: " << run.err;
	}
	// A default-made directory_iterator is the end of the range, so this collects the whole
	// folder. Comparing with a list of one path fails on any extra file and also if the settings
	// file is gone.
	EXPECT_EQ(std::vector<std::filesystem::path>(std::filesystem::directory_iterator(config.file("Vantorel")), {}),
		std::vector<std::filesystem::path>{file})
		<< "no backup and no temporary file while nothing changed";
}
#endif
