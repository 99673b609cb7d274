/*
 * Turns a mesh file into checked numbers and a finished mesh. A reader loads the stream with
 * readAll and walks the bytes with a Cursor, whose single position is shared by text calls and raw
 * byte calls. It uses fits to hold declared counts against what remains, collects corners (addFan
 * cuts polygons) and ends in buildMesh, or in refuse on failure. A Cursor and the views it returns
 * point into the reader's string, which must outlive them.
 */
#include "Lib/MeshIOParsing.h"

#include <Core/Log.h>

#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>

namespace Vantorel::MeshIO::Detail
{
	std::string readAll(std::istream& stream)
	{
		return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
	}

	bool fits(std::uint64_t count, std::uint64_t minBytes, std::uint64_t available)
	{
		// Keeps the division below from dividing by zero.
		if (minBytes == 0)
			minBytes = 1;
		// Dividing avoids count * minBytes, which could wrap for a huge count. With 17 bytes and 6
		// per item, 17 / 6 = 2, so 3 items do not fit.
		return count <= available / minBytes;
	}

	bool parseDouble(std::string_view text, double& value)
	{
		// std::from_chars does not accept a leading plus sign.
		if (!text.empty() && text.front() == '+')
			text.remove_prefix(1);
		if (text.empty())
			return false;
		const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
		// The whole text must be used up: "1.5x" fails although 1.5 was parsed, and value may then
		// already be changed.
		return result.ec == std::errc() && result.ptr == text.data() + text.size();
	}

	bool parseInteger(std::string_view text, long long& value)
	{
		if (!text.empty() && text.front() == '+')
			text.remove_prefix(1);
		if (text.empty())
			return false;
		const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
		// "3.0" is no integer here, since parsing stops at the point; a number beyond long long
		// fails through ec.
		return result.ec == std::errc() && result.ptr == text.data() + text.size();
	}

	void Cursor::skipSpace(char comment)
	{
		while (m_position < m_bytes.size())
		{
			const char c = m_bytes[m_position];
			if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')
				++m_position;
			else if (comment != 0 && c == comment)
			{
				// Stops at the line end, which the blank branch then skips, so several comment
				// lines in a row are passed over.
				while (m_position < m_bytes.size() && m_bytes[m_position] != '\n')
					++m_position;
			}
			else
				break;
		}
	}

	std::string_view Cursor::token(char comment)
	{
		skipSpace(comment);
		const std::size_t begin = m_position;
		while (m_position < m_bytes.size())
		{
			const char c = m_bytes[m_position];
			// This set of blanks must match the one in skipSpace; a byte that ended a token but
			// was not skipped would give empty tokens forever.
			if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')
				break;
			++m_position;
		}
		return m_bytes.substr(begin, m_position - begin);
	}

	bool Cursor::number(double& value, char comment)
	{
		return parseDouble(token(comment), value);
	}

	bool Cursor::integer(long long& value, char comment)
	{
		return parseInteger(token(comment), value);
	}

	std::string_view Cursor::line()
	{
		const std::size_t begin = m_position;
		while (m_position < m_bytes.size() && m_bytes[m_position] != '\n')
			++m_position;
		std::size_t end = m_position;
		if (m_position < m_bytes.size())
			++m_position;
		if (end > begin && m_bytes[end - 1] == '\r')
			--end;
		return m_bytes.substr(begin, end - begin);
	}

	bool Cursor::bytes(std::size_t count, const char*& out)
	{
		// Compared with what remains, because m_position + count could wrap.
		if (count > remaining())
			return false;
		out = m_bytes.data() + m_position;
		m_position += count;
		return true;
	}

	void Cursor::skipLineEnd()
	{
		if (m_position < m_bytes.size() && m_bytes[m_position] == '\r' && m_position + 1 < m_bytes.size() && m_bytes[m_position + 1] == '\n')
			m_position += 2;
		else if (m_position < m_bytes.size() && m_bytes[m_position] == '\n')
			++m_position;
	}

	bool addFan(const std::vector<long long>& polygon, std::vector<Eigen::Vector3i>& triangles)
	{
		if (polygon.size() < 3)
			return false;
		// Checked before anything is appended, so a refused polygon leaves triangles unchanged.
		// Negative indices pass here and are caught by buildMesh.
		for (long long index : polygon)
			if (index < std::numeric_limits<int>::min() || index > std::numeric_limits<int>::max())
				return false;
		// Corners 0 1 2 3 4 give (0, 1, 2), (0, 2, 3) and (0, 3, 4): n corners make n − 2
		// triangles.
		for (std::size_t k = 1; k + 1 < polygon.size(); ++k)
			triangles.emplace_back(static_cast<int>(polygon[0]), static_cast<int>(polygon[k]), static_cast<int>(polygon[k + 1]));
		return true;
	}

	std::unique_ptr<Mesh> buildMesh(const std::vector<Eigen::Vector3d>& vertices, const std::vector<Eigen::Vector3d>& normals,
		const std::vector<Eigen::Vector3f>& colors, const std::vector<Eigen::Vector2f>& texCoords,
		const std::vector<Eigen::Vector3i>& triangles, std::string& reason)
	{
		for (const Eigen::Vector3d& v : vertices)
			if (!v.allFinite())
			{
				reason = "a vertex position is not finite";
				return nullptr;
			}
		for (const Eigen::Vector3d& n : normals)
			if (!n.allFinite())
			{
				reason = "a normal is not finite";
				return nullptr;
			}
		const long long count = static_cast<long long>(vertices.size());
		for (const Eigen::Vector3i& t : triangles)
			for (int k = 0; k < 3; ++k)
				if (t[k] < 0 || t[k] >= count)
				{
					reason = "a triangle index lies outside the " + std::to_string(count) + " vertices";
					return nullptr;
				}
		const std::vector<Eigen::Vector3i> none;
		auto mesh = std::make_unique<Mesh>();
		// An attribute that is present is indexed by the position triangles themselves; an absent
		// one gets an empty index array.
		if (!mesh->createFromArrays(vertices, normals, colors, texCoords, triangles, normals.empty() ? none : triangles,
				colors.empty() ? none : triangles, texCoords.empty() ? none : triangles))
		{
			reason = "inconsistent vertex attributes";
			return nullptr;
		}
		return mesh;
	}

	std::unique_ptr<Mesh> refuse(bool verbose, const char* format, const std::string& reason)
	{
		if (verbose)
			VANTOREL_LOG(3, "MeshIO", format << " mesh refused: " << reason);
		return nullptr;
	}
}
