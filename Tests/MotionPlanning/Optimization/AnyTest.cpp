// Type-erased values: what the builders hold, what each cast accepts, refuses or throws on,
// and that views reach the caller's storage instead of copies.

#include "MotionPlanning/Optimization/Any.h"

#include "MotionPlanning/IntervalPartitionXd.h"
#include "MotionPlanning/Polynomial.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Vantorel::Robotics::MotionPlanning;
using namespace Vantorel::Robotics::MotionPlanning::Optimization;

TEST(Any, DefaultHoldsNothingAndBuildersTagTheValueType)
{
	// An empty Any still answers its tag queries, with hash 0 and an empty name, so the tag may be
	// read before has_value() is checked.
	const Any empty;
	EXPECT_FALSE(empty.has_value());
	EXPECT_EQ(empty.type_hash(), 0u);
	EXPECT_EQ(empty.type_name(), "");
	EXPECT_FALSE(empty.hasSharedPointer());

	// eval() turns the Constant expression into a real VectorXd, so the argument has the very type
	// the tag is compared with below.
	const Any vector = makeAny(Eigen::VectorXd::Constant(3, 2.0).eval());
	EXPECT_TRUE(vector.has_value());
	EXPECT_EQ(vector.type_hash(), typeid(Eigen::VectorXd).hash_code());
	EXPECT_EQ(vector.type_name(), typeid(Eigen::VectorXd).name());
	EXPECT_FALSE(vector.hasSharedPointer());

	// A view builder is tagged with its argument's own type, also when that is a view.
	const Eigen::VectorXd v = Eigen::VectorXd::Ones(2);
	const Eigen::Ref<const Eigen::VectorXd> ref(v);
	EXPECT_EQ(makeAnyConstRef(v).type_hash(), typeid(Eigen::VectorXd).hash_code());
	EXPECT_EQ(makeAnyConstRef(ref).type_hash(), typeid(Eigen::Ref<const Eigen::VectorXd>).hash_code());
	const Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
	EXPECT_EQ(makeAnyConstRef(pose).type_hash(), typeid(Eigen::Isometry3d).hash_code());
	Any any = makeAny(1.0);
	// The tag is that of Any, not of the double inside: the content only matters once the view is
	// cast.
	EXPECT_EQ(makeAnyRef(any).type_hash(), typeid(Any).hash_code());
	Eigen::VectorXd w(2);
	EXPECT_EQ(makeAnyRef(Eigen::Ref<Eigen::VectorXd>(w)).type_hash(), typeid(Eigen::Ref<Eigen::VectorXd>).hash_code());
}

TEST(Any, ValueCopiesAreIndependentSharedCopiesShare)
{
	Any source = makeAny(Eigen::VectorXd::Zero(3).eval());
	Any copy = source;
	(*anyCast<Eigen::VectorXd>(copy))[1] = 5.0;
	// The write went to the copy, so the source must still read 0; storage shared by the two would
	// show 5 here.
	EXPECT_EQ((*anyCast<Eigen::VectorXd>(source))[1], 0.0);
	EXPECT_EQ((*anyCast<Eigen::VectorXd>(copy))[1], 5.0);

	auto pointee = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Zero(3));
	Any shared = makeAnyShared(pointee);
	EXPECT_TRUE(shared.hasSharedPointer());
	// The tag names the pointee, not the shared_ptr, so callers cast to VectorXd in the same way
	// for held and shared values. Only hasSharedPointer() tells the two apart.
	EXPECT_EQ(shared.type_hash(), typeid(Eigen::VectorXd).hash_code());
	Any sharedCopy = shared;
	(*anyCast<Eigen::VectorXd>(sharedCopy))[2] = 7.0;
	EXPECT_EQ((*anyCast<Eigen::VectorXd>(shared))[2], 7.0);
	EXPECT_EQ((*pointee)[2], 7.0);

	// A move keeps tag and flag and leaves a held value intact in the target.
	Any moved = std::move(shared);
	EXPECT_TRUE(moved.hasSharedPointer());
	EXPECT_EQ((*anyCast<Eigen::VectorXd>(moved))[2], 7.0);
}

// Two failures are kept apart. A tag that differs from the requested type is an ordinary "no" and
// gives an empty optional. A tag that matches while the holder contains something else is a broken
// invariant and throws std::bad_any_cast.
TEST(Any, CastOfAnotherTagIsEmptyAndOfAContradictingHolderThrows)
{
	Any number = makeAny(2.5);
	EXPECT_FALSE(anyCast<Eigen::VectorXd>(number).has_value());
	ASSERT_TRUE(anyCast<double>(number).has_value());
	EXPECT_EQ(anyCast<double>(number)->get(), 2.5);
	anyCast<double>(number)->get() = 3.5;
	// as_const selects the cast of a const Any, which has to read the 3.5 written through the
	// mutable one.
	EXPECT_EQ(anyCast<double>(std::as_const(number))->get(), 3.5);

	// Tags that lie about the holder can only be made by hand.
	using Vantorel::Robotics::MotionPlanning::Optimization::Detail::AnyAccess;
	// The flag says how the holder is to be read: false for the vector itself, true for a shared
	// pointer to one. The double 1.0 is neither, so both variants must throw.
	const Any lying = AnyAccess::makeOwning<Eigen::VectorXd>(std::any(1.0), false);
	EXPECT_THROW(anyCast<Eigen::VectorXd>(lying), std::bad_any_cast);
	const Any lyingShared = AnyAccess::makeOwning<Eigen::VectorXd>(std::any(1.0), true);
	EXPECT_THROW(anyCast<Eigen::VectorXd>(lyingShared), std::bad_any_cast);
	// The matching tag promises a double, so an empty holder counts as a contradiction and throws
	// instead of giving an empty optional.
	const Any taggedButEmpty = AnyAccess::makeOwning<double>(std::any(), false);
	EXPECT_THROW(anyCast<double>(taggedButEmpty), std::bad_any_cast);

	const double d = 1.0;
	AnyConstRef lyingView = AnyAccess::makeConst<Eigen::Isometry3d>(std::cref(d));
	EXPECT_THROW(anyConstRefCast<Eigen::Isometry3d>(lyingView), std::bad_any_cast);
	// The tag Any sends the cast to look inside an Any, but the reference leads to a double.
	AnyConstRef lyingAnyView = AnyAccess::makeConst<Any>(std::cref(d));
	EXPECT_THROW(anyConstRefCast<Eigen::VectorXd>(lyingAnyView), std::bad_any_cast);
	double e = 1.0;
	// Here the tag is right, but the holder receives the double itself where the views above
	// receive std::cref. The request for a vector takes the path that treats a double as a vector
	// of length 1, and that path must notice the wrong holder.
	AnyRef lyingScalar = AnyAccess::makeMutable<double>(e);
	EXPECT_THROW(anyRefCast<Eigen::VectorXd>(lyingScalar), std::bad_any_cast);
}

TEST(Any, VectorDomainAcceptsTheTableOfForms)
{
	Eigen::VectorXd v(3);
	v << 1.0, 2.0, 3.0;

	// The vector itself and a Ref to it: views of the same coefficients.
	AnyConstRef byValue = makeAnyConstRef(v);
	const auto fromValue = anyConstRefCast<Eigen::VectorXd>(byValue);
	ASSERT_TRUE(fromValue);
	// Equal data pointers prove that nothing was copied; comparing coefficients would also pass
	// for a copy.
	EXPECT_EQ(fromValue->data(), v.data());

	// A Ref to const may copy an argument whose layout does not fit. A plain VectorXd fits, so ref
	// points at v and the address check below is meaningful.
	const Eigen::Ref<const Eigen::VectorXd> ref(v);
	AnyConstRef byRef = makeAnyConstRef(ref);
	const auto fromRef = anyConstRefCast<Eigen::VectorXd>(byRef);
	ASSERT_TRUE(fromRef);
	EXPECT_EQ(fromRef->data(), v.data());

	// A view of an Any holding a vector reads the Any's coefficients.
	const Any holder = makeAny(v);
	AnyConstRef byAny = makeAnyConstRef(holder);
	const auto fromAny = anyConstRefCast<Eigen::VectorXd>(byAny);
	ASSERT_TRUE(fromAny);
	EXPECT_EQ(fromAny->data(), anyCast<Eigen::VectorXd>(holder)->data());
	EXPECT_EQ(*fromAny, v);

	// A double is a vector of length 1 that reads the double itself.
	double d = 4.0;
	AnyConstRef byDouble = makeAnyConstRef(d);
	const auto fromDouble = anyConstRefCast<Eigen::VectorXd>(byDouble);
	ASSERT_TRUE(fromDouble);
	ASSERT_EQ(fromDouble->size(), 1);
	EXPECT_EQ(fromDouble->data(), &d);
	// A copy carries the filled cache and still views the same double.
	AnyConstRef copied(byDouble);
	EXPECT_EQ(anyConstRefCast<Eigen::VectorXd>(copied)->data(), &d);

	// An Any holding a double is not a vector, nor is anything else.
	const Any number = makeAny(4.0);
	AnyConstRef byAnyDouble = makeAnyConstRef(number);
	// The length 1 rule covers a double viewed directly, not one found inside an Any.
	EXPECT_FALSE(anyConstRefCast<Eigen::VectorXd>(byAnyDouble));
	const Any nothing;
	AnyConstRef byEmptyAny = makeAnyConstRef(nothing);
	// An Any without a value is refused quietly, unlike the tagged but empty holder, which throws.
	EXPECT_FALSE(anyConstRefCast<Eigen::VectorXd>(byEmptyAny));
	const Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
	AnyConstRef byPose = makeAnyConstRef(pose);
	EXPECT_FALSE(anyConstRefCast<Eigen::VectorXd>(byPose));
	// The conversion does not run backwards: this vector is not accepted as a double.
	EXPECT_FALSE(anyConstRefCast<double>(byValue));
}

TEST(Any, VectorCodomainWritesThroughEveryAcceptedForm)
{
	Eigen::VectorXd out = Eigen::VectorXd::Zero(2);
	AnyRef byValue = makeAnyRef(out);
	(*anyRefCast<Eigen::VectorXd>(byValue))[0] = 1.0;
	// The Ref is a temporary that is gone when the next statement casts byRef, so the test relies
	// on the view not pointing at that temporary.
	AnyRef byRef = makeAnyRef(Eigen::Ref<Eigen::VectorXd>(out));
	(*anyRefCast<Eigen::VectorXd>(byRef))[1] = 2.0;
	// Each form wrote one coefficient of the initial (0, 0); a write that landed in a copy would
	// leave its 0 here.
	EXPECT_EQ(out, Eigen::Vector2d(1.0, 2.0));

	Any buffer = makeAny(Eigen::VectorXd::Zero(2).eval());
	AnyRef byAny = makeAnyRef(buffer);
	(*anyRefCast<Eigen::VectorXd>(byAny))[1] = 3.0;
	EXPECT_EQ((*anyCast<Eigen::VectorXd>(buffer))[1], 3.0);

	double d = 0.0;
	AnyRef byDouble = makeAnyRef(d);
	auto single = anyRefCast<Eigen::VectorXd>(byDouble);
	ASSERT_TRUE(single);
	ASSERT_EQ(single->size(), 1);
	(*single)[0] = 9.0;
	EXPECT_EQ(d, 9.0);
	// A second cast re-seats the cached view on the same double, copying nothing.
	(*anyRefCast<Eigen::VectorXd>(byDouble))[0] = 10.0;
	EXPECT_EQ(d, 10.0);

	Any numberBuffer = makeAny(1.0);
	AnyRef byAnyDouble = makeAnyRef(numberBuffer);
	EXPECT_FALSE(anyRefCast<Eigen::VectorXd>(byAnyDouble));
	// The refused vector cast leaves the view usable: the same byAnyDouble still yields the double
	// inside the Any.
	ASSERT_TRUE(anyRefCast<double>(byAnyDouble));
	anyRefCast<double>(byAnyDouble)->get() = 6.0;
	EXPECT_EQ(anyCast<double>(numberBuffer)->get(), 6.0);
}

TEST(Any, PosePairViewHandsBackTheSameTwoPoses)
{
	const Eigen::Isometry3d a = Eigen::Isometry3d::Identity();
	Eigen::Isometry3d b = Eigen::Isometry3d::Identity();
	b.translation() << 1.0, 2.0, 3.0;

	const ConstViewOf<PosePair> view(std::cref(a), std::cref(b));
	AnyConstRef byView = makeAnyConstRef(view);
	EXPECT_EQ(byView.type_hash(), typeid(ConstViewOf<PosePair>).hash_code());
	// The request names the value type PosePair although the tag is that of its view; the cast
	// accepts both forms and returns a pair of references.
	const auto cast = anyConstRefCast<PosePair>(byView);
	ASSERT_TRUE(cast);
	EXPECT_EQ(&std::get<0>(*cast).get(), &a);
	EXPECT_EQ(&std::get<1>(*cast).get(), &b);

	// The value pair is viewed in place too.
	const PosePair pair(a, b);
	AnyConstRef byPair = makeAnyConstRef(pair);
	EXPECT_EQ(byPair.type_hash(), typeid(PosePair).hash_code());
	const auto fromPair = anyConstRefCast<PosePair>(byPair);
	ASSERT_TRUE(fromPair);
	EXPECT_EQ(&std::get<1>(*fromPair).get(), &std::get<1>(pair));
}

TEST(Any, PartitionAndWaypointsViewsPointIntoTheOriginalStorage)
{
	PartitionAndWaypoints value(IntervalPartitionXd(0.0, 2.0, 2), {Eigen::VectorXd::Zero(3), Eigen::VectorXd::Ones(3)});
	// These references give the expected addresses and later show what was written through the
	// views.
	const IntervalPartitionXd& partition = std::get<0>(value);
	const std::vector<Eigen::VectorXd>& waypoints = std::get<1>(value);

	AnyConstRef byValue = makeAnyConstRef(value);
	const auto constView = anyConstRefCast<PartitionAndWaypoints>(byValue);
	ASSERT_TRUE(constView);
	EXPECT_EQ(&std::get<0>(*constView).get(), &partition);
	ASSERT_EQ(std::get<1>(*constView).size(), 2u);
	// The view carries its own list with one view per waypoint, so storage is compared element by
	// element; the partition is a single reference and is compared by address.
	EXPECT_EQ(std::get<1>(*constView)[0].data(), waypoints[0].data());
	EXPECT_EQ(std::get<1>(*constView)[1].data(), waypoints[1].data());

	// The mutable view of the value writes into it.
	AnyRef writable = makeAnyRef(value);
	auto mutableView = anyRefCast<PartitionAndWaypoints>(writable);
	ASSERT_TRUE(mutableView);
	std::get<1>(*mutableView)[1][2] = 8.0;
	EXPECT_EQ(waypoints[1][2], 8.0);
	EXPECT_EQ(&std::get<0>(*mutableView).get(), &partition);

	// The same through an Any that holds the pair (a codomain buffer) and a view made from a
	// const view.
	Any buffer = makeAny(value);
	AnyRef byAny = makeAnyRef(buffer);
	auto inBuffer = anyRefCast<PartitionAndWaypoints>(byAny);
	ASSERT_TRUE(inBuffer);
	std::get<1>(*inBuffer)[0][0] = -1.0;
	const auto held = anyCast<PartitionAndWaypoints>(std::as_const(buffer));
	EXPECT_EQ(std::get<1>(*held)[0][0], -1.0);
	// The Any holds a copy of value, so the -1 written into the buffer must not reach the original
	// waypoint, which stays 0.
	EXPECT_EQ(waypoints[0][0], 0.0);

	// The source is now the view inside constView. Casting it must lead back to the storage of
	// value, not to the intermediate view.
	AnyConstRef byConstView = makeAnyConstRef(*constView);
	EXPECT_EQ(byConstView.type_hash(), typeid(ConstViewOf<PartitionAndWaypoints>).hash_code());
	const auto again = anyConstRefCast<PartitionAndWaypoints>(byConstView);
	ASSERT_TRUE(again);
	EXPECT_EQ(std::get<1>(*again)[1].data(), waypoints[1].data());
}

// One view answers two requests: for Any it returns the viewed object itself, for Polynomial it
// looks inside.
TEST(Any, ViewOfAnAnyIsCastToAnyItself)
{
	Any inner = makeAny(Polynomial(1, 3, 1));
	AnyRef view = makeAnyRef(inner);
	const auto asAny = anyRefCast<Any>(view);
	ASSERT_TRUE(asAny);
	EXPECT_EQ(&asAny->get(), &inner);
	const auto asPolynomial = anyRefCast<Polynomial>(view);
	ASSERT_TRUE(asPolynomial);
	// If the direct cast came back empty, the nullptr branch would make the comparison fail
	// instead of dereferencing an empty optional.
	EXPECT_EQ(&asPolynomial->get(), anyCast<Polynomial>(inner).has_value() ? &anyCast<Polynomial>(inner)->get() : nullptr);
}
