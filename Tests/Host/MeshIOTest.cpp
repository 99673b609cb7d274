// The mesh readers: a cube (and a height grid) written in every format reads back with its
// triangles and bounds, from a file and from a stream; hostile files give no mesh.

#include <Core/ByteBufferStream.h>
#include <Lib/MeshIO.h>

#include <assimp/Exporter.hpp>
#include <assimp/scene.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>

using namespace Vantorel;

namespace
{
	/// A box from (−1, 2, −3) to (4, 5, 6) (sizes 5, 3, 9): 8 corners, 12 outward triangles.
	const Eigen::Vector3d kMin(-1, 2, -3), kMax(4, 5, 6);

	// Bit 0 of the corner number selects x, bit 1 y and bit 2 z, a set bit meaning the maximum.
	// Corner 5 (binary 101) is (4, 2, 6). The triangle list and the checks on single corners
	// depend on this order.
	std::vector<Eigen::Vector3d> cubeCorners()
	{
		std::vector<Eigen::Vector3d> v;
		for (int i = 0; i < 8; ++i)
			v.emplace_back(i & 1 ? kMax.x() : kMin.x(), i & 2 ? kMax.y() : kMin.y(), i & 4 ? kMax.z() : kMin.z());
		return v;
	}

	// Triangles 2k and 2k + 1 together cover one side of the box, and the last two corners of the
	// first one are their shared edge. plyAscii relies on both facts to join each pair into a
	// quad.
	const std::vector<Eigen::Vector3i> kCubeTriangles{{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
		{2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};

	// Covers double coordinates, byte colours, a comment line and faces with more than three
	// corners. The header announces 6 faces because the 12 triangles are written as quads.
	std::string plyAscii()
	{
		std::ostringstream s;
		s << "ply\nformat ascii 1.0\ncomment made by the test\nelement vertex 8\nproperty double x\nproperty double y\nproperty double z\n"
			 "property uchar red\nproperty uchar green\nproperty uchar blue\nelement face 6\nproperty list uchar int vertex_indices\nend_header\n";
		for (const Eigen::Vector3d& v : cubeCorners())
			s << v.x() << ' ' << v.y() << ' ' << v.z() << " 255 128 0\n";
		// Quads this time: the reader cuts them into two triangles each.
		for (std::size_t t = 0; t < 12; t += 2)
		{
			const Eigen::Vector3i& a = kCubeTriangles[t];
			const Eigen::Vector3i& b = kCubeTriangles[t + 1];
			// Finds the corner of b that a lacks. It goes between a[1] and a[2], the ends of the
			// shared edge, which keeps the outline in order: {0, 2, 1} and {1, 2, 3} give the quad
			// 0 2 3 1.
			int fourth = b[0] != a[0] && b[0] != a[1] && b[0] != a[2] ? b[0] : (b[1] != a[0] && b[1] != a[1] && b[1] != a[2] ? b[1] : b[2]);
			s << "4 " << a[0] << ' ' << a[1] << ' ' << fourth << ' ' << a[2] << '\n';
		}
		return s.str();
	}

	// Appends the bytes of a value as they lie in memory, or reversed for big-endian output, which
	// presumes a little-endian host. The 16-bit number 1 becomes 01 00, or 00 01 with bigEndian
	// set. Callers name T explicitly, since it decides how many bytes are written.
	template <typename T>
	void put(std::string& out, T value, bool bigEndian)
	{
		char raw[sizeof(T)];
		std::memcpy(raw, &value, sizeof(T));
		for (std::size_t i = 0; i < sizeof(T); ++i)
			out.push_back(raw[bigEndian ? sizeof(T) - 1 - i : i]);
	}

	// Covers float coordinates, normals and an element that the mesh has no use for. The latter
	// stands between the vertices and the faces, so a reader has to step over its records by their
	// exact size to find the first face.
	std::string plyBinary(bool bigEndian)
	{
		std::string s = std::string("ply\nformat ") + (bigEndian ? "binary_big_endian" : "binary_little_endian") +
						" 1.0\nelement vertex 8\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\nproperty float ny\n"
						"property float nz\nelement extra 2\nproperty short unused\nelement face 12\nproperty list uchar uint vertex_indices\nend_header\n";
		for (const Eigen::Vector3d& v : cubeCorners())
		{
			for (int k = 0; k < 3; ++k)
				put<float>(s, static_cast<float>(v[k]), bigEndian);
			// The normal points from the centre of the box to the corner. For corner 7 this is
			// (2.5, 1.5, 4.5) normalised, the direction (5, 3, 9) that the attribute test expects.
			const Eigen::Vector3f n = (v - (kMin + kMax) / 2).normalized().cast<float>();
			for (int k = 0; k < 3; ++k)
				put<float>(s, n[k], bigEndian);
		}
		// Two records of one short each, as the header declares for `extra`; any other number of
		// bytes would shift the faces that follow.
		put<std::int16_t>(s, 1, bigEndian);
		put<std::int16_t>(s, 2, bigEndian);
		for (const Eigen::Vector3i& t : kCubeTriangles)
		{
			// Each face is a list: one byte for its length, then that many 32-bit indices,
			// matching `list uchar uint` in the header.
			put<std::uint8_t>(s, 3, bigEndian);
			for (int k = 0; k < 3; ++k)
				put<std::uint32_t>(s, static_cast<std::uint32_t>(t[k]), bigEndian);
		}
		return s;
	}

	// Covers absolute and relative indices, and normals and texture coordinates that are indexed
	// apart from the positions.
	std::string obj()
	{
		std::ostringstream s;
		s << "# cube\no cube\n";
		for (const Eigen::Vector3d& v : cubeCorners())
			s << "v " << v.x() << ' ' << v.y() << ' ' << v.z() << '\n';
		s << "vn 0 0 1\nvt 0 0\nvt 1 0\nvt 0 1\n";
		// OBJ counts from 1, and negative indices count back from the latest entry. With 8
		// vertices, corner 2 is written as 3 or as 2 − 8 = −6. The texture index −1 is the third
		// of the three, so the corners of a face use entries 1, 2 and 3.
		for (const Eigen::Vector3i& t : kCubeTriangles)
			s << "f " << t[0] + 1 << "/1/1 " << t[1] - 8 << "/2/1 " << t[2] + 1 << "/-1/-1\n"; // relative index in the middle
		return s.str();
	}

	// STL has no shared vertices: each facet repeats its corner positions, 36 in all for the 8
	// corners of the box. The facet normals are zero, so nothing about the orientation can be
	// taken from them.
	std::string stlAscii()
	{
		const std::vector<Eigen::Vector3d> v = cubeCorners();
		std::ostringstream s;
		s << "solid cube\n";
		for (const Eigen::Vector3i& t : kCubeTriangles)
		{
			s << "  facet normal 0 0 0\n    outer loop\n";
			for (int k = 0; k < 3; ++k)
				s << "      vertex " << v[static_cast<std::size_t>(t[k])].transpose() << '\n';
			s << "    endloop\n  endfacet\n";
		}
		s << "endsolid cube\n";
		return s.str();
	}

	// The layout is an 80-byte header, a 32-bit triangle count and 50 bytes per triangle, here 80
	// + 4 + 12 · 50 = 684 bytes. Since the text starts with `solid`, that word alone cannot tell a
	// reader which kind of STL it has.
	std::string stlBinary()
	{
		const std::vector<Eigen::Vector3d> v = cubeCorners();
		// A header that begins like an ASCII file, as some exporters write it.
		std::string s = "solid binary";
		// The count has to start at byte 80 exactly, so the title is padded to the full header
		// length.
		s.resize(80, ' ');
		put<std::uint32_t>(s, 12, false);
		for (const Eigen::Vector3i& t : kCubeTriangles)
		{
			for (int k = 0; k < 3; ++k)
				put<float>(s, 0.0f, false);
			for (int c = 0; c < 3; ++c)
				for (int k = 0; k < 3; ++k)
					put<float>(s, static_cast<float>(v[static_cast<std::size_t>(t[c])][k]), false);
			// The two attribute bytes that end each record; without them the next triangle would
			// be read two bytes too early.
			put<std::uint16_t>(s, 0, false);
		}
		return s;
	}

	// Covers a comment between the keyword and the counts, vertex colours with alpha in the range
	// 0 to 255, and face colours. The latter follow the three indices on the same line, where they
	// must not be taken for further corners.
	std::string off()
	{
		std::ostringstream s;
		s << "COFF\n# a comment\n8 12 0\n";
		for (const Eigen::Vector3d& v : cubeCorners())
			s << v.transpose() << " 255 0 0 255\n";
		for (const Eigen::Vector3i& t : kCubeTriangles)
			s << "3 " << t.transpose() << " 1 1 1\n";
		return s.str();
	}

	// Legacy VTK stores binary numbers big-endian whatever the host, hence the fixed `true` for
	// put. Binary values go straight into s, while ASCII values gather in `text` and are appended
	// after each loop; in binary mode `text` stays empty.
	std::string vtk(bool binary)
	{
		std::string s = std::string("# vtk DataFile Version 3.0\ncube\n") + (binary ? "BINARY" : "ASCII") + "\nDATASET POLYDATA\nPOINTS 8 float\n";
		std::ostringstream text;
		for (const Eigen::Vector3d& v : cubeCorners())
			for (int k = 0; k < 3; ++k)
			{
				if (binary)
					put<float>(s, static_cast<float>(v[k]), true);
				else
					text << v[k] << ' ';
			}
		s += text.str();
		// The second number is the total of integers in the section: 12 triangles of one length
		// and three indices each, 12 · 4 = 48.
		s += "\nPOLYGONS 12 48\n";
		// The points are already in s; without emptying the buffer they would be appended again
		// behind the polygons.
		text.str("");
		for (const Eigen::Vector3i& t : kCubeTriangles)
		{
			if (binary)
			{
				put<std::int32_t>(s, 3, true);
				for (int k = 0; k < 3; ++k)
					put<std::int32_t>(s, t[k], true);
			}
			else
				text << "3 " << t.transpose() << '\n';
		}
		s += text.str();
		s += "\nPOINT_DATA 8\nCOLOR_SCALARS rgb 3\n";
		for (int i = 0; i < 8; ++i)
		{
			// Colour scalars are bytes in binary files and fractions from 0 to 1 in ASCII ones.
			// The explicit length 3 is needed because the last byte is zero, which would otherwise
			// end the string after two bytes.
			if (binary)
				s += std::string("\xff\x80\x00", 3);
			else
				s += "1 0.5 0\n";
		}
		return s;
	}

	// Builds the box from positions and triangles alone; the empty arrays stand for attributes
	// that are absent.
	Mesh cubeMesh()
	{
		Mesh mesh;
		EXPECT_TRUE(mesh.createFromArrays(cubeCorners(), {}, {}, {}, kCubeTriangles, {}, {}, {}));
		return mesh;
	}

	// The bytes come from MeshIO's own writer, so the surf case is a round trip and not a
	// comparison with a hand-written file. The grid case works the same way.
	std::string surf()
	{
		std::ostringstream s;
		EXPECT_TRUE(MeshIO::writeSURF(s, cubeMesh()));
		return s.str();
	}

	std::string grid()
	{
		std::ostringstream s;
		// 3 columns × 4 rows: x −1 ... 4 (spacing 2.5), y 2 ... 5 (spacing 1), heights −3 ... 6.
		std::vector<double> heights(12, 0.0);
		// Only the first and the last sample differ from zero, and they alone set the height
		// bounds. The 2 × 3 cells between the samples, cut into two triangles each, give the 12
		// triangles that formatCases expects.
		heights[0] = -3;
		heights[11] = 6;
		EXPECT_TRUE(MeshIO::writeGRID(s, 3, 4, 2.5, 1.0, -1.0, 2.0, heights));
		return s.str();
	}

	// The process id keeps test runs that overlap in time apart. Repeated calls within one run
	// return the same folder and create it again if it has been removed.
	std::filesystem::path tempFolder()
	{
		const auto folder = std::filesystem::temp_directory_path() / ("vantorel-meshio-test-" + std::to_string(::getpid()));
		std::filesystem::create_directories(folder);
		return folder;
	}

	// Binary mode keeps the bytes unchanged on every platform. A file that cannot be opened gives
	// an empty string.
	std::string readBytes(const std::filesystem::path& path)
	{
		std::ifstream file(path, std::ios::binary);
		std::ostringstream bytes;
		bytes << file.rdbuf();
		return bytes.str();
	}

	/// A 3MF file through assimp's exporter, which writes only to files.
	std::string threeMf()
	{
		// The destructor of aiScene deletes the nodes, meshes and materials reached from it, so
		// all of these have to be allocated with new, and arrays with new[].
		aiScene scene;
		// The exporter writes one object per child of the root node.
		scene.mRootNode = new aiNode("root");
		aiNode* child = new aiNode("cube");
		child->mNumMeshes = 1;
		// A node refers to meshes by their position in scene.mMeshes; 0 is the single mesh added
		// below.
		child->mMeshes = new unsigned int[1]{0};
		scene.mRootNode->addChildren(1, &child);
		scene.mNumMeshes = 1;
		scene.mMeshes = new aiMesh*[1];
		aiMesh* mesh = scene.mMeshes[0] = new aiMesh();
		mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
		const std::vector<Eigen::Vector3d> v = cubeCorners();
		mesh->mNumVertices = 8;
		mesh->mVertices = new aiVector3D[8];
		for (unsigned int i = 0; i < 8; ++i)
			mesh->mVertices[i] = aiVector3D(static_cast<float>(v[i].x()), static_cast<float>(v[i].y()), static_cast<float>(v[i].z()));
		mesh->mNumFaces = 12;
		mesh->mFaces = new aiFace[12];
		for (unsigned int f = 0; f < 12; ++f)
		{
			mesh->mFaces[f].mNumIndices = 3;
			mesh->mFaces[f].mIndices = new unsigned int[3];
			for (int k = 0; k < 3; ++k)
				mesh->mFaces[f].mIndices[k] = static_cast<unsigned int>(kCubeTriangles[f][k]);
		}
		// The mesh keeps its default material index 0, so the scene needs one material for that
		// index to be valid.
		scene.mNumMaterials = 1;
		scene.mMaterials = new aiMaterial*[1]{new aiMaterial()};
		const std::filesystem::path path = tempFolder() / "exported.3mf";
		Assimp::Exporter exporter;
		EXPECT_EQ(exporter.Export(&scene, "3mf", path.string()), aiReturn_SUCCESS) << exporter.GetErrorString();
		return readBytes(path);
	}

	using StreamReader = std::function<std::unique_ptr<Mesh>(std::istream&)>;

	// One row of the format table. `bytes` is a function so that a file is produced only when its
	// case runs; `extension` is what load has to go by, and `reader` takes the same bytes without
	// it.
	struct FormatCase
	{
		std::string name;
		std::string extension;
		std::function<std::string()> bytes;
		StreamReader reader;
		std::size_t triangles;
	};

	// Lists the formats with their encodings. The grid describes a height field and not a closed
	// box, but its size is chosen to give the same bounds and the same 12 triangles. One STL case
	// has its extension in capitals, so load must accept either spelling.
	std::vector<FormatCase> formatCases()
	{
		// Adapts the PLY reader to the common signature; the comments it collects are dropped here
		// and checked in the attribute test.
		const auto ply = [](std::istream& s) {
			std::string comments;
			return MeshIO::loadFromPLY(s, comments, nullptr, true, true, true, true);
		};
		return {
			{"OBJ", "obj", obj, [](std::istream& s) { return MeshIO::loadFromOBJ(s, "cube.obj", nullptr, false, true); }, 12},
			{"PLY ASCII", "ply", plyAscii, ply, 12},
			{"PLY binary little-endian", "ply", [] { return plyBinary(false); }, ply, 12},
			{"PLY binary big-endian", "ply", [] { return plyBinary(true); }, ply, 12},
			{"STL ASCII", "stl", stlAscii, [](std::istream& s) { return MeshIO::loadFromSTL(s, true); }, 12},
			{"STL binary", "STL", stlBinary, [](std::istream& s) { return MeshIO::loadFromSTL(s, true); }, 12},
			{"OFF", "off", off, [](std::istream& s) { return MeshIO::loadFromOFF(s, true); }, 12},
			{"VTK ASCII", "vtk", [] { return vtk(false); }, MeshIO::loadFromVTK, 12},
			{"VTK binary", "vtk", [] { return vtk(true); }, MeshIO::loadFromVTK, 12},
			{"surf", "surf", surf, MeshIO::loadFromSURF, 12},
			{"3MF", "3mf", threeMf, MeshIO::loadFrom3MF, 12},
			{"grid", "grid", grid, MeshIO::loadFromGRID, 12},
		};
	}

	// A failed ASSERT leaves only this function, not the test that called it, so callers still
	// have to check the pointer before using the mesh. The route tells in a failure message which
	// of the two ways of reading went wrong.
	void expectCube(const Mesh* mesh, const FormatCase& c, const char* route)
	{
		ASSERT_NE(mesh, nullptr) << c.name << " through " << route;
		EXPECT_EQ(mesh->numberOfTriangles(), c.triangles) << c.name << " through " << route;
		const Eigen::AlignedBox3d box = mesh->bounds();
		EXPECT_LT((box.min() - kMin).cwiseAbs().maxCoeff(), 1e-6) << c.name << " through " << route << ": " << box.min().transpose();
		EXPECT_LT((box.max() - kMax).cwiseAbs().maxCoeff(), 1e-6) << c.name << " through " << route << ": " << box.max().transpose();
	}
}

TEST(MeshIO, ACubeWrittenInEveryFormatReadsBackThroughLoadAndItsStreamReader)
{
	const std::vector<FormatCase> cases = formatCases();
	for (std::size_t i = 0; i < cases.size(); ++i)
	{
		const FormatCase& c = cases[i];
		const std::string bytes = c.bytes();
		// Several cases share an extension, so the case number keeps their file names distinct.
		const std::filesystem::path path = tempFolder() / ("cube-" + std::to_string(i) + "." + c.extension);
		// The temporary stream is closed at the end of this statement, so the bytes are on disk
		// before load opens the file.
		std::ofstream(path, std::ios::binary) << bytes;
		const std::unique_ptr<Mesh> fromFile = MeshIO::load(path.string(), nullptr, false, false, false, true);
		expectCube(fromFile.get(), c, "load");
		if (fromFile)
		{
			EXPECT_EQ(fromFile->filename(), path.string());
		}
		// The second pass hands the same bytes to the reader directly, with no extension to select
		// the format.
		ByteBufferStream stream(ByteBufferView(bytes.data(), bytes.size()));
		expectCube(c.reader(stream).get(), c, "its stream reader");
	}
	std::filesystem::remove_all(tempFolder());
}

TEST(MeshIO, AttributesComeThroughWithTheirScale)
{
	std::string comments;
	std::istringstream asciiPly(plyAscii());
	const auto ply = MeshIO::loadFromPLY(asciiPly, comments, nullptr, true, true, true, true);
	ASSERT_NE(ply, nullptr);
	// The text arrives without the keyword `comment` and without a line break.
	EXPECT_EQ(comments, "made by the test");
	ASSERT_TRUE(ply->hasColors());
	// Byte colours are divided by 255, so 255 128 0 becomes (1, 0.502, 0).
	EXPECT_TRUE(ply->colors()[3].isApprox(Eigen::Vector3f(1.0f, 128.0f / 255.0f, 0.0f)));
	EXPECT_FALSE(ply->hasNormals());

	// The file does contain colours; the first flag after the null pointer turns them off.
	std::istringstream withoutColours(plyAscii());
	EXPECT_FALSE(MeshIO::loadFromPLY(withoutColours, comments, nullptr, false, true, true, true)->hasColors());

	// Corner 7 is the maximum corner, and the box measures 5 × 3 × 9. The tolerance allows for
	// normals that were stored as floats.
	std::istringstream binaryPly(plyBinary(true));
	const auto normals = MeshIO::loadFromPLY(binaryPly, comments, nullptr, true, true, true, true);
	ASSERT_NE(normals, nullptr);
	ASSERT_TRUE(normals->hasNormals());
	EXPECT_TRUE(normals->normals()[7].isApprox(Eigen::Vector3d(5, 3, 9).normalized(), 1e-6));

	std::istringstream coff(off());
	const auto offMesh = MeshIO::loadFromOFF(coff, true);
	ASSERT_TRUE(offMesh && offMesh->hasColors());
	// The file gives 255 0 0 255: the colour is scaled to 0 to 1 and the alpha value does not
	// appear in the result.
	EXPECT_EQ(offMesh->colors()[0], Eigen::Vector3f(1, 0, 0));

	for (bool binary : {false, true})
	{
		std::istringstream stream(vtk(binary));
		const auto vtkMesh = MeshIO::loadFromVTK(stream);
		ASSERT_TRUE(vtkMesh && vtkMesh->hasColors()) << binary;
		// The two encodings hold slightly different greens, 128 / 255 ≈ 0.502 in bytes and 0.5 in
		// text, so each has its own expected value.
		EXPECT_NEAR(vtkMesh->colors()[5].y(), binary ? 128.0 / 255.0 : 0.5, 1e-6) << binary;
	}

	// The OBJ cube indexes its one normal and three texture coordinates apart from the corners.
	std::istringstream objStream(obj());
	const auto objMesh = MeshIO::loadFromOBJ(objStream, "cube.obj", nullptr, false, true);
	ASSERT_NE(objMesh, nullptr);
	// Separate index lists give each triangle its own corners: 12 · 3 = 36 vertices in place of 8.
	EXPECT_EQ(objMesh->numberOfVertices(), 36u);
	EXPECT_TRUE(objMesh->hasNormals() && objMesh->hasTexCoords());

	std::istringstream stl(stlAscii());
	EXPECT_EQ(MeshIO::loadFromSTL(stl, true)->numberOfVertices(), 8u) << "equal corners become one vertex";
}

TEST(MeshIO, MalformedTextIsRefused)
{
	// Among the inputs are a face with two corners, a texture index without texture coordinates, a
	// letter in place of an index, a facet with two vertices, a vertex with x alone, a grid one
	// column wide and a VTK dataset that is not polygonal.
	const std::vector<std::pair<std::string, StreamReader>> cases{
		{"OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n2 0 1\n", [](std::istream& s) { return MeshIO::loadFromOFF(s, true); }},
		{"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/1 2 3\n", [](std::istream& s) { return MeshIO::loadFromOBJ(s, "", nullptr, false, true); }},
		{"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 x\n", [](std::istream& s) { return MeshIO::loadFromOBJ(s, "", nullptr, false, true); }},
		{"solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nendloop\nendfacet\nendsolid\n",
			[](std::istream& s) { return MeshIO::loadFromSTL(s, true); }},
		{"ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nend_header\n0\n",
			[](std::istream& s) {
				std::string c;
				return MeshIO::loadFromPLY(s, c, nullptr, true, true, true, true);
			}},
		{"surf 2\nvertices 0\ntriangles 0\n", MeshIO::loadFromSURF},
		{"grid 1\nsize 1 4\nspacing 1 1\norigin 0 0\nheights\n0 0 0 0\n", MeshIO::loadFromGRID},
		{"not a zip archive", MeshIO::loadFrom3MF},
		{"# vtk DataFile Version 3.0\nx\nASCII\nDATASET STRUCTURED_POINTS\n", MeshIO::loadFromVTK},
	};
	// Readers report bad input by returning null; an exception that escaped would fail the test as
	// well.
	for (const auto& [text, reader] : cases)
	{
		std::istringstream stream(text);
		EXPECT_EQ(reader(stream), nullptr) << text;
	}
	EXPECT_EQ(MeshIO::load("/no/such/file.stl", nullptr), nullptr);
	EXPECT_EQ(MeshIO::load(std::string(VANTOREL_TEST_DATA_DIR) + "/Meshes/Hostile/make-hostile.py", nullptr), nullptr) << "no reader for .py";
}

TEST(MeshIO, HostileFilesGiveNoMeshAndNoHugeAllocation)
{
	// Each file breaks one rule; the counts of the "past-end" files would ask for gigabytes
	// if they were believed, which fails (bad_alloc) or takes seconds.
	const std::vector<std::string> files{"ply-truncated-binary.ply", "ply-count-past-end.ply", "ply-list-past-end.ply",
		"ply-index-beyond.ply", "ply-nonfinite.ply", "stl-truncated-binary.stl", "stl-count-past-end.stl", "stl-nonfinite.stl",
		"off-count-past-end.off", "off-index-beyond.off", "obj-index-beyond.obj", "obj-nonfinite.obj", "vtk-count-past-end.vtk",
		"vtk-truncated-binary.vtk", "vtk-index-beyond.vtk", "surf-count-past-end.surf", "surf-index-beyond.surf",
		"grid-count-past-end.grid", "grid-nonfinite.grid"};
	for (const std::string& file : files)
	{
		const std::string path = std::string(VANTOREL_TEST_DATA_DIR) + "/Meshes/Hostile/" + file;
		// A missing file also loads as null, so without this check a misspelt name would pass
		// unnoticed.
		ASSERT_TRUE(std::filesystem::is_regular_file(path)) << path;
		std::unique_ptr<Mesh> mesh;
		// If load throws, the assignment does not happen and `mesh` stays null, so the comparison
		// below could not tell an exception from an orderly refusal.
		EXPECT_NO_THROW(mesh = MeshIO::load(path, nullptr, false, false, false, true)) << file;
		EXPECT_EQ(mesh, nullptr) << file;
	}
}
