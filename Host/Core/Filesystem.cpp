/*
 * Handles paths as plain text and goes to the disk only for existence tests, the working folder
 * and whole-file reads. Methods that take a path apart first drop trailing separators on a view of
 * it, and extension and base name both build on filename. Disk queries use error codes, so a
 * failure shows as false, an unchanged path or an empty buffer.
 */
#include "Core/Filesystem.h"

#include "Core/Log.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace Vantorel::Filesystem
{
	namespace
	{
		std::string_view withoutTrailingSeparators(std::string_view path)
		{
			// The size test keeps the root: "/" and "//" both end as "/", not as an empty text.
			while (path.size() > 1 && path.back() == '/')
				path.remove_suffix(1);
			return path;
		}
	}

	Path::Path(const char* path) : m_path(path ? path : "") {}

	Path::Path(std::string path) : m_path(std::move(path)) {}

	Path Path::parentPath() const
	{
		const std::string_view path = withoutTrailingSeparators(m_path);
		const auto slash = path.rfind('/');
		if (slash == std::string_view::npos)
			return Path();
		if (slash == 0)
			return Path("/");
		// Doubled separators leave one behind after the cut: "a//b" is cut to "a/" and then
		// trimmed to "a".
		return Path(std::string(withoutTrailingSeparators(path.substr(0, slash))));
	}

	Path Path::operator/(const Path& other) const
	{
		Path joined(*this);
		joined /= other;
		return joined;
	}

	Path& Path::operator/=(const Path& other)
	{
		std::string_view right = other.m_path;
		while (!right.empty() && right.front() == '/')
			right.remove_prefix(1);
		if (m_path.empty())
		{
			// An empty left side takes the right one unchanged, leading separators included: ""
			// with "/a" gives "/a", while "x" with "/a" gives "x/a".
			m_path = other.m_path;
			return *this;
		}
		if (right.empty())
			return *this;
		if (m_path.back() != '/')
			m_path += '/';
		m_path += right;
		return *this;
	}

	bool Path::isAbsolute() const { return !m_path.empty() && m_path.front() == '/'; }

	Path& Path::makeAbsolute()
	{
		if (isAbsolute())
			return *this;
		std::error_code error;
		const auto absolute = std::filesystem::absolute(m_path, error);
		if (!error)
			m_path = std::string(withoutTrailingSeparators(absolute.lexically_normal().string()));
		return *this;
	}

	std::string Path::filename() const
	{
		const std::string_view path = withoutTrailingSeparators(m_path);
		if (path == "/")
			return std::string();
		const auto slash = path.rfind('/');
		return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
	}

	std::string Path::extension() const
	{
		const std::string name = filename();
		const auto dot = name.rfind('.');
		if (dot == std::string::npos || dot == 0)
			return std::string();
		return name.substr(dot + 1);
	}

	std::string Path::fullBaseName() const
	{
		const std::string name = filename();
		const auto dot = name.rfind('.');
		if (dot == std::string::npos || dot == 0)
			return name;
		return name.substr(0, dot);
	}

	bool Path::exists() const
	{
		std::error_code error;
		return !m_path.empty() && std::filesystem::exists(m_path, error);
	}

	bool Path::isFile() const
	{
		std::error_code error;
		return !m_path.empty() && std::filesystem::is_regular_file(m_path, error);
	}

	bool Path::isDirectory() const
	{
		std::error_code error;
		return !m_path.empty() && std::filesystem::is_directory(m_path, error);
	}

	ByteBuffer File::readBinary() const
	{
		std::ifstream stream;
		if (m_path.isFile())
			stream.open(m_path.string(), std::ios::binary | std::ios::ate);
		if (stream.is_open() && stream)
		{
			// The stream was opened at its end, so this position is the file's size.
			const std::streamoff size = stream.tellg();
			if (size >= 0)
			{
				ByteBuffer buffer(static_cast<std::size_t>(size));
				stream.seekg(0);
				// A read that delivers fewer than size bytes fails the stream, so a partly filled
				// buffer is not returned and the warning below follows.
				if (size == 0 || stream.read(reinterpret_cast<char*>(buffer.data()), size))
					return buffer;
			}
		}
		VANTOREL_LOG(3, "Core.Filesystem", "Could not read file: " << m_path.string());
		return ByteBuffer();
	}
}
