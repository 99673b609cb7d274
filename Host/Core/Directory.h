#pragma once
// The entries of a folder on disk.

#include <Core/Filesystem.h>

#include <functional>
#include <vector>

namespace Vantorel::Filesystem
{
	/// A folder on disk, named by its path. Nothing is read until `scan` is called.
	class Directory
	{
	public:
		/// The order of the entries that `scan` returns.
		enum SortOrder : int
		{
			/// The order in which the file system lists them.
			Unsorted = 0,
			/// By file name, byte by byte (so "B" comes before "a").
			ByName = 1
		};

		/// Decides whether an entry (its full path) is taken.
		using Filter = std::function<bool(const Path&)>;

		explicit Directory(const Path& path) : m_path(path) {}

		const Path& path() const { return m_path; }
		/// Whether a folder (or a link to one) is there.
		bool exists() const { return m_path.isDirectory(); }

		/// The folder's entries (files and folders, without "." and ".."), each as the folder's
		/// path joined with the entry's name, that pass `filter` (all of them when it is empty),
		/// in the order `sort` asks for. A folder that does not exist or cannot be read has none.
		std::vector<Path> scan(const Filter& filter = Filter(), int sort = Unsorted) const;

	private:
		Path m_path;
	};
}
