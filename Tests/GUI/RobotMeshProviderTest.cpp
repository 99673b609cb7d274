// The robot mesh provider: paths, caching, data files, the assimp route and the built-in meshes.

#include "Files/PathHandler.h"
#include "Files/ReadFile.h"
#include "GUI/RobotMeshProvider.h"

#include "Support/CapturingLogSink.h"

#include <Core/Filesystem.h>
#include <Lib/TrackingSequence.h>
#include <Lib/VantorelFile.h>

#include <QtGui/QImage>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace Vantorel;
namespace IO = Vantorel::Robotics::IO;

namespace
{
	// The process id in the name keeps test programs that run at the same time out of each other's
	// files. Each call gives the same path within one process, and TearDown() removes the whole
	// tree.
	std::filesystem::path tempFolder()
	{
		return std::filesystem::temp_directory_path() / ("vantorel-mesh-provider-test-" + std::to_string(::getpid()));
	}

	/// "counted://<name>" reads <temp folder>/counted/<name> and counts every read by path; it
	/// has no file-system path, so the provider reads its bytes.
	class CountingFiles
	{
	public:
		// A function-local static is built on first use, and its construction is thread-safe. The
		// registered path handler and the tests reach the same counters through it.
		static CountingFiles& get()
		{
			static CountingFiles files;
			return files;
		}

		// Looking up a path that was never read inserts a count of 0, so this changes the map and
		// needs the lock as well. Counts add up over the whole test program; a test that expects
		// exact numbers needs file names of its own.
		int reads(const std::string& path)
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_reads[path];
		}

		// The count goes up before the file is opened, so a failed attempt counts too. That is how
		// the tests see how often a missing file is tried.
		std::optional<ByteBuffer> read(const std::string& path)
		{
			{
				// The lock covers the counter alone and is released before the file is opened, so
				// several threads can read files at the same time.
				std::lock_guard<std::mutex> lock(m_mutex);
				++m_reads[path];
			}
			std::ifstream file(folder() / path.substr(std::strlen("counted://")), std::ios::binary);
			if (!file)
				return std::nullopt;
			std::ostringstream bytes;
			bytes << file.rdbuf();
			const std::string text = bytes.str();
			return ByteBuffer(text.data(), text.size());
		}

		static std::filesystem::path folder() { return tempFolder() / "counted"; }

	private:
		// Guards m_reads, because the provider may call read() from several threads at once.
		std::mutex m_mutex;
		std::map<std::string, int> m_reads;
	};

	class ProviderEnvironment : public ::testing::Environment
	{
	public:
		// GoogleTest runs this once before the first test. The handlers are registered for the
		// whole process, so the individual tests only have to write their files.
		void SetUp() override
		{
			std::filesystem::create_directories(CountingFiles::folder());
			IO::registerDefaultPathHandlers();
			IO::PathHandler counting;
			counting.name = "Counting";
			// rfind() with start position 0 can match only at the beginning, which makes this a
			// prefix test.
			counting.accepts = [](const std::string& path) { return path.rfind("counted://", 0) == 0; };
			counting.resolveToFilesystem = [](const std::string&) -> std::optional<Filesystem::Path> { return std::nullopt; };
			counting.read = [](const std::string& path) { return CountingFiles::get().read(path); };
			IO::registerPathHandler(counting);
		}

		void TearDown() override
		{
			// The overload with an error code does not throw, so a folder that cannot be removed
			// does not end the test program.
			std::error_code ignored;
			std::filesystem::remove_all(tempFolder(), ignored);
		}
	};

	// The initialiser runs before main(), so the environment is known before the tests start.
	// GoogleTest owns the object and deletes it.
	[[maybe_unused]] ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new ProviderEnvironment);

	// Creates missing parent folders first, because opening a stream does not. The temporary
	// stream is closed at the end of its statement, so the bytes are on file when the function
	// returns.
	void writeFile(const std::filesystem::path& path, const std::string& bytes)
	{
		std::filesystem::create_directories(path.parent_path());
		std::ofstream(path, std::ios::binary) << bytes;
	}

	/// A binary STL of the box [0, 1] × [0, 2] × [0, 3] (metres), 12 triangles.
	std::string boxStl()
	{
		std::vector<Eigen::Vector3f> v;
		// The bits of i choose the corner: bit 0 is x, bit 1 is y and bit 2 is z. Corner 5 (binary
		// 101) is therefore (1, 0, 3), and the triangle table below refers to this numbering.
		for (int i = 0; i < 8; ++i)
			v.emplace_back(i & 1 ? 1.0f : 0.0f, i & 2 ? 2.0f : 0.0f, i & 4 ? 3.0f : 0.0f);
		const int t[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4}, {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6},
			{1, 3, 5}, {3, 7, 5}};
		// A binary STL has an 80-byte header, a 4-byte count and 50 bytes per triangle, so this
		// one has 84 + 12 * 50 = 684 bytes. A header of blanks cannot be mistaken for the word
		// "solid" that opens a text STL.
		std::string s(80, ' ');
		const std::uint32_t count = 12;
		// The count and the floats are copied as they lie in memory. STL is little-endian, so this
		// relies on a little-endian machine.
		s.append(reinterpret_cast<const char*>(&count), 4);
		for (const auto& triangle : t)
		{
			// The 12 bytes of the facet normal stay zero; the tests using this box compare bounds,
			// triangle counts and copies, not a given normal.
			s.append(12, '\0');
			for (int k = 0; k < 3; ++k)
				s.append(reinterpret_cast<const char*>(v[static_cast<std::size_t>(triangle[k])].data()), 12);
			// Two attribute bytes end each triangle record; without them the next record would
			// start in the wrong place.
			s.append(2, '\0');
		}
		return s;
	}

	// A right triangle with legs of one metre at z = 0, so that scaling to millimetres gives
	// bounds from (0, 0, 0) to (1000, 1000, 0).
	Mesh namedTriangle(const std::string& name)
	{
		Mesh mesh(name);
		// EXPECT rather than ASSERT, because ASSERT macros return without a value and do not
		// compile in a function that returns a Mesh.
		EXPECT_TRUE(mesh.createFromArrays({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, {}, {}, {{0, 1, 2}}, {}, {}, {}));
		return mesh;
	}

	/// A data file holding [mesh "a", sequence, mesh "b", mesh "c"].
	std::string dataFile()
	{
		Mesh a = namedTriangle("a"), b = namedTriangle("b"), c = namedTriangle("c");
		TrackingSequence sequence("s");
		sequence.add(Eigen::Matrix4d::Identity(), 1.0);
		// The sequence stands second on purpose: item 1 and mesh 1 are then different things, and
		// an index that counted all items would not find "b" at 1.
		const std::vector<char> bytes = *VantorelFile::write({&a, &sequence, &b, &c});
		return std::string(bytes.begin(), bytes.end());
	}

	// Compares the largest coordinate difference at both corners of the bounds with a tolerance of
	// 1e-6. `what` names the case in the failure message, since one test calls this many times.
	void expectBounds(const Mesh& mesh, const Eigen::Vector3d& min, const Eigen::Vector3d& max, const std::string& what)
	{
		EXPECT_LT((mesh.bounds().min() - min).cwiseAbs().maxCoeff(), 1e-6) << what << ": " << mesh.bounds().min().transpose();
		EXPECT_LT((mesh.bounds().max() - max).cwiseAbs().maxCoeff(), 1e-6) << what << ": " << mesh.bounds().max().transpose();
	}

	/// COLLADA geometry: one triangle per entry of `triangles` (three corners each, metres), each
	/// with its own material (`materials`: ids of "red", "green" or "textured").
	std::string collada(const std::vector<std::array<Eigen::Vector3d, 3>>& triangles, const std::vector<std::string>& materials, bool zUp)
	{
		// Each triangle becomes a geometry and a node of its own, so the importer sees separate
		// meshes. `materials` needs an entry for each triangle, as it is read with the same index.
		// `zUp` adds the axis line and leaves the coordinates as they are.
		std::ostringstream s;
		s << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
		  << "<asset><unit name=\"meter\" meter=\"1\"/>" << (zUp ? "<up_axis>Z_UP</up_axis>" : "") << "</asset>\n"
		  << "<library_images><image id=\"tex-image\"><init_from>tex.png</init_from></image></library_images>\n"
		  << "<library_effects>\n"
		  << "<effect id=\"red-fx\"><profile_COMMON><technique sid=\"common\"><phong><diffuse><color>1 0 0 1</color></diffuse></phong></technique></profile_COMMON></effect>\n"
		  << "<effect id=\"green-fx\"><profile_COMMON><technique sid=\"common\"><phong><diffuse><color>0 1 0 1</color></diffuse></phong></technique></profile_COMMON></effect>\n"
		  << "<effect id=\"textured-fx\"><profile_COMMON><newparam sid=\"surf\"><surface type=\"2D\"><init_from>tex-image</init_from></surface></newparam>"
		  << "<newparam sid=\"samp\"><sampler2D><source>surf</source></sampler2D></newparam>"
		  << "<technique sid=\"common\"><phong><diffuse><texture texture=\"samp\" texcoord=\"UV\"/></diffuse></phong></technique></profile_COMMON></effect>\n"
		  << "</library_effects>\n<library_materials>\n";
		// The effect ids are the material ids with "-fx" appended, so a new material needs an
		// effect of the matching name above.
		for (const char* m : {"red", "green", "textured"})
			s << "<material id=\"" << m << "\"><instance_effect url=\"#" << m << "-fx\"/></material>\n";
		s << "</library_materials>\n<library_geometries>\n";
		for (std::size_t g = 0; g < triangles.size(); ++g)
		{
			s << "<geometry id=\"g" << g << "\"><mesh><source id=\"g" << g << "-pos\"><float_array id=\"g" << g << "-pos-a\" count=\"9\">";
			for (const Eigen::Vector3d& p : triangles[g])
				s << p.x() << ' ' << p.y() << ' ' << p.z() << ' ';
			s << "</float_array><technique_common><accessor source=\"#g" << g << "-pos-a\" count=\"3\" stride=\"3\">"
			  << "<param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/></accessor></technique_common></source>"
			  << "<vertices id=\"g" << g << "-v\"><input semantic=\"POSITION\" source=\"#g" << g << "-pos\"/></vertices>"
			  << "<triangles material=\"m\" count=\"1\"><input semantic=\"VERTEX\" source=\"#g" << g << "-v\" offset=\"0\"/><p>0 1 2</p></triangles>"
			  << "</mesh></geometry>\n";
		}
		s << "</library_geometries>\n<library_visual_scenes><visual_scene id=\"scene\">\n";
		// The triangles all use the local symbol "m". The binding in the node decides which
		// material it stands for, so the geometry text can be the same for any colour.
		for (std::size_t g = 0; g < triangles.size(); ++g)
			s << "<node id=\"n" << g << "\"><instance_geometry url=\"#g" << g << "\"><bind_material><technique_common><instance_material symbol=\"m\" target=\"#"
			  << materials[g] << "\"/></technique_common></bind_material></instance_geometry></node>\n";
		s << "</visual_scene></library_visual_scenes>\n<scene><instance_visual_scene url=\"#scene\"/></scene>\n</COLLADA>\n";
		return s.str();
	}

	// Lies flat at one metre with its corners counter-clockwise seen from above, so its normal is
	// +z. A scene left turned on its side would show in the bounds as well as in the normal.
	const std::array<Eigen::Vector3d, 3> kUpTriangle{Eigen::Vector3d(0, 0, 1), Eigen::Vector3d(1, 0, 1), Eigen::Vector3d(0, 1, 1)};
}

TEST(RobotMeshProvider, PathsCachingAndDataFiles)
{
	RobotMeshProvider provider;
	const std::filesystem::path folder = tempFolder() / "paths";
	const std::filesystem::path plain = folder / "box.stl";
	writeFile(plain, boxStl());
	writeFile(folder / "CUBE.STL", boxStl());
	writeFile(CountingFiles::folder() / "CUBE.STL", boxStl());
	writeFile(CountingFiles::folder() / "items.vnt", dataFile());
	const Eigen::Vector3d boxMetres(1, 2, 3);

	// "file://" + absolute path is read and cached under the absolute path: once the file is
	// gone, the absolute path alone still finds it.
	std::unique_ptr<Mesh> viaScheme = provider.getMesh("file://" + plain.string(), false);
	ASSERT_NE(viaScheme, nullptr);
	// With the file deleted, the next request can be answered from the cache alone.
	std::filesystem::remove(plain);
	std::unique_ptr<Mesh> viaPlain = provider.getMesh(plain.string(), false);
	ASSERT_NE(viaPlain, nullptr);
	EXPECT_TRUE(viaPlain->sameMeshAs(*viaScheme));

	struct Case
	{
		std::string path;
		bool scaleToMm;
		std::size_t triangles;
		double scale;
	};
	// An upper-case STL extension goes to the STL reader, from the file system and from bytes.
	for (const Case& c : {Case{(folder / "CUBE.STL").string(), true, 12, 1000}, Case{"counted://CUBE.STL", true, 12, 1000}})
	{
		std::unique_ptr<Mesh> mesh = provider.getMesh(c.path, c.scaleToMm);
		ASSERT_NE(mesh, nullptr) << c.path;
		EXPECT_EQ(mesh->numberOfTriangles(), c.triangles) << c.path;
		expectBounds(*mesh, Eigen::Vector3d::Zero(), boxMetres * c.scale, c.path);
	}

	// A second request reads nothing and hands out a distinct, equal mesh; scaleToMm false
	// after true gives the scaled mesh that was stored.
	std::unique_ptr<Mesh> first = provider.getMesh("counted://CUBE.STL", true);
	std::unique_ptr<Mesh> second = provider.getMesh("counted://CUBE.STL", false);
	ASSERT_TRUE(first && second);
	// The loop above asked for this path once and the two requests here came after it, so three
	// requests cost a single read.
	EXPECT_EQ(CountingFiles::get().reads("counted://CUBE.STL"), 1);
	EXPECT_NE(first.get(), second.get());
	EXPECT_TRUE(first->sameMeshAs(*second));
	expectBounds(*second, Eigen::Vector3d::Zero(), boxMetres * 1000, "scaleToMm false after true");
	// Changes one copy and fetches the mesh again. If callers shared data with the cache, the new
	// mesh would differ from `second`, which was left untouched.
	first->vertices()[0] = Eigen::Vector3d(-7, -7, -7);
	EXPECT_TRUE(provider.getMesh("counted://CUBE.STL", false)->sameMeshAs(*second)) << "a caller's changes stay in its copy";

	// Data files: the index counts meshes only ([a, sequence, b, c]).
	const struct
	{
		// The text after ":mesh". No text means index 0; a leading blank or plus sign and trailing
		// letters are tolerated, so " +2" gives "c" and "1xyz" gives "b". Text without a leading
		// number gives no mesh, and so do negative numbers and those from 3 up, including ones too
		// large for a 32-bit integer.
		std::string suffix;
		const char* name; // null: no mesh
	} indices[] = {{"", "a"}, {"0", "a"}, {"1", "b"}, {"2", "c"}, {" +2", "c"}, {"1xyz", "b"}, {"3", nullptr}, {"5", nullptr}, {"-1", nullptr},
		{"abc", nullptr}, {"99999999999", nullptr}, {"-99999999999", nullptr}};
	for (const auto& k : indices)
	{
		std::unique_ptr<Mesh> mesh;
		// Numbers out of range must end in a null result, not in an exception from the conversion.
		EXPECT_NO_THROW(mesh = provider.getMesh("counted://items.vnt:mesh" + k.suffix, true)) << k.suffix;
		if (k.name)
		{
			ASSERT_NE(mesh, nullptr) << k.suffix;
			EXPECT_EQ(mesh->name(), k.name) << k.suffix;
			expectBounds(*mesh, Eigen::Vector3d::Zero(), Eigen::Vector3d(1000, 1000, 0), k.suffix);
		}
		else
			EXPECT_EQ(mesh, nullptr) << k.suffix;
	}
	// Twelve requests, with and without a mesh as the answer, share one read: the file is cached
	// under its path without the ":mesh" part.
	EXPECT_EQ(CountingFiles::get().reads("counted://items.vnt"), 1);

	// A missing plain file is tried on every request, a missing data file once.
	for (int i = 0; i < 3; ++i)
	{
		EXPECT_EQ(provider.getMesh("counted://missing.stl", true), nullptr);
		EXPECT_EQ(provider.getMesh("counted://missing.vnt:mesh0", true), nullptr);
	}
	// Three rounds give three reads for the plain file but one for the data file, whose failed
	// load is remembered.
	EXPECT_EQ(CountingFiles::get().reads("counted://missing.stl"), 3);
	EXPECT_EQ(CountingFiles::get().reads("counted://missing.vnt"), 1);

	// A hostile data file is a data file without meshes.
	writeFile(CountingFiles::folder() / "hostile.vnt", [] {
		// The stored sample is copied into the counted folder, so that it takes the same route
		// through the path handler as the other data files.
		std::ifstream file(std::string(VANTOREL_TEST_DATA_DIR) + "/Meshes/Hostile/vnt-count-past-end.vnt", std::ios::binary);
		std::ostringstream bytes;
		bytes << file.rdbuf();
		return bytes.str();
	}());
	EXPECT_EQ(provider.getMesh("counted://hostile.vnt:mesh0", true), nullptr);
}

TEST(RobotMeshProvider, TheProcessWideInstanceIsOne)
{
	EXPECT_EQ(&RobotMeshProvider::get(), &RobotMeshProvider::get());
}

TEST(RobotMeshProvider, EveryBuiltInMeshLoadsFromBytesInMillimetres)
{
	const std::filesystem::path resources = std::filesystem::path(VANTOREL_SOURCE_DIR) / "Resources";
	std::vector<std::string> paths;
	for (const auto& entry : std::filesystem::recursive_directory_iterator(resources))
		if (entry.path().extension() == ".ply")
			paths.push_back("robres://" + std::filesystem::relative(entry.path(), resources).generic_string());
	// Fails when a mesh is added or removed, which is the cue to adjust the number. It also keeps
	// an empty folder from passing with nothing checked.
	EXPECT_EQ(paths.size(), 38u);
	RobotMeshProvider provider;
	for (const std::string& path : paths)
	{
		// Without a file-system path the provider has to read the mesh from bytes, which is the
		// route this test is about.
		ASSERT_FALSE(IO::resolvePathToFilesystem(path).has_value()) << path;
		std::unique_ptr<Mesh> mesh = provider.getMesh(path, true);
		ASSERT_NE(mesh, nullptr) << path;
		EXPECT_GT(mesh->numberOfTriangles(), 0u) << path;
		EXPECT_TRUE(mesh->hasNormals()) << path;
		ASSERT_TRUE(mesh->hasColors()) << path;
	}

	std::unique_ptr<Mesh> link1 = provider.getMesh("robres://Robots/franka/franka_description/meshes/visual/link1.ply", true);
	ASSERT_NE(link1, nullptr);
	// Expected in millimetres: without scaling, the values would be about -0.193 and 0.06.
	EXPECT_NEAR(link1->bounds().min().z(), -193.0, 0.01);
	EXPECT_NEAR(link1->bounds().max().z(), 60.0, 0.01);
	// The colour is given as bytes from 0 to 255, while the mesh holds floats from 0 to 1.
	const Eigen::Vector3f grey(236.0f / 255.0f, 236.0f / 255.0f, 232.0f / 255.0f);
	for (const Eigen::Vector3f& colour : link1->colors())
		ASSERT_LT((colour - grey).cwiseAbs().maxCoeff(), 1e-6f) << colour.transpose();
}

TEST(RobotMeshProvider, ColladaComesThroughAssimpUprightColouredAndCombined)
{
	RobotMeshProvider provider;
	const std::filesystem::path folder = tempFolder() / "collada";
	// The Z-up line makes assimp turn the scene to y-up; the provider turns it back, so both
	// files give the triangle at z = 1000 mm.
	for (bool zUp : {false, true})
	{
		// Each variant gets its own file name, because the provider caches by path and would hand
		// out the first mesh again for the second.
		const std::filesystem::path path = folder / (zUp ? "z-up.dae" : "y-up.dae");
		writeFile(path, collada({kUpTriangle}, {"red"}, zUp));
		std::unique_ptr<Mesh> mesh = provider.getMesh(path.string(), true);
		ASSERT_NE(mesh, nullptr) << zUp;
		EXPECT_EQ(mesh->numberOfVertices(), 3u);
		expectBounds(*mesh, Eigen::Vector3d(0, 0, 1000), Eigen::Vector3d(1000, 1000, 1000), zUp ? "Z_UP" : "Y_UP");
		ASSERT_TRUE(mesh->hasNormals());
		EXPECT_LT((mesh->normals()[0] - Eigen::Vector3d::UnitZ()).norm(), 1e-9) << "normals recomputed after the turn";
		ASSERT_TRUE(mesh->hasColors());
		for (const Eigen::Vector3f& c : mesh->colors())
			EXPECT_EQ(c, Eigen::Vector3f(1, 0, 0));
		EXPECT_EQ(mesh->filename(), path.string());
	}

	// Two meshes with their own materials come back as one, each vertex in its material's colour.
	const std::array<Eigen::Vector3d, 3> lower{Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(0, 1, 0)};
	// One triangle lies at 1000 mm and the other at 0, so that the height tells later which file
	// entry a vertex came from.
	writeFile(folder / "two.dae", collada({kUpTriangle, lower}, {"red", "green"}, false));
	std::unique_ptr<Mesh> two = provider.getMesh((folder / "two.dae").string(), true);
	ASSERT_NE(two, nullptr);
	EXPECT_EQ(two->numberOfVertices(), 6u);
	EXPECT_EQ(two->numberOfTriangles(), 2u);
	ASSERT_TRUE(two->hasColors());
	int red = 0, green = 0;
	for (std::size_t i = 0; i < 6; ++i)
	{
		// The limit of 500 mm lies halfway between the two triangles. Sorting by height avoids any
		// assumption about the order of the vertices in the combined mesh.
		const bool high = two->vertices()[i].z() > 500;
		const Eigen::Vector3f expected = high ? Eigen::Vector3f(1, 0, 0) : Eigen::Vector3f(0, 1, 0);
		EXPECT_EQ(two->colors()[i], expected) << i;
		(high ? red : green)++;
	}
	EXPECT_EQ(red, 3);
	EXPECT_EQ(green, 3);

	// A readable texture beside the file becomes the mesh's texture.
	QImage picture(4, 2, QImage::Format_RGB888);
	picture.fill(QColor(9, 99, 199));
	// The name has to be tex.png in the folder of the .dae file, since that is the relative path
	// collada() writes. It must exist before the model is requested.
	ASSERT_TRUE(picture.save(QString::fromStdString((folder / "tex.png").string())));
	writeFile(folder / "textured.dae", collada({kUpTriangle}, {"textured"}, false));
	std::unique_ptr<Mesh> textured = provider.getMesh((folder / "textured.dae").string(), true);
	ASSERT_NE(textured, nullptr);
	ASSERT_NE(textured->texture(), nullptr);
	EXPECT_EQ(textured->texture()->width(), 4);
	// The picture has one colour throughout, so the position does not matter. Channel 2 is blue,
	// and 199 shows that the channels keep the order red, green, blue.
	EXPECT_EQ(textured->texture()->at(1, 1, 2), 199);
	// The red model from the loop above names its colour directly and must not pick up the texture
	// lying beside it.
	EXPECT_EQ(provider.getMesh((folder / "y-up.dae").string(), true)->texture(), nullptr);
}

TEST(RobotMeshProvider, FilesAssimpCannotReadAreLoggedAndGiveNoMesh)
{
	RobotMeshProvider provider;
	const std::filesystem::path folder = tempFolder() / "unreadable";
	// This file is not written, so the load fails for lack of a file, unlike the next one, which
	// exists but cannot be understood.
	const std::string missing = (folder / "missing.dae").string();
	const std::string garbage = (folder / "garbage.dae").string();
	writeFile(garbage, "these bytes are no mesh in any format");

	Testing::CapturingLogSink log;
	EXPECT_EQ(provider.getMesh(missing, true), nullptr);
	std::vector<Testing::LoggedMessage> messages = log.messages();
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages[0].level, 4);
	EXPECT_EQ(messages[0].category, "");
	EXPECT_EQ(messages[0].message, "Could not load file with assimp: " + missing);

	// Emptied so that the messages of the second file start at index 0.
	log.clear();
	EXPECT_EQ(provider.getMesh(garbage, true), nullptr);
	messages = log.messages();
	// An unreadable file gives two messages in a fixed order: the reason reported by assimp at
	// level 3, then the provider's own message at level 4 with the path.
	ASSERT_EQ(messages.size(), 2u);
	EXPECT_EQ(messages[0].level, 3);
	EXPECT_EQ(messages[0].category, "");
	EXPECT_EQ(messages[0].message.rfind("Assimp mesh reading failed:", 0), 0u) << messages[0].message;
	EXPECT_GT(messages[0].message.size(), std::strlen("Assimp mesh reading failed:")) << "assimp's own text follows";
	EXPECT_EQ(messages[1].level, 4);
	EXPECT_EQ(messages[1].message, "Could not load file with assimp: " + garbage);
}

TEST(RobotMeshProvider, ThreadsAskingForOnePathAllGetTheMesh)
{
	// A new provider has an empty cache, so the threads below can meet before any of them has
	// stored the mesh.
	RobotMeshProvider provider;
	writeFile(CountingFiles::folder() / "shared.stl", boxStl());
	// std::launch::async makes each request run on a thread of its own; the default policy could
	// run them one after another in get().
	std::vector<std::future<std::unique_ptr<Mesh>>> answers;
	for (int i = 0; i < 8; ++i)
		answers.push_back(std::async(std::launch::async, [&provider] { return provider.getMesh("counted://shared.stl", true); }));
	std::vector<std::unique_ptr<Mesh>> meshes;
	for (auto& answer : answers)
		meshes.push_back(answer.get());
	for (const std::unique_ptr<Mesh>& mesh : meshes)
	{
		// The first pass checks meshes.front() itself, so the comparison below does not
		// dereference null in any later pass.
		ASSERT_NE(mesh, nullptr);
		EXPECT_TRUE(mesh->sameMeshAs(*meshes.front()));
	}
	// The number of reads depends on timing: threads that miss the cache together may each read
	// the file, so anything from 1 to 8 is accepted.
	const int reads = CountingFiles::get().reads("counted://shared.stl");
	EXPECT_GE(reads, 1);
	EXPECT_LE(reads, 8);
	// By now the mesh is stored, so one more request must leave the count where it was.
	provider.getMesh("counted://shared.stl", true);
	EXPECT_EQ(CountingFiles::get().reads("counted://shared.stl"), reads) << "cached after the race";
}
