/*
 * Checks directory scans against a real folder that is built anew for each fixture test. The
 * fixture mixes files, a folder with a file-like name and two letter cases, so that sorting and
 * filtering each have something to get wrong. Results are reduced to bare names for comparison. A
 * last test, without the fixture, covers paths that have nothing to list.
 */
#include <Core/Directory.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Vantorel;
using Filesystem::Directory;
using Filesystem::Path;

namespace
{
	// A fresh folder holding the given empty files and sub-folders, removed afterwards.
	class FolderFixture : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// mkdtemp replaces the X's in place, so it needs a writable buffer; afterwards the
			// pattern holds the real folder name.
			std::string pattern = (std::filesystem::temp_directory_path() / "vantorel-dir-XXXXXX").string();
			ASSERT_NE(mkdtemp(pattern.data()), nullptr);
			m_root = pattern;
			for (const char* name : {"b.urdf", "a.srdf", "C.URDF", "a.urdf", "notes"})
				std::ofstream(m_root + "/" + name) << "x";
			std::filesystem::create_directory(m_root + "/meshes.urdf");
		}
		void TearDown() override
		{
			std::error_code error;
			// The error_code form does not throw on a filesystem error during teardown.
			std::filesystem::remove_all(m_root, error);
		}

		static std::vector<std::string> names(const std::vector<Path>& paths)
		{
			std::vector<std::string> result;
			for (const auto& p : paths)
				result.push_back(p.filename());
			return result;
		}

		std::string m_root;
	};
}

TEST_F(FolderFixture, ScanSortedByNameListsEveryEntryAsAFullPath)
{
	const auto entries = Directory(Path(m_root)).scan({}, Directory::ByName);
	// Upper case sorts before lower case here, so "C.URDF" leads, and the folder takes its place
	// among the files.
	EXPECT_EQ(names(entries), (std::vector<std::string>{"C.URDF", "a.srdf", "a.urdf", "b.urdf", "meshes.urdf", "notes"}));
	for (const auto& entry : entries)
		EXPECT_EQ(entry.parentPath().string(), m_root);
}

TEST_F(FolderFixture, FilterSeesFullPathsAndMatchesExtensionsExactly)
{
	// The search the model loader makes: files whose extension is exactly "urdf".
	const auto urdfFiles = Directory(Path(m_root)).scan([](const Path& p) { return p.isFile() && p.extension() == "urdf"; }, 1);
	// "C.URDF" fails on case and "meshes.urdf" fails isFile, which leaves two.
	EXPECT_EQ(names(urdfFiles), (std::vector<std::string>{"a.urdf", "b.urdf"}));

	// No order is requested, so just the count is compared.
	const auto unsorted = Directory(Path(m_root)).scan([](const Path& p) { return p.extension() == "urdf"; });
	EXPECT_EQ(unsorted.size(), 3u); // the folder "meshes.urdf" as well
}

TEST(Directory, MissingOrEmptyPathsHaveNoEntries)
{
	EXPECT_TRUE(Directory(Path("/nonexistent/vantorel/folder")).scan().empty());
	EXPECT_FALSE(Directory(Path("/nonexistent/vantorel/folder")).exists());
	EXPECT_TRUE(Directory(Path()).scan().empty());
	EXPECT_TRUE(Directory(Path("/proc/self/status")).scan().empty()); // a file, not a folder
}
