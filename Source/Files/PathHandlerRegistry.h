#pragma once
// Inside Files/: the registered path handlers and the file reading that the "rob://"
// handler and plain paths share.

#include "Files/PathHandler.h"

#include <optional>
#include <vector>

namespace Vantorel::Robotics::IO
{
	/// The registered handlers in order of registration. Read without a lock (see registerPathHandler).
	const std::vector<PathHandler>& registeredPathHandlers();

	/// The whole file, or nothing when no regular file is there or it cannot be read. An empty
	/// file is an empty buffer, present.
	std::optional<Vantorel::ByteBuffer> readWholeFile(const Vantorel::Filesystem::Path& path);
}
