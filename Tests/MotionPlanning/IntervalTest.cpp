/*
 * Tests an interval built from a start and a signed length, which it stores as ordered limits.
 * Containment, approximate equality, point sampling and rescaling are then checked against those
 * limits. Invalid sampling requests return an empty vector instead of throwing.
 */
#include "MotionPlanning/Interval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

using Vantorel::Robotics::MotionPlanning::Interval;

TEST(Interval, SignedLengthIsNormalisedToOrderedLimits)
{
	struct Case
	{
		double start;
		double length;
		double left;
		double right;
	};
	const std::vector<Case> cases = {
		{2.0, 3.0, 2.0, 5.0},
		{2.0, -3.0, -1.0, 2.0},
		{2.0, 0.0, 2.0, 2.0},
	};
	for (const Case& c : cases)
	{
		const Interval fromArguments(c.start, c.length);
		const Interval fromPair(std::make_pair(c.start, c.length));
		for (const Interval& interval : {fromArguments, fromPair})
		{
			EXPECT_EQ(interval.leftLimit(), c.left) << c.start << " " << c.length;
			EXPECT_EQ(interval.rightLimit(), c.right) << c.start << " " << c.length;
			EXPECT_EQ(interval.length(), c.right - c.left);
		}
	}
	// A NaN length ends up like a negative one: the start becomes the right limit and the sum of
	// start and length, here NaN, the left.
	const Interval nanLength(2.0, std::nan(""));
	EXPECT_TRUE(std::isnan(nanLength.leftLimit()));
	EXPECT_EQ(nanLength.rightLimit(), 2.0);
}

TEST(Interval, ContainsExcludesBothLimits)
{
	const Interval interval(2.0, -3.0);
	EXPECT_FALSE(interval.contains(-1.0));
	EXPECT_FALSE(interval.contains(2.0));
	EXPECT_TRUE(interval.contains(0.0));
	// With both limits excluded, a zero-width interval contains nothing, not even its own start.
	EXPECT_FALSE(Interval(2.0, 0.0).contains(2.0));
}

TEST(Interval, IsApproxIsStrictInTheTolerance)
{
	const Interval a(0.0, 1.0);
	EXPECT_TRUE(a.isApprox(Interval(0.0, 1.0), 1e-12));
	EXPECT_FALSE(a.isApprox(Interval(0.0, 1.5), 0.5));
	EXPECT_TRUE(a.isApprox(Interval(0.0, 1.5), 0.5000001));
	// Each limit is compared separately, and both are off by exactly 0.25.
	EXPECT_FALSE(a.isApprox(Interval(0.25, 0.75), 0.25));
}

TEST(Interval, LinSpaceN)
{
	const Interval unit(0.0, 1.0);
	EXPECT_TRUE(unit.linSpaceN(0).empty());
	EXPECT_TRUE(unit.linSpaceN(1).empty());
	EXPECT_EQ(unit.linSpaceN(3), (std::vector<double>{0.0, 0.5, 1.0}));
	EXPECT_EQ(Interval(-1.0, 2.0).linSpaceN(2), (std::vector<double>{-1.0, 1.0}));
}

TEST(Interval, LinSpaceStepEndsAtTheRightLimitWhenOvershooting)
{
	const Interval unit(0.0, 1.0);
	// The steps give 0.0, 0.4 and 0.8; the next would be 1.2, so the right limit takes its place
	// and the last gap is shorter.
	const std::vector<double> points = unit.linSpaceStep(0.4);
	ASSERT_EQ(points.size(), 4u);
	EXPECT_DOUBLE_EQ(points[0], 0.0);
	EXPECT_DOUBLE_EQ(points[1], 0.4);
	EXPECT_DOUBLE_EQ(points[2], 0.8);
	EXPECT_EQ(points[3], 1.0);
	EXPECT_TRUE(unit.linSpaceStep(1e-10).empty());
	EXPECT_TRUE(unit.linSpaceStep(-1.0).empty());
	// When the step divides the width evenly, the right limit appears once, not twice.
	const std::vector<double> exact = unit.linSpaceStep(0.5);
	EXPECT_EQ(exact, (std::vector<double>{0.0, 0.5, 1.0}));
	// A width that cannot be counted in steps gives no points instead of undefined behaviour.
	EXPECT_TRUE(Interval(0.0, std::numeric_limits<double>::infinity()).linSpaceStep(1.0).empty());
}

TEST(Interval, RandomPointsLieInside)
{
	std::srand(7);
	const Interval interval(-3.0, 5.0);
	for (int i = 0; i < 200; ++i)
	{
		const double t = interval.randomPoint();
		EXPECT_GE(t, -3.0);
		EXPECT_LE(t, 2.0);
	}
}

TEST(Interval, ScaleToInPlace)
{
	Interval interval(0.0, 1.0);
	interval.scaleToInPlace(5.0, -2.0);
	EXPECT_EQ(interval.leftLimit(), 3.0);
	EXPECT_EQ(interval.rightLimit(), 5.0);
	const Interval other(0.1, 0.7);
	interval.scaleToInPlace(other);
	// Compared exactly: recomputing the right limit from a start and a length could change its
	// last bit.
	EXPECT_EQ(interval.leftLimit(), other.leftLimit());
	EXPECT_EQ(interval.rightLimit(), other.rightLimit());
}
