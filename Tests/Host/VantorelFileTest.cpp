// The host data file: what is written reads back; a damaged file is refused as a whole.

#include <Lib/DataGroup.h>
#include <Lib/Mesh.h>
#include <Lib/SharedImageSet.h>
#include <Lib/TrackingSequence.h>
#include <Lib/VantorelFile.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include <unistd.h>

using namespace Vantorel;

namespace
{
	// Builds a one-triangle mesh whose z value sets both the height of its vertices and the x
	// shift of its matrix. Meshes made with different z therefore differ in geometry and in
	// placement, so two items swapped on reading would show.
	Mesh triangle(const std::string& name, double z)
	{
		Mesh mesh(name);
		// One index triple serves all four index lists, since each attribute array holds exactly
		// three entries.
		const std::vector<Eigen::Vector3i> t{{0, 1, 2}};
		EXPECT_TRUE(mesh.createFromArrays({{0, 0, z}, {1, 0, z}, {0, 1, z}}, std::vector<Eigen::Vector3d>(3, Eigen::Vector3d::UnitZ()),
			std::vector<Eigen::Vector3f>(3, Eigen::Vector3f(0.25f, 0.5f, 1.0f)), {{0, 0}, {1, 0}, {0, 1}}, t, t, t, t));
		mesh.setFilename(name + ".ply");
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m(0, 3) = z;
		mesh.setMatrixToWorld(m);
		return mesh;
	}

	// Reads a whole file as raw bytes. A missing file yields an empty vector, which the reader
	// would refuse as well, so the check on the stream is what keeps an absent fixture from
	// passing as a refused one.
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

	// The argument -1 asks for all items; a value from 0 up picks a single item by its position in
	// the file.
	std::optional<OwningDataList> items = VantorelFile(*bytes).load(-1);
	ASSERT_TRUE(items.has_value());
	ASSERT_EQ(items->size(), 4u);
	// The null entry keeps this array aligned with the file's item positions: the sequence sits at
	// 1, and the loop below skips that index.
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

	// A single item comes back in a list of its own, so file position 2 is found at index 0. With
	// four items, position 4 is one past the end and is refused, as is -2.
	std::optional<OwningDataList> only = VantorelFile(*bytes).load(2);
	ASSERT_TRUE(only.has_value());
	ASSERT_EQ(only->size(), 1u);
	EXPECT_EQ(only->get(0)->name(), "second");
	EXPECT_FALSE(VantorelFile(*bytes).load(4).has_value());
	EXPECT_FALSE(VantorelFile(*bytes).load(-2).has_value());

	// A plain Data object has no stored form. The good mesh before it does not help: write gives
	// no bytes at all rather than a partial file.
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
	// Type and length are appended one after the other because an item header is 12 packed bytes.
	// A struct of both would usually be padded to 16 and shift the payload.
	bytes.insert(bytes.end(), reinterpret_cast<const char*>(&type), reinterpret_cast<const char*>(&type) + 4);
	bytes.insert(bytes.end(), reinterpret_cast<const char*>(&length), reinterpret_cast<const char*>(&length) + 8);
	bytes.insert(bytes.end(), 5, 'x');
	// The item count starts at byte 12 of the 16-byte header. Setting its low byte to 2 is enough
	// on a little-endian host, as the count was 1.
	bytes[12] = 2;
	std::optional<OwningDataList> items = VantorelFile(bytes).load(-1);
	ASSERT_TRUE(items.has_value());
	EXPECT_EQ(items->size(), 1u);
	// Positions count the items that are read over too. Asking for position 1 therefore succeeds
	// with an empty list, whereas a position outside the file gives no list.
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
	// Tries each proper prefix, from no bytes up to one byte short. A cut right after the 16-byte
	// header fails too, because the count still promises one item.
	for (std::size_t cut = 0; cut < whole.size(); ++cut)
		EXPECT_FALSE(VantorelFile(std::vector<char>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut))).load(-1).has_value()) << cut;
	std::vector<char> newer = whole;
	// Byte 8 is the low byte of the version field, which lies between the magic and the item
	// count.
	newer[8] = 2;
	EXPECT_FALSE(VantorelFile(newer).load(-1).has_value()) << "a version this reader does not know";
}

namespace
{
	// Fills the pixels with i * 31 + seed, cut to 8 bits: seed 1 gives 1, 32, 63 and so on, and
	// index 9 wraps from 280 to 24. As 31 is odd, no value repeats within 256 bytes, so shifted or
	// reordered pixels are noticed.
	std::shared_ptr<SharedImage> patterned(int width, int height, int channels, int seed)
	{
		auto image = std::make_shared<SharedImage>(width, height, channels);
		for (std::size_t i = 0; i < image->pixels().size(); ++i)
			image->data()[i] = static_cast<std::uint8_t>(i * 31 + seed);
		return image;
	}

	// Replaces bytes in place without growing the buffer, so at + sizeof(T) must lie within it.
	// The copy goes through memcpy because fields may start at unaligned offsets. Callers name T
	// explicitly, since it decides how many bytes are written.
	template <typename T>
	void overwrite(std::vector<char>& bytes, std::size_t at, T value)
	{
		std::memcpy(bytes.data() + at, &value, sizeof(T));
	}

	/// A group holding a tracked image set (two sequences, the second selected, time stamps
	/// off), a nested group with a float image set, and a plain sequence.
	std::unique_ptr<DataGroup> recordedGroup()
	{
		auto group = std::make_unique<DataGroup>("Tracked Camera Images");
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m(0, 3) = 12.5;
		group->setMatrixToWorld(m);
		auto tracked = std::make_unique<TrackedSharedImageSet>("camera 1");
		tracked->add(patterned(4, 3, 1, 1));
		tracked->add(patterned(4, 3, 3, 2));
		// An image without pixels must keep its place in the set, so it is stored between the
		// others' data and the sequences.
		tracked->add(std::make_shared<SharedImage>());
		for (const char* name : {"flange", "effector"})
		{
			auto sequence = std::make_shared<TrackingSequence>(name);
			Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
			// The angle comes from the first letter of the name: 'f' is 102 and gives 10.2 rad,
			// 'e' is 101 and gives 10.1 rad. The two sequences thus hold different poses, and
			// mixing them up fails the comparison.
			pose.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.1 * name[0], Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
			// One third has no exact binary form, so a detour through float or shortened decimal
			// text would change its bits.
			pose(2, 3) = 1.0 / 3.0;
			sequence->add(pose, 0.0);
			// Doubling scales the whole matrix, including the bottom right 1, which becomes 2. The
			// file must return such a matrix unchanged although it is no rigid pose.
			sequence->add(pose * 2.0, 17.25);
			tracked->addTracking(sequence);
		}
		tracked->setSelectedTracking(1);
		tracked->setUseTimestamps(false);
		group->add(std::move(tracked));
		auto inner = std::make_unique<DataGroup>("inner");
		auto depth = std::make_unique<SharedImageSet>("depth");
		auto floats = std::make_shared<SharedImage>(2, 2, 1, SharedImage::PixelType::Float);
		// NaN, negative zero and a value below the smallest normal float are the ones that a
		// conversion, a comparison by value or flushing to zero would alter or hide.
		floats->floatAt(0, 0, 0) = std::numeric_limits<float>::quiet_NaN();
		floats->floatAt(1, 1, 0) = -0.0f;
		floats->floatAt(1, 0, 0) = 1e-40f;
		depth->add(floats);
		inner->add(std::move(depth));
		group->add(std::move(inner));
		group->add(std::make_unique<TrackingSequence>("empty"));
		return group;
	}

	// Compares two sequences bit by bit. A failed size check leaves this helper before any index
	// can run past the shorter sequence, but the calling test goes on.
	void expectSameSequence(const TrackingSequence& a, const TrackingSequence& b)
	{
		EXPECT_EQ(a.name(), b.name());
		ASSERT_EQ(a.size(), b.size());
		for (std::size_t i = 0; i < a.size(); ++i)
		{
			EXPECT_EQ(std::memcmp(a.matrix(i).data(), b.matrix(i).data(), sizeof(Eigen::Matrix4d)), 0) << i;
			EXPECT_EQ(a.timestamp(i), b.timestamp(i));
		}
	}
}

TEST(VantorelFile, ImageSetsTrackedSetsAndGroupsReadBackBitIdentical)
{
	const std::unique_ptr<DataGroup> group = recordedGroup();
	// The process id in the name keeps test processes running at the same time from overwriting
	// each other's file.
	const std::string path = (std::filesystem::temp_directory_path() / ("vantorel-file-test-" + std::to_string(::getpid()) + ".vnt")).string();
	ASSERT_TRUE(VantorelFile::writeFile(path, {group.get()}));
	VantorelFile file = VantorelFile::fromFile(path);
	std::optional<OwningDataList> items = file.load(-1);
	// The file is removed before the first check on the loaded items, so a failed assertion there
	// leaves nothing behind.
	std::filesystem::remove(path);
	ASSERT_TRUE(items.has_value()) << file.error();
	ASSERT_EQ(items->size(), 1u);

	const auto* read = dynamic_cast<const DataGroup*>(items->get(0));
	ASSERT_NE(read, nullptr);
	EXPECT_EQ(read->name(), group->name());
	EXPECT_EQ(read->matrixToWorld(), group->matrixToWorld());
	ASSERT_EQ(read->size(), 3u);

	const auto* tracked = dynamic_cast<const TrackedSharedImageSet*>(read->get(0));
	const auto* original = dynamic_cast<const TrackedSharedImageSet*>(group->get(0));
	ASSERT_NE(tracked, nullptr);
	EXPECT_EQ(tracked->name(), "camera 1");
	ASSERT_EQ(tracked->size(), 3u);
	for (std::size_t i = 0; i < 3; ++i)
		EXPECT_EQ(*tracked->get(i), *original->get(i)) << i;
	EXPECT_FALSE(tracked->useTimestamps());
	EXPECT_EQ(tracked->selectedTracking(), 1);
	ASSERT_EQ(tracked->numTracking(), 2);
	for (int k = 0; k < 2; ++k)
		expectSameSequence(*tracked->tracking(k), *original->tracking(k));

	const auto* inner = dynamic_cast<const DataGroup*>(read->get(1));
	ASSERT_NE(inner, nullptr);
	EXPECT_EQ(inner->name(), "inner");
	const auto* depth = dynamic_cast<const SharedImageSet*>(inner->get(0));
	ASSERT_NE(depth, nullptr);
	// The cast to SharedImageSet would also succeed for a tracked set, which derives from it. Only
	// this second cast shows that the reader kept the two kinds apart.
	EXPECT_EQ(dynamic_cast<const TrackedSharedImageSet*>(depth), nullptr) << "a plain set stays plain";
	ASSERT_EQ(depth->size(), 1u);
	EXPECT_EQ(depth->get(0)->pixelType(), SharedImage::PixelType::Float);
	// One pixel is NaN, which by value equals nothing, not even itself. The equality can hold only
	// if images compare by their stored bits.
	EXPECT_EQ(*depth->get(0), *dynamic_cast<const SharedImageSet*>(dynamic_cast<const DataGroup*>(group->get(1))->get(0))->get(0));
	expectSameSequence(*dynamic_cast<const TrackingSequence*>(read->get(2)), TrackingSequence("empty"));

	DataGroup holdsAStream("with a plain data object");
	holdsAStream.add(std::make_unique<Data>("plain"));
	EXPECT_FALSE(VantorelFile::write({&holdsAStream}).has_value()) << "a child that cannot be stored fails the whole file";
}

TEST(VantorelFile, DamagedImageFilesAreRefusedAsAWholeNamingTheFile)
{
	const std::unique_ptr<DataGroup> group = recordedGroup();
	const std::vector<char> whole = *VantorelFile::write({group.get()});
	for (std::size_t cut = 0; cut < whole.size(); ++cut)
	{
		VantorelFile file(std::vector<char>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)), "cut.vnt");
		ASSERT_FALSE(file.load(-1).has_value()) << cut;
		EXPECT_NE(file.error().find("Data file \"cut.vnt\" refused: "), std::string::npos) << file.error();
	}

	// Layout of the first image: header (16), item type and length (12), the group's name
	// (4 + 21), matrix (128), child count (4); the child's type and length (12), the set's
	// name (4 + 8), matrix (128), image count (4); then width, height, channels, type.
	const std::size_t groupChildCount = 16 + 12 + 4 + 21 + 128;
	// In numbers: child count at 181, image count at 337, width at 341, height at 345, channels at
	// 349 and pixel type at 353. The offsets include the lengths of both names, so renaming the
	// group or the set in recordedGroup moves them.
	const std::size_t imageCount = groupChildCount + 4 + 12 + 4 + 8 + 128;
	const std::size_t width = imageCount + 4;
	struct Case
	{
		const char* what;
		std::size_t at;
		std::uint32_t value;
	};
	const Case cases[] = {
		{"a newer version", 8, 2},
		{"an item count beyond the file", 12, 1000},
		{"a group's child count beyond its item", groupChildCount, 0x7fffffff},
		{"an image count beyond its item", imageCount, 0xffffffff},
		{"an image of 2³¹ − 1 × 2³¹ − 1 pixels", width, 0x7fffffff},
		{"an image of 40000 columns", width, 40000},
		{"five channels", width + 8, 5},
		{"an unknown pixel type", width + 12, 9},
	};
	for (const Case& c : cases)
	{
		// Each case damages a fresh copy, so a refusal can be traced to that one change.
		std::vector<char> bytes = whole;
		// Width cases set the height, 4 bytes further on, to the same value. For 2³¹ − 1 the
		// product in 32 bits would wrap to 1 and pass for a single pixel; 40000 squared is 1.6
		// billion pixels, far more than the file holds.
		if (c.at == width)
			overwrite<std::uint32_t>(bytes, width + 4, c.value);
		overwrite<std::uint32_t>(bytes, c.at, c.value);
		VantorelFile file(bytes, "damaged.vnt");
		std::optional<OwningDataList> items;
		EXPECT_NO_THROW(items = file.load(-1)) << c.what;
		EXPECT_FALSE(items.has_value()) << c.what;
		EXPECT_NE(file.error().find("damaged.vnt"), std::string::npos) << c.what;
	}
	std::vector<char> otherMagic = whole;
	otherMagic[0] = 'X';
	VantorelFile wrong(otherMagic, "other.vnt");
	EXPECT_FALSE(wrong.load(-1).has_value());
	EXPECT_EQ(wrong.error(), "Data file \"other.vnt\" refused: not a data file (wrong magic)");

	// Opening a missing file does not fail at once; the error is reported by load, in the same
	// form as for damaged content.
	VantorelFile missing = VantorelFile::fromFile("/nonexistent-folder/none.vnt");
	EXPECT_FALSE(missing.load(-1).has_value());
	EXPECT_EQ(missing.error(), "Data file \"/nonexistent-folder/none.vnt\" refused: it cannot be read");
}

TEST(VantorelFile, GroupsNestedTooDeepAreRefused)
{
	// Written by hand, since the writer refuses such groups: 17 nested groups.
	std::function<std::vector<char>(int)> nested = [&nested](int levels) {
		// The smallest group payload is 136 bytes: a name length of 0, a 128-byte matrix and a
		// child count of 0.
		std::vector<char> payload(4 + 128 + 4, 0);
		// Elements 0, 5, 10 and 15 form the diagonal of a 4 × 4 matrix in row or column order
		// alike, which makes it the identity.
		overwrite<double>(payload, 4, 1.0);
		overwrite<double>(payload, 4 + 5 * 8, 1.0);
		overwrite<double>(payload, 4 + 10 * 8, 1.0);
		overwrite<double>(payload, 4 + 15 * 8, 1.0);
		if (levels > 1)
		{
			overwrite<std::uint32_t>(payload, 4 + 128, 1);
			// The child is built first because its size goes into the item header before it. Each
			// further level adds 148 bytes: 136 for the group and 12 for the header, so two levels
			// take 284.
			const std::vector<char> child = nested(levels - 1);
			std::vector<char> item(12);
			overwrite<std::uint32_t>(item, 0, 5);
			overwrite<std::uint64_t>(item, 4, child.size());
			payload.insert(payload.end(), item.begin(), item.end());
			payload.insert(payload.end(), child.begin(), child.end());
		}
		return payload;
	};
	const auto file = [&nested](int levels) {
		DataGroup empty;
		std::vector<char> bytes = *VantorelFile::write({&empty});
		// Keeps the file header and the item's type and length from a file the writer made, and
		// drops the payload. The length at byte 20 is then set to the size of the handmade one.
		bytes.resize(16 + 12);
		const std::vector<char> payload = nested(levels);
		overwrite<std::uint64_t>(bytes, 20, payload.size());
		bytes.insert(bytes.end(), payload.begin(), payload.end());
		return bytes;
	};
	// The outermost group counts as a level: exactly kMaxDepth levels load, one more is refused.
	EXPECT_TRUE(VantorelFile(file(VantorelFile::kMaxDepth)).load(-1).has_value());
	VantorelFile deep(file(VantorelFile::kMaxDepth + 1));
	EXPECT_FALSE(deep.load(-1).has_value());
	EXPECT_NE(deep.error().find("nested too deep"), std::string::npos);
}
