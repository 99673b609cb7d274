#pragma once
// File-system paths and files of the host. Paths are texts with "/" separators; nothing here
// touches the disk except `exists`, `isFile`, `isDirectory`, `makeAbsolute` and `File::readBinary`.

#include <Core/ByteBuffer.h>

#include <string>

namespace Vantorel::Filesystem
{
	class Path
	{
	public:
		Path() = default;
		Path(const char* path);
		Path(std::string path);

		const std::string& string() const { return m_path; }
		bool empty() const { return m_path.empty(); }

		/// The path without its last component ("/a/b/c.txt" → "/a/b", "/a" → "/", "c.txt" → "").
		/// Trailing separators are ignored.
		Path parentPath() const;
		/// The same as `parentPath`: the folder that holds this file or folder.
		Path parentDirectory() const { return parentPath(); }
		/// Joins with exactly one separator. The right side is always appended, also when it
		/// begins with "/", so a joined path never leaves the left side's folder by that route.
		Path operator/(const Path& other) const;
		Path& operator/=(const Path& other);

		bool isAbsolute() const;
		/// Makes a relative path absolute against the current working folder and returns it.
		Path& makeAbsolute();

		/// The last component ("/a/b/c.tar.gz" → "c.tar.gz").
		std::string filename() const;
		/// The text after the last dot of the file name, without the dot ("gz"); empty when the
		/// name has no dot or only a leading one (".profile").
		std::string extension() const;
		/// The file name without its extension and dot ("c.tar").
		std::string fullBaseName() const;

		bool exists() const;
		bool isFile() const;
		bool isDirectory() const;

		bool operator==(const Path& other) const { return m_path == other.m_path; }
		bool operator!=(const Path& other) const { return m_path != other.m_path; }
		bool operator<(const Path& other) const { return m_path < other.m_path; }

	private:
		std::string m_path;
	};

	/// A file on disk, named by its path.
	class File
	{
	public:
		explicit File(const std::string& path) : m_path(path) {}
		explicit File(const Path& path) : m_path(path) {}

		const Path& path() const { return m_path; }
		/// The file name without folders.
		std::string name() const { return m_path.filename(); }
		/// Whether a regular file (or a link to one) is there.
		bool exists() const { return m_path.isFile(); }
		/// The whole file. A file that does not exist or cannot be read gives an empty buffer and
		/// a warning in the log.
		ByteBuffer readBinary() const;

	private:
		Path m_path;
	};
}
