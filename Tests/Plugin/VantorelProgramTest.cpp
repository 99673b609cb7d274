// The plug-in as a user meets it: loaded by the `vantorel` program from a library file.

#include "Plugin/PluginProgram.h"
#include "Plugin/RobotDescriptionFolder.h"

#include <Support/HostileDescriptions.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#ifdef VANTOREL_APP
namespace
{
	using Vantorel::Testing::pluginLibraryFile;
	using Vantorel::Testing::ProgramRun;

	// Runs the program without naming a working directory. Tests that depend on relative paths
	// call runVantorel themselves and pass one.
	ProgramRun runProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {})
	{
		return Vantorel::Testing::runVantorel(arguments, environment);
	}
}

TEST(VantorelProgramTest, ListsTheRoboticsPluginWithItsDescriptionAndDependencies)
{
	const std::string library = pluginLibraryFile();
	// Without a library path the run below would fail for a reason that has nothing to do with the
	// plug-in, so stop here.
	ASSERT_FALSE(library.empty());
	const ProgramRun run = runProgram({"--plugin", library, "plugins"});
	ASSERT_TRUE(run.exited) << "the program crashed (while loading or unloading the plug-in?)";
	EXPECT_EQ(run.code, 0);
	// rfind with position 0 can match only at the very start, so the plug-in's name has to be the
	// first line of the output.
	EXPECT_EQ(run.out.rfind("Vantorel.Robotics\n", 0), 0u) << run.out;
	EXPECT_NE(run.out.find("  description:  Plugin for robot motion planning, execution and simulation.\n"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("  dependencies: Vantorel.Stream Vantorel.Vision\n"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("Refused"), std::string::npos) << run.out;
}

TEST(VantorelProgramTest, ASimulatedPandaAndATrackingStreamOnItRunFromTheCommandLine)
{
	// The tracking algorithm after --then gets no input on the command line; it works on the robot
	// stream the first one made. --keep-running holds the program open long enough for records to
	// flow.
	const ProgramRun run = runProgram({"--plugin", pluginLibraryFile(), "run", "Robotics;Create Robot Stream", "--then",
		"Robotics;Create Robot Tracking Stream", "--keep-running", "0.5"});
	ASSERT_TRUE(run.exited) << run.out;
	EXPECT_EQ(run.code, 0) << run.out;
	// Outputs are numbered anew for each algorithm, so both streams appear as "Output 1" and only
	// name and type tell them apart.
	EXPECT_NE(run.out.find("Output 1: Fake Franka Panda Stream (Vantorel::Robotics::FakeFrankaControlStream)"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("Output 1: Robot Tracking Stream (Vantorel::Robotics::RobotTrackingStream)"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("2 instrument(s), flange at ("), std::string::npos) << run.out;
	std::smatch total;
	// The escaped brackets match the literal "(running)"; the inner pair captures the count, so
	// "(running): 48 records" gives total[1] = "48". The match refers into run.out, which
	// therefore has to stay alive and unchanged while total is used.
	ASSERT_TRUE(std::regex_search(run.out, total, std::regex("Stream 'Robot Tracking Stream' \\(running\\): (\\d+) records"))) << run.out;
	// How many records arrive depends on timing, so the test asks only for more than none.
	EXPECT_GT(std::stoi(total[1]), 0) << "the tracking stream follows the robot's states";
}

TEST(VantorelProgramTest, AFrankaStateStreamReadsASimulatedPandaNamedInTheEnvironment)
{
	// The environment variable names the address at which a simulated Panda answers, and ip has to
	// be that same address. The stream type is given by name here.
	const ProgramRun run = runProgram({"--plugin", pluginLibraryFile(), "run", "Robotics;Create Robot Stream", "robotType=Franka Emika Panda",
										  "streamType=State", "Stream Properties:ip=sim-panda", "--keep-running", "0.5"},
		{"VANTOREL_SIMULATED_PANDAS=sim-panda"});
	ASSERT_TRUE(run.exited) << run.out;
	EXPECT_EQ(run.code, 0) << run.out;
	std::smatch total;
	ASSERT_TRUE(std::regex_search(run.out, total, std::regex("Stream 'Franka State Stream' \\(running\\): (\\d+) records"))) << run.out;
	EXPECT_GT(std::stoi(total[1]), 0) << run.out;
}

TEST(VantorelProgramTest, AFrankaControlStreamRunsOnASimulatedPandaNamedInTheEnvironment)
{
	// The stream type is given by number here: 2 is Control, the same choice as the name used in
	// other tests.
	const ProgramRun run = runProgram({"--plugin", pluginLibraryFile(), "run", "Robotics;Create Robot Stream", "robotType=Franka Emika Panda",
										  "streamType=2", "Stream Properties:ip=sim-panda", "--keep-running", "0.5"},
		{"VANTOREL_SIMULATED_PANDAS=sim-panda"});
	ASSERT_TRUE(run.exited) << run.out << run.err;
	EXPECT_EQ(run.code, 0) << run.out << run.err;
	std::smatch total;
	ASSERT_TRUE(std::regex_search(run.out, total, std::regex("Stream 'Franka Control Stream' \\(running\\): (\\d+) records"))) << run.out;
	EXPECT_GT(std::stoi(total[1]), 0) << run.out;
}

TEST(VantorelProgramTest, AFrankaStreamAtAnAddressWithoutARobotDoesNotRunAndTheRunFails)
{
	for (const std::string type : {"State", "Control"})
	{
		SCOPED_TRACE(type);
		// The type serves twice: as the streamType argument and inside the expected stream name,
		// as in "Franka State Stream".
		const std::string name = "Franka " + type + " Stream";
		// Only "sim-panda" is simulated. The address asked for begins with the same text, so a
		// lookup that compared just the beginning would wrongly find a robot.
		const ProgramRun run = runProgram({"--plugin", pluginLibraryFile(), "run", "Robotics;Create Robot Stream", "robotType=Franka Emika Panda",
											  "streamType=" + type, "Stream Properties:ip=sim-panda-elsewhere", "--keep-running", "0.1"},
			{"VANTOREL_SIMULATED_PANDAS=sim-panda"});
		ASSERT_TRUE(run.exited) << "no crash: " << run.out;
		EXPECT_EQ(run.code, 1) << run.out << run.err;
		// A stream that cannot start must be reported by name and turn the exit code to 1; the
		// line below makes sure it is not listed as running as well.
		EXPECT_NE(run.err.find("The stream '" + name + "' could not be started (see the log above)."), std::string::npos) << run.err;
		EXPECT_EQ(run.out.find("Stream '" + name + "' (running)"), std::string::npos) << run.out;
	}
}

TEST(VantorelProgramTest, ManagingAStreamFromTheCommandLineSucceeds)
{
	const ProgramRun run = runProgram({"--plugin", pluginLibraryFile(), "run", "Robotics;Create Robot Stream", "--then", "Robotics;Manage Robot Stream",
		"--keep-running", "0.2"});
	ASSERT_TRUE(run.exited) << run.out;
	EXPECT_EQ(run.code, 0) << run.out << run.err;
	// The status has to follow directly on the line naming the management algorithm. A search for
	// the status alone could be satisfied by the stream creation that ran before it.
	EXPECT_NE(run.out.find("Running Manage Robot Stream (Robotics.ManageRobotStream)\nStatus: 0 (success)"), std::string::npos) << run.out;
}

TEST(VantorelProgramTest, TheReadmesUR5eCommandGivesTrackingRecordsAndAnUnknownGroupFails)
{
	// As the README gives it, from the top of the checkout.
	const std::string folder = Vantorel::Testing::ur5eDescriptionFolder();
	// The prefix is relative, so the command works only from the top of the source tree, which is
	// passed as the working directory.
	const ProgramRun run = Vantorel::Testing::runVantorel({"--plugin", pluginLibraryFile(), "run", "Robotics;Load Robot Model",
															  "Prefix=Resources/Robots/universal_robot/ur_description/urdf/ur5e", "URDF=ur5e.urdf", "SRDF=ur5e.srdf",
															  "Group=ur_manipulator", "Name=UR5e", "--then", "Robotics;Create Robot Tracking Stream", "--keep-running", "1"},
		{}, VANTOREL_SOURCE_DIR);
	ASSERT_TRUE(run.exited) << run.out;
	EXPECT_EQ(run.code, 0) << run.out << run.err;
	std::smatch total;
	ASSERT_TRUE(std::regex_search(run.out, total, std::regex("Stream 'Robot Tracking Stream' \\(running\\): (\\d+) records"))) << run.out;
	EXPECT_GT(std::stoi(total[1]), 0) << run.out;
	// A missing flange transform need not show in the exit code or the record count, so the error
	// output is searched for it too.
	EXPECT_EQ(run.err.find("Failed to retrieve flange transform"), std::string::npos) << run.err;

	// An empty Prefix is the working directory, for the check and the load alike; a file that
	// is not there is named.
	const ProgramRun here = Vantorel::Testing::runVantorel({"--plugin", pluginLibraryFile(), "run", "Robotics;Load Robot Model", "Prefix=",
															   "URDF=ur5e.urdf", "SRDF=ur5e.srdf", "Group=ur_manipulator", "Name=UR5e"},
		{}, folder);
	ASSERT_TRUE(here.exited) << here.out;
	EXPECT_EQ(here.code, 0) << here.out << here.err;
	// The same arguments as the run before, but from a folder without the files. The only
	// difference is the working directory, which shows that an empty Prefix is resolved against
	// it.
	const ProgramRun missing = Vantorel::Testing::runVantorel({"--plugin", pluginLibraryFile(), "run", "Robotics;Load Robot Model", "Prefix=",
																  "URDF=ur5e.urdf", "SRDF=ur5e.srdf", "Group=ur_manipulator", "Name=UR5e"},
		{}, VANTOREL_SOURCE_DIR);
	ASSERT_TRUE(missing.exited) << missing.out;
	EXPECT_EQ(missing.code, 1) << missing.out << missing.err;
	// With an empty Prefix nothing is put in front, so the message carries the bare file name.
	EXPECT_NE(missing.err.find("URDF file does not exist: ur5e.urdf"), std::string::npos) << missing.err;

	// The files are the ones that load above; only the group differs, so the failure has to come
	// from the group check.
	const ProgramRun nope = runProgram({"--plugin", pluginLibraryFile(), "run", "Robotics;Load Robot Model", "Prefix=" + folder, "URDF=ur5e.urdf",
		"SRDF=ur5e.srdf", "Group=nope", "Name=UR5e"});
	ASSERT_TRUE(nope.exited) << nope.out;
	EXPECT_EQ(nope.code, 1) << nope.out << nope.err;
	EXPECT_NE(nope.err.find("The SRDF defines no planning group \"nope\""), std::string::npos) << nope.err;
}

TEST(VantorelProgramTest, UR5eStateAndControlStreamsReadASimulatedArmNamedInTheEnvironment)
{
	struct Case
	{
		const char* streamType;
		const char* streamName;
	};
	// One case gives the type by number and the other by name, so both spellings are covered for
	// this robot too.
	for (const Case& c : {Case{"streamType=1", "UR State Stream"}, Case{"streamType=Control", "UR Control Stream"}})
	{
		SCOPED_TRACE(c.streamName);
		// The variable's value pairs an address with an arm: "ur-sim=UR5e" puts a UR5e at ur-sim,
		// the address passed as ip.
		const ProgramRun run = runProgram({"--plugin", pluginLibraryFile(), "run", "Robotics;Create Robot Stream",
											  "robotType=Universal Robots UR5e", c.streamType, "Stream Properties:ip=ur-sim", "--keep-running", "1"},
			{"VANTOREL_SIMULATED_UR_ARMS=ur-sim=UR5e"});
		ASSERT_TRUE(run.exited) << run.out;
		EXPECT_EQ(run.code, 0) << run.out;
		std::smatch total;
		// The stream name goes into the pattern as it is. That works because it holds only letters
		// and spaces; a name with brackets or dots would need escaping.
		ASSERT_TRUE(std::regex_search(run.out, total, std::regex(std::string("Stream '") + c.streamName + "' \\(running\\): (\\d+) records")))
			<< run.out;
		EXPECT_GT(std::stoi(total[1]), 0) << run.out;
	}
}

TEST(VantorelProgramTest, AUR5eStreamAtAnAddressWithoutAnArmDoesNotRunAndTheRunFails)
{
	for (const std::string type : {"State", "Control"})
	{
		SCOPED_TRACE(type);
		const std::string name = "UR " + type + " Stream";
		// The simulated arm is at "ur-sim", so nothing answers at the longer address. The run must
		// end in an orderly way with code 1 rather than crash or wait for an arm.
		const ProgramRun run = runProgram({"--plugin", pluginLibraryFile(), "run", "Robotics;Create Robot Stream", "robotType=Universal Robots UR5e",
											  "streamType=" + type, "Stream Properties:ip=ur-sim-elsewhere", "--keep-running", "0.1"},
			{"VANTOREL_SIMULATED_UR_ARMS=ur-sim=UR5e"});
		ASSERT_TRUE(run.exited) << "no crash: " << run.out;
		EXPECT_EQ(run.code, 1) << run.out << run.err;
		EXPECT_NE(run.err.find("The stream '" + name + "' could not be started (see the log above)."), std::string::npos) << run.err;
		EXPECT_EQ(run.out.find("Stream '" + name + "' (running)"), std::string::npos) << run.out;
	}
}

TEST(VantorelProgramTest, LoadsARobotFromDescriptionFilesOnDisk)
{
	// A copy, so that the files are read from an ordinary folder rather than the source tree.
	Vantorel::Testing::TemporaryFolder folder;
	for (const char* name : {"ur5e.urdf", "ur5e.srdf"})
		std::filesystem::copy_file(Vantorel::Testing::ur5eDescriptionFolder() + "/" + name, folder.file(name));
	// There is no --then here: loading the model makes a running stream by itself, named after the
	// Name argument, hence "UR5e Control Stream" below.
	const ProgramRun run = runProgram({"--plugin", pluginLibraryFile(), "run", "Robotics;Load Robot Model", "Prefix=" + folder.path(),
		"URDF=ur5e.urdf", "SRDF=ur5e.srdf", "Group=ur_manipulator", "Name=UR5e", "--keep-running", "0.5"});
	ASSERT_TRUE(run.exited) << run.out;
	EXPECT_EQ(run.code, 0) << run.out;
	std::smatch total;
	ASSERT_TRUE(std::regex_search(run.out, total, std::regex("Stream 'UR5e Control Stream' \\(running\\): (\\d+) records"))) << run.out;
	EXPECT_GT(std::stoi(total[1]), 0);
}

namespace
{
	/// Loads the pair through "Robotics;Load Robot Model", then runs `more` (more arguments).
	ProgramRun loadRobot(const std::string& urdf, const std::string& srdf, const std::vector<std::string>& more = {})
	{
		// The folder has to exist for the whole run, because the program reads the two files from
		// it. It is a local of this function, and the run is over before the function returns.
		Vantorel::Testing::TemporaryFolder folder;
		folder.write("robot.urdf", urdf);
		folder.write("robot.srdf", srdf);
		// The group is fixed to "arm" and the name to "Robot". An SRDF passed in has to define a
		// group "arm" if the load is meant to succeed, and the stream is then called "Robot
		// Control Stream".
		std::vector<std::string> arguments{"--plugin", pluginLibraryFile(), "run", "Robotics;Load Robot Model", "Prefix=" + folder.path(),
			"URDF=robot.urdf", "SRDF=robot.srdf", "Group=arm", "Name=Robot"};
		// Appended after the load's own arguments, so the extra ones may start with --then and
		// chain another algorithm.
		arguments.insert(arguments.end(), more.begin(), more.end());
		return runProgram(arguments);
	}
}

TEST(VantorelProgramTest, HostileDescriptionsAreRefusedWithTheirReason)
{
	// Each entry brings its own name, URDF, SRDF and the reason expected in the error output, so a
	// new refused description needs no change here.
	for (const auto& description : Vantorel::Testing::HostileDescriptions::refused())
	{
		SCOPED_TRACE(description.name);
		const ProgramRun run = loadRobot(description.urdf, description.srdf);
		ASSERT_TRUE(run.exited) << "the program crashed\n" << run.out << run.err;
		EXPECT_EQ(run.code, 1) << run.out << run.err;
		EXPECT_NE(run.out.find("Status: 1 (failure)"), std::string::npos) << run.out;
		// Read once, said once.
		const auto first = run.err.find(description.reason);
		EXPECT_NE(first, std::string::npos) << run.err;
		// EXPECT_NE does not end the test, so this guard keeps the search for a second mention
		// from running when there was no first one.
		if (first != std::string::npos)
		{
			EXPECT_EQ(run.err.find(description.reason, first + 1), std::string::npos) << run.err;
		}
		// The specific reason has to stand alone; this general message would mean that the load
		// got as far as building the robot.
		EXPECT_EQ(run.err.find("Could not create the robot instance"), std::string::npos) << run.err;
	}
}

TEST(VantorelProgramTest, RobotWithoutMovableJointsRunsWithATrackingStream)
{
	namespace Hostile = Vantorel::Testing::HostileDescriptions;
	// The group member is the content of the SRDF's "arm" group, not its name.
	struct Case
	{
		std::string name, urdf, group;
	};
	// A lone link has no chain to name, so its group lists the link itself. The second robot has a
	// chain from "base" to "b", but its joints are all fixed. Neither has anything to move, and
	// both must still load.
	for (const Case& c : {Case{"single link", Hostile::singleLink(), "<link name=\"solo\"/>"},
			 Case{"all fixed", Hostile::allFixed(), "<chain base_link=\"base\" tip_link=\"b\"/>"}})
	{
		SCOPED_TRACE(c.name);
		const ProgramRun run = loadRobot(c.urdf, Hostile::srdfWithArmGroup(c.group), {"--then", "Robotics;Create Robot Tracking Stream", "--keep-running", "0.5"});
		ASSERT_TRUE(run.exited) << "the program crashed\n" << run.out << run.err;
		EXPECT_EQ(run.code, 0) << run.out << run.err;
		// The robot publishes its (fixed) states and the tracking stream runs beside it.
		std::smatch total;
		// A second search replaces what total holds, so the count has to be checked before the
		// tracking stream is looked up below.
		ASSERT_TRUE(std::regex_search(run.out, total, std::regex("Stream 'Robot Control Stream' \\(running\\): (\\d+) records"))) << run.out << run.err;
		EXPECT_GT(std::stoi(total[1]), 0);
		// The tracking stream follows the robot (a single link: its base), with no error.
		ASSERT_TRUE(std::regex_search(run.out, total, std::regex("Stream 'Robot Tracking Stream' \\(running\\): (\\d+) records"))) << run.out;
		EXPECT_GT(std::stoi(total[1]), 0);
		EXPECT_EQ(run.err.find("Failed to retrieve flange transform"), std::string::npos) << run.err;
	}
}

TEST(VantorelProgramTest, UnphysicalInertiaLoadsWithAWarningNamingTheLink)
{
	// Only the mass is wrong; the inertia values are ordinary ones, so the warning can be traced
	// to the -2. Unlike the refused descriptions, this one still loads, with exit code 0.
	const ProgramRun run = loadRobot(Vantorel::Testing::HostileDescriptions::armWithInertial(
										 R"(<inertial><mass value="-2"/><inertia ixx="0.1" ixy="0" ixz="0" iyy="0.1" iyz="0" izz="0.1"/></inertial>)"),
		Vantorel::Testing::HostileDescriptions::srdfWithArmGroup("<chain base_link=\"base\" tip_link=\"tool\"/>"));
	ASSERT_TRUE(run.exited) << run.out << run.err;
	EXPECT_EQ(run.code, 0) << run.out << run.err;
	EXPECT_NE(run.err.find("Link arm has a negative mass (-2): the dynamics of chains through it are not computed"), std::string::npos) << run.err;
}
#endif

TEST(VantorelProgramTest, TheUltrasoundProbeStreamFollowsASimulatedPanda)
{
	const ProgramRun run = runProgram({"--plugin", pluginLibraryFile(), "run", "Robotics;Create Robot Stream", "robotType=Franka Emika Panda",
		"--then", "Robotics;Create Robot US Tracking Stream", "--keep-running", "0.5"});
	ASSERT_TRUE(run.exited) << run.out;
	EXPECT_EQ(run.code, 0) << run.out << run.err;
	std::smatch total;
	ASSERT_TRUE(std::regex_search(run.out, total, std::regex("Stream 'Robot US Tracking Stream' \\(running\\): (\\d+) records"))) << run.out;
	EXPECT_GT(std::stoi(total[1]), 0) << run.out;
}
