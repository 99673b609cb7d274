#pragma once
// Schemes for robot file locations: a path handler says whether it serves a location, which
// file-system path stands behind it and how to read its bytes. `IO::readFile` and
// `IO::resolvePathToFilesystem` (Files/ReadFile.h) ask the registered handlers.

#include <Core/ByteBuffer.h>
#include <Core/Filesystem.h>

#include <functional>
#include <optional>
#include <string>

namespace Vantorel::Robotics::IO
{
	/// A named scheme. All three functions must be set before the handler is registered; they
	/// are called from any thread, several at once, and so must be safe for that.
	struct PathHandler
	{
		/// Shown only in the warning about conflicting handlers; never used for look-ups.
		std::string name;
		/// Whether this handler serves the location.
		std::function<bool(const std::string& path)> accepts;
		/// The file-system path behind the location, or nothing when it has none.
		std::function<std::optional<Vantorel::Filesystem::Path>(const std::string& path)> resolveToFilesystem;
		/// The whole contents of the location, or nothing.
		std::function<std::optional<Vantorel::ByteBuffer>(const std::string& path)> read;
	};

	/// Appends a copy of the handler to the process-wide registry; handlers are asked in the
	/// order they were registered, and none is ever removed. Not synchronised with look-ups:
	/// register before other threads read locations.
	void registerPathHandler(const PathHandler& handler);

	/// Registers "RoboticData" (rob://, files in the robotics folder) and then
	/// "RoboticResources" (robres://, the collection "RoboticsData" compiled into the plug-in).
	/// Called once by the plug-in's initialisation; a second call registers both again.
	void registerDefaultPathHandlers();

	/// The folder behind rob:// locations: "resources/robotics" beside the folder that holds
	/// the host's library folder. Computed once, on the first call, from any thread.
	Vantorel::Filesystem::Path roboticResourcesPath();
}
