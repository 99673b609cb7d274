#include "Files/PathHandler.h"

#include "Files/PathHandlerRegistry.h"

#include <Core/Log.h>
#include <Core/Platform.h>
#include <Core/Resource.h>
#include <Core/StringUtils.h>

#include <algorithm>
#include <deque>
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

		/// Whether `path` lies in `folder`, both absolute, compared part by part.
		bool isWithin(const std::filesystem::path& path, const std::filesystem::path& folder)
		{
			auto part = path.begin();
			for (auto inFolder = folder.begin(); inFolder != folder.end(); ++inFolder, ++part)
			{
				// A trailing separator of the folder shows as an empty last element.
				if (inFolder->empty() && std::next(inFolder) == folder.end())
					return true;
				if (part == path.end() || *part != *inFolder)
					return false;
			}
			return true;
		}

		/// How `relative` below `folder` resolves: where it ends up, as the system would walk it
		/// (".." after a symbolic link climbs from the link's target), and whether a symbolic
		/// link was followed on the way. Dangling links are followed too, so that a link to a
		/// place outside counts even while nothing is there. Empty when the links loop.
		struct Resolution
		{
			std::filesystem::path real;
			bool throughLink = false;
		};

		std::optional<Resolution> resolveBelow(const std::filesystem::path& folder, const std::filesystem::path& relative)
		{
			// As many links as the system follows before it gives up on a loop.
			constexpr int kMaxLinks = 40;
			std::error_code error;
			Resolution resolution;
			resolution.real = std::filesystem::weakly_canonical(folder, error);
			if (error)
				return std::nullopt;
			std::deque<std::filesystem::path> parts(relative.begin(), relative.end());
			int links = 0;
			while (!parts.empty())
			{
				const std::filesystem::path part = parts.front();
				parts.pop_front();
				if (part.empty() || part == "." || part == "/")
					continue;
				if (part == "..")
				{
					resolution.real = resolution.real.parent_path();
					continue;
				}
				const std::filesystem::path next = resolution.real / part;
				if (!std::filesystem::is_symlink(std::filesystem::symlink_status(next, error)))
				{
					resolution.real = next;
					continue;
				}
				const std::filesystem::path target = std::filesystem::read_symlink(next, error);
				if (error || ++links > kMaxLinks)
					return std::nullopt;
				resolution.throughLink = true;
				if (target.is_absolute())
					resolution.real = target.root_path();
				const std::filesystem::path steps = target.relative_path();
				parts.insert(parts.begin(), steps.begin(), steps.end());
			}
			return resolution;
		}

		void refuse(const std::string& location, const std::string& reason)
		{
			VANTOREL_LOG(4, "Robotics.IO", "Refusing the location " << location << ": " << reason);
		}

		/// rob://<file> is <file> under the robotics folder; every "rob://" in the text goes.
		/// The file stays inside the folder: leading separators are dropped ("rob:///a" is a in
		/// the folder), ".." may climb as long as the path comes back into the folder before it
		/// names a file ("Robots/../../robotics/a" is a), and no symbolic link may lead out of
		/// it (also one that points nowhere yet). A location that would leave the folder is
		/// refused, logged with the reason, and has no file.
		std::optional<Filesystem::Path> roboticDataPath(const std::string& location)
		{
			const std::string relative = String::replaceAllCopy(location, kRoboticDataScheme, "");
			const std::string inside(relative.substr(std::min(relative.find_first_not_of('/'), relative.size())));
			const Filesystem::Path folder = roboticResourcesPath();
			const std::optional<Resolution> resolved = resolveBelow(folder.string(), inside);
			std::error_code error;
			const std::filesystem::path realFolder = std::filesystem::weakly_canonical(folder.string(), error);
			if (!resolved || error || !isWithin(resolved->real, realFolder))
			{
				refuse(location, "it leads out of the robotics folder " + folder.string() +
						(!resolved ? " (its symbolic links form a loop)" : resolved->throughLink ? " through a symbolic link" : ""));
				return std::nullopt;
			}
			return Filesystem::Path((std::filesystem::path(folder.string()) / inside).lexically_normal().string());
		}

		/// The file's bytes; a location that names something other than a regular file (a
		/// folder, a pipe that would block the reader, a device) is refused with a log line.
		std::optional<ByteBuffer> readRoboticData(const std::string& location)
		{
			const auto file = roboticDataPath(location);
			if (!file)
				return std::nullopt;
			std::error_code error;
			const auto status = std::filesystem::status(file->string(), error);
			if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
			{
				refuse(location, "it is no regular file");
				return std::nullopt;
			}
			return readWholeFile(*file);
		}

		PathHandler roboticDataHandler()
		{
			PathHandler handler;
			handler.name = "RoboticData";
			handler.accepts = [](const std::string& path) { return String::startsWith(path, kRoboticDataScheme); };
			handler.resolveToFilesystem = [](const std::string& path) { return roboticDataPath(path); };
			handler.read = [](const std::string& path) { return readRoboticData(path); };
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
