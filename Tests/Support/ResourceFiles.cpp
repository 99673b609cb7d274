/*
 * Reads a file below the Resources directory of the source tree that VANTOREL_SOURCE_DIR names,
 * byte for byte, into a string.
 */
#include "Support/ResourceFiles.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace Vantorel::Testing
{
	std::string readSourceResource(const std::string& relativePath)
	{
		const std::string path = std::string(VANTOREL_SOURCE_DIR) + "/Resources/" + relativePath;
		std::ifstream in(path, std::ios::binary);
		if (!in)
			throw std::runtime_error("Cannot read " + path);
		std::ostringstream text;
		text << in.rdbuf();
		return text.str();
	}
}
