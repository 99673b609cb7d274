#pragma once
// Inside the mesh readers: a cursor over a whole file's bytes and the checks that all readers
// share. Not part of the host's interface.

#include <Lib/Mesh.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Vantorel::MeshIO::Detail
{
	/// Every byte left in the stream. Reading everything first makes "the bytes that follow a
	/// header" a known number, so that counts can be checked before anything is allocated.
	std::string readAll(std::istream& stream);

	/// Whether `count` items of at least `minBytes` bytes each fit into `available` bytes
	/// (without overflow). An item is taken to need at least one byte.
	bool fits(std::uint64_t count, std::uint64_t minBytes, std::uint64_t available);

	/// Parses the whole text as a number; false for anything else (also for an empty text).
	bool parseDouble(std::string_view text, double& value);
	bool parseInteger(std::string_view text, long long& value);

	/// Reading position in a text or binary file held in memory.
	class Cursor
	{
	public:
		explicit Cursor(std::string_view bytes) : m_bytes(bytes) {}

		bool atEnd() const { return m_position >= m_bytes.size(); }
		std::size_t remaining() const { return m_bytes.size() - m_position; }
		std::size_t position() const { return m_position; }

		/// Skips blanks and line ends; also lines that begin with `comment` (when not 0).
		void skipSpace(char comment = 0);
		/// The next run of non-blank bytes after skipping space (and comments); empty at the end.
		std::string_view token(char comment = 0);
		/// The next token as a number; false when there is none or it is not a number.
		bool number(double& value, char comment = 0);
		bool integer(long long& value, char comment = 0);
		/// The rest of the current line without its line end; moves past the line end.
		std::string_view line();
		/// The next `count` bytes; false (nothing moves) when fewer are left.
		bool bytes(std::size_t count, const char*& out);
		/// Skips exactly one line end ("\n" or "\r\n") when one comes next.
		void skipLineEnd();

	private:
		std::string_view m_bytes;
		std::size_t m_position = 0;
	};

	/// Appends the triangles of a polygon cut into a fan around its first corner. False when
	/// the polygon has fewer than three corners or an index does not fit an int.
	bool addFan(const std::vector<long long>& polygon, std::vector<Eigen::Vector3i>& triangles);

	/// The mesh from per-vertex arrays indexed alike by `triangles`; no mesh (and the reason in
	/// `reason`) for an index outside the vertices or a non-finite position or normal.
	std::unique_ptr<Mesh> buildMesh(const std::vector<Eigen::Vector3d>& vertices, const std::vector<Eigen::Vector3d>& normals,
		const std::vector<Eigen::Vector3f>& colors, const std::vector<Eigen::Vector2f>& texCoords,
		const std::vector<Eigen::Vector3i>& triangles, std::string& reason);

	/// Logs why a file was refused (level 3, category "MeshIO") when `verbose`; returns null.
	std::unique_ptr<Mesh> refuse(bool verbose, const char* format, const std::string& reason);

	/// Big-endian or little-endian fixed-size values from raw bytes.
	template <typename T>
	T readValue(const char* bytes, bool bigEndian)
	{
		unsigned char raw[sizeof(T)];
		for (std::size_t i = 0; i < sizeof(T); ++i)
			raw[i] = static_cast<unsigned char>(bytes[bigEndian ? sizeof(T) - 1 - i : i]);
		T value;
		static_assert(sizeof(value) == sizeof(raw));
		std::memcpy(&value, raw, sizeof(T));
		return value;
	}
}
