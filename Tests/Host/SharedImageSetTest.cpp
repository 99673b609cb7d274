// Host images and image sets: float pixels, exclusive memory, deep clones, tracked sets with
// their selected sequence; and the dot-grid marker description.

#include <Lib/SharedImageSet.h>
#include <Vision/MarkerConfiguration.h>

#include <Core/Properties.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Vantorel;

TEST(SharedImage, FloatPixelsCloneAndCompareBitByBit)
{
	SharedImage image(3, 2, 1, SharedImage::PixelType::Float);
	EXPECT_EQ(image.pixelType(), SharedImage::PixelType::Float);
	EXPECT_TRUE(image.pixels().empty());
	// The width of 3 times the height of 2 with one channel makes six floats. The byte buffer
	// stays empty because float pixels live in a store of their own.
	ASSERT_EQ(image.floatPixels().size(), 6u);
	image.floatAt(2, 1, 0) = 1.5f;
	image.floatAt(0, 0, 0) = std::numeric_limits<float>::quiet_NaN();
	// Pixels lie row by row, so x = 2, y = 1 in an image 3 wide is index 1 * 3 + 2 = 5.
	EXPECT_EQ(image.floatPixels()[5], 1.5f);

	const std::unique_ptr<SharedImage> copy = image.clone();
	EXPECT_EQ(*copy, image) << "a NaN equals itself bit by bit";
	copy->floatAt(1, 0, 0) = -0.0f;
	EXPECT_NE(*copy, image) << "-0 and +0 differ in their bits";
	// Two fresh images of equal size are still unequal when their pixel types differ.
	EXPECT_NE(SharedImage(3, 2, 1), SharedImage(3, 2, 1, SharedImage::PixelType::Float));

	EXPECT_TRUE(image.makeExclusive(SharedImage::MainMemory));
	EXPECT_FALSE(image.makeExclusive(2)) << "no other memory exists here";
	EXPECT_THROW(SharedImage(2, 2, 5), std::invalid_argument);
	EXPECT_THROW(SharedImage(2, 2, 1, static_cast<SharedImage::PixelType>(7)), std::invalid_argument);
}

TEST(SharedImageSet, SetsShareImagesAndClonesCopyThem)
{
	auto image = std::make_shared<SharedImage>(2, 2, 3);
	SharedImageSet set("frames");
	set.add(image);
	// A null image is ignored, so the size below is 1 and not 2.
	set.add(nullptr);
	ASSERT_EQ(set.size(), 1u);
	EXPECT_EQ(set.kind(), Data::Kind::Image);

	const SharedImageSet copy(set);
	EXPECT_EQ(copy.get(0), image) << "a copy shares the images";
	const std::unique_ptr<SharedImageSet> clone = set.clone();
	EXPECT_NE(clone->get(0), image);
	EXPECT_EQ(*clone->get(0), *image);
	EXPECT_EQ(clone->name(), "frames");
	// Written after cloning, so a clone that still shared the pixels would show the 9. The 0 also
	// shows that new pixels start at zero.
	image->at(0, 0, 0) = 9;
	EXPECT_EQ(clone->get(0)->at(0, 0, 0), 0);
}

TEST(TrackedSharedImageSet, SelectedSequenceIsTheFirstUnlessChosen)
{
	TrackedSharedImageSet set("tracked");
	EXPECT_EQ(set.numTracking(), 0);
	// Index -1 asks for the selected sequence. With no sequences there is none, and the answer is
	// null, as it is for an index past the end.
	EXPECT_EQ(set.tracking(-1), nullptr);
	EXPECT_TRUE(set.useTimestamps());
	auto flange = std::make_shared<TrackingSequence>("flange");
	auto effector = std::make_shared<TrackingSequence>("effector");
	set.addTracking(flange);
	set.addTracking(effector);
	EXPECT_EQ(set.numTracking(), 2);
	EXPECT_EQ(set.tracking(-1), flange);
	EXPECT_EQ(set.tracking(1), effector);
	EXPECT_EQ(set.tracking(2), nullptr);
	// Only indices 0 and 1 exist at this point, so 2 is refused and reported by the return value.
	EXPECT_FALSE(set.setSelectedTracking(2));
	EXPECT_TRUE(set.setSelectedTracking(1));
	EXPECT_EQ(set.tracking(-1), effector);
	set.setUseTimestamps(false);

	set.add(std::make_shared<SharedImage>(1, 1, 1));
	const std::unique_ptr<SharedImageSet> clone = set.clone();
	// The clone comes back as a base pointer. The cast fails if cloning cut the object down to a
	// plain SharedImageSet and lost its sequences.
	const auto* tracked = dynamic_cast<const TrackedSharedImageSet*>(clone.get());
	ASSERT_NE(tracked, nullptr);
	EXPECT_EQ(tracked->numTracking(), 2);
	EXPECT_NE(tracked->tracking(0), flange) << "a clone copies its sequences";
	// The sequences were copied, so their pointers differ and the name tells which one is
	// selected. A clone that forgot the choice would give "flange".
	EXPECT_EQ(tracked->tracking(-1)->name(), "effector");
	EXPECT_FALSE(tracked->useTimestamps());
	EXPECT_NE(tracked->get(0), set.get(0));
}

TEST(MarkerConfiguration, DefaultGridIsAbout150MmAcrossWithItsMarkAtTheFirstDot)
{
	MarkerConfiguration marker;
	EXPECT_TRUE(marker.isValid());
	const Eigen::Vector2d size = marker.size();
	EXPECT_GT(size.x(), 140.0);
	EXPECT_LT(size.x(), 170.0);
	const auto centres = marker.dotCentres();
	ASSERT_EQ(static_cast<int>(centres.size()), marker.dotCount());
	Eigen::Vector3d mean = Eigen::Vector3d::Zero();
	for (const auto& c : centres)
		mean += c;
	// The centres are sums of floating-point numbers, so their mean is compared with a tiny bound
	// and not with zero.
	EXPECT_LT((mean / centres.size()).norm(), 1e-12) << "the frame sits at the grid's centre";
	// Dots 0 and 1 are neighbours along x, one spacing apart.
	EXPECT_DOUBLE_EQ((centres[1] - centres[0]).x(), marker.spacing.value());
	EXPECT_GT(marker.diameterOf(0), marker.diameterOf(1));

	Properties properties;
	marker.rows = 7;
	marker.spacing = 40.0;
	// A round trip: configuration() writes the values into the properties and configure() reads
	// them into a fresh marker.
	marker.configuration(&properties);
	MarkerConfiguration read;
	read.configure(&properties);
	EXPECT_EQ(read, marker);

	MarkerConfiguration bad;
	bad.rows = 1;
	EXPECT_FALSE(bad.isValid());
	// Each case starts again from a valid default, so only one field is wrong at a time.
	bad = MarkerConfiguration();
	// Ordered comparisons with NaN are false, so a range check such as "spacing <= 0" alone would
	// let this value through.
	bad.spacing = std::nan("");
	EXPECT_FALSE(bad.isValid());
	bad = MarkerConfiguration();
	bad.dotDiameter = 30.0;
	EXPECT_TRUE(bad.invalidity().has_value());
}
