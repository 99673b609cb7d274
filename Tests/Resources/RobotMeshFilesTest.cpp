/*
 * Checks the geometry and colours of each built-in mesh, one parameterised test run per file.
 * SetUp parses the file into m_mesh, and the test bodies then look at triangles, normals,
 * closedness, size and colours independently of one another. The closedness test welds vertices
 * that coincide and joins them into connected pieces with a union-find. A last, separate test runs
 * the mesh generator in its check mode against the same folder.
 */
#include "Resources/RobotFilesFixture.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cstdlib>
#include <map>
#include <numeric>

namespace Vantorel::Robotics::Test
{
	namespace
	{
		// Vertices closer than this are one point of the surface: primitives duplicate rim
		// vertices so that sharp edges keep their own normals.
		constexpr float kWeldDistance = 1e-6f;

		// Maps each vertex to the representative of the first earlier vertex it coincides with, or
		// to itself. If vertices 0, 3 and 5 share a point, all three map to 0. Each vertex is
		// compared with its predecessors, so the cost grows with the square of the count.
		std::vector<int> weldedIndices(const PlyMesh& mesh)
		{
			std::vector<int> welded(mesh.positions.size());
			for (std::size_t i = 0; i < mesh.positions.size(); ++i)
			{
				welded[i] = static_cast<int>(i);
				for (std::size_t j = 0; j < i; ++j)
				{
					if ((mesh.positions[i] - mesh.positions[j]).norm() < kWeldDistance)
					{
						welded[i] = welded[j];
						break;
					}
				}
			}
			return welded;
		}

		// Union-find lookup that shortens the path as it climbs. With the chain 3 -> 2 -> 1 -> 0,
		// a lookup of 3 links 3 directly to 1 and then arrives at 0. A root is its own parent.
		int findRoot(std::vector<int>& parent, int i)
		{
			while (parent[i] != i)
			{
				i = parent[i] = parent[parent[i]];
			}
			return i;
		}

		class RobotMeshFileTest : public ::testing::TestWithParam<std::string>
		{
		protected:
			void SetUp() override
			{
				std::string error;
				auto parsed = parsePly(readRobotFile(GetParam()), error);
				// A fatal failure in SetUp keeps the test body from running, so the bodies can
				// rely on a parsed mesh with faces.
				ASSERT_TRUE(parsed) << GetParam() << ": " << error;
				m_mesh = std::move(*parsed);
				ASSERT_FALSE(m_mesh.faces.empty());
			}

			// The result is not normalised: its length is twice the triangle's area, and its
			// direction follows the winding. The face needs three valid indices.
			Eigen::Vector3f faceNormal(const std::vector<std::int32_t>& f) const
			{
				const auto& p = m_mesh.positions;
				return (p[f[1]] - p[f[0]]).cross(p[f[2]] - p[f[0]]);
			}

			PlyMesh m_mesh;
		};
	}

	TEST_P(RobotMeshFileTest, HasOnlyTrianglesOverExistingVertices)
	{
		for (const auto& face : m_mesh.faces)
		{
			// Fatal, because faceNormal below indexes three corners and their positions.
			ASSERT_EQ(face.size(), 3u);
			for (const std::int32_t index : face)
			{
				ASSERT_GE(index, 0);
				ASSERT_LT(static_cast<std::size_t>(index), m_mesh.positions.size());
			}
			EXPECT_GT(faceNormal(face).norm(), 1e-10f) << "degenerate triangle";
		}
	}

	TEST_P(RobotMeshFileTest, NormalsAreUnitAndAgreeWithTheWinding)
	{
		for (const auto& normal : m_mesh.normals)
		{
			ASSERT_NEAR(normal.norm(), 1.0f, 1e-5f);
		}
		for (const auto& face : m_mesh.faces)
		{
			const Eigen::Vector3f n = faceNormal(face).normalized();
			for (const std::int32_t index : face)
			{
				// 0.2 allows up to about 78 degrees between the face and a vertex normal.
				ASSERT_GT(n.dot(m_mesh.normals[index]), 0.2f) << "vertex normal against the face's winding";
			}
		}
	}

	// Every edge of the welded surface is shared by exactly two triangles that run it in
	// opposite directions, and each closed piece encloses a positive volume, so the winding
	// (and with it the vertex normals) faces outwards.
	TEST_P(RobotMeshFileTest, IsClosedAndFacesOutwards)
	{
		const std::vector<int> welded = weldedIndices(m_mesh);
		std::map<std::pair<int, int>, int> directedEdges;
		std::vector<int> parent(m_mesh.positions.size());
		std::iota(parent.begin(), parent.end(), 0);
		for (const auto& face : m_mesh.faces)
		{
			for (int k = 0; k < 3; ++k)
			{
				const int a = welded[face[k]];
				// The modulo closes the triangle: edges 0-1, 1-2 and 2-0.
				const int b = welded[face[(k + 1) % 3]];
				++directedEdges[{a, b}];
				parent[findRoot(parent, a)] = findRoot(parent, b);
			}
		}
		for (const auto& [edge, count] : directedEdges)
		{
			ASSERT_EQ(count, 1) << "edge used twice in the same direction";
			const auto reverse = directedEdges.find({edge.second, edge.first});
			ASSERT_TRUE(reverse != directedEdges.end()) << "open edge";
		}
		std::map<int, double> volumes;
		for (const auto& face : m_mesh.faces)
		{
			const Eigen::Vector3d a = m_mesh.positions[face[0]].cast<double>();
			const Eigen::Vector3d b = m_mesh.positions[face[1]].cast<double>();
			const Eigen::Vector3d c = m_mesh.positions[face[2]].cast<double>();
			// Signed volume of the tetrahedron between the origin and the triangle; corners
			// (1,0,0), (0,1,0), (0,0,1) give 1/6. The sum is the enclosed volume wherever the
			// origin lies, but only for a closed surface, which the loop above has established.
			volumes[findRoot(parent, welded[face[0]])] += a.dot(b.cross(c)) / 6.0;
		}
		for (const auto& [piece, volume] : volumes)
		{
			EXPECT_GT(volume, 1e-7) << "a closed piece faces inwards or is flat";
		}
	}

	TEST_P(RobotMeshFileTest, StaysWithinArmScale)
	{
		for (const auto& p : m_mesh.positions)
		{
			ASSERT_LT(p.norm(), 1.0f) << "coordinates must be metres in the visual frame";
		}
	}

	// The Panda is white and grey; the UR arms are blue-grey.
	TEST_P(RobotMeshFileTest, HasTheRobotsColours)
	{
		const bool panda = GetParam().rfind("franka/", 0) == 0;
		for (const auto& c : m_mesh.colours)
		{
			const int r = c[0], g = c[1], b = c[2];
			if (panda)
			{
				ASSERT_LE(std::max({r, g, b}) - std::min({r, g, b}), 12) << "not a neutral tone";
			}
			else
			{
				ASSERT_GT(b, r);
				ASSERT_LE(b - r, 80) << "too saturated for blue-grey";
			}
		}
	}

	INSTANTIATE_TEST_SUITE_P(BuiltInRobots, RobotMeshFileTest, ::testing::ValuesIn(robotMeshEntries()),
		[](const ::testing::TestParamInfo<std::string>& info) {
			// Drops ".ply" and replaces what is not alphanumeric, since GoogleTest allows only
			// letters, digits and underscores in these names.
			std::string name = info.param.substr(0, info.param.size() - 4);
			for (char& c : name)
			{
				if (!std::isalnum(static_cast<unsigned char>(c)))
				{
					c = '_';
				}
			}
			return name;
		});

	TEST(RobotMeshFiles, CommittedMeshesAreTheGeneratorsOutput)
	{
		const std::string command = std::string(VANTOREL_MESHGEN) + " --check " + robotsFolder();
		EXPECT_EQ(std::system(command.c_str()), 0) << "run the target regenerate_robot_meshes and commit the result";
	}
}
