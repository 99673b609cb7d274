// The vector of lengths and free waypoints as the (partition, waypoints) pair and the pair as its
// partition: values, identity and selection Jacobians, the holder forms the pair travels in,
// and refused sizes and outputs.

#include "MotionPlanning/Optimization/PartitionAndWaypoints.h"

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <any>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

using namespace Vantorel::Robotics::MotionPlanning;
using namespace Vantorel::Robotics::MotionPlanning::Optimization;
using namespace Vantorel::Robotics::MotionPlanning::Optimization::PolynomialWithIntervalPartition;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	using DenseJacobian = AbstractFunctionBase::DenseJacobian;

	// The log is searched for exactly this text, so it has to match the message the function
	// writes.
	const char* const WrongCount = "The number of variable waypoints is not correct";

	/// x = (L0, L1, a, b) for I = 2, k = 1, d = 3.
	Eigen::VectorXd twoLengthsTwoWaypoints()
	{
		// The size follows from I + (I + 1 - k) d: two sub-intervals have three break points, one
		// of them is fixed, and 2 + 2 * 3 = 8.
		return (Eigen::VectorXd(8) << 0.5, 1.25, 1.0, 2.0, 3.0, -4.0, -5.0, -6.0).finished();
	}
}

TEST(PartitionAndWaypoints, VectorBecomesThePairWithIdentityJacobian)
{
	// Both maps take (I, k, d), the sub-intervals, the fixed waypoints and the coordinates, and
	// must be built from the same three numbers for the output of one to fit the other.
	const VectorToIntervalPartitionAndWaypointsVector toPair(2, 1, 3);
	const TupleIntervalPartitionWaypointsToIntervalPartition toPartition(2, 1, 3);
	EXPECT_EQ(toPair.domainDimension(), 8);
	EXPECT_EQ(toPair.codomainDimension(), 8);
	EXPECT_EQ(toPair.numberOfVariableWaypoints(), 2u);
	EXPECT_EQ(toPartition.domainDimension(), 8);
	EXPECT_EQ(toPartition.codomainDimension(), 2);
	EXPECT_EQ(toPair.differentialType(), AbstractFunctionBase::DifferentialType::Dense);

	const Eigen::VectorXd x = twoLengthsTwoWaypoints();
	const auto pair = toPair.value(x);
	ASSERT_TRUE(pair);
	const IntervalPartitionXd& partition = std::get<0>(*pair);
	ASSERT_EQ(partition.size(), 2u);
	EXPECT_EQ(partition(0), 0.5);
	EXPECT_EQ(partition(1), 1.25);
	// The vector carries lengths but no start, so the partition begins at 0 and ends at their sum,
	// 0.5 + 1.25.
	EXPECT_EQ(partition.interval().leftLimit(), 0.0);
	EXPECT_DOUBLE_EQ(partition.interval().rightLimit(), 1.75);
	ASSERT_EQ(std::get<1>(*pair).size(), 2u);
	// Waypoint j occupies the d entries from I + j d on, which gives offsets 2 and 5 here.
	EXPECT_EQ(std::get<1>(*pair)[0], x.segment(2, 3));
	EXPECT_EQ(std::get<1>(*pair)[1], x.segment(5, 3));

	const auto J = toPair.differential(x);
	ASSERT_TRUE(J);
	// The pair flattens in the order of the vector, lengths first and then waypoint after
	// waypoint, so every entry maps to itself.
	EXPECT_EQ(*J, DenseJacobian::Identity(8, 8));

	// The pair back to its partition: [I | 0], whatever the waypoints hold.
	const auto back = toPartition.value(ConstViewOf<PartitionAndWaypoints>(ValueTraits<PartitionAndWaypoints>::constView(*pair)));
	ASSERT_TRUE(back);
	EXPECT_TRUE(back->isApprox(partition, 1e-15));
	const auto P = toPartition.differential(ValueTraits<PartitionAndWaypoints>::constView(*pair));
	ASSERT_TRUE(P);
	DenseJacobian expected = DenseJacobian::Zero(2, 8);
	expected(0, 0) = expected(1, 1) = 1.0;
	EXPECT_EQ(*P, expected);

	// Dense differentials store their full patterns, not only the ones.
	EXPECT_EQ(toPair.differentialSparsityStructure().nonZeros(), 64);
	// The counts are rows times columns: 8 * 8 = 64 above and 2 * 8 = 16 here, although only two
	// entries of the projection are ever nonzero.
	EXPECT_EQ(toPartition.differentialSparsityStructure().nonZeros(), 16);
}

TEST(PartitionAndWaypoints, EdgeCountsAndLengths)
{
	// Every waypoint fixed: the lengths alone, an empty waypoint list.
	const VectorToIntervalPartitionAndWaypointsVector lengthsOnly(3, 4, 2);
	// Here k = I + 1 = 4, the largest count allowed, so no waypoint entries follow the three
	// lengths.
	EXPECT_EQ(lengthsOnly.domainDimension(), 3);
	const auto onlyPartition = lengthsOnly.value(Eigen::Vector3d(1.0, 2.0, 3.0));
	ASSERT_TRUE(onlyPartition);
	EXPECT_TRUE(std::get<1>(*onlyPartition).empty());
	EXPECT_DOUBLE_EQ(std::get<0>(*onlyPartition).interval().rightLimit(), 6.0);

	// None fixed: I + 1 free waypoints.
	EXPECT_EQ(VectorToIntervalPartitionAndWaypointsVector(2, 0, 3).domainDimension(), 2 + 3 * 3);

	// A zero length and a negative sum pass: the consumer of the partition judges them.
	const VectorToIntervalPartitionAndWaypointsVector f(2, 3, 1);
	// The running sum goes from 0 to 0 and then to -2. The interval reports its ends in ascending
	// order, so the start of the partition appears as the right limit.
	const auto negative = f.value(Eigen::Vector2d(0.0, -2.0));
	ASSERT_TRUE(negative);
	EXPECT_EQ(std::get<0>(*negative)(0), 0.0);
	EXPECT_EQ(std::get<0>(*negative).interval().leftLimit(), -2.0);
	EXPECT_EQ(std::get<0>(*negative).interval().rightLimit(), 0.0);
}

// A false return does not mean an untouched output: with a wrong number of waypoints the lengths
// have already been written when the count is refused. Callers must not go on using the old
// partition after this failure.
TEST(PartitionAndWaypoints, WrongWaypointCountWritesThePartitionOnly)
{
	CapturingLogSink log;
	const VectorToIntervalPartitionAndWaypointsVector f(2, 1, 3);
	// Three waypoints are offered where I + 1 - k = 2 are expected; the value 7.0 occurs nowhere
	// in x, so any write to them would show.
	PartitionAndWaypoints out(IntervalPartitionXd(0.0, 2.0, 2), std::vector<Eigen::VectorXd>(3, Eigen::VectorXd::Constant(3, 7.0)));
	EXPECT_FALSE(f.value(twoLengthsTwoWaypoints(), ValueTraits<PartitionAndWaypoints>::mutableView(out)));
	EXPECT_EQ(log.count(WrongCount), 1);
	EXPECT_EQ(std::get<0>(out)(0), 0.5);
	EXPECT_EQ(std::get<0>(out)(1), 1.25);
	for (const Eigen::VectorXd& w : std::get<1>(out))
		EXPECT_EQ(w, Eigen::VectorXd::Constant(3, 7.0));
}

TEST(PartitionAndWaypoints, RefusesSizesItCannotFill)
{
	// Two sub-intervals have only three break points, so four fixed waypoints would make the
	// number of free ones negative.
	EXPECT_THROW(VectorToIntervalPartitionAndWaypointsVector(2, 4, 3), std::invalid_argument);
	EXPECT_THROW(TupleIntervalPartitionWaypointsToIntervalPartition(2, 4, 3), std::invalid_argument);
	// With the largest 64-bit count, I + 1 wraps around to 0, so the sizes have to be checked
	// before they are computed with.
	EXPECT_THROW(VectorToIntervalPartitionAndWaypointsVector(std::numeric_limits<std::uint64_t>::max(), 0, 1), std::invalid_argument);
	// Eleven waypoints of 2^40 coordinates still fit 64 bits, about 1.2e13 entries, but not the
	// int that holds a dimension.
	EXPECT_THROW(VectorToIntervalPartitionAndWaypointsVector(10, 0, std::uint64_t(1) << 40), std::invalid_argument);

	CapturingLogSink log;
	const VectorToIntervalPartitionAndWaypointsVector f(2, 1, 3);
	const IntervalPartitionXd original(5.0, 2.0, 2);
	const std::vector<Eigen::VectorXd> originalWaypoints(2, Eigen::VectorXd::Constant(3, 7.0));

	// One refused call: the input and the output's initial state, which is also the state expected
	// afterwards.
	struct Case
	{
		const char* what;
		Eigen::VectorXd x;
		IntervalPartitionXd partition;
		std::vector<Eigen::VectorXd> waypoints;
	};
	// Each row breaks a single size and leaves the others right. In the row with the short
	// waypoint the first one fits, so its staying at 7.0 shows that all sizes are checked before
	// anything is written, unlike the wrong count above.
	const std::vector<Case> cases{
		{"x one short", twoLengthsTwoWaypoints().head(7), original, originalWaypoints},
		{"x one long", (Eigen::VectorXd(9) << twoLengthsTwoWaypoints(), 9.0).finished(), original, originalWaypoints},
		{"partition of three", twoLengthsTwoWaypoints(), IntervalPartitionXd(5.0, 3.0, 3), originalWaypoints},
		{"short waypoint", twoLengthsTwoWaypoints(), original, {Eigen::VectorXd::Constant(3, 7.0), Eigen::VectorXd::Constant(2, 7.0)}},
		{"long waypoint", twoLengthsTwoWaypoints(), original, {Eigen::VectorXd::Constant(4, 7.0), Eigen::VectorXd::Constant(3, 7.0)}},
	};
	for (const Case& c : cases)
	{
		// The output is built anew from the case, so a write in one round cannot hide in the next
		// and the case itself stays available for comparison.
		PartitionAndWaypoints out(c.partition, c.waypoints);
		EXPECT_FALSE(f.value(c.x, ValueTraits<PartitionAndWaypoints>::mutableView(out))) << c.what;
		EXPECT_TRUE(std::get<0>(out).isApprox(c.partition, 1e-15)) << c.what;
		EXPECT_EQ(std::get<0>(out).interval().leftLimit(), c.partition.interval().leftLimit()) << c.what;
		for (std::size_t j = 0; j < c.waypoints.size(); ++j)
			EXPECT_EQ(std::get<1>(out)[j], c.waypoints[j]) << c.what;
	}

	// A Jacobian narrower than the lengths is refused by the projection's typed entry.
	const TupleIntervalPartitionWaypointsToIntervalPartition toPartition(2, 1, 3);
	const PartitionAndWaypoints pair(original, originalWaypoints);
	IntervalPartitionXd y(0.0, 1.0, 2);
	// The matrix has the two rows needed but one column, too few even for the identity block of
	// the two lengths. The 3.0 marks entries that were not written.
	DenseJacobian narrow = DenseJacobian::Constant(2, 1, 3.0);
	EXPECT_FALSE(toPartition.valueAndDifferential(ValueTraits<PartitionAndWaypoints>::constView(pair), y, AbstractFunctionBase::DenseJacobianRef(narrow)));
	EXPECT_EQ(narrow(0, 0), 3.0);
}

TEST(PartitionAndWaypoints, PairTravelsInTheHolderForms)
{
	const TupleIntervalPartitionWaypointsToIntervalPartition toPartition(2, 1, 3);
	// The partition starts at 1.0 while the receiving ones start at 0, so the checks below also
	// prove that the start is carried over, not just the lengths.
	const IntervalPartitionXd partition(1.0, Eigen::Vector2d(0.25, 0.75));

	// An Any holding the pair, seen through a view of that Any.
	const Any held = makeAny(PartitionAndWaypoints(partition, std::vector<Eigen::VectorXd>(2, Eigen::VectorXd::Ones(3))));
	AnyConstRef x = makeAnyConstRef(held);
	IntervalPartitionXd y(0.0, 1.0, 2);
	AnyRef out = makeAnyRef(y);
	// The qualified name selects the untyped entry of the base class, which has to unpack the pair
	// from the holder before it reaches the typed code.
	EXPECT_TRUE(toPartition.AbstractFunctionBase::value(x, out));
	EXPECT_TRUE(y.isApprox(partition, 1e-15));
	EXPECT_EQ(y.interval().leftLimit(), 1.0);

	// The same with the Jacobian through the untyped entry, into an Any codomain buffer.
	Any buffer = toPartition.codomainBuffer();
	ASSERT_TRUE(anyCast<IntervalPartitionXd>(std::as_const(buffer)));
	AnyRef bufferView = makeAnyRef(buffer);
	// Eigen leaves the entries of a freshly sized matrix uninitialised, so the function has to
	// write the zeros of the waypoint columns as well as the identity block.
	DenseJacobian J(2, 8);
	EXPECT_TRUE(toPartition.AbstractFunctionBase::valueAndDifferential(x, bufferView, AbstractFunctionBase::DenseJacobianRef(J)));
	EXPECT_TRUE(anyCast<IntervalPartitionXd>(std::as_const(buffer))->get().isApprox(partition, 1e-15));
	EXPECT_EQ(J.leftCols(2), DenseJacobian::Identity(2, 2));
	EXPECT_TRUE(J.rightCols(6).isZero(0.0));

	// The vector function writes through a view of its codomain buffer.
	const VectorToIntervalPartitionAndWaypointsVector toPair(2, 1, 3);
	Any pairBuffer = toPair.codomainBuffer();
	const auto fresh = anyCast<PartitionAndWaypoints>(std::as_const(pairBuffer));
	ASSERT_TRUE(fresh);
	// A new buffer already has the sizes the function will demand of its output: two sub-intervals
	// from 0 and two waypoints of zeros. A buffer with other sizes would be refused.
	EXPECT_EQ(std::get<0>(*fresh).get().interval().leftLimit(), 0.0);
	ASSERT_EQ(std::get<1>(*fresh).size(), 2u);
	EXPECT_TRUE(std::get<1>(*fresh)[1].isZero(0.0));
	const Eigen::VectorXd v = twoLengthsTwoWaypoints();
	AnyConstRef vx = makeAnyConstRef(v);
	AnyRef pairView = makeAnyRef(pairBuffer);
	EXPECT_TRUE(toPair.AbstractFunctionBase::value(vx, pairView));
	// The buffer is cast again after the call, and the last waypoint is now (-4, -5, -6) where it
	// was zero before.
	EXPECT_EQ(std::get<1>(*anyCast<PartitionAndWaypoints>(std::as_const(pairBuffer)))[1], v.tail(3));

	// A holder tagged as the pair that holds anything but a constant view contradicts its tag.
	const PartitionAndWaypoints pair(partition, std::vector<Eigen::VectorXd>(2, Eigen::VectorXd::Ones(3)));
	AnyConstRef byValue = makeAnyConstRef(pair);
	EXPECT_TRUE(anyConstRefCast<PartitionAndWaypoints>(byValue));
	AnyConstRef aPartitionOnly = makeAnyConstRef(partition);
	// The cast tests the held type and reports a mismatch through an empty result, so callers have
	// to check it before using the pair.
	EXPECT_FALSE(anyConstRefCast<PartitionAndWaypoints>(aPartitionOnly));
}
