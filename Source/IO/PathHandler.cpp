#include "IO/PathHandler.h"

#include "IO/PathHandlerRegistry.h"

#include <Core/Log.h>
#include <Core/Platform.h>
#include <Core/Resource.h>
#include <Core/StringUtils.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <system_error>

namespace Vantorel::Robotics::IO
{
	namespace
	{
		constexpr const char* kRoboticDataScheme = "rob://";
		constexpr const char* kRoboticResourcesScheme = "robres://";
		constexpr const char* kRoboticResourcesCollection = "RoboticsData";

		std::vector<PathHandler>& registry()
		{
			static std::vector<PathHandler> handlers;
			return handlers;
		}

		/// Whether `path`, with every symbolic link of its existing part followed, lies in
		/// `folder` (also with its links followed). A path that cannot be resolved is outside.
		bool resolvesInside(const std::filesystem::path& path, const std::filesystem::path& folder)
		{
			std::error_code error;
			const std::filesystem::path real = std::filesystem::weakly_canonical(path, error);
			if (error)
				return false;
			const std::filesystem::path realFolder = std::filesystem::weakly_canonical(folder, error);
			if (error)
				return false;
			auto inFolder = realFolder.begin();
			for (auto part = real.begin(); inFolder != realFolder.end(); ++inFolder, ++part)
			{
				// A trailing separator of the folder shows as an empty last element.
				if (inFolder->empty() && std::next(inFolder) == realFolder.end())
					return true;
				if (part == real.end() || *part != *inFolder)
					return false;
			}
			return true;
		}

		/// rob://<file> is <file> under the robotics folder; every "rob://" in the text goes.
		/// The file stays inside the folder: leading separators are dropped ("rob:///a" is a in
		/// the folder), ".." may only climb back up to it, and a symbolic link inside it may
		/// not lead out of it. A location that would leave the folder is refused (logged) and
		/// has no file.
		std::optional<Filesystem::Path> roboticDataPath(const std::string& location)
		{
			const std::string relative = String::replaceAllCopy(location, kRoboticDataScheme, "");
			const std::string inside(relative.substr(std::min(relative.find_first_not_of('/'), relative.size())));
			const std::filesystem::path normal = std::filesystem::path(inside).lexically_normal();
			const Filesystem::Path folder = roboticResourcesPath();
			const Filesystem::Path file = folder / Filesystem::Path(normal.string());
			if ((!normal.empty() && *normal.begin() == "..") || !resolvesInside(file.string(), folder.string()))
			{
				VANTOREL_LOG(4, "Robotics.IO", "Refusing the location " << location << ": it leads out of the robotics folder " << folder.string());
				return std::nullopt;
			}
			return file;
		}

		PathHandler roboticDataHandler()
		{
			PathHandler handler;
			handler.name = "RoboticData";
			handler.accepts = [](const std::string& path) { return String::startsWith(path, kRoboticDataScheme); };
			handler.resolveToFilesystem = [](const std::string& path) { return roboticDataPath(path); };
			handler.read = [](const std::string& path) -> std::optional<ByteBuffer> {
				const auto file = roboticDataPath(path);
				return file ? readWholeFile(*file) : std::nullopt;
			};
			return handler;
		}

		PathHandler roboticResourcesHandler()
		{
			PathHandler handler;
			handler.name = "RoboticResources";
			handler.accepts = [](const std::string& path) { return String::startsWith(path, kRoboticResourcesScheme); };
			handler.resolveToFilesystem = [](const std::string&) -> std::optional<Filesystem::Path> { return std::nullopt; };
			handler.read = [](const std::string& path) {
				return Resource::query(kRoboticResourcesCollection, String::replaceAllCopy(path, kRoboticResourcesScheme, ""));
			};
			return handler;
		}

		Filesystem::Path computeRoboticResourcesPath()
		{
			const Filesystem::Path library(Platform::libraryPath("VantorelLib"));
			return library.parentPath().parentPath() / "resources" / "robotics";
		}
	}

	const std::vector<PathHandler>& registeredPathHandlers() { return registry(); }

	std::optional<ByteBuffer> readWholeFile(const Filesystem::Path& path)
	{
		const Filesystem::File file(path);
		if (!file.exists())
			return std::nullopt;
		ByteBuffer bytes = file.readBinary();
		// readBinary answers a file it cannot read with an empty buffer; only a file that is
		// really empty may pass as an empty success.
		if (bytes.empty())
		{
			std::error_code error;
			const auto size = std::filesystem::file_size(path.string(), error);
			if (error || size != 0)
				return std::nullopt;
		}
		return bytes;
	}

	void registerPathHandler(const PathHandler& handler) { registry().push_back(handler); }

	void registerDefaultPathHandlers()
	{
		registerPathHandler(roboticDataHandler());
		registerPathHandler(roboticResourcesHandler());
	}

	Filesystem::Path roboticResourcesPath()
	{
		// A function-local static: concurrent first callers wait, and an exception leaves it
		// to be computed again on the next call.
		static const Filesystem::Path folder = computeRoboticResourcesPath();
		return folder;
	}
}
