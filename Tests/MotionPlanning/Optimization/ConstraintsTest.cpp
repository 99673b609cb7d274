// Bounded constraints, their one-sided wrapper and their stack.

#include "MotionPlanning/Optimization/ConstraintsStack.h"
#include "MotionPlanning/Optimization/LessThanZeroWrapper.h"
#include "MotionPlanning/Optimization/SimpleConstraints.h"

#include "MotionPlanning/Optimization/ConstraintTestFunctions.h"

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace Vantorel::Robotics::MotionPlanning::Optimization;
using namespace Vantorel::Robotics::MotionPlanning::Optimization::Testing;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	using DenseJacobian = AbstractFunctionBase::DenseJacobian;
	using DenseJacobianRef = AbstractFunctionBase::DenseJacobianRef;
	using SparseJacobian = AbstractFunctionBase::SparseJacobian;
	using SparseJacobianRef = AbstractFunctionBase::SparseJacobianRef;
	using Type = Constraints::Type;

	Eigen::VectorXd vec(std::initializer_list<double> values)
	{
		Eigen::VectorXd v(static_cast<Eigen::Index>(values.size()));
		Eigen::Index i = 0;
		for (double value : values)
			v[i++] = value;
		return v;
	}

	Eigen::VectorXd upperBounds(const Constraints& c, int size)
	{
		// The 99.0 prefill makes a row that the call leaves unwritten show up in the caller's
		// comparison.
		Eigen::VectorXd out = Eigen::VectorXd::Constant(size, 99.0);
		// EXPECT rather than ASSERT, because gtest's fatal assertions can only return from a void
		// function and this helper returns the vector.
		EXPECT_TRUE(c.upperBoundsValue(out));
		return out;
	}

	Eigen::VectorXd lowerBounds(const Constraints& c, int size)
	{
		Eigen::VectorXd out = Eigen::VectorXd::Constant(size, 99.0);
		EXPECT_TRUE(c.lowerBoundsValue(out));
		return out;
	}

	/// A 2 x 3 Jacobian with a zero, so that the sparse pattern is not full.
	Eigen::MatrixXd jacobianC()
	{
		Eigen::MatrixXd Jc(2, 3);
		// The comma initialiser fills row by row, giving (1, 0, -2) and (3, 4, 5). The single zero
		// leaves five stored entries in the sparse pattern, the number the tests below count on.
		Jc << 1.0, 0.0, -2.0, 3.0, 4.0, 5.0;
		return Jc;
	}

	/// c(x) = Jc x + (1, 5): c(0) = (1, 5).
	SparseAffine constraintC()
	{
		return SparseAffine(jacobianC(), vec({1.0, 5.0}));
	}
}

// --- LessThanZeroWrapper

TEST(LessThanZeroWrapper, RowsBoundsAndJacobiansAreTheOneSidedForm)
{
	const SparseAffine c = constraintC();
	const SimpleConstraints bounded(c, std::vector<double>{0.0, 0.0}, std::vector<double>{2.0, 4.0});
	// The wrapper turns lower <= c(x) <= upper into twice as many rows that must be at most zero:
	// first lower - c for every row, then c - upper for every row.
	const LessThanZeroWrapper wrapper(bounded);
	EXPECT_EQ(wrapper.type(), Type::LessThanZero);
	EXPECT_EQ(wrapper.domainDimension(), 3);
	ASSERT_EQ(wrapper.codomainDimension(), 4);
	EXPECT_EQ(&wrapper.constraint(), &bounded);

	const Eigen::VectorXd x = Eigen::VectorXd::Zero(3);
	Eigen::VectorXd y(4);
	ASSERT_TRUE(wrapper.value(x, y));
	// With c(0) = (1, 5) the rows are 0 - 1, 0 - 5, 1 - 2 and 5 - 4. The last one is positive
	// because 5 exceeds the upper bound 4.
	EXPECT_EQ(y, vec({-1.0, -5.0, -1.0, 1.0}));

	EXPECT_EQ(lowerBounds(wrapper, 4), Eigen::VectorXd::Constant(4, -1e23));
	EXPECT_EQ(upperBounds(wrapper, 4), Eigen::VectorXd::Zero(4));
	// One element short of the four rows. The 7.0 fill proves that a refused call leaves the
	// caller's vector untouched.
	Eigen::VectorXd three = Eigen::VectorXd::Constant(3, 7.0);
	EXPECT_FALSE(wrapper.lowerBoundsValue(three));
	EXPECT_FALSE(wrapper.upperBoundsValue(three));
	EXPECT_EQ(three, Eigen::VectorXd::Constant(3, 7.0));

	// Independent reference: [-Jc; Jc] written out.
	Eigen::MatrixXd expected(4, 3);
	expected << -jacobianC(), jacobianC();
	// Here c = (0.5 - 4 + 1, 1.5 - 4 + 10 + 5) = (-2.5, 12.5), so the four expected rows are 2.5,
	// -12.5, -4.5 and 8.5.
	const Eigen::VectorXd x1 = vec({0.5, -1.0, 2.0});
	const Eigen::VectorXd c1 = jacobianC() * x1 + vec({1.0, 5.0});
	const Eigen::VectorXd expectedValue = vec({0.0 - c1[0], 0.0 - c1[1], c1[0] - 2.0, c1[1] - 4.0});

	// The 42.0 fill forces the dense path to write the zeros of Jc as well; a version that only
	// wrote the non-zero entries would leave 42 in column 1 of rows 0 and 2.
	DenseJacobian dense = DenseJacobian::Constant(4, 3, 42.0);
	y.setConstant(42.0);
	ASSERT_TRUE(wrapper.valueAndDifferential(x1, y, DenseJacobianRef(dense)));
	EXPECT_TRUE(y.isApprox(expectedValue));
	EXPECT_EQ(Eigen::MatrixXd(dense), expected);

	// The sparse path needs its structure first: the evaluation fills the entries already stored
	// in the matrix it is handed.
	SparseJacobian pattern = wrapper.differentialSparsityStructure();
	ASSERT_EQ(pattern.rows(), 4);
	ASSERT_EQ(pattern.nonZeros(), 10) << "c's 5 entries, twice";
	y.setConstant(42.0);
	ASSERT_TRUE(wrapper.valueAndDifferential(x1, y, SparseJacobianRef(pattern)));
	EXPECT_TRUE(y.isApprox(expectedValue));
	EXPECT_EQ(Eigen::MatrixXd(pattern), expected);
	// Evaluating must neither insert nor prune entries, so the structure can be reused for the
	// next call.
	EXPECT_EQ(pattern.nonZeros(), 10);

	// The untyped entry refuses a Jacobian of the wrong size.
	DenseJacobian wrong = DenseJacobian::Zero(2, 3);
	Eigen::VectorXd y2(4);
	// The qualified name picks the base class overload taking type-erased arguments. The 2 x 3
	// matrix has the size of c's own Jacobian, not the wrapper's 4 x 3.
	EXPECT_FALSE(wrapper.AbstractFunctionBase::valueAndDifferential(makeAnyConstRef(x1), makeAnyRef(y2), DenseJacobianRef(wrong)));
}

TEST(LessThanZeroWrapper, OwnsAMovedConstraintAndFailsWithIt)
{
	// Declared before the function that captures it by reference, so it outlives every evaluation,
	// and the test can switch the outcome after ownership has moved away.
	bool fail = false;
	auto function = std::make_unique<DenseLiftRnToRm>(1, 1,
		[&fail](const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd> y, std::optional<DenseJacobianRef> J) {
			y[0] = 2.0 * x[0];
			if (J)
				(*J)(0, 0) = 2.0;
			// The outputs are written even when the call fails, so the return value is the only
			// sign of failure that the wrapper can pass on.
			return !fail;
		});
	auto owned = std::make_unique<SimpleConstraints>(std::move(function), std::vector<double>{-1.0}, std::vector<double>{1.0});
	LessThanZeroWrapper source(std::move(owned));
	// The constraint changes hands twice, from the unique_ptr into source and from source into
	// wrapper, and must still be reachable afterwards.
	const LessThanZeroWrapper wrapper(std::move(source));
	Eigen::VectorXd y(2);
	ASSERT_TRUE(wrapper.value(vec({3.0}), y));
	// The function gives 2 * 3 = 6, so the rows are -1 - 6 = -7 and 6 - 1 = 5.
	EXPECT_EQ(y, vec({-7.0, 5.0}));
	fail = true;
	EXPECT_FALSE(wrapper.value(vec({3.0}), y));
}

// --- SimpleConstraints

TEST(SimpleConstraints, KindsByConstructorAndBounds)
{
	struct Case
	{
		std::vector<double> lower;
		std::vector<double> upper;
		// Expected kind for the three constructor forms in which the function, the bounds or both
		// are passed by reference.
		Type referringForms;
		// Expected kind when both the function and the bounds are handed over; it differs from the
		// other forms in the two rows marked Degenerate.
		Type ownedFunctionMovedBounds;
	};
	// In order: equal bounds; a gap of 0.00005 that still counts as equal; one interval row beside
	// one equal row; one interval row beside a crossed one (lower 2, upper 1); and two proper
	// intervals.
	const std::vector<Case> cases = {
		{{1.0, 2.0}, {1.0, 2.0}, Type::Equality, Type::Equality},
		{{0.0, 0.0}, {0.00005, 0.0}, Type::Equality, Type::Equality},
		{{0.0, 1.0}, {1.0, 1.0}, Type::Degenerate, Type::General},
		{{0.0, 2.0}, {1.0, 1.0}, Type::Degenerate, Type::General},
		{{0.0, -1.0}, {1.0, 1.0}, Type::General, Type::General},
	};
	const SparseAffine c = constraintC();
	for (const Case& k : cases)
	{
		SCOPED_TRACE(::testing::Message() << "lower (" << k.lower[0] << ", " << k.lower[1] << "), upper (" << k.upper[0] << ", " << k.upper[1] << ")");
		// The explicit vector copies are temporaries and so select the overload that takes the
		// bounds over, whereas plain k.lower and k.upper below select the one that refers to them.
		const SimpleConstraints referredMoved(c, std::vector<double>(k.lower), std::vector<double>(k.upper));
		const SimpleConstraints referredReferred(c, k.lower, k.upper);
		const SimpleConstraints ownedReferred(std::make_unique<SparseAffine>(constraintC()), k.lower, k.upper);
		const SimpleConstraints ownedMoved(std::make_unique<SparseAffine>(constraintC()), std::vector<double>(k.lower), std::vector<double>(k.upper));
		EXPECT_EQ(referredMoved.type(), k.referringForms);
		EXPECT_EQ(referredReferred.type(), k.referringForms);
		EXPECT_EQ(ownedReferred.type(), k.referringForms);
		EXPECT_EQ(ownedMoved.type(), k.ownedFunctionMovedBounds);
		// Asked through a Constraints pointer, type() answers General even for equality bounds, so
		// code that needs the finer kind must hold the object as a SimpleConstraints.
		for (const Constraints* base : {static_cast<const Constraints*>(&referredMoved), static_cast<const Constraints*>(&referredReferred),
				 static_cast<const Constraints*>(&ownedReferred), static_cast<const Constraints*>(&ownedMoved)})
			EXPECT_EQ(base->type(), Type::General);
	}
}

TEST(SimpleConstraints, ReferredBoundsAreFollowedByStackAndWrapperButNotByTheKind)
{
	const SparseAffine c = constraintC();
	std::vector<double> lower{1.0, 5.0};
	std::vector<double> upper{1.0, 5.0};
	// Passing the named vectors makes the constraint refer to them, so they have to outlive it,
	// and the stack and wrapper built on it as well.
	const SimpleConstraints constraint(c, lower, upper);
	ConstraintsStack stack;
	stack.push_back(constraint);
	const LessThanZeroWrapper wrapper(constraint);
	ASSERT_EQ(constraint.type(), Type::Equality);

	// Changed in place after everything is built, with the length kept at two. Neither the stack
	// nor the wrapper may have cached the old values.
	lower = {0.0, 0.0};
	upper = {2.0, 4.0};
	EXPECT_EQ(lowerBounds(constraint, 2), vec({0.0, 0.0}));
	EXPECT_EQ(upperBounds(constraint, 2), vec({2.0, 4.0}));
	EXPECT_EQ(upperBounds(stack, 2), vec({2.0, 4.0}));
	EXPECT_EQ(lowerBounds(stack, 2), vec({0.0, 0.0}));
	Eigen::VectorXd y(4);
	ASSERT_TRUE(wrapper.value(Eigen::VectorXd::Zero(3), y));
	// c(0) is again (1, 5). Had the wrapper kept the old bounds, all four rows would be zero.
	EXPECT_EQ(y, vec({-1.0, -5.0, -1.0, 1.0}));
	// The kind was settled at construction, so it stays Equality although the bounds are now
	// intervals.
	EXPECT_EQ(constraint.type(), Type::Equality);

	// The pointer overload takes the buffer length explicitly and, like the vector one, refuses a
	// length other than the row count.
	double raw[2] = {0.0, 0.0};
	EXPECT_TRUE(constraint.upperBoundsValue(raw, 2));
	EXPECT_EQ(raw[1], 4.0);
	EXPECT_FALSE(constraint.upperBoundsValue(raw, 1));
}

TEST(SimpleConstraints, EvaluatesThroughTheFunctionAndMovesWithIt)
{
	auto owned = std::make_unique<SparseAffine>(constraintC());
	// Taken before the move so that the address can be compared later; moving a unique_ptr leaves
	// the pointed-to object where it is.
	const SparseAffine& function = *owned;
	SimpleConstraints source(std::move(owned), std::vector<double>{0.0, 0.0}, std::vector<double>{2.0, 4.0});
	const std::unique_ptr<SimpleConstraints> moved = std::move(source).moveToUniquePtr();
	EXPECT_EQ(&moved->function(), &function);
	EXPECT_EQ(moved->differentialType(), AbstractFunctionBase::DifferentialType::Sparse);
	EXPECT_EQ(moved->differentialSparsityStructure().nonZeros(), 5);
	EXPECT_EQ(upperBounds(*moved, 2), vec({2.0, 4.0}));

	const Eigen::VectorXd x = vec({1.0, 1.0, 1.0});
	Eigen::VectorXd y(2);
	ASSERT_TRUE(moved->value(x, y));
	// The value is (-1 + 1, 12 + 5) = (0, 17). All terms are small integers, which doubles hold
	// exactly, so exact comparison is sound.
	EXPECT_EQ(y, jacobianC() * x + vec({1.0, 5.0}));
	EXPECT_EQ(function.valueCallCount(), 1u) << "the function's own counted entry";

	// Referred bounds stay the caller's across a move.
	std::vector<double> bounds{3.0, 3.0};
	// The function still belongs to the object held by moved, which is declared earlier and
	// therefore destroyed later than this constraint.
	SimpleConstraints referring(function, bounds, bounds);
	const SimpleConstraints movedReferring(std::move(referring));
	// One vector serves as both bounds, so this single write moves the lower and the upper side of
	// row 0 together.
	bounds[0] = -3.0;
	EXPECT_EQ(lowerBounds(movedReferring, 2), vec({-3.0, 3.0}));
	EXPECT_EQ(movedReferring.type(), Type::Equality);
}

TEST(SimpleConstraints, BoundsOfAnotherLengthAreRefusedAtConstruction)
{
	const SparseAffine c = constraintC();
	const std::vector<double> three{0.0, 0.0, 0.0};
	const std::vector<double> two{1.0, 1.0};
	EXPECT_THROW(SimpleConstraints(c, three, three), std::invalid_argument);
	// Only the upper bounds have the wrong length here, so each side has to be checked on its own.
	EXPECT_THROW(SimpleConstraints(c, two, three), std::invalid_argument);
	EXPECT_THROW(SimpleConstraints(c, std::vector<double>{0.0}, std::vector<double>{1.0}), std::invalid_argument);
	EXPECT_THROW(SimpleConstraints(std::make_unique<SparseAffine>(constraintC()), std::vector<double>{}, std::vector<double>{}), std::invalid_argument);
	EXPECT_THROW(SimpleConstraints(std::make_unique<SparseAffine>(constraintC()), three, three), std::invalid_argument);
	// The bounds have a plausible length, which leaves the null function as the reason for the
	// exception.
	EXPECT_THROW(SimpleConstraints(std::unique_ptr<SimpleConstraints::Function>(), two, two), std::invalid_argument);
}

// --- ConstraintsStack

namespace
{
	/// A 2-row and a 3-row constraint on R^3 with distinct bounds.
	struct TwoMembers
	{
		// The functions must stay declared before the constraints: c2 and c3 refer to them, and
		// members are initialised in declaration order and destroyed in reverse.
		SparseAffine f2 = constraintC();
		// The rows are x_0, 2 x_1 and x_0 + x_1 + x_2.
		SparseAffine f3 = SparseAffine((Eigen::MatrixXd(3, 3) << 1, 0, 0, 0, 2, 0, 1, 1, 1).finished(), Eigen::VectorXd::Zero(3));
		SimpleConstraints c2{f2, std::vector<double>{-1.0, -2.0}, std::vector<double>{1.0, 2.0}};
		SimpleConstraints c3{f3, std::vector<double>{-3.0, -4.0, -5.0}, std::vector<double>{3.0, 4.0, 5.0}};
	};
}

TEST(ConstraintsStack, RowsValuesAndBoundsFollowPushOrder)
{
	const TwoMembers members;
	ConstraintsStack stack = ConstraintsStack::createEmpty();
	EXPECT_TRUE(stack.empty());
	// An empty stack has no domain of its own; it reports 3 once the first member has been pushed.
	EXPECT_EQ(stack.domainDimension(), 0);
	EXPECT_EQ(stack.codomainDimension(), 0);
	EXPECT_EQ(stack.type(), Type::General);

	// push_back returns the stack, which allows chaining. Members passed as lvalues are referred
	// to, so they must outlive it.
	stack.push_back(members.c2).push_back(members.c3);
	EXPECT_FALSE(stack.empty());
	EXPECT_EQ(stack.domainDimension(), 3);
	ASSERT_EQ(stack.codomainDimension(), 5);
	EXPECT_EQ(upperBounds(stack, 5), vec({1.0, 2.0, 3.0, 4.0, 5.0}));
	EXPECT_EQ(lowerBounds(stack, 5), vec({-1.0, -2.0, -3.0, -4.0, -5.0}));
	Eigen::VectorXd four = Eigen::VectorXd::Zero(4);
	EXPECT_FALSE(stack.upperBoundsValue(four));
	EXPECT_FALSE(stack.lowerBoundsValue(four));

	const Eigen::VectorXd x = vec({1.0, 2.0, 3.0});
	Eigen::MatrixXd expectedJ(5, 3);
	expectedJ << members.f2.A, members.f3.A;
	Eigen::VectorXd expectedY(5);
	// The offset of f3 is zero and is left out. The expected value is (-4, 31, 1, 4, 6).
	expectedY << members.f2.A * x + members.f2.b, members.f3.A * x;
	Eigen::VectorXd y(5);
	SparseJacobian J = stack.differentialSparsityStructure();
	ASSERT_TRUE(stack.valueAndDifferential(x, y, SparseJacobianRef(J)));
	EXPECT_EQ(y, expectedY);
	EXPECT_EQ(Eigen::MatrixXd(J), expectedJ);
	DenseJacobian dense = DenseJacobian::Zero(5, 3);
	ASSERT_TRUE(stack.valueAndDifferential(x, y, DenseJacobianRef(dense)));
	EXPECT_EQ(Eigen::MatrixXd(dense), expectedJ);

	// A member of another domain dimension or without rows is dropped from rows and list.
	const SparseAffine otherDomain(Eigen::MatrixXd::Ones(1, 2), Eigen::VectorXd::Zero(1));
	// The matrix of otherDomain is 1 x 2, so this member expects two variables where the stack has
	// three.
	stack.push_back(std::make_unique<SimpleConstraints>(otherDomain, std::vector<double>{0.0}, std::vector<double>{1.0}));
	EXPECT_EQ(stack.codomainDimension(), 5);
	EXPECT_EQ(stack.constraints().size(), 2u);
}

TEST(ConstraintsStack, PushingItselfIsLoggedOnceAndChangesNothing)
{
	const TwoMembers members;
	ConstraintsStack stack;
	stack.push_back(members.c2).push_back(members.c3);
	{
		CapturingLogSink log;
		stack.push_back(stack);
		const std::vector<Vantorel::Testing::LoggedMessage> messages = log.messages();
		// Fatal on purpose: the lines below index the first message.
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_EQ(messages[0].message, "Cannot add a composition to itself");
		EXPECT_EQ(messages[0].level, 3);
		EXPECT_EQ(messages[0].category, "");
	}
	{
		CapturingLogSink log;
		// The owning overload must neither take nor destroy the stack.
		stack.push_back(std::unique_ptr<Constraints>(&stack));
		EXPECT_EQ(log.count("Cannot add a composition to itself"), 1);
	}
	EXPECT_EQ(stack.codomainDimension(), 5);
	EXPECT_EQ(stack.constraints().size(), 2u);
	EXPECT_EQ(upperBounds(stack, 5), vec({1.0, 2.0, 3.0, 4.0, 5.0}));
}

TEST(ConstraintsStack, AListOfReferencesEqualsPushesInOrder)
{
	const TwoMembers members;
	ConstraintsStack pushed;
	pushed.push_back(members.c3).push_back(members.c2);
	// The explicit template argument converts each member to a reference to its Constraints base,
	// the element type of the list.
	ConstraintsStack source({std::cref<Constraints>(members.c3), std::cref<Constraints>(members.c2)});
	const ConstraintsStack listed(std::move(source));

	ASSERT_EQ(listed.constraints().size(), 2u);
	// Comparing addresses shows that the stack keeps references instead of copies, and that moving
	// the stack preserves them and their order.
	EXPECT_EQ(&listed.constraints()[0].get(), &members.c3);
	EXPECT_EQ(&listed.constraints()[1].get(), &members.c2);
	EXPECT_EQ(listed.domainDimension(), pushed.domainDimension());
	EXPECT_EQ(listed.codomainDimension(), pushed.codomainDimension());
	EXPECT_EQ(upperBounds(listed, 5), upperBounds(pushed, 5));
	EXPECT_EQ(lowerBounds(listed, 5), lowerBounds(pushed, 5));
	const Eigen::VectorXd x = vec({-1.0, 0.5, 2.0});
	SparseJacobian J1 = listed.differentialSparsityStructure();
	SparseJacobian J2 = pushed.differentialSparsityStructure();
	Eigen::VectorXd y1(5), y2(5);
	ASSERT_TRUE(listed.valueAndDifferential(x, y1, SparseJacobianRef(J1)));
	ASSERT_TRUE(pushed.valueAndDifferential(x, y2, SparseJacobianRef(J2)));
	// Exact equality is justified because both stacks run the same arithmetic on the same members
	// in the same order.
	EXPECT_EQ(y1, y2);
	EXPECT_EQ(Eigen::MatrixXd(J1), Eigen::MatrixXd(J2));
}

TEST(ConstraintsStack, OwnsMembersAndWrapsAsAWhole)
{
	ConstraintsStack stack;
	stack.push_back(std::make_unique<SimpleConstraints>(std::make_unique<SparseAffine>(constraintC()), std::vector<double>{0.0, 0.0}, std::vector<double>{2.0, 4.0}));
	stack.push_back(std::make_unique<SimpleConstraints>(rowSum(3), std::vector<double>{-1e23}, std::vector<double>{1.0}));
	// The first member is sparse and the second, from rowSum, is dense; the mixture is reported as
	// sparse.
	EXPECT_EQ(stack.differentialType(), AbstractFunctionBase::DifferentialType::Sparse);
	const LessThanZeroWrapper wrapper(stack);
	ASSERT_EQ(wrapper.codomainDimension(), 6);
	Eigen::VectorXd y(6);
	ASSERT_TRUE(wrapper.value(vec({1.0, 1.0, 1.0}), y));
	// c = (1 - 2 + 1, 3 + 4 + 5 + 5) = (0, 17); sum = 3.
	EXPECT_EQ(y, vec({0.0, -17.0, -1e23 - 3.0, -2.0, 13.0, 2.0}));
}
