// Our "surf" and "grid" formats (described in MeshIO.h).

#include "Lib/MeshIO.h"
#include "Lib/MeshIOParsing.h"

#include <cmath>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <ostream>

namespace Vantorel::MeshIO
{
	using namespace Detail;

	// Reads the words and numbers in the order the format fixes. Cursor::token skips line ends
	// like blanks, so how the numbers are spread over lines does not matter. Reading stops after
	// the last triangle; bytes behind it are not looked at.
	std::unique_ptr<Mesh> loadFromSURF(std::istream& stream)
	{
		const char* kFormat = "surf";
		const std::string bytes = readAll(stream);
		Cursor cursor(bytes);
		long long version = 0, vertexCount = -1, triangleCount = -1;
		// The calls in these conditions move the cursor, so the order of the operands is the order
		// of the words in the file.
		if (cursor.token() != "surf" || !cursor.integer(version))
			return refuse(true, kFormat, "the file does not begin with \"surf\" and a version");
		if (version != 1)
			return refuse(true, kFormat, "unknown version " + std::to_string(version));
		if (cursor.token() != "vertices" || !cursor.integer(vertexCount) || vertexCount < 0 || vertexCount > std::numeric_limits<int>::max())
			return refuse(true, kFormat, "bad vertex count");
		// Three numbers of at least a digit and a blank each.
		if (!fits(static_cast<std::uint64_t>(vertexCount), 6, cursor.remaining() + 1))
			return refuse(true, kFormat, "the vertex count is larger than the file");
		std::vector<Eigen::Vector3d> vertices(static_cast<std::size_t>(vertexCount));
		// std::from_chars also takes "inf" and "nan" as numbers; buildMesh refuses those later.
		for (Eigen::Vector3d& v : vertices)
			if (!cursor.number(v.x()) || !cursor.number(v.y()) || !cursor.number(v.z()))
				return refuse(true, kFormat, "the vertices end early or hold something else than numbers");
		if (cursor.token() != "triangles" || !cursor.integer(triangleCount) || triangleCount < 0)
			return refuse(true, kFormat, "bad triangle count");
		// A triangle takes three indices of at least a digit and a separator. With 10 bytes left,
		// (10 + 1) / 6 allows one triangle, so a declared 2 is refused before the array is sized.
		if (!fits(static_cast<std::uint64_t>(triangleCount), 6, cursor.remaining() + 1))
			return refuse(true, kFormat, "the triangle count is larger than the file");
		std::vector<Eigen::Vector3i> triangles(static_cast<std::size_t>(triangleCount));
		for (Eigen::Vector3i& t : triangles)
			for (int k = 0; k < 3; ++k)
			{
				long long index = 0;
				// The range is tested on the long long. vertexCount was held to the int range
				// above, so the cast below loses nothing.
				if (!cursor.integer(index) || index < 0 || index >= vertexCount)
					return refuse(true, kFormat, "a triangle index is missing or lies outside the vertices");
				t[k] = static_cast<int>(index);
			}
		std::string reason;
		auto mesh = buildMesh(vertices, {}, {}, {}, triangles, reason);
		return mesh ? std::move(mesh) : refuse(true, kFormat, reason);
	}

	std::unique_ptr<Mesh> loadFromGRID(std::istream& stream)
	{
		const char* kFormat = "grid";
		const std::string bytes = readAll(stream);
		Cursor cursor(bytes);
		long long version = 0, columns = 0, rows = 0;
		double dx = 0, dy = 0, x0 = 0, y0 = 0;
		if (cursor.token() != "grid" || !cursor.integer(version))
			return refuse(true, kFormat, "the file does not begin with \"grid\" and a version");
		if (version != 1)
			return refuse(true, kFormat, "unknown version " + std::to_string(version));
		if (cursor.token() != "size" || !cursor.integer(columns) || !cursor.integer(rows) || columns < 2 || rows < 2 ||
			columns > std::numeric_limits<int>::max() || rows > std::numeric_limits<int>::max())
			return refuse(true, kFormat, "bad size");
		// Written as !(dx > 0) so that NaN, for which the comparison is false, is refused too;
		// isfinite then shuts out infinity.
		if (cursor.token() != "spacing" || !cursor.number(dx) || !cursor.number(dy) || !(dx > 0) || !(dy > 0) || !std::isfinite(dx) ||
			!std::isfinite(dy))
			return refuse(true, kFormat, "bad spacing");
		if (cursor.token() != "origin" || !cursor.number(x0) || !cursor.number(y0) || !std::isfinite(x0) || !std::isfinite(y0))
			return refuse(true, kFormat, "bad origin");
		if (cursor.token() != "heights")
			return refuse(true, kFormat, "no \"heights\"");
		// Both factors are at most the largest int, so the product stays below 2^62 and cannot
		// wrap. The int limit on the count then lets the vertex numbers from at() fit an int.
		const std::uint64_t count = static_cast<std::uint64_t>(columns) * static_cast<std::uint64_t>(rows);
		if (count > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) || !fits(count, 2, cursor.remaining() + 1))
			return refuse(true, kFormat, "the size declares more heights than the file holds");
		std::vector<Eigen::Vector3d> vertices;
		vertices.reserve(count);
		for (long long j = 0; j < rows; ++j)
			for (long long i = 0; i < columns; ++i)
			{
				double h = 0;
				if (!cursor.number(h))
					return refuse(true, kFormat, "the heights end early or hold something else than numbers");
				// Vertices are appended row by row, the order at() relies on: vertex (i, j) sits
				// at j · columns + i.
				vertices.emplace_back(x0 + static_cast<double>(i) * dx, y0 + static_cast<double>(j) * dy, h);
			}
		std::vector<Eigen::Vector3i> triangles;
		triangles.reserve(static_cast<std::size_t>((columns - 1) * (rows - 1) * 2));
		const auto at = [&](long long i, long long j) { return static_cast<int>(j * columns + i); };
		for (long long j = 0; j + 1 < rows; ++j)
			for (long long i = 0; i + 1 < columns; ++i)
			{
				// The two triangles share the diagonal from (i, j) to (i + 1, j + 1). With 3
				// columns, cell (0, 0) gives (0, 1, 4) and (0, 4, 3). The positive spacing is what
				// makes both counter-clockwise seen from +z.
				triangles.emplace_back(at(i, j), at(i + 1, j), at(i + 1, j + 1));
				triangles.emplace_back(at(i, j), at(i + 1, j + 1), at(i, j + 1));
			}
		std::string reason;
		auto mesh = buildMesh(vertices, {}, {}, {}, triangles, reason);
		return mesh ? std::move(mesh) : refuse(true, kFormat, reason);
	}

	bool writeSURF(std::ostream& stream, const Mesh& mesh)
	{
		// With 17 significant digits a double comes back unchanged when the text is read again.
		// The precision stays set on the caller's stream.
		stream << std::setprecision(17) << "surf 1\nvertices " << mesh.numberOfVertices() << '\n';
		for (const Eigen::Vector3d& v : mesh.vertices())
			stream << v.x() << ' ' << v.y() << ' ' << v.z() << '\n';
		stream << "triangles " << mesh.numberOfTriangles() << '\n';
		for (const Eigen::Vector3i& t : mesh.triangles())
			stream << t[0] << ' ' << t[1] << ' ' << t[2] << '\n';
		// A failed write leaves the stream's error state set, so one test here covers the writes
		// before it.
		return static_cast<bool>(stream);
	}

	bool writeGRID(std::ostream& stream, int columns, int rows, double dx, double dy, double x0, double y0, const std::vector<double>& heights)
	{
		// The size tests come first, so no negative number reaches the casts to size_t.
		if (columns < 2 || rows < 2 || !(dx > 0) || !(dy > 0) || heights.size() != static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows))
			return false;
		stream << std::setprecision(17) << "grid 1\nsize " << columns << ' ' << rows << "\nspacing " << dx << ' ' << dy << "\norigin " << x0 << ' '
			   << y0 << "\nheights\n";
		for (int j = 0; j < rows; ++j)
		{
			// The blank goes before a height, except at the start of a row, where the line end
			// already separates it from the one before.
			for (int i = 0; i < columns; ++i)
				stream << (i ? " " : "") << heights[static_cast<std::size_t>(j * columns + i)];
			stream << '\n';
		}
		return static_cast<bool>(stream);
	}
}
