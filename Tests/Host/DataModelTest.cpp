/*
 * Checks who owns data objects and in which order they are destroyed, for the owning list, the
 * data model and groups. Test objects write their name into a shared vector from their destructor,
 * and inner scopes end the containers so that this record can be read afterwards. Raw pointers
 * returned by add() only identify objects, whose ownership has moved to the container.
 */
#include <Lib/DataGroup.h>
#include <Lib/DataModel.h>
#include <Lib/OwningDataList.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Vantorel;

namespace
{
	// Records the order in which data objects end.
	class RecordingData : public Data
	{
	public:
		// Holds a reference, so the vector must outlive the object; the tests declare it outside
		// the scope of the container.
		RecordingData(std::string name, std::vector<std::string>& ended) : Data(std::move(name)), m_ended(ended) {}
		~RecordingData() override { m_ended.push_back(name()); }

	private:
		std::vector<std::string>& m_ended;
	};

	class OtherData : public Data
	{
	public:
		using Data::Data;
	};
}

TEST(OwningDataList, SkipsEmptyPointersHandsItemsOutAndEndsTheRestLastToFirst)
{
	std::vector<std::string> ended;
	{
		OwningDataList list;
		list.add(nullptr);
		list.add(std::make_unique<RecordingData>("robot", ended));
		list.add(std::make_unique<OtherData>("other"));
		list.add(std::make_unique<RecordingData>("tracking", ended));
		ASSERT_EQ(list.size(), 3u);
		EXPECT_EQ(list.dataList().size(), 3u);

		// Takes out the middle item by type, leaving "robot" and "tracking". A second request
		// finds no match and returns null.
		std::unique_ptr<OtherData> other = list.extractFirst<OtherData>();
		ASSERT_NE(other, nullptr);
		EXPECT_EQ(other->name(), "other");
		EXPECT_EQ(list.extractFirst<OtherData>(), nullptr);
		EXPECT_EQ(list.size(), 2u);
		// Two items remain, so index 2 is the first one out of range.
		EXPECT_THROW(list.extract(2), std::out_of_range);

		OwningDataList moved = std::move(list);
		EXPECT_TRUE(list.empty());
		EXPECT_EQ(moved.size(), 2u);
	}
	EXPECT_EQ(ended, (std::vector<std::string>{"tracking", "robot"}));
}

TEST(DataModel, OwnsTopLevelAndGroupedDataAndFindsThemForRemoval)
{
	std::vector<std::string> ended;
	{
		DataModel model;
		EXPECT_EQ(model.add(nullptr), nullptr);
		Data* robot = model.add(std::make_unique<RecordingData>("Robot Stream", ended));
		auto* group = static_cast<DataGroup*>(model.add(std::make_unique<DataGroup>("Calibration")));
		// The name passed to add() replaces "unnamed"; the empty name given for `deep` below
		// leaves its own name in place.
		Data* sample = model.add(std::make_unique<RecordingData>("unnamed", ended), "Sample 1", group);
		Data* inner = group->add(std::make_unique<DataGroup>("Inner"));
		Data* deep = model.add(std::make_unique<RecordingData>("Deep", ended), "", static_cast<DataGroup*>(inner));

		EXPECT_EQ(sample->name(), "Sample 1");
		EXPECT_EQ(model.size(), 2u);
		EXPECT_EQ(model.topLevelData().items(), (std::vector<Data*>{robot, group}));
		// A group comes before its content, and nested groups are included: `inner` precedes
		// `deep`.
		EXPECT_EQ(model.allData().items(), (std::vector<Data*>{robot, group, sample, inner, deep}));
		EXPECT_TRUE(model.contains(deep));

		// Removal searches nested groups too and passes ownership to the caller, so the object
		// lives until taken.reset(). A second removal finds nothing.
		std::unique_ptr<Data> taken = model.remove(deep);
		EXPECT_EQ(taken.get(), deep);
		EXPECT_FALSE(model.contains(deep));
		EXPECT_EQ(model.remove(deep), nullptr);
		taken.reset();
		EXPECT_EQ(ended, (std::vector<std::string>{"Deep"}));
		// Cleared so that the final check sees only what the model itself destroys.
		ended.clear();
	}
	// The group (added last) ends before the robot stream.
	EXPECT_EQ(ended, (std::vector<std::string>{"Sample 1", "Robot Stream"}));
}

TEST(DataGroup, InsertsAtAnIndexOrAppendsForMinusOne)
{
	DataGroup group("g");
	Data* b = group.add(std::make_unique<Data>("b"), -1);
	Data* a = group.add(std::make_unique<Data>("a"), 0);
	// With two items present, index 2 equals the size and still counts as valid: it appends. Index
	// 4 with three items leaves a gap and is refused.
	Data* c = group.add(std::make_unique<Data>("c"), 2);
	ASSERT_EQ(group.size(), 3u);
	EXPECT_EQ(group.get(0), a);
	EXPECT_EQ(group.get(1), b);
	EXPECT_EQ(group.get(2), c);
	EXPECT_EQ(group.add(std::make_unique<Data>("d"), 4), nullptr) << "past the end";
	EXPECT_EQ(group.add(std::make_unique<Data>("e"), -2), nullptr);
	EXPECT_EQ(group.add(nullptr, -1), nullptr);
	EXPECT_EQ(group.size(), 3u);
}
