#pragma once
// One file compiled into the plug-in's read-only data by the build (see
// cmake/VantorelEmbedResources.cmake): its entry path and its bytes as one zstd frame.

#include <cstddef>

namespace Vantorel::Robotics::Resources
{
	/// A compressed file in the library's read-only data. Lives as long as the library.
	struct EmbeddedEntry
	{
		/// Path below the resource folder, forward slashes, exact letter case ("Robots/...").
		const char* path;
		/// First byte of the zstd frame.
		const unsigned char* begin;
		/// One past the frame's last byte.
		const unsigned char* end;

		constexpr std::size_t size() const { return static_cast<std::size_t>(end - begin); }
	};
}
