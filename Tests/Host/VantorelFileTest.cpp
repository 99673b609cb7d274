// The host data file: what is written reads back; a damaged file is refused as a whole.

#include <Lib/Mesh.h>
#include <Lib/TrackingSequence.h>
#include <Lib/VantorelFile.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace Vantorel;

namespace
{
	Mesh triangle(const std::string& name, double z)
	{
		Mesh mesh(name);
		const std::vector<Eigen::Vector3i> t{{0, 1, 2}};
		EXPECT_TRUE(mesh.createFromArrays({{0, 0, z}, {1, 0, z}, {0, 1, z}}, std::vector<Eigen::Vector3d>(3, Eigen::Vector3d::UnitZ()),
			std::vector<Eigen::Vector3f>(3, Eigen::Vector3f(0.25f, 0.5f, 1.0f)), {{0, 0}, {1, 0}, {0, 1}}, t, t, t, t));
		mesh.setFilename(name + ".ply");
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m(0, 3) = z;
		mesh.setMatrixToWorld(m);
		return mesh;
	}

	std::vector<char> fixture(const std::string& name)
	{
		std::ifstream file(std::string(VANTOREL_TEST_DATA_DIR) + "/Meshes/Hostile/" + name, std::ios::binary);
		EXPECT_TRUE(file.good()) << name;
		std::ostringstream bytes;
		bytes << file.rdbuf();
		const std::string text = bytes.str();
		return std::vector<char>(text.begin(), text.end());
	}
}

TEST(VantorelFile, MeshesAndSequencesReadBackInOrder)
{
	Mesh first = triangle("first", 1), second = triangle("second", 2), third = triangle("third", 3);
	TrackingSequence sequence("path");
	Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
	pose(1, 3) = 42.5;
	sequence.add(pose, 7.25);
	sequence.add(Eigen::Matrix4d::Identity(), 8.0);
	const std::optional<std::vector<char>> bytes = VantorelFile::write({&first, &sequence, &second, &third});
	ASSERT_TRUE(bytes.has_value());

	std::optional<OwningDataList> items = VantorelFile(*bytes).load(-1);
	ASSERT_TRUE(items.has_value());
	ASSERT_EQ(items->size(), 4u);
	const Mesh* expected[] = {&first, nullptr, &second, &third};
	for (std::size_t i : {0u, 2u, 3u})
	{
		const auto* mesh = dynamic_cast<const Mesh*>(items->get(i));
		ASSERT_NE(mesh, nullptr) << i;
		EXPECT_TRUE(mesh->sameMeshAs(*expected[i])) << i;
		EXPECT_EQ(mesh->name(), expected[i]->name());
		EXPECT_EQ(mesh->matrixToWorld(), expected[i]->matrixToWorld());
	}
	const auto* readSequence = dynamic_cast<const TrackingSequence*>(items->get(1));
	ASSERT_NE(readSequence, nullptr);
	ASSERT_EQ(readSequence->size(), 2u);
	EXPECT_EQ(readSequence->matrix(0), pose);
	EXPECT_EQ(readSequence->timestamp(0), 7.25);
	EXPECT_EQ(readSequence->name(), "path");

	std::optional<OwningDataList> only = VantorelFile(*bytes).load(2);
	ASSERT_TRUE(only.has_value());
	ASSERT_EQ(only->size(), 1u);
	EXPECT_EQ(only->get(0)->name(), "second");
	EXPECT_FALSE(VantorelFile(*bytes).load(4).has_value());
	EXPECT_FALSE(VantorelFile(*bytes).load(-2).has_value());

	Data plain("plain");
	EXPECT_FALSE(VantorelFile::write({&first, &plain}).has_value()) << "only meshes and sequences are written";
}

TEST(VantorelFile, ItemsOfUnknownTypeAreReadOver)
{
	Mesh mesh = triangle("m", 0);
	std::vector<char> bytes = *VantorelFile::write({&mesh});
	// Append an item of type 99 with a 5-byte payload and count it in the header.
	const std::uint32_t type = 99;
	const std::uint64_t length = 5;
	bytes.insert(bytes.end(), reinterpret_cast<const char*>(&type), reinterpret_cast<const char*>(&type) + 4);
	bytes.insert(bytes.end(), reinterpret_cast<const char*>(&length), reinterpret_cast<const char*>(&length) + 8);
	bytes.insert(bytes.end(), 5, 'x');
	bytes[12] = 2;
	std::optional<OwningDataList> items = VantorelFile(bytes).load(-1);
	ASSERT_TRUE(items.has_value());
	EXPECT_EQ(items->size(), 1u);
	ASSERT_TRUE(VantorelFile(bytes).load(1).has_value());
	EXPECT_TRUE(VantorelFile(bytes).load(1)->empty());
}

TEST(VantorelFile, DamagedFilesAreRefused)
{
	for (const char* name : {"vnt-wrong-magic.vnt", "vnt-length-past-end.vnt", "vnt-count-past-end.vnt", "vnt-items-past-end.vnt",
			 "vnt-index-beyond.vnt", "vnt-nonfinite.vnt"})
	{
		std::optional<OwningDataList> items;
		EXPECT_NO_THROW(items = VantorelFile(fixture(name)).load(-1)) << name;
		EXPECT_FALSE(items.has_value()) << name;
	}
	Mesh mesh = triangle("m", 0);
	const std::vector<char> whole = *VantorelFile::write({&mesh});
	for (std::size_t cut = 0; cut < whole.size(); ++cut)
		EXPECT_FALSE(VantorelFile(std::vector<char>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut))).load(-1).has_value()) << cut;
	std::vector<char> newer = whole;
	newer[8] = 2;
	EXPECT_FALSE(VantorelFile(newer).load(-1).has_value()) << "a version this reader does not know";
}
