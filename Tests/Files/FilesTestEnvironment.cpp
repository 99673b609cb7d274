/*
 * Gives the suite its temporary robotics folder and small helpers to write test files and read
 * source files. The environment is registered during static initialisation, so SetUp runs before
 * the first test and TearDown after the last. The folder paths derive from temporaryRoot.
 */
#include "FilesTestEnvironment.h"

#include "Files/PathHandler.h"

#include <Core/Platform.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace Vantorel::Testing
{
	namespace
	{
		// The process id keeps suites running at the same time out of each other's folders.
		std::filesystem::path temporaryRoot()
		{
			return std::filesystem::temp_directory_path() / ("vantorel-io-test-" + std::to_string(::getpid()));
		}

		class IoEnvironment : public ::testing::Environment
		{
		public:
			void SetUp() override
			{
				std::filesystem::create_directories(ioTestRoboticsFolder());
				Platform::setLibraryPath("VantorelLib", (temporaryRoot() / "lib" / "libVantorelLib.so").string());
				Robotics::IO::registerDefaultPathHandlers();
			}

			void TearDown() override
			{
				std::error_code ignored;
				std::filesystem::remove_all(temporaryRoot(), ignored);
			}
		};

		// Google Test takes ownership and deletes the environment.
		[[maybe_unused]] ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new IoEnvironment);
	}

	std::filesystem::path ioTestRoboticsFolder() { return temporaryRoot() / "resources" / "robotics"; }

	void writeTestFile(const std::filesystem::path& path, const std::string& bytes)
	{
		std::filesystem::create_directories(path.parent_path());
		std::ofstream(path, std::ios::binary) << bytes;
	}

	std::string sourceResource(const std::string& entryPath)
	{
		// A missing file gives an empty string, not an error.
		std::ifstream file(std::filesystem::path(VANTOREL_SOURCE_DIR) / "Resources" / entryPath, std::ios::binary);
		std::ostringstream bytes;
		bytes << file.rdbuf();
		return bytes.str();
	}
}
