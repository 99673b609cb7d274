#include "FilesTestEnvironment.h"

#include "Files/PathHandler.h"
#include "Files/ReadFile.h"

#include <Core/Resource.h>
#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

namespace IO = Vantorel::Robotics::IO;
using Vantorel::ByteBuffer;
using Vantorel::Filesystem::Path;
using Vantorel::Testing::CapturingLogSink;
using Vantorel::Testing::ioTestRoboticsFolder;
using Vantorel::Testing::sourceResource;
using Vantorel::Testing::writeTestFile;

namespace
{
	const std::string kPandaUrdfEntry = "Robots/franka/franka_description/urdf/panda_arm.urdf";

	// Turns the buffer into text so results compare with literals; a failed read stays nullopt,
	// which keeps it apart from an empty file.
	std::optional<std::string> readText(const std::string& location)
	{
		const auto bytes = IO::readFile(location);
		if (!bytes)
			return std::nullopt;
		return bytes->toString();
	}

	/// Registered once for the whole process (handlers are never removed); it accepts rob://
	/// locations only while a test holds a `MirrorActive`, so other tests see no conflict.
	std::atomic<bool> g_mirrorActive{false};
	std::atomic<int> g_mirrorReads{0};

	struct MirrorActive
	{
		MirrorActive()
		{
			// The static's initialiser runs once, on the first construction, so later guards only
			// raise the flag and do not register a second Mirror.
			static const bool registered = [] {
				IO::PathHandler mirror;
				mirror.name = "Mirror";
				mirror.accepts = [](const std::string& path) { return g_mirrorActive && path.rfind("rob://", 0) == 0; };
				mirror.resolveToFilesystem = [](const std::string&) -> std::optional<Path> { return Path("/mirror"); };
				mirror.read = [](const std::string&) -> std::optional<ByteBuffer> {
					++g_mirrorReads;
					return ByteBuffer("mirror", 6);
				};
				IO::registerPathHandler(mirror);
				return true;
			}();
			(void)registered;
			g_mirrorActive = true;
		}
		~MirrorActive() { g_mirrorActive = false; }
	};
}

TEST(PathHandler, RoboticDataLocationsMapUnderTheRoboticsFolder)
{
	const std::string folder = ioTestRoboticsFolder().string();
	ASSERT_EQ(IO::roboticResourcesPath().string(), folder);

	const std::vector<std::pair<std::string, std::string>> cases = {
		{"rob://Robots/arm.urdf", folder + "/Robots/arm.urdf"},
		{"rob://a/rob://b", folder + "/a/b"},
		{"rob://Mixed\\Case.URDF", folder + "/Mixed\\Case.URDF"},
	};
	for (const auto& [location, expected] : cases)
	{
		// Whether or not a file is there: none of these exist.
		const auto resolved = IO::resolvePathToFilesystem(location);
		ASSERT_TRUE(resolved.has_value()) << location;
		EXPECT_EQ(resolved->string(), expected) << location;
	}
}

TEST(PathHandler, RoboticDataReadsTheFileBehindTheLocation)
{
	writeTestFile(ioTestRoboticsFolder() / "Robots" / "arm.urdf", "<robot name=\"arm\"/>");
	// The explicit length of 3 keeps the zero bytes; without it the string would end at the first
	// one and be empty.
	writeTestFile(ioTestRoboticsFolder() / "a" / "b", std::string("\0b\0", 3));
	writeTestFile(ioTestRoboticsFolder() / "empty.xml", "");

	EXPECT_EQ(readText("rob://Robots/arm.urdf"), "<robot name=\"arm\"/>");
	EXPECT_EQ(readText("rob://a/rob://b"), std::string("\0b\0", 3));
	EXPECT_EQ(readText("rob://empty.xml"), "") << "an empty file is an empty success";
}

TEST(PathHandler, RoboticDataLocationsNeverLeaveTheRoboticsFolder)
{
	const auto folder = ioTestRoboticsFolder();
	// Beside the robotics folder and above it: what an escaping location would reach.
	writeTestFile(folder.parent_path() / "secret.txt", "beside");
	writeTestFile(folder.parent_path().parent_path() / "secret.txt", "above");
	writeTestFile(folder / "Robots" / "arm.urdf", "<robot name=\"arm\"/>");

	for (const std::string location : {"rob://../secret.txt", "rob://../../secret.txt", "rob://Robots/../../secret.txt", "rob:///../secret.txt",
			 "rob://rob://../secret.txt", "rob://Robots/./../../../secret.txt", "rob://.."})
	{
		SCOPED_TRACE(location);
		CapturingLogSink log;
		EXPECT_EQ(IO::readFile(location), std::nullopt);
		EXPECT_EQ(IO::resolvePathToFilesystem(location), std::nullopt);
		// One line comes from the read and one from the resolve.
		EXPECT_EQ(log.countContaining("Refusing the location " + location + ": it leads out of the robotics folder " + folder.string()), 2);
	}

	// Symbolic links inside the folder that lead out of it, to a folder or to a file.
	std::error_code ignored;
	// Creating a link throws if the name is taken, so leftovers go first.
	std::filesystem::remove(folder / "esc", ignored);
	std::filesystem::remove(folder / "leak.txt", ignored);
	std::filesystem::create_directory_symlink(folder.parent_path(), folder / "esc");
	// A relative target is resolved from the folder that holds the link, so this points at the
	// file beside the robotics folder.
	std::filesystem::create_symlink("../secret.txt", folder / "leak.txt");
	// The last location is refused even though no such file exists: the link leads out before the
	// file matters.
	for (const std::string location : {"rob://esc/secret.txt", "rob://leak.txt", "rob://esc", "rob://esc/missing.urdf"})
	{
		SCOPED_TRACE(location);
		CapturingLogSink log;
		EXPECT_EQ(IO::readFile(location), std::nullopt);
		EXPECT_EQ(IO::resolvePathToFilesystem(location), std::nullopt);
		EXPECT_EQ(log.countContaining("Refusing the location " + location + ": it leads out of the robotics folder " + folder.string()), 2);
	}
	// A link that stays inside is followed.
	std::filesystem::remove(folder / "inner", ignored);
	std::filesystem::create_directory_symlink("Robots", folder / "inner");
	EXPECT_EQ(readText("rob://inner/arm.urdf"), "<robot name=\"arm\"/>");

	// ".." that stays inside, and leading separators, are taken as the file they name.
	for (const std::string location : {"rob://Robots/../Robots/arm.urdf", "rob:///Robots/arm.urdf", "rob://Robots/./arm.urdf"})
	{
		SCOPED_TRACE(location);
		EXPECT_EQ(readText(location), "<robot name=\"arm\"/>");
		const auto resolved = IO::resolvePathToFilesystem(location);
		ASSERT_TRUE(resolved);
		// The resolved path is the normalised one, without the dots or the extra separator of the
		// location.
		EXPECT_EQ(resolved->string(), (folder / "Robots" / "arm.urdf").string());
	}
}

TEST(PathHandler, RoboticDataSaysWhyALocationIsRefusedAndTakesOneThatComesBackInside)
{
	const auto folder = ioTestRoboticsFolder();
	writeTestFile(folder / "ok.txt", "inside");
	// Up past the folder and back into it by its own name: the file inside.
	const std::string backInside = "rob://Robots/../../" + folder.filename().string() + "/ok.txt";
	{
		CapturingLogSink log;
		// Two steps up from Robots is the parent of the robotics folder, and the folder's own name
		// leads back in; the end point counts, not the detour.
		EXPECT_EQ(readText(backInside), "inside");
		const auto resolved = IO::resolvePathToFilesystem(backInside);
		ASSERT_TRUE(resolved);
		EXPECT_EQ(resolved->string(), (folder / "ok.txt").string());
		EXPECT_EQ(log.countContaining("Refusing"), 0);
	}

	// Links that lead out, also while nothing is where they point; and what is no regular file.
	std::error_code ignored;
	for (const char* name : {"dangling", "dangling-dir", "pipe", "subfolder"})
		std::filesystem::remove_all(folder / name, ignored);
	std::filesystem::create_symlink("../not-there-yet.txt", folder / "dangling");
	std::filesystem::create_directory_symlink("../../nowhere", folder / "dangling-dir");
	std::filesystem::create_directories(folder / "subfolder");
	ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);
	struct Case
	{
		std::string location;
		std::string reason;
		int lines; // read and resolve refuse a link; only read refuses what is no regular file
	};
	const std::string out = "it leads out of the robotics folder " + folder.string() + " through a symbolic link";
	for (const Case& c : {Case{"rob://dangling", out, 2}, Case{"rob://dangling-dir/x.urdf", out, 2}, Case{"rob://pipe", "it is no regular file", 1},
			 Case{"rob://subfolder", "it is no regular file", 1}})
	{
		SCOPED_TRACE(c.location);
		CapturingLogSink log;
		EXPECT_EQ(IO::readFile(c.location), std::nullopt); // a pipe would block a reader: not opened
		// A count of 1 means that the resolve succeeds and logs nothing, so c.lines also says
		// whether a path is expected.
		EXPECT_EQ(IO::resolvePathToFilesystem(c.location).has_value(), c.lines == 1);
		EXPECT_EQ(log.countContaining("Refusing the location " + c.location + ": " + c.reason), c.lines);
	}
	// Neither call may create the missing target through the dangling link.
	EXPECT_FALSE(std::filesystem::exists(folder.parent_path() / "not-there-yet.txt"));
	std::filesystem::remove(folder / "pipe", ignored);
}

TEST(PathHandler, RoboticDataReportsAMissingFileAsNothing)
{
	const auto folder = ioTestRoboticsFolder();
	std::filesystem::create_directories(folder / "folder.urdf");
	EXPECT_EQ(IO::readFile("rob://missing.urdf"), std::nullopt);
	EXPECT_EQ(IO::readFile("rob://folder.urdf"), std::nullopt);
}

TEST(PathHandler, RoboticDataReportsAnUnreadableFileAsNothing)
{
	const auto folder = ioTestRoboticsFolder();
	writeTestFile(folder / "locked.urdf", "<robot/>");
	std::filesystem::permissions(folder / "locked.urdf", std::filesystem::perms::none);
	// Some users, such as root, can open the file in spite of its permissions, and then there is
	// nothing to check.
	if (std::ifstream(folder / "locked.urdf").is_open())
		GTEST_SKIP() << "file permissions are not enforced for this user";
	EXPECT_EQ(IO::readFile("rob://locked.urdf"), std::nullopt);
}

TEST(PathHandler, RoboticResourcesServeTheCompiledInFiles)
{
	const std::string urdf = sourceResource(kPandaUrdfEntry);
	// sourceResource yields an empty string for a missing file, so this makes sure there is real
	// text to compare.
	ASSERT_NE(urdf.find("<robot name=\"panda\""), std::string::npos);

	const std::string root = "robres://Robots/franka/franka_description";
	EXPECT_EQ(readText("robres://" + kPandaUrdfEntry), urdf);
	EXPECT_EQ(readText(root + "/" + "urdf/panda_arm.urdf"), urdf) << "joined as text";
	EXPECT_EQ(readText((Path(root) / "urdf/panda_arm.urdf").string()), urdf) << "joined as a host path";
	EXPECT_EQ(readText("robres://robres://" + kPandaUrdfEntry), urdf) << "every scheme occurrence is removed";
}

TEST(PathHandler, RoboticResourcesMatchEntryPathsExactly)
{
	// Each differs from the entry path by one detail: letter case, a leading slash, backslashes, a
	// trailing blank, a single slash in the scheme, no scheme, or a missing file name.
	const std::vector<std::string> nearMisses = {
		"robres://robots/franka/franka_description/urdf/panda_arm.urdf",
		"robres:///Robots/franka/franka_description/urdf/panda_arm.urdf",
		"robres://Robots\\franka\\franka_description\\urdf\\panda_arm.urdf",
		"robres://Robots/franka/franka_description/urdf/panda_arm.urdf ",
		"robres:/Robots/franka/franka_description/urdf/panda_arm.urdf",
		"Robots/franka/franka_description/urdf/panda_arm.urdf",
		"robres://Robots/franka/franka_description/urdf/",
	};
	for (const auto& location : nearMisses)
		EXPECT_EQ(IO::readFile(location), std::nullopt) << location;
	// The collection itself is given the entry path without the scheme.
	EXPECT_EQ(Vantorel::Resource::query("RoboticsData", "robres://" + kPandaUrdfEntry), std::nullopt);
}

TEST(PathHandler, RoboticResourcesHaveNoFilesystemPath)
{
	// The answer is the same for an entry that exists, one that does not and an empty entry path,
	// since compiled-in data has no file behind it.
	for (const std::string& location : {"robres://" + kPandaUrdfEntry, std::string("robres://Robots/missing.urdf"), std::string("robres://")})
		EXPECT_EQ(IO::resolvePathToFilesystem(location), std::nullopt) << location;
}

TEST(PathHandler, PlainPathsGoToTheFilesystem)
{
	const auto file = ioTestRoboticsFolder().parent_path() / "plain" / "robot.srdf";
	writeTestFile(file, "<robot name=\"plain\"/>");
	// Relative to the working directory, so it may contain .. steps; that is why the result is
	// compared with equivalent below and not as text.
	const std::string relative = std::filesystem::relative(file).string();
	ASSERT_FALSE(Path(relative).isAbsolute());

	EXPECT_EQ(readText(file.string()), "<robot name=\"plain\"/>");
	EXPECT_EQ(readText(relative), "<robot name=\"plain\"/>");

	const auto absolute = IO::resolvePathToFilesystem(file.string());
	ASSERT_TRUE(absolute.has_value());
	EXPECT_EQ(absolute->string(), file.string());
	const auto madeAbsolute = IO::resolvePathToFilesystem(relative);
	ASSERT_TRUE(madeAbsolute.has_value());
	EXPECT_TRUE(madeAbsolute->isAbsolute());
	EXPECT_TRUE(std::filesystem::equivalent(madeAbsolute->string(), file));

	const std::string missing = (file.parent_path() / "missing.srdf").string();
	EXPECT_EQ(IO::readFile(missing), std::nullopt);
	EXPECT_EQ(IO::resolvePathToFilesystem(missing), std::nullopt);
}

TEST(PathHandler, QtResourcePathsHaveNoFilesystemPath)
{
	CapturingLogSink log(0);
	EXPECT_EQ(IO::resolvePathToFilesystem(":/robots/panda.urdf"), std::nullopt);
	EXPECT_EQ(IO::readFile(":/robots/panda.urdf"), std::nullopt);
	EXPECT_TRUE(log.messages().empty());
}

TEST(PathHandler, ConflictingHandlersAreNamedAndTheFirstServes)
{
	writeTestFile(ioTestRoboticsFolder() / "conflict.urdf", "from the robotics folder");
	const MirrorActive mirror;
	const int mirrorReadsBefore = g_mirrorReads;
	CapturingLogSink log(0);

	EXPECT_EQ(readText("rob://conflict.urdf"), "from the robotics folder");
	EXPECT_EQ(g_mirrorReads, mirrorReadsBefore);

	const auto messages = log.messages();
	// One headline, then one line for each accepting handler, makes three for two handlers. The
	// loop below indexes the messages, so a wrong count has to stop the test.
	ASSERT_EQ(messages.size(), 3u);
	const std::vector<std::string> expected = {"Conflicting path handlers, taking the first one", "RoboticData", "Mirror"};
	for (size_t i = 0; i < expected.size(); ++i)
	{
		EXPECT_EQ(messages[i].message, expected[i]);
		EXPECT_EQ(messages[i].level, 3);
		EXPECT_EQ(messages[i].category, "");
		EXPECT_EQ(messages[i].file, "");
		EXPECT_EQ(messages[i].line, -1);
	}

	log.clear();
	const auto resolved = IO::resolvePathToFilesystem("rob://conflict.urdf");
	ASSERT_TRUE(resolved.has_value());
	EXPECT_EQ(resolved->string(), (ioTestRoboticsFolder() / "conflict.urdf").string());
	EXPECT_EQ(log.texts(), expected);

	log.clear();
	EXPECT_TRUE(IO::readFile("robres://" + kPandaUrdfEntry).has_value());
	EXPECT_TRUE(log.messages().empty()) << "robres:// has one handler";
}

TEST(PathHandler, ChosenHandlerIsFinalEvenWhenItFindsNothing)
{
	// A scheme of another plug-in whose handler has nothing: no fallback to a file of that name.
	const auto shadowed = ioTestRoboticsFolder().parent_path() / "vantorel-shadowed" / "x.urdf";
	// The file exists, so a fallback to the disk would return its text and fail the checks below.
	writeTestFile(shadowed, "on disk");
	IO::PathHandler empty;
	empty.name = "Empty";
	// This handler stays registered for the rest of the process, so it matches just the folder
	// used here.
	empty.accepts = [](const std::string& path) { return path.find("/vantorel-shadowed/") != std::string::npos; };
	empty.resolveToFilesystem = [](const std::string&) -> std::optional<Path> { return std::nullopt; };
	empty.read = [](const std::string&) -> std::optional<ByteBuffer> { return std::nullopt; };
	IO::registerPathHandler(empty);

	EXPECT_EQ(IO::readFile(shadowed.string()), std::nullopt);
	EXPECT_EQ(IO::resolvePathToFilesystem(shadowed.string()), std::nullopt);
}
