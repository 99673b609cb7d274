// The legacy VTK POLYDATA reader.

#include "Lib/MeshIO.h"
#include "Lib/MeshIOParsing.h"

#include <cstdint>
#include <limits>

namespace Vantorel::MeshIO
{
	using namespace Detail;

	namespace
	{
		constexpr const char* kFormat = "VTK";

		// Parses in one forward pass: read() handles the header, then hands each known section to
		// a method that consumes it whole, so that the cursor stands at the next keyword
		// afterwards. Sections only fill the member vectors; the mesh is built once, at the end.
		class VtkReader
		{
		public:
			explicit VtkReader(const std::string& bytes) : m_cursor(bytes) {}

			std::unique_ptr<Mesh> read()
			{
				// rfind with position 0 tests the prefix only, so the version number that follows
				// on the line is not checked.
				if (m_cursor.line().rfind("# vtk DataFile Version", 0) != 0)
					return fail("the file does not begin with \"# vtk DataFile Version\"");
				m_cursor.line(); // title
				const std::string_view encoding = m_cursor.token();
				if (encoding == "BINARY")
					m_binary = true;
				else if (encoding != "ASCII")
					return fail("neither ASCII nor BINARY");
				if (m_cursor.token() != "DATASET" || m_cursor.token() != "POLYDATA")
					return fail("not a POLYDATA data set");

				for (std::string_view keyword = m_cursor.token(); !keyword.empty(); keyword = m_cursor.token())
				{
					if (keyword == "POINTS")
					{
						if (!readPoints())
							return nullptr;
					}
					else if (keyword == "POLYGONS" || keyword == "VERTICES" || keyword == "LINES" || keyword == "TRIANGLE_STRIPS")
					{
						// Only POLYGONS become triangles. The other cell kinds are still read and
						// checked, which moves the cursor past them to the next keyword.
						if (!readCells(keyword == "POLYGONS"))
							return nullptr;
					}
					else if (keyword == "POINT_DATA")
					{
						long long count = 0;
						// Points must come first: with none read yet, the count is compared with
						// 0. The match lets readNormals and readColors take their sizes from
						// m_vertices.
						if (!m_cursor.integer(count) || count != static_cast<long long>(m_vertices.size()))
							return fail("POINT_DATA does not match the points");
						// Until this is set, NORMALS or COLOR_SCALARS ends the loop like an
						// attribute that is not read.
						m_inPointData = true;
					}
					else if (keyword == "NORMALS" && m_inPointData)
					{
						if (!readNormals())
							return nullptr;
					}
					else if (keyword == "COLOR_SCALARS" && m_inPointData)
					{
						if (!readColors())
							return nullptr;
					}
					else if (keyword == "METADATA")
						break;
					else
						break; // an attribute we do not read: keep what we have
				}
				if (m_refused)
					return nullptr;
				std::string reason;
				auto mesh = buildMesh(m_vertices, m_normals, m_colors, {}, m_triangles, reason);
				return mesh ? std::move(mesh) : fail(reason);
			}

		private:
			std::unique_ptr<Mesh> fail(const std::string& reason)
			{
				m_refused = true;
				return refuse(true, kFormat, reason);
			}

			// Lets the bool readers report and give up in one statement; read() then returns null
			// without reporting a second time.
			bool failed(const std::string& reason)
			{
				fail(reason);
				return false;
			}

			/// Reads `count` values into `out` as doubles: text numbers or big-endian binary of the
			/// named type. The count is checked against the bytes left first.
			bool readValues(std::uint64_t count, std::string_view type, std::vector<double>& out)
			{
				std::size_t size = 0;
				if (type == "float")
					size = 4;
				else if (type == "double")
					size = 8;
				else if (type == "int" || type == "vtktypeint32")
					size = 4;
				else if (type == "unsigned_char")
					size = 1;
				else if (type == "vtkIdType" || type == "vtktypeint64")
					size = 8;
				else
					return failed("unsupported data type \"" + std::string(type) + "\"");
				// A text value takes at least one digit and one separator, hence 2 bytes each; the
				// last needs no separator, hence the extra 1. "1 2 3" is 5 bytes, and 3 * 2 = 6
				// just fits 5 + 1.
				if (!fits(count, m_binary ? size : 2, m_cursor.remaining() + (m_binary ? 0 : 1)))
					return failed("a count declares more values than the file holds");
				out.clear();
				out.reserve(count);
				if (m_binary)
				{
					// Binary values start after the line break that ends the header line; left in
					// place, it would shift every value by a byte.
					m_cursor.skipLineEnd();
					const char* bytes = nullptr;
					if (!m_cursor.bytes(count * size, bytes))
						return failed("the binary data ends early");
					for (std::uint64_t i = 0; i < count; ++i)
					{
						const char* at = bytes + i * size;
						// float and double are matched by name first because they share sizes 4
						// and 8 with the integer types, which the size alone then tells apart.
						if (type == "float")
							out.push_back(readValue<float>(at, true));
						else if (type == "double")
							out.push_back(readValue<double>(at, true));
						else if (size == 4)
							out.push_back(readValue<std::int32_t>(at, true));
						else if (size == 8)
							out.push_back(static_cast<double>(readValue<std::int64_t>(at, true)));
						else
							out.push_back(static_cast<unsigned char>(*at));
					}
					return true;
				}
				for (std::uint64_t i = 0; i < count; ++i)
				{
					double value = 0;
					if (!m_cursor.number(value))
						return failed("the data ends early or is not a number");
					out.push_back(value);
				}
				return true;
			}

			bool readPoints()
			{
				long long count = -1;
				// The upper limit suits the int indices of m_triangles and keeps count * 3 far
				// from overflowing 64 bits.
				if (!m_cursor.integer(count) || count < 0 || count > std::numeric_limits<int>::max())
					return failed("bad POINTS count");
				const std::string_view type = m_cursor.token();
				if (type != "float" && type != "double")
					return failed("POINTS must be float or double");
				std::vector<double> values;
				if (!readValues(static_cast<std::uint64_t>(count) * 3, type, values))
					return false;
				m_vertices.resize(static_cast<std::size_t>(count));
				for (std::size_t i = 0; i < m_vertices.size(); ++i)
					m_vertices[i] = Eigen::Vector3d(values[3 * i], values[3 * i + 1], values[3 * i + 2]);
				return true;
			}

			bool readCells(bool keep)
			{
				long long cells = -1, size = -1;
				// size counts every number in the list, and each cell has at least its own corner
				// count, so size cannot be below cells.
				if (!m_cursor.integer(cells) || !m_cursor.integer(size) || cells < 0 || size < cells)
					return failed("bad cell counts");
				std::vector<double> values;
				// Cell lists are 32-bit integers in the legacy format.
				if (!readValues(static_cast<std::uint64_t>(size), "int", values))
					return false;
				std::size_t at = 0;
				std::vector<long long> polygon;
				for (long long c = 0; c < cells; ++c)
				{
					// The list holds each cell as a corner count followed by that many indices.
					// For 3 0 1 2 4 0 2 3 4 the size is 9: the first cell moves at from 0 to 4,
					// the second to 9. The end is tested first, because values.size() - at - 1
					// would wrap round when at equals the size.
					if (at >= values.size() || values[at] < 0 || values[at] > static_cast<double>(values.size() - at - 1))
						return failed("a cell is longer than its list");
					const std::size_t corners = static_cast<std::size_t>(values[at++]);
					polygon.assign(values.begin() + static_cast<std::ptrdiff_t>(at), values.begin() + static_cast<std::ptrdiff_t>(at + corners));
					at += corners;
					if (keep && !addFan(polygon, m_triangles))
						return failed("a polygon with fewer than three corners");
				}
				if (at != values.size())
					return failed("the cell list size does not match its cells");
				return true;
			}

			bool readNormals()
			{
				m_cursor.token(); // name
				const std::string_view type = m_cursor.token();
				std::vector<double> values;
				if (!readValues(m_vertices.size() * 3, type, values))
					return false;
				m_normals.resize(m_vertices.size());
				for (std::size_t i = 0; i < m_normals.size(); ++i)
					m_normals[i] = Eigen::Vector3d(values[3 * i], values[3 * i + 1], values[3 * i + 2]);
				return true;
			}

			bool readColors()
			{
				m_cursor.token(); // name
				long long components = 0;
				if (!m_cursor.integer(components) || components != 3)
					return failed("only 3-component COLOR_SCALARS are read");
				std::vector<double> values;
				if (!readValues(m_vertices.size() * 3, m_binary ? "unsigned_char" : "float", values))
					return false;
				m_colors.resize(m_vertices.size());
				// Binary colours are one byte per channel and are scaled from 0..255 to 0..1, so
				// 51 becomes 0.2; text colours are taken as they stand.
				const float scale = m_binary ? 1.0f / 255.0f : 1.0f;
				for (std::size_t i = 0; i < m_colors.size(); ++i)
					m_colors[i] = Eigen::Vector3f(float(values[3 * i]), float(values[3 * i + 1]), float(values[3 * i + 2])) * scale;
				return true;
			}

			Cursor m_cursor;
			bool m_binary = false;
			bool m_inPointData = false;
			bool m_refused = false;
			std::vector<Eigen::Vector3d> m_vertices, m_normals;
			std::vector<Eigen::Vector3f> m_colors;
			std::vector<Eigen::Vector3i> m_triangles;
		};
	}

	std::unique_ptr<Mesh> loadFromVTK(std::istream& stream)
	{
		const std::string bytes = readAll(stream);
		return VtkReader(bytes).read();
	}
}
