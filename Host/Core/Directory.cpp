/*
 * Lists one folder level through std::filesystem, using error codes so that an unreadable folder
 * gives an empty list.
 */
#include "Core/Directory.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace Vantorel::Filesystem
{
	std::vector<Path> Directory::scan(const Filter& filter, int sort) const
	{
		std::vector<Path> entries;
		if (m_path.empty())
			return entries;
		std::error_code error;
		std::filesystem::directory_iterator it(m_path.string(), error);
		if (error)
			return entries;
		for (const std::filesystem::directory_iterator end; it != end; it.increment(error))
		{
			if (error)
				break;
			// Joined from the folder's path as given and the bare name: "data" holding a.txt
			// yields "data/a.txt", which is also what the filter sees.
			Path entry = m_path / Path(it->path().filename().string());
			if (!filter || filter(entry))
				entries.push_back(std::move(entry));
		}
		if (sort == ByName)
			std::sort(entries.begin(), entries.end(), [](const Path& a, const Path& b) { return a.filename() < b.filename(); });
		return entries;
	}
}
