// Reading by extension, and the OBJ, STL and OFF readers.

#include "Lib/MeshIO.h"
#include "Lib/MeshIOParsing.h"

#include <Core/Filesystem.h>
#include <Core/Log.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <tuple>

namespace Vantorel::MeshIO
{
	using namespace Detail;

	// Picks the reader by extension alone, never by content. The file is opened first, so a
	// missing file is reported as such even when its extension is unknown. The three unnamed flags
	// have no effect.
	std::unique_ptr<Mesh> load(const std::string& path, Progress* progress, bool, bool, bool, bool verbose)
	{
		std::string extension = Filesystem::Path(path).extension();
		// Lower case makes "OBJ" and "obj" the same. The unsigned char parameter matters, because
		// tolower is undefined for negative values other than EOF.
		std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
		// Binary mode keeps the bytes unchanged; the STL reader depends on the exact length.
		std::ifstream file(path, std::ios::binary);
		if (!file)
		{
			if (verbose)
				VANTOREL_LOG(3, "MeshIO", "Cannot open the mesh file \"" << path << "\"");
			return nullptr;
		}

		std::unique_ptr<Mesh> mesh;
		// Handed to the PLY reader and dropped afterwards.
		std::string comments;
		if (extension == "obj")
			mesh = loadFromOBJ(file, path, progress, true, verbose);
		else if (extension == "ply")
			mesh = loadFromPLY(file, comments, progress, true, true, true, verbose);
		else if (extension == "stl")
			mesh = loadFromSTL(file, verbose);
		else if (extension == "off")
			mesh = loadFromOFF(file, verbose);
		else if (extension == "surf")
			mesh = loadFromSURF(file);
		else if (extension == "grid")
			mesh = loadFromGRID(file);
		else if (extension == "3mf")
			mesh = loadFrom3MF(file);
		else if (extension == "vtk")
			mesh = loadFromVTK(file);
		else
		{
			if (verbose)
				VANTOREL_LOG(3, "MeshIO", "No mesh reader for the extension of \"" << path << "\"");
			return nullptr;
		}
		// Name and file name are set here for all formats, since the readers mostly see only a
		// stream.
		if (mesh)
		{
			mesh->setName(Filesystem::Path(path).fullBaseName());
			mesh->setFilename(path);
		}
		return mesh;
	}

	// Reads the text line by line into separate arrays, then checks index ranges and finiteness
	// once everything is known, and lets createFromArrays merge the separate index lists. Lines
	// with other keywords are skipped.
	std::unique_ptr<Mesh> loadFromOBJ(std::istream& stream, const std::string& path, Progress*, bool withVertexColors, bool verbose)
	{
		const char* kFormat = "OBJ";
		const std::string bytes = readAll(stream);
		Cursor cursor(bytes);
		std::vector<Eigen::Vector3d> positions, normals;
		std::vector<Eigen::Vector3f> colors;
		std::vector<Eigen::Vector2f> texCoords;
		std::vector<Eigen::Vector3i> vi, ni, ti;
		// One vertex without a full colour turns this off, and the colours of the whole file are
		// dropped, as they would no longer match the positions one to one.
		bool colorsEverywhere = true;
		int faceForm = -1; // bit 0: texture index, bit 1: normal index; one form per file
		std::vector<long long> pv, pt, pn;
		std::size_t lineNumber = 0;
		const auto where = [&] { return " (" + path + ", line " + std::to_string(lineNumber) + ")"; };
		while (!cursor.atEnd())
		{
			++lineNumber;
			Cursor words(cursor.line());
			const std::string_view keyword = words.token();
			if (keyword == "v")
			{
				Eigen::Vector3d p;
				if (!words.number(p.x()) || !words.number(p.y()) || !words.number(p.z()))
					return refuse(verbose, kFormat, "bad vertex" + where());
				positions.push_back(p);
				Eigen::Vector3d c;
				if (words.number(c.x()) && words.number(c.y()) && words.number(c.z()))
					colors.push_back(c.cast<float>());
				else
					colorsEverywhere = false;
			}
			else if (keyword == "vn")
			{
				Eigen::Vector3d n;
				if (!words.number(n.x()) || !words.number(n.y()) || !words.number(n.z()))
					return refuse(verbose, kFormat, "bad normal" + where());
				normals.push_back(n);
			}
			else if (keyword == "vt")
			{
				// Only u is required; a line without v is accepted.
				double u = 0, v = 0;
				if (!words.number(u))
					return refuse(verbose, kFormat, "bad texture coordinate" + where());
				words.number(v);
				texCoords.emplace_back(static_cast<float>(u), static_cast<float>(v));
			}
			else if (keyword == "f")
			{
				pv.clear();
				pt.clear();
				pn.clear();
				for (std::string_view corner = words.token(); !corner.empty(); corner = words.token())
				{
					std::string_view parts[3];
					int count = 0;
					std::size_t begin = 0;
					// Runs one step past the last character so that the end closes the final part.
					// "3//7" gives "3", "" and "7"; anything after a third part is ignored.
					for (std::size_t i = 0; i <= corner.size() && count < 3; ++i)
						if (i == corner.size() || corner[i] == '/')
						{
							parts[count++] = corner.substr(begin, i - begin);
							begin = i + 1;
						}
					// "3" gives 0, "3/4" gives 1, "3//7" gives 2 and "3/4/7" gives 3.
					const int form = (count > 1 && !parts[1].empty() ? 1 : 0) | (count > 2 && !parts[2].empty() ? 2 : 0);
					if (faceForm >= 0 && form != faceForm)
						return refuse(verbose, kFormat, "faces mix index forms" + where());
					faceForm = form;
					// 1-based; negative counts back from the last element read so far.
					const auto resolve = [](std::string_view text, std::size_t size, long long& out) {
						// With 8 elements read, "3" becomes 2 and "-1" becomes 7, while 0 is
						// refused. "-9" becomes -1, which the range checks after the loop catch.
						long long index = 0;
						if (!parseInteger(text, index) || index == 0)
							return false;
						out = index > 0 ? index - 1 : static_cast<long long>(size) + index;
						return true;
					};
					long long a = 0, b = 0, c = 0;
					// Parts are resolved only when the form has them. Otherwise b or c stays 0 as
					// a filler, and its list is not used below.
					if (!resolve(parts[0], positions.size(), a) || ((form & 1) && !resolve(parts[1], texCoords.size(), b)) ||
						((form & 2) && !resolve(parts[2], normals.size(), c)))
						return refuse(verbose, kFormat, "bad face index" + where());
					pv.push_back(a);
					pt.push_back(b);
					pn.push_back(c);
				}
				// Each list in use is cut up by the same helper, so that triangle i of vi, ti and
				// ni means the same corners.
				if (!addFan(pv, vi) || ((faceForm & 1) && !addFan(pt, ti)) || ((faceForm & 2) && !addFan(pn, ni)))
					return refuse(verbose, kFormat, "a face with fewer than three corners" + where());
			}
		}
		// Checked only now because a positive index may refer to an element that comes later in
		// the file.
		for (const auto& [array, size, name] : {std::make_tuple(&ti, texCoords.size(), "texture coordinate"), std::make_tuple(&ni, normals.size(), "normal")})
			for (const Eigen::Vector3i& t : *array)
				if ((t.array() < 0).any() || (t.array() >= static_cast<long long>(size)).any())
					return refuse(verbose, kFormat, std::string("a face's ") + name + " index lies outside the file's");
		for (const Eigen::Vector3i& t : vi)
			if ((t.array() < 0).any() || (t.array() >= static_cast<long long>(positions.size())).any())
				return refuse(verbose, kFormat, "a triangle index lies outside the " + std::to_string(positions.size()) + " vertices");
		for (const Eigen::Vector3d& p : positions)
			if (!p.allFinite())
				return refuse(verbose, kFormat, "a vertex position is not finite");
		for (const Eigen::Vector3d& n : normals)
			if (!n.allFinite())
				return refuse(verbose, kFormat, "a normal is not finite");
		if (!withVertexColors || !colorsEverywhere)
			colors.clear();
		const std::vector<Eigen::Vector3i> none;
		// Values that no face refers to have no index list, and createFromArrays refuses a filled
		// array with an empty list when there are triangles.
		if (!(faceForm & 1))
			texCoords.clear();
		if (!(faceForm & 2))
			normals.clear();
		auto mesh = std::make_unique<Mesh>();
		// Colours stand on the vertex lines, so they share the position indices.
		if (!mesh->createFromArrays(positions, normals, colors, texCoords, vi, normals.empty() ? none : ni, colors.empty() ? none : vi,
				texCoords.empty() ? none : ti))
			return refuse(verbose, kFormat, "inconsistent faces");
		return mesh;
	}

	namespace
	{
		/// Turns a triangle soup into an indexed mesh: equal positions become one vertex.
		std::unique_ptr<Mesh> weld(const std::vector<Eigen::Vector3d>& corners, bool verbose, const char* format)
		{
			// Equality is exact, without tolerance. Corners A, B, C, C, B, D become 4 vertices and
			// the triangles (0,1,2) and (2,1,3), numbered by first appearance. The corner count
			// must be a multiple of three, which both STL branches ensure.
			std::map<std::tuple<double, double, double>, int> indexOf;
			std::vector<Eigen::Vector3d> vertices;
			std::vector<Eigen::Vector3i> triangles(corners.size() / 3);
			for (std::size_t i = 0; i < corners.size(); ++i)
			{
				const Eigen::Vector3d& p = corners[i];
				// emplace leaves an existing entry alone, so the offered number, the next free
				// one, is used only for a new position.
				const auto [it, inserted] = indexOf.emplace(std::make_tuple(p.x(), p.y(), p.z()), static_cast<int>(vertices.size()));
				if (inserted)
					vertices.push_back(p);
				triangles[i / 3][static_cast<int>(i % 3)] = it->second;
			}
			std::string reason;
			auto mesh = buildMesh(vertices, {}, {}, {}, triangles, reason);
			return mesh ? std::move(mesh) : refuse(verbose, format, reason);
		}
	}

	// Decides between the binary and the text form, gathers three corners per facet from either,
	// and welds them. Normals stored in the file are ignored in both.
	std::unique_ptr<Mesh> loadFromSTL(std::istream& stream, bool verbose)
	{
		const char* kFormat = "STL";
		const std::string bytes = readAll(stream);
		std::vector<Eigen::Vector3d> corners;
		// Binary files may also begin with "solid"; the exact length tells them apart.
		const bool startsAsText = bytes.compare(0, 5, "solid") == 0;
		// The header and the count take 84 bytes; a shorter file can only be text.
		if (bytes.size() >= 84)
		{
			const std::uint32_t count = readValue<std::uint32_t>(bytes.data() + 80, false);
			// Computed in 64 bits so that a large count cannot wrap. 12 triangles need 84 + 600 =
			// 684 bytes.
			const bool exact = bytes.size() - 84 == static_cast<std::uint64_t>(count) * 50;
			if (exact || !startsAsText)
			{
				// A file beginning with "solid" whose length does not match never gets here; it
				// goes on to the text branch.
				if (!exact)
					return refuse(verbose, kFormat, "the binary file's triangle count " + std::to_string(count) + " does not match its " +
														 std::to_string(bytes.size()) + " bytes");
				// The length check has already tied the count to the real file size, so this
				// cannot reserve far more than the file justifies.
				corners.reserve(static_cast<std::size_t>(count) * 3);
				for (std::uint32_t t = 0; t < count; ++t)
				{
					// Records are 50 bytes apart and the first 12, the normal, are skipped: the
					// corners of triangle 1 start at byte 146.
					const char* record = bytes.data() + 84 + static_cast<std::size_t>(t) * 50 + 12;
					for (int k = 0; k < 3; ++k)
						corners.emplace_back(readValue<float>(record + 12 * k, false), readValue<float>(record + 12 * k + 4, false),
							readValue<float>(record + 12 * k + 8, false));
				}
				return weld(corners, verbose, kFormat);
			}
		}
		if (!startsAsText)
			return refuse(verbose, kFormat, "neither a binary STL file nor one that begins with \"solid\"");
		Cursor cursor(bytes);
		// Drops the rest of the first line, so that a solid's name is not taken for a keyword.
		cursor.line();
		// -1 outside a loop, otherwise the number of vertices read in the current one.
		int inLoop = -1;
		for (std::string_view word = cursor.token(); !word.empty(); word = cursor.token())
		{
			if (word == "outer")
			{
				// A loop may not open inside another.
				if (cursor.token() != "loop" || inLoop >= 0)
					return refuse(verbose, kFormat, "misplaced \"outer loop\"");
				inLoop = 0;
			}
			else if (word == "vertex")
			{
				Eigen::Vector3d p;
				if (inLoop < 0 || !cursor.number(p.x()) || !cursor.number(p.y()) || !cursor.number(p.z()))
					return refuse(verbose, kFormat, "bad vertex");
				corners.push_back(p);
				++inLoop;
			}
			else if (word == "endloop")
			{
				// Keeps the corner count a multiple of three, as weld needs.
				if (inLoop != 3)
					return refuse(verbose, kFormat, "a facet without exactly three vertices");
				inLoop = -1;
			}
			else if (word == "endsolid")
				break;
		}
		// Reached at the end of the text or at the first "endsolid"; solids after that are not
		// read.
		if (inLoop >= 0)
			return refuse(verbose, kFormat, "the file ends inside a facet");
		return weld(corners, verbose, kFormat);
	}

	// Reads the magic word, the counts, then one line per vertex and one per face. Words left over
	// at the end of such a line are ignored.
	std::unique_ptr<Mesh> loadFromOFF(std::istream& stream, bool verbose)
	{
		const char* kFormat = "OFF";
		const std::string bytes = readAll(stream);
		Cursor cursor(bytes);
		// The prefix letters announce extra values on each vertex line.
		const std::string_view magic = cursor.token('#');
		bool withColors = false, withNormals = false;
		if (magic == "COFF")
			withColors = true;
		else if (magic == "NOFF")
			withNormals = true;
		else if (magic == "CNOFF" || magic == "NCOFF")
			withColors = withNormals = true;
		else if (magic != "OFF")
			return refuse(verbose, kFormat, "the file does not begin with \"OFF\"");
		// The edge count must be present but is not used. Vertices are limited to int because
		// triangles store int indices.
		long long vertexCount = -1, faceCount = -1, edgeCount = -1;
		if (!cursor.integer(vertexCount, '#') || !cursor.integer(faceCount, '#') || !cursor.integer(edgeCount, '#') || vertexCount < 0 ||
			faceCount < 0 || vertexCount > std::numeric_limits<int>::max())
			return refuse(verbose, kFormat, "bad counts");
		// A vertex is at least three numbers, a face at least four; a number is a digit and a blank.
		const std::uint64_t perVertex = 2 * (3 + (withColors ? 3 : 0) + (withNormals ? 3 : 0));
		// Done before the reserves, so that false counts do not claim memory. A plain file with 8
		// vertices and 6 faces needs 8 * 6 + 6 * 8 = 96; the added 1 stands for the blank that the
		// last number may lack.
		if (!fits(static_cast<std::uint64_t>(vertexCount), perVertex, cursor.remaining() + 1) ||
			!fits(static_cast<std::uint64_t>(faceCount), 8, cursor.remaining() + 1) ||
			static_cast<std::uint64_t>(vertexCount) * perVertex + static_cast<std::uint64_t>(faceCount) * 8 > cursor.remaining() + 1)
			return refuse(verbose, kFormat, "the counts declare more data than the file holds");

		std::vector<Eigen::Vector3d> vertices, normals;
		std::vector<Eigen::Vector3f> colors;
		vertices.reserve(static_cast<std::size_t>(vertexCount));
		for (long long i = 0; i < vertexCount; ++i)
		{
			// Passes blank and comment lines, so that the line taken next holds the vertex.
			cursor.skipSpace('#');
			Cursor words(cursor.line());
			Eigen::Vector3d p;
			if (!words.number(p.x()) || !words.number(p.y()) || !words.number(p.z()))
				return refuse(verbose, kFormat, "bad vertex " + std::to_string(i));
			vertices.push_back(p);
			if (withNormals)
			{
				// Normals are read before colours, whichever order the letters have in the magic
				// word.
				Eigen::Vector3d n;
				if (!words.number(n.x()) || !words.number(n.y()) || !words.number(n.z()))
					return refuse(verbose, kFormat, "bad normal of vertex " + std::to_string(i));
				normals.push_back(n);
			}
			if (withColors)
			{
				// A braced list is evaluated from left to right, so the tokens arrive in file
				// order.
				std::string_view texts[3] = {words.token(), words.token(), words.token()};
				Eigen::Vector3f c;
				bool integral = true;
				for (int k = 0; k < 3; ++k)
				{
					double value = 0;
					if (!parseDouble(texts[k], value))
						return refuse(verbose, kFormat, "bad colour of vertex " + std::to_string(i));
					// A single decimal point marks the colour as already being in 0 ... 1. "255 0
					// 0" is divided and gives (1, 0, 0); "1.0 0 0" is kept as it is.
					integral = integral && texts[k].find('.') == std::string_view::npos;
					c[k] = static_cast<float>(value);
				}
				colors.push_back(integral ? Eigen::Vector3f(c / 255.0f) : c);
			}
		}
		std::vector<Eigen::Vector3i> triangles;
		triangles.reserve(static_cast<std::size_t>(faceCount));
		std::vector<long long> polygon;
		for (long long f = 0; f < faceCount; ++f)
		{
			cursor.skipSpace('#');
			Cursor words(cursor.line());
			long long corners = 0;
			// The corner count is held against the rest of the line before polygon is resized to
			// it.
			if (!words.integer(corners) || corners < 3 || !fits(static_cast<std::uint64_t>(corners), 2, words.remaining() + 1))
				return refuse(verbose, kFormat, "bad face " + std::to_string(f));
			polygon.resize(static_cast<std::size_t>(corners));
			for (long long& index : polygon)
				if (!words.integer(index))
					return refuse(verbose, kFormat, "bad face " + std::to_string(f));
			// The corner count was checked above, which is why the message speaks of the index.
			if (!addFan(polygon, triangles))
				return refuse(verbose, kFormat, "a face index beyond int");
		}
		std::string reason;
		// Without a mesh, the text in reason becomes the refusal's message.
		auto mesh = buildMesh(vertices, normals, colors, {}, triangles, reason);
		return mesh ? std::move(mesh) : refuse(verbose, kFormat, reason);
	}
}
