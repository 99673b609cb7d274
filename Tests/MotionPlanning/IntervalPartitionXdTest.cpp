/*
 * Tests a partition that keeps an interval and, beside it, a vector of signed piece lengths.
 * Construction and scaleToInPlace() set both, while setConstant(), writes through the Eigen views
 * and changes made through interval() touch one side only; isConsistent() tells whether the two
 * still agree. Lookups turn a time into a piece index and a value in [-1, 1], or return an empty
 * optional. The last test follows the storage through copies, moves and assignments, after which
 * each object's views must show its own lengths.
 */
#include "MotionPlanning/IntervalPartitionXd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

using Vantorel::Robotics::MotionPlanning::Interval;
using Vantorel::Robotics::MotionPlanning::IntervalPartitionXd;

namespace
{
	// Goes through the iterators, so comparing the result with a std::vector checks the number of
	// pieces as well as each value.
	std::vector<double> lengthsOf(const IntervalPartitionXd& partition)
	{
		return std::vector<double>(partition.begin(), partition.end());
	}

	Eigen::VectorXd vec(std::initializer_list<double> values)
	{
		Eigen::VectorXd v(static_cast<Eigen::Index>(values.size()));
		Eigen::Index i = 0;
		for (double value : values)
		{
			v[i++] = value;
		}
		return v;
	}

	// Callers of the optimisation write and read the lengths through these view types.
	void doubleThrough(Eigen::Ref<Eigen::VectorXd> lengths)
	{
		// A non-const Ref refers to the caller's memory without a copy, so the doubling lands in
		// the partition's own lengths.
		lengths *= 2.0;
	}

	double sumThrough(const Eigen::Ref<const Eigen::VectorXd>& lengths)
	{
		return lengths.sum();
	}
}

TEST(IntervalPartitionXd, ConstructorsSetIntervalAndLengths)
{
	struct Case
	{
		const char* name;
		IntervalPartitionXd partition;
		double left;
		double right;
		std::vector<double> lengths;
		bool consistent;
	};
	// The interval orders its limits, but the pieces keep their sign: start 0.0 with length -6.0
	// in 3 parts gives the limits -6.0 and 0.0 and three lengths of -2.0, whose sum does not match
	// the width 6.0. Zero parts over a width of 6.0 disagree in the same way, whereas an empty
	// vector gives a zero-width interval and is consistent.
	const std::vector<Case> cases = {
		{"equal parts", IntervalPartitionXd(0.0, 6.0, 3), 0.0, 6.0, {2.0, 2.0, 2.0}, true},
		{"negative length", IntervalPartitionXd(0.0, -6.0, 3), -6.0, 0.0, {-2.0, -2.0, -2.0}, false},
		{"from interval", IntervalPartitionXd(Interval(1.0, 4.0), 2), 1.0, 5.0, {2.0, 2.0}, true},
		{"no parts", IntervalPartitionXd(0.0, 6.0, 0), 0.0, 6.0, {}, false},
		{"lengths", IntervalPartitionXd(1.0, vec({1.0, 2.0})), 1.0, 4.0, {1.0, 2.0}, true},
		{"negative lengths", IntervalPartitionXd(1.0, vec({-1.0, -2.0})), -2.0, 1.0, {-1.0, -2.0}, false},
		{"empty lengths", IntervalPartitionXd(1.0, Eigen::VectorXd()), 1.0, 1.0, {}, true},
		{"equal sub-intervals", IntervalPartitionXd::equalSubintervals(1.0, 0.5, 4), 1.0, 3.0, {0.5, 0.5, 0.5, 0.5}, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		EXPECT_EQ(c.partition.interval().leftLimit(), c.left);
		EXPECT_EQ(c.partition.interval().rightLimit(), c.right);
		EXPECT_EQ(lengthsOf(c.partition), c.lengths);
		EXPECT_EQ(c.partition.size(), c.lengths.size());
		EXPECT_EQ(c.partition.isConsistent(), c.consistent);
	}
	EXPECT_THROW(IntervalPartitionXd(0.0, 1.0, -1), std::length_error);
}

TEST(IntervalPartitionXd, LookupAssignsBreakPointsToTheEarlierPieceAndToleratesTheRightEnd)
{
	const IntervalPartitionXd partition(0.0, 6.0, 3);
	EXPECT_EQ(partition.breakPoints(), vec({0.0, 2.0, 4.0, 6.0}));

	struct Case
	{
		double t;
		std::size_t index;
		double xi;
	};
	// Each piece maps linearly to [-1, 1]: 4.5 lies a quarter of the way into [4, 6], so xi = -1 +
	// 2 * 0.25 = -0.5. The last two times are just outside, by 5e-11 and 1e-17, and still give
	// exactly the end values.
	const std::vector<Case> hits = {
		{0.0, 0, -1.0},
		{2.0, 0, 1.0},
		{3.0, 1, 0.0},
		{4.5, 2, -0.5},
		{6.0, 2, 1.0},
		{6.0 + 5e-11, 2, 1.0},
		{-1e-17, 0, -1.0},
	};
	for (const Case& c : hits)
	{
		const auto found = partition.indexAndCanonicValue(c.t);
		ASSERT_TRUE(found.has_value()) << c.t;
		EXPECT_EQ(std::get<0>(*found), c.index) << c.t;
		EXPECT_EQ(std::get<1>(*found), c.xi) << c.t;
	}
	// An overshoot of 1e-9 is already too far at either end, and NaN must not slip through the
	// range checks.
	for (double outside : {6.0 + 1e-9, -1e-9, 100.0, std::nan("")})
	{
		EXPECT_FALSE(partition.indexAndCanonicValue(outside).has_value()) << outside;
	}
}

TEST(IntervalPartitionXd, EmptyPartitionAnswersNothing)
{
	const IntervalPartitionXd empty(1.0, Eigen::VectorXd());
	EXPECT_FALSE(empty.indexAndCanonicValue(1.0).has_value());
	EXPECT_EQ(empty.breakPoints(), vec({1.0}));
	EXPECT_EQ(empty.sum(), 0.0);
	EXPECT_EQ(empty.length(), 0.0);
	EXPECT_FALSE(empty.subIntervalLength(0).has_value());
	EXPECT_FALSE(empty.randomInInterval(0).has_value());
}

TEST(IntervalPartitionXd, SubIntervalAccessAndRandomTimes)
{
	std::srand(11);
	// The break points are 1.0, 2.0, 4.0 and 4.5. Index 3 is the first one without a piece, so the
	// optional-returning accessors come back empty for it.
	const IntervalPartitionXd partition(1.0, vec({1.0, 2.0, 0.5}));
	EXPECT_EQ(partition.subIntervalLength(1), 2.0);
	EXPECT_FALSE(partition.subIntervalLength(3).has_value());
	EXPECT_EQ(partition(2), 0.5);
	EXPECT_EQ(partition.sum(), 3.5);
	EXPECT_EQ(partition.segment(1, 2), vec({2.0, 0.5}));
	EXPECT_FALSE(partition.randomInInterval(3).has_value());
	const Eigen::VectorXd breaks = partition.breakPoints();
	for (std::size_t i = 0; i < 3; ++i)
	{
		for (int draw = 0; draw < 50; ++draw)
		{
			const double t = *partition.randomInInterval(i);
			EXPECT_GE(t, breaks[static_cast<Eigen::Index>(i)]);
			EXPECT_LE(t, breaks[static_cast<Eigen::Index>(i) + 1]);
		}
	}
}

TEST(IntervalPartitionXd, RandomLengthsCoverTheDocumentedRangeWhateverRandMax)
{
	std::srand(3);
	const double scale = 2.0;
	// With scale 2.0 the range is [0.2, 2.2]. The checks below want a length under 0.4 and one
	// over 2.0; each of these zones is a tenth of the range, so 2000 evenly spread draws
	// practically cannot miss either.
	const IntervalPartitionXd partition = IntervalPartitionXd::random(5.0, scale, 2000);
	ASSERT_EQ(partition.size(), 2000u);
	double smallest = partition(0);
	double largest = partition(0);
	for (double length : partition)
	{
		EXPECT_GE(length, 0.1 * scale);
		EXPECT_LE(length, 1.1 * scale);
		smallest = std::min(smallest, length);
		largest = std::max(largest, length);
	}
	// The draws spread over the whole range, not only its lower end.
	EXPECT_LT(smallest, 0.2 * scale);
	EXPECT_GT(largest, 1.0 * scale);
	EXPECT_EQ(partition.interval().leftLimit(), 5.0);
	// Summing 2000 rounded values in another order can change the last bits, hence the tolerance.
	EXPECT_NEAR(partition.interval().rightLimit(), 5.0 + partition.sum(), 1e-9);
	EXPECT_TRUE(partition.isConsistent());
}

TEST(IntervalPartitionXd, DensifyUniformly)
{
	const IntervalPartitionXd partition(3.0, vec({2.0, 4.0}));
	const IntervalPartitionXd dense = IntervalPartitionXd::densifyUniformly(partition, 2);
	EXPECT_EQ(lengthsOf(dense), (std::vector<double>{1.0, 1.0, 2.0, 2.0}));
	EXPECT_EQ(dense.interval().leftLimit(), 3.0);
	EXPECT_EQ(dense.interval().rightLimit(), 9.0);
	// Factors 0 and 1 both leave the pieces undivided; 0 does not produce an empty partition.
	for (std::size_t k : {0u, 1u})
	{
		const IntervalPartitionXd copy = IntervalPartitionXd::densifyUniformly(partition, k);
		EXPECT_TRUE(copy.isApprox(partition, 1e-15));
		EXPECT_EQ(lengthsOf(copy), lengthsOf(partition));
	}
}

TEST(IntervalPartitionXd, ScaleToInPlaceRescalesTheLengths)
{
	IntervalPartitionXd partition(0.0, 6.0, 3);
	// The second argument is the new length, not the right limit: 10.0 + 3.0 = 13.0. The pieces
	// shrink by 3/6, from 2.0 to 1.0.
	partition.scaleToInPlace(10.0, 3.0);
	EXPECT_EQ(partition.interval().leftLimit(), 10.0);
	EXPECT_EQ(partition.interval().rightLimit(), 13.0);
	EXPECT_EQ(lengthsOf(partition), (std::vector<double>{1.0, 1.0, 1.0}));
	partition.scaleToInPlace(Interval(0.0, 6.0));
	EXPECT_EQ(lengthsOf(partition), (std::vector<double>{2.0, 2.0, 2.0}));
}

TEST(IntervalPartitionXd, SetConstantAndWritesLeaveTheIntervalAlone)
{
	IntervalPartitionXd partition(0.0, 6.0, 3);
	partition.setConstant(1.0);
	EXPECT_EQ(lengthsOf(partition), (std::vector<double>{1.0, 1.0, 1.0}));
	EXPECT_EQ(partition.interval().rightLimit(), 6.0);
	// Three pieces of 1.0 add up to 3.0 against a width of 6.0; doubling them through the view
	// brings the two back into agreement.
	EXPECT_FALSE(partition.isConsistent());
	doubleThrough(partition);
	EXPECT_EQ(sumThrough(partition), 6.0);
	EXPECT_TRUE(partition.isConsistent());
	static_cast<Eigen::Map<Eigen::VectorXd>&>(partition)[0] = -1.0;
	EXPECT_FALSE(partition.isConsistent());
	// Scaling the interval by itself does not reach the pieces: the first stays -1.0 instead of
	// becoming -0.5.
	partition.interval().scaleToInPlace(0.0, 3.0);
	EXPECT_EQ(partition(0), -1.0);
}

TEST(IntervalPartitionXd, IsApprox)
{
	const IntervalPartitionXd a(0.0, vec({1.0, 2.0}));
	EXPECT_TRUE(a.isApprox(IntervalPartitionXd(0.0, vec({1.0, 2.0})), 1e-12));
	EXPECT_FALSE(a.isApprox(IntervalPartitionXd(0.0, 3.0, 3), 10.0));
	// Limits that differ by exactly the tolerance are not approximately equal.
	EXPECT_FALSE(a.isApprox(IntervalPartitionXd(0.0, vec({1.0, 2.5})), 0.5));
	EXPECT_TRUE(a.isApprox(IntervalPartitionXd(0.0, vec({1.0, 2.5})), 0.6));
	const IntervalPartitionXd zero(0.0, vec({0.0, 0.0}));
	EXPECT_TRUE(zero.isApprox(zero, 0.1));
	// The limits are equal and the lengths differ by only 1e-3, yet a tolerance of 0.1 does not
	// accept them. The tolerance is therefore no absolute bound on the lengths, unlike on the
	// limits.
	EXPECT_FALSE(zero.isApprox(IntervalPartitionXd(0.0, vec({1e-3, -1e-3})), 0.1));
}

TEST(IntervalPartitionXd, CopiesMovesAndAssignmentsRepointTheViews)
{
	const IntervalPartitionXd five(0.0, vec({1.0, 2.0, 3.0, 4.0, 5.0}));
	IntervalPartitionXd two(0.0, vec({7.0, 8.0}));
	// Going from 2 to 5 lengths changes the size, so a view left as it was would show the old
	// extent. segment(3, 2) below reads entries that exist only after the assignment.
	two = five;
	EXPECT_EQ(two.size(), 5u);
	EXPECT_EQ(two.sum(), 15.0);
	EXPECT_EQ(two.segment(3, 2), vec({4.0, 5.0}));
	EXPECT_EQ(static_cast<Eigen::Map<const Eigen::VectorXd>>(std::as_const(two)), five.asVector());
	EXPECT_EQ(sumThrough(two), 15.0);
	doubleThrough(two);
	EXPECT_EQ(two.asVector(), 2.0 * five.asVector());
	EXPECT_EQ(five.sum(), 15.0) << "the copy must not share storage with its source";

	IntervalPartitionXd copy(two);
	doubleThrough(copy);
	EXPECT_EQ(copy.sum(), 60.0);
	EXPECT_EQ(two.sum(), 30.0);

	IntervalPartitionXd moved(std::move(copy));
	EXPECT_EQ(moved.sum(), 60.0);
	// A moved-from partition stays readable as an empty one; its view must not keep pointing at
	// the lengths that now belong to the new object.
	EXPECT_EQ(copy.size(), 0u);
	EXPECT_EQ(copy.asVector().size(), 0);
	EXPECT_EQ(sumThrough(copy), 0.0);

	IntervalPartitionXd target(0.0, 1.0, 1);
	target = std::move(moved);
	EXPECT_EQ(target.sum(), 60.0);
	// The lengths were doubled twice on the way, once in two and once in copy, so the sum is 4 *
	// 15 = 60.
	EXPECT_EQ(target.segment(0, 5), 4.0 * five.asVector());
	EXPECT_EQ(moved.size(), 0u);
	EXPECT_EQ(sumThrough(moved), 0.0);

	IntervalPartitionXd& self = target;
	target = self;
	EXPECT_EQ(target.sum(), 60.0);
}
