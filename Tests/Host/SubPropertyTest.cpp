// A configurable held as one parameter, and the image sets of a data list.

#include <Core/SubProperty.h>
#include <Lib/DataList.h>
#include <Lib/SharedImageSet.h>
#include <Lib/TrackingSequence.h>
#include <Vision/MarkerConfiguration.h>

#include <gtest/gtest.h>

using namespace Vantorel;

namespace
{
	// Puts a plain parameter beside the nested one, so that a property set can hold the first
	// without the second.
	class Holder : public Configurable
	{
	public:
		Parameter<int> before{"before", 1, this};
		SubProperty<MarkerConfiguration> marker{"markerConfiguration", MarkerConfiguration(), this};
	};
}

TEST(SubPropertyTest, InnerChangesAreReportedAsTheParameters)
{
	Holder holder;
	int changes = 0;
	// The addresses are compared because listeners must be handed the outer parameter, not the
	// inner one that was written to.
	auto connection = holder.marker.valueChanged.connect([&](const ParameterBase& p) {
		EXPECT_EQ(&p, &holder.marker);
		++changes;
	});
	holder.marker.value().rows = 7;
	EXPECT_EQ(changes, 1);
	holder.marker.value().rows = 7;
	EXPECT_EQ(changes, 1) << "an unchanged inner value reports nothing";

	MarkerConfiguration other;
	other.columns = 9;
	other.spacing = 40.0;
	// Two inner parameters were set on the new value, yet listeners must see one change and not
	// one for each of them.
	holder.marker.setValue(other);
	EXPECT_EQ(changes, 2) << "a whole new value is reported once";
	EXPECT_EQ(holder.marker.value(), other);
	// This fails if taking over the new value loses the link from the inner parameters to the
	// outer signal.
	holder.marker.value().dotDiameter = 10.0;
	EXPECT_EQ(changes, 3) << "forwarding survives a new value";
	connection->disconnect();
}

TEST(SubPropertyTest, IsStoredAsAChildSetOfTheValuesSettings)
{
	Holder holder;
	holder.marker.value().rows = 4;
	Properties written;
	holder.configuration(&written);
	// The inner settings lie one level down, under the outer parameter's name, so "rows" cannot
	// collide with a setting of the holder itself.
	const Properties* child = written.subProperties("markerConfiguration");
	ASSERT_NE(child, nullptr);
	int rows = 0;
	ASSERT_TRUE(child->param("rows", rows));
	EXPECT_EQ(rows, 4);

	Holder reader;
	int changes = 0;
	auto connection = reader.marker.valueChanged.connect([&](const ParameterBase&) { ++changes; });
	reader.configure(&written);
	EXPECT_EQ(reader.marker.value(), holder.marker.value());
	EXPECT_EQ(changes, 1);
	Properties without;
	without.setParam("before", 3);
	reader.configure(&without);
	EXPECT_EQ(reader.marker.value().rows.value(), 4) << "no child set: the value stays";
	connection->disconnect();
}

TEST(DataListTest, GetImagesFindsTheImageSetsInListOrder)
{
	SharedImageSet plain("plain");
	TrackedSharedImageSet tracked("tracked");
	TrackingSequence sequence("sequence");
	// The sequence stands first, so finding the tracked set at index 0 shows that other data is
	// skipped without leaving a gap.
	const DataList list{&sequence, &tracked, &plain};
	const auto all = list.getImages(0, 0);
	ASSERT_EQ(all.size(), 2u);
	EXPECT_EQ(all[0], &tracked);
	EXPECT_EQ(all[1], &plain);
	// Both sets pass the image filter, the tracked one included. Asking for sequences gives
	// nothing although the list holds one, because only image sets are candidates.
	EXPECT_EQ(list.getImages(static_cast<int>(Data::Kind::Image), 0).size(), 2u);
	EXPECT_TRUE(list.getImages(static_cast<int>(Data::Kind::TrackingSequence), 0).empty());
	EXPECT_TRUE(DataList({&sequence}).getImages().empty());
}
