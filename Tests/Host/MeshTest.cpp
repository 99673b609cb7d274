// The host mesh, its transformation, merging and the byte-buffer stream the readers use.

#include <Core/ByteBufferStream.h>
#include <Lib/CombineMeshesAlgorithm.h>
#include <Lib/Mesh.h>
#include <Lib/MeshProcessing.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace Vantorel;

namespace
{
	/// The unit cube [0, 1]³ as 12 counter-clockwise (outward) triangles over 8 corners;
	/// corner i has x = bit 0, y = bit 1, z = bit 2.
	Mesh unitCube()
	{
		std::vector<Eigen::Vector3d> v;
		for (int i = 0; i < 8; ++i)
			v.emplace_back(i & 1, (i >> 1) & 1, (i >> 2) & 1);
		const std::vector<Eigen::Vector3i> t{{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
			{2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
		Mesh mesh("cube");
		// Attributes that are absent are passed as empty arrays, together with empty index lists.
		EXPECT_TRUE(mesh.createFromArrays(v, {}, {}, {}, t, {}, {}, {}));
		return mesh;
	}
}

TEST(Mesh, CreateFromArraysRefusesInconsistentInputAndKeepsTheOldMesh)
{
	const std::vector<Eigen::Vector3d> v{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
	const std::vector<Eigen::Vector3i> t{{0, 1, 2}};
	const std::vector<Eigen::Vector3d> n(3, Eigen::Vector3d::UnitZ());
	const std::vector<Eigen::Vector3f> c(3, Eigen::Vector3f::Ones());
	// The rows of the table below start from the valid triangle v and t and change one thing, so a
	// refusal can be traced to that one rule.
	struct Case
	{
		const char* what;
		std::vector<Eigen::Vector3d> vertices;
		std::vector<Eigen::Vector3i> triangles;
		std::vector<Eigen::Vector3d> normals;
		std::vector<Eigen::Vector3i> normalIndices;
		std::vector<Eigen::Vector3f> colors;
		std::vector<Eigen::Vector3i> colorIndices;
	};
	const double nan = std::nan("");
	const std::vector<Case> cases{
		{"vertex index past the end", v, {{0, 1, 3}}, {}, {}, {}, {}},
		{"negative vertex index", v, {{0, -1, 2}}, {}, {}, {}, {}},
		{"non-finite position", {{0, 0, 0}, {nan, 0, 0}, {0, 1, 0}}, t, {}, {}, {}, {}},
		{"normals without their index list", v, t, n, {}, {}, {}},
		{"normal index list of another length", v, t, n, {{0, 1, 2}, {0, 1, 2}}, {}, {}},
		{"colour index past the colours", v, t, {}, {}, c, {{0, 1, 5}}},
		{"index list for a missing attribute", v, t, {}, {{0, 1, 2}}, {}, {}},
	};
	// Each case starts from a new cube, so the counts 8 and 12 show that this refused call, and
	// not an earlier one, left the mesh alone. The bad inputs have one or two triangles and could
	// not produce these counts.
	for (const Case& k : cases)
	{
		Mesh mesh = unitCube();
		EXPECT_FALSE(mesh.createFromArrays(k.vertices, k.normals, k.colors, {}, k.triangles, k.normalIndices, k.colorIndices, {})) << k.what;
		EXPECT_EQ(mesh.numberOfVertices(), 8u) << k.what;
		EXPECT_EQ(mesh.numberOfTriangles(), 12u) << k.what;
	}
}

TEST(Mesh, SeparatelyIndexedAttributesBecomeOneVertexPerCorner)
{
	// Two triangles sharing an edge, with one flat normal per triangle.
	const std::vector<Eigen::Vector3d> v{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}};
	const std::vector<Eigen::Vector3d> n{{0, 0, 1}, Eigen::Vector3d(-1, -1, 1).normalized()};
	Mesh mesh;
	ASSERT_TRUE(mesh.createFromArrays(v, n, {}, {}, {{0, 1, 2}, {1, 3, 2}}, {{0, 0, 0}, {1, 1, 1}}, {}, {}));
	// Vertices 1 and 2 lie on the shared edge and need a different normal in each triangle. The 4
	// positions therefore become 2 · 3 = 6 vertices.
	ASSERT_EQ(mesh.numberOfVertices(), 6u);
	ASSERT_EQ(mesh.numberOfTriangles(), 2u);
	for (int t = 0; t < 2; ++t)
		for (int k = 0; k < 3; ++k)
		{
			// The lookup goes through the triangle list, so the test does not prescribe the order
			// in which the new vertices are stored.
			const int corner = mesh.triangles()[t][k];
			EXPECT_EQ(mesh.vertices()[corner], v[static_cast<std::size_t>(t == 0 ? std::vector<int>{0, 1, 2}[k] : std::vector<int>{1, 3, 2}[k])]);
			EXPECT_EQ(mesh.normals()[corner], n[static_cast<std::size_t>(t)]);
		}
}

TEST(Mesh, CopiesAreDeepAndShareOnlyTheTexture)
{
	Mesh original = unitCube();
	original.setFilename("/meshes/cube.stl");
	original.setTexture(std::make_shared<SharedImage>(2, 2, 3));
	Mesh copy(original);
	EXPECT_TRUE(copy.sameMeshAs(original));
	EXPECT_EQ(copy.name(), "cube");
	// Writing to the copy must leave the original as it was; if the two shared their vertex array,
	// both checks that follow would fail.
	copy.vertices()[0] = Eigen::Vector3d(5, 5, 5);
	EXPECT_EQ(original.vertices()[0], Eigen::Vector3d::Zero());
	EXPECT_FALSE(copy.sameMeshAs(original));
	// Both meshes refer to the same image object; the pixels are not duplicated.
	EXPECT_EQ(copy.texture(), original.texture());
}

TEST(Mesh, BoundsSpanTheVertices)
{
	Mesh cube = unitCube();
	const Eigen::AlignedBox3d box = cube.bounds();
	EXPECT_EQ(box.min(), Eigen::Vector3d::Zero());
	EXPECT_EQ(box.max(), Eigen::Vector3d::Ones());
	// A mesh without vertices has an empty box, not one that holds the origin.
	EXPECT_TRUE(Mesh().bounds().isEmpty());
}

TEST(Mesh, AngleWeightedNormalsOfACubeCornerPointAlongTheDiagonal)
{
	// Each corner of the cube meets three faces at right angles, so the angle-weighted normal
	// is the corner's outward diagonal whatever the triangulation; uniform weights count the
	// two triangles of a face that meet at some corners twice and lean towards that face.
	Mesh cube = unitCube();
	ASSERT_TRUE(cube.computeVertexNormals(Mesh::AngleWeights));
	for (int i = 0; i < 8; ++i)
	{
		// The centre of the cube is (0.5, 0.5, 0.5), so the line from there to the corner is the
		// outward diagonal.
		const Eigen::Vector3d expected = (cube.vertices()[static_cast<std::size_t>(i)] - Eigen::Vector3d::Constant(0.5)).normalized();
		EXPECT_LT((cube.normals()[static_cast<std::size_t>(i)] - expected).norm(), 1e-12) << "corner " << i;
	}
	ASSERT_TRUE(cube.computeVertexNormals(Mesh::UniformWeights));
	// The maximum is needed because not all corners lean. Corner 0 has one triangle on each of its
	// sides and stays on the diagonal, while corner 1 has two, two and one, which gives (1, −2,
	// −2) / 3 and a distance of about 0.27.
	double largestLean = 0;
	for (int i = 0; i < 8; ++i)
		largestLean = std::max(largestLean, (cube.normals()[static_cast<std::size_t>(i)] - (cube.vertices()[static_cast<std::size_t>(i)] - Eigen::Vector3d::Constant(0.5)).normalized()).norm());
	EXPECT_GT(largestLean, 0.1);
	// Neither 0 nor 4 is accepted as a weighting, and the call reports this by returning false.
	EXPECT_FALSE(cube.computeVertexNormals(0));
	EXPECT_FALSE(cube.computeVertexNormals(4));
}

TEST(Mesh, BurnInMovesVerticesAndTurnsNormalsByTheInverseTranspose)
{
	// The plane x + y = 1 carries the normal (1, 1, 0)/√2. Stretching x by 2 makes it the plane
	// x/2 + y = 1, whose normal is (1/2, 1, 0) normalised; the stretched normal (2, 1, 0) would
	// be wrong.
	const std::vector<Eigen::Vector3d> v{{1, 0, 0}, {0, 1, 0}, {1, 0, 1}};
	const std::vector<Eigen::Vector3d> n(3, Eigen::Vector3d(1, 1, 0).normalized());
	const std::vector<Eigen::Vector3i> t{{0, 1, 2}};
	Mesh mesh;
	// The triangle list also serves as the normal index list, so normal i belongs to vertex i and
	// the vertices keep their order.
	ASSERT_TRUE(mesh.createFromArrays(v, n, {}, {}, t, t, {}, {}));
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m(0, 0) = 2;
	m.topRightCorner<3, 1>() = Eigen::Vector3d(10, 20, 30);
	ASSERT_TRUE(MeshProcessing::Misc::burnInTransformation(mesh, m));
	// The linear part applies before the translation: x = 2 · 1 + 10 = 12. The normals checked
	// below must not pick up the translation.
	EXPECT_EQ(mesh.vertices()[0], Eigen::Vector3d(12, 20, 30));
	EXPECT_EQ(mesh.vertices()[2], Eigen::Vector3d(12, 20, 31));
	for (const Eigen::Vector3d& normal : mesh.normals())
		EXPECT_LT((normal - Eigen::Vector3d(0.5, 1, 0).normalized()).norm(), 1e-12);

	// The first matrix flattens z and so has no inverse, which the normals need. The second has a
	// bottom row other than 0 0 0 1, so it is not an affine map.
	Eigen::Matrix4d singular = Eigen::Matrix4d::Identity();
	singular(2, 2) = 0;
	Eigen::Matrix4d projective = Eigen::Matrix4d::Identity();
	projective(3, 0) = 1;
	// The copy is taken after the successful call, so the comparison at the end shows that neither
	// refused matrix changed the positions or normals even in part.
	const Mesh before(mesh);
	EXPECT_FALSE(MeshProcessing::Misc::burnInTransformation(mesh, singular));
	EXPECT_FALSE(MeshProcessing::Misc::burnInTransformation(mesh, projective));
	EXPECT_TRUE(mesh.sameMeshAs(before));
}

TEST(CombineMeshesAlgorithm, OffsetsTheIndicesOfEachLaterMeshAndKeepsSharedAttributes)
{
	Mesh first = unitCube();
	Mesh second = unitCube();
	first.computeVertexNormals(Mesh::AngleWeights);
	second.computeVertexNormals(Mesh::AngleWeights);
	// Only one of the inputs gets colours, while both have normals. This separates attributes that
	// can be merged from those that would be undefined for half of the vertices.
	second.setColors(std::vector<Eigen::Vector3f>(8, Eigen::Vector3f(1, 0, 0)));
	CombineMeshesAlgorithm algorithm({&first, &second});
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::StatusSuccess);
	OwningDataList output = algorithm.takeOutput();
	ASSERT_EQ(output.size(), 1u);
	const auto* combined = dynamic_cast<const Mesh*>(output.get(0));
	ASSERT_NE(combined, nullptr);
	EXPECT_EQ(combined->numberOfVertices(), 16u);
	EXPECT_EQ(combined->numberOfTriangles(), 24u);
	// Triangle 12 is the first one of the second mesh. Its indices move up by the 8 vertices
	// before it, so {0, 2, 1} becomes {8, 10, 9}.
	EXPECT_EQ(combined->triangles()[12], first.triangles()[0] + Eigen::Vector3i::Constant(8));
	EXPECT_TRUE(combined->hasNormals());
	EXPECT_FALSE(combined->hasColors()) << "only the second mesh had colours";
	EXPECT_TRUE(algorithm.takeOutput().empty()) << "the output is handed over once";

	// An empty input list and a null entry both end in a failure status, even when the other mesh
	// in the list is valid.
	CombineMeshesAlgorithm none({});
	none.compute();
	EXPECT_EQ(none.status(), Algorithm::StatusFailure);
	EXPECT_TRUE(none.takeOutput().empty());
	CombineMeshesAlgorithm withNull({&first, nullptr});
	withNull.compute();
	EXPECT_EQ(withNull.status(), Algorithm::StatusFailure);
}

TEST(ByteBufferStream, ReadsAndSeeksWithinTheViewOnly)
{
	const std::string bytes = "0123456789";
	ByteBufferStream stream(ByteBufferView(bytes.data(), bytes.size()));
	char c = 0;
	stream.seekg(7);
	stream.get(c);
	EXPECT_EQ(c, '7');
	// Reading one byte at 7 moved the position to 8, and 8 − 5 = 3.
	stream.seekg(-5, std::ios::cur);
	stream.get(c);
	EXPECT_EQ(c, '3');
	stream.seekg(0, std::ios::end);
	// The end position, equal to the size, can be reached although no byte can be read there.
	EXPECT_EQ(stream.tellg(), std::streampos(10));
	EXPECT_FALSE(stream.get(c));
	// The failed read leaves the stream in a failed state in which further seeks do nothing, so it
	// has to be cleared before the next one is tried.
	stream.clear();
	stream.seekg(11);
	EXPECT_TRUE(stream.fail()) << "no position past the end";
	stream.clear();
	stream.seekg(0);
	std::string all;
	// The data hold no line break, so this reads from the start to the end of the view and also
	// shows that the stream is usable after the refused seek.
	std::getline(stream, all);
	EXPECT_EQ(all, bytes);
}
