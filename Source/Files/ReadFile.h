#pragma once
// Reading robot files by location: a scheme a registered path handler serves (rob://,
// robres://, see Files/PathHandler.h) or a plain file-system path. Safe to call from several
// threads at once once registration is done; nothing is cached.

#include <Core/ByteBuffer.h>
#include <Core/Filesystem.h>

#include <optional>
#include <string>

namespace Vantorel::Robotics::IO
{
	/// The bytes of the location, or nothing when it cannot be read. A location that a
	/// handler serves is read by that handler alone (the first registered, with a warning
	/// when several accept it); any other text is read as a file-system path.
	std::optional<Vantorel::ByteBuffer> readFile(const std::string& path);

	/// The file-system path behind the location, or nothing: nothing for Qt resource paths
	/// (":/..."); for a location a handler serves, that handler's answer (rob:// gives the path
	/// under the robotics folder whether or not a file is there, robres:// gives nothing);
	/// for any other text, the path made absolute when it exists.
	std::optional<Vantorel::Filesystem::Path> resolvePathToFilesystem(const std::string& path);
}
