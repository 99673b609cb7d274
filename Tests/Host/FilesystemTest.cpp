/*
 * Checks path handling, whole-file reading and the platform's library lookup. The path tests work
 * mostly on text alone, with expected parts listed beside each input, while the file tests create
 * real files in a temporary folder and capture the log. Library paths set by a test stay in force
 * after the call, so the test that sets one also takes it back.
 */
#include <Core/Filesystem.h>
#include <Core/Platform.h>

#include <Support/CapturingLogSink.h>
#include <Support/TemporaryFolder.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace Vantorel;
using Filesystem::File;
using Filesystem::Path;
using Vantorel::Testing::TemporaryFolder;

TEST(FilesystemPath, ComponentsOfPaths)
{
	struct Case
	{
		const char* path;
		const char* parent;
		const char* filename;
		const char* extension;
		const char* fullBaseName;
	};
	// The rows fix the edge cases: the last dot alone starts the extension ("c.tar.gz" gives "gz"
	// and "c.tar"), a leading dot starts none, a trailing or doubled slash adds no component, and
	// the root is its own parent.
	const Case cases[] = {
		{"/a/b/c.tar.gz", "/a/b", "c.tar.gz", "gz", "c.tar"},
		{"/a/b/", "/a", "b", "", "b"},
		{"/a", "/", "a", "", "a"},
		{"/", "/", "", "", ""},
		{"c.urdf", "", "c.urdf", "urdf", "c"},
		{"rel/dir//x.srdf", "rel/dir", "x.srdf", "srdf", "x"},
		{"/home/.profile", "/home", ".profile", "", ".profile"},
		{"", "", "", "", ""},
	};
	for (const auto& c : cases)
	{
		const Path p(c.path);
		EXPECT_EQ(p.parentPath().string(), c.parent) << c.path;
		EXPECT_EQ(p.filename(), c.filename) << c.path;
		EXPECT_EQ(p.extension(), c.extension) << c.path;
		EXPECT_EQ(p.fullBaseName(), c.fullBaseName) << c.path;
	}
	EXPECT_EQ(Path("/lib/x/libVantorelHost.so").parentPath().parentPath().string(), "/lib");
}

TEST(FilesystemPath, JoiningUsesOneSeparatorAndNeverLeavesTheLeftSide)
{
	EXPECT_EQ((Path("/res") / "robotics").string(), "/res/robotics");
	EXPECT_EQ((Path("/res/") / "robotics").string(), "/res/robotics");
	// An absolute right side is appended below the left one. std::filesystem::path would instead
	// drop "/res" and give "/etc/passwd".
	EXPECT_EQ((Path("/res") / "/etc/passwd").string(), "/res/etc/passwd");
	EXPECT_EQ((Path("") / "a/b").string(), "a/b");
	EXPECT_EQ((Path("/a") / "").string(), "/a");
	EXPECT_EQ((Path("/a") / std::string("b") / "c.urdf").string(), "/a/b/c.urdf");
}

TEST(FilesystemPath, AbsolutePaths)
{
	EXPECT_TRUE(Path("/x").isAbsolute());
	EXPECT_FALSE(Path("x/y").isAbsolute());
	EXPECT_FALSE(Path("").isAbsolute());
	Path relative("some/file.txt");
	relative.makeAbsolute();
	EXPECT_TRUE(relative.isAbsolute());
	// A relative path is resolved against the current working directory; an absolute one, below,
	// comes back unchanged.
	EXPECT_EQ(relative.string(), (std::filesystem::current_path() / "some/file.txt").string());
	Path absolute("/already/there");
	EXPECT_EQ(absolute.makeAbsolute().string(), "/already/there");
}

TEST(FilesystemFile, ReadsWholeFilesAndReportsMissingOnes)
{
	TemporaryFolder tempFolder;
	const Path folderPath(tempFolder.path());
	const Path file = folderPath / "data.bin";
	// The length is given because the literal holds a zero byte: 5 + 1 + 8 = 14. Without it the
	// string would end after "bytes".
	const std::string content("bytes\0and more", 14);
	std::ofstream(file.string(), std::ios::binary) << content;
	std::ofstream((folderPath / "empty").string());

	EXPECT_TRUE(file.exists());
	EXPECT_TRUE(file.isFile());
	EXPECT_TRUE(folderPath.isDirectory());
	EXPECT_TRUE(File(file).exists());
	EXPECT_FALSE(File(folderPath).exists()); // a folder is not a file
	EXPECT_EQ(File(file.string()).name(), "data.bin");
	EXPECT_EQ(File(file).readBinary().toString(), content);
	EXPECT_TRUE(File(folderPath / "empty").readBinary().empty());

	Testing::CapturingLogSink log;
	const Path missing = folderPath / "missing.bin";
	EXPECT_FALSE(missing.exists());
	EXPECT_FALSE(File(missing).exists());
	EXPECT_TRUE(File(missing).readBinary().empty());
	EXPECT_TRUE(File(folderPath).readBinary().empty());
	// The whole message is matched, path included, so a message about reading the folder would not
	// be counted here.
	EXPECT_EQ(log.count("Could not read file: " + missing.string()), 1);
}

TEST(Platform, LibraryPathNamesTheHostLibraryUnlessSet)
{
	const std::string host = Platform::libraryPath("VantorelLib");
	ASSERT_FALSE(host.empty());
	EXPECT_TRUE(Path(host).isAbsolute());
	EXPECT_TRUE(File(host).exists());
	EXPECT_NE(Path(host).filename().find("VantorelHost"), std::string::npos) << host;
	// Both library names lead to the one host library, while an unknown name gives an empty
	// string.
	EXPECT_EQ(Platform::libraryPath("VantorelCore"), host);
	EXPECT_EQ(Platform::libraryPath("NotAHostLibrary"), "");

	Platform::setLibraryPath("VantorelLib", "/opt/test/lib/libVantorelLib.so");
	EXPECT_EQ(Platform::libraryPath("VantorelLib"), "/opt/test/lib/libVantorelLib.so");
	EXPECT_EQ(Platform::libraryPath("VantorelCore"), host);
	// An empty path removes the setting again, so the lookup falls back to the host library.
	// "VantorelCore" was not affected in between.
	Platform::setLibraryPath("VantorelLib", "");
	EXPECT_EQ(Platform::libraryPath("VantorelLib"), host);
}

TEST(Platform, DemanglesTypeNames)
{
	EXPECT_EQ(Platform::demangleTypeName(typeid(Filesystem::Path)), "Vantorel::Filesystem::Path");
}
