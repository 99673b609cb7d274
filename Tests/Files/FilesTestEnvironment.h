#pragma once
// The Files suite runs against a robotics folder of its own: before any test, the host's
// library path is pointed into a fresh temporary folder (so rob:// locations land in
// <temp>/resources/robotics) and the built-in path handlers are registered, as the plug-in's
// initialisation would. The folder is removed after the last test.

#include <filesystem>
#include <string>

namespace Vantorel::Testing
{
	/// The folder behind rob:// in this suite; created, empty but for what tests write.
	std::filesystem::path ioTestRoboticsFolder();

	/// Writes `bytes` to `path`, creating its folders.
	void writeTestFile(const std::filesystem::path& path, const std::string& bytes);

	/// The bytes of a file of the source tree's Resources/ folder, by entry path.
	std::string sourceResource(const std::string& entryPath);
}
