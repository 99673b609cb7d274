#pragma once
// Facts about the running program that the host provides.

#include <optional>
#include <string>
#include <typeinfo>

namespace Vantorel::Platform
{
	/// The file path of the named host library ("VantorelCore", "VantorelLib", "VantorelStream",
	/// "VantorelVision", "VantorelGL" or "VantorelHost": here one shared library stands in for
	/// all of them), as an absolute path; empty for any other name. A path set with
	/// `setLibraryPath` takes precedence. Thread-safe.
	std::string libraryPath(const std::string& name);

	/// Makes `libraryPath(name)` answer `path` (any name); an empty path removes the setting.
	/// Meant for tests and for programs that relocate the host's files.
	void setLibraryPath(const std::string& name, const std::string& path);

	/// The readable, namespace-qualified name of a type ("Vantorel::Properties"), or nothing
	/// when the compiler's name cannot be decoded.
	std::optional<std::string> demangleTypeName(const std::type_info& type);
}
