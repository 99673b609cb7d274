#include "Files/ReadFile.h"

#include "Files/PathHandlerRegistry.h"

#include <Core/Log.h>
#include <Core/StringUtils.h>

#include <vector>

namespace Vantorel::Robotics::IO
{
	namespace
	{
		/// The earliest registered handler that accepts the location, or none. Every handler is
		/// asked; when several accept, the choice is logged with all their names.
		const PathHandler* chooseHandler(const std::string& path)
		{
			std::vector<const PathHandler*> accepting;
			for (const PathHandler& handler : registeredPathHandlers())
			{
				if (handler.accepts(path))
					accepting.push_back(&handler);
			}
			if (accepting.size() > 1)
			{
				VANTOREL_LOG(3, "", "Conflicting path handlers, taking the first one");
				for (const PathHandler* handler : accepting)
					VANTOREL_LOG(3, "", handler->name);
			}
			return accepting.empty() ? nullptr : accepting.front();
		}
	}

	std::optional<ByteBuffer> readFile(const std::string& path)
	{
		if (const PathHandler* handler = chooseHandler(path))
			return handler->read(path);
		return readWholeFile(Filesystem::Path(path));
	}

	std::optional<Filesystem::Path> resolvePathToFilesystem(const std::string& path)
	{
		// Qt's embedded resources have no file on disk.
		if (String::startsWith(path, ":/"))
			return std::nullopt;
		if (const PathHandler* handler = chooseHandler(path))
			return handler->resolveToFilesystem(path);
		Filesystem::Path fsPath(path);
		if (!fsPath.exists())
			return std::nullopt;
		if (!fsPath.isAbsolute())
			fsPath.makeAbsolute();
		return fsPath;
	}
}
