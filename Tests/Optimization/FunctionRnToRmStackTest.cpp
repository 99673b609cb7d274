// Vertical stacks of R^n -> R^m functions, the two R^n -> R^m bases and the callback lifts.

#include "MotionPlanning/Optimization/DenseLift.h"
#include "MotionPlanning/Optimization/FunctionRnToRmStack.h"

#include "Support/AllocationCounter.h"

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace Vantorel::Robotics::MotionPlanning::Optimization;
using Vantorel::Testing::AllocationCounter;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	using DenseJacobian = AbstractFunctionBase::DenseJacobian;
	using SparseJacobian = AbstractFunctionBase::SparseJacobian;
	using DenseJacobianRef = AbstractFunctionBase::DenseJacobianRef;
	using SparseJacobianRef = AbstractFunctionBase::SparseJacobianRef;
	using Member = FunctionRnToRmStack::Member;

	/// y = A x with A(i, j) = scale (10 i + j + 1); the stack's rows are checked against A.
	Eigen::MatrixXd matrixA(int n, int m, double scale)
	{
		// The arguments come as inputs, then outputs, but the matrix has m rows and n columns.
		// With scale 1 the entry at row 1, column 2 is 10 + 2 + 1 = 13, so up to ten columns no
		// two entries are equal and a misplaced row is noticed.
		return Eigen::MatrixXd::NullaryExpr(m, n, [scale](Eigen::Index i, Eigen::Index j) { return scale * (10.0 * static_cast<double>(i) + static_cast<double>(j) + 1.0); });
	}

	// The flag is read at every evaluation, not when the function is made, so a test can switch a
	// member to failing after it was pushed. The bool must outlive the function; a null pointer
	// means it never fails.
	std::unique_ptr<DenseLiftRnToRm> linear(int n, int m, double scale = 1.0, bool* fail = nullptr)
	{
		const Eigen::MatrixXd A = matrixA(n, m, scale);
		return std::make_unique<DenseLiftRnToRm>(n, m,
			[A, fail](const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd> y, std::optional<DenseJacobianRef> J) {
				// Returns before anything is written, so a failing member leaves its part of y and
				// J as it was.
				if (fail != nullptr && *fail)
					return false;
				// Without noalias Eigen would evaluate the product into a temporary vector, and
				// the test that counts allocations would see it. The output must not overlap x.
				y.noalias() = A * x;
				if (J)
					*J = A;
				return true;
			});
	}

	/// y_i = c_i x_i^2 (a diagonal, sparse Jacobian) on R^n -> R^n.
	class SquaresDiagonal : public FunctionRnToRmSparseDifferential
	{
	public:
		// Each output depends on the input of the same index, so both dimensions are n.
		SquaresDiagonal(int n, double c) : FunctionRnToRmSparseDifferential(n, n), m_c(c) {}

		SparseJacobian differentialSparsityStructure() const override
		{
			SparseJacobian pattern(codomainDimension(), domainDimension());
			for (int i = 0; i < codomainDimension(); ++i)
				pattern.insert(i, i) = 1.0;
			pattern.makeCompressed();
			return pattern;
		}

		// Mutable so that tests can make a const object fail.
		mutable bool fail = false;

	protected:
		bool valueImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y) const override
		{
			y = m_c * x.cwiseAbs2();
			// The values are written even when failure is reported, so callers must go by the
			// returned bool and not by y.
			return !fail;
		}
		bool valueAndDifferentialSparseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const override
		{
			y = m_c * x.cwiseAbs2();
			// Visits only the entries stored in the caller's matrix and changes their values in
			// place, so the structure stays as it is and nothing is allocated. The derivative of c
			// x^2 is 2 c x: with c = 1.5 and x = 2 the entry becomes 6. The loop relies on the
			// stored entries lying on the diagonal.
			for (Eigen::Index k = 0; k < J.outerSize(); ++k)
				for (SparseJacobianRef::InnerIterator entry(J, k); entry; ++entry)
					entry.valueRef() = 2.0 * m_c * x[entry.col()];
			return !fail;
		}

	private:
		double m_c;
	};

	// Runs evenly from -0.7 to 1.1, so point(3) is -0.7, 0.2, 1.1. Both signs occur, which tells
	// the derivative of a square from its absolute value.
	Eigen::VectorXd point(int n)
	{
		return Eigen::VectorXd::LinSpaced(n, -0.7, 1.1);
	}
}

TEST(FunctionRnToRmStack, GrowsByTheAcceptanceRules)
{
	FunctionRnToRmStack stack = FunctionRnToRmStack::createEmpty();
	EXPECT_TRUE(stack.empty());
	EXPECT_EQ(stack.domainDimension(), 0);
	EXPECT_EQ(stack.codomainDimension(), 0);
	EXPECT_EQ(stack.differentialType(), AbstractFunctionBase::DifferentialType::Dense);

	stack.push_back(linear(5, 3));
	EXPECT_EQ(stack.domainDimension(), 5);
	EXPECT_EQ(stack.codomainDimension(), 3);
	// This member takes 4 inputs while the stack is fixed to 5, so it is dropped without an
	// exception and the codomain dimension stays at 3.
	stack.push_back(linear(4, 2));
	EXPECT_EQ(stack.codomainDimension(), 3);
	const auto third = linear(5, 2, -2.0);
	stack.push_back(*third);
	EXPECT_EQ(stack.codomainDimension(), 5);
	ASSERT_EQ(stack.functions().size(), 2u);
	// Pushing by reference stores no copy: the stack refers to the caller's object, which must
	// stay alive as long as the stack evaluates it.
	EXPECT_EQ(&stack.functions()[1].get(), third.get());

	const Eigen::VectorXd x = point(5);
	Eigen::VectorXd y(5);
	ASSERT_TRUE(stack.value(x, y));
	// Rows follow the order of pushing: the first member owns rows 0 to 2 and the next accepted
	// one rows 3 and 4.
	EXPECT_TRUE(y.head(3).isApprox(matrixA(5, 3, 1.0) * x));
	EXPECT_TRUE(y.tail(2).isApprox(matrixA(5, 2, -2.0) * x));

	// Codomain 0 is refused, but an empty stack has adopted the domain by then.
	FunctionRnToRmStack adopting = FunctionRnToRmStack::createEmpty();
	adopting.push_back(linear(7, 0));
	EXPECT_TRUE(adopting.empty());
	EXPECT_EQ(adopting.domainDimension(), 7);
	EXPECT_EQ(adopting.codomainDimension(), 0);
	// Refused because the domain 7 adopted just before still binds the stack, although it has no
	// member.
	adopting.push_back(linear(6, 1));
	EXPECT_TRUE(adopting.empty());
	adopting.push_back(nullptr);
	EXPECT_TRUE(adopting.empty());
}

TEST(FunctionRnToRmStack, ConstructorsFromOwnedFunctions)
{
	const FunctionRnToRmStack one(linear(4, 3));
	EXPECT_EQ(one.domainDimension(), 4);
	EXPECT_EQ(one.codomainDimension(), 3);
	EXPECT_FALSE(one.empty());

	std::vector<std::unique_ptr<Member>> fs;
	fs.push_back(linear(4, 2));
	fs.push_back(std::make_unique<SquaresDiagonal>(4, 1.0));
	fs.back().reset(); // a null entry is skipped
	fs.push_back(linear(4, 3));
	FunctionRnToRmStack many(std::move(fs));
	EXPECT_TRUE(fs.empty());
	EXPECT_EQ(many.domainDimension(), 4);
	// The two remaining members contribute 2 + 3 rows; the null entry between them adds no rows
	// and does not end the list.
	EXPECT_EQ(many.codomainDimension(), 5);
	EXPECT_EQ(many.functions().size(), 2u);

	// The braces matter: with parentheses this line would declare a function instead of
	// constructing a stack.
	FunctionRnToRmStack fromNothing{std::vector<std::unique_ptr<Member>>()};
	EXPECT_TRUE(fromNothing.empty());
	EXPECT_EQ(fromNothing.domainDimension(), 0);
	EXPECT_EQ(fromNothing.codomainDimension(), 0);
	EXPECT_EQ(fromNothing.differentialType(), AbstractFunctionBase::DifferentialType::Dense);

	// Moving keeps the members; the moved-to stack evaluates them.
	std::unique_ptr<FunctionRnToRmStack> moved = std::move(many).moveToUniquePtr();
	EXPECT_EQ(moved->codomainDimension(), 5);
	Eigen::VectorXd y(5);
	ASSERT_TRUE(moved->value(point(4), y));
	// The last three rows belong to the second remaining member, so the moved stack has kept the
	// row offsets too.
	EXPECT_TRUE(y.tail(3).isApprox(matrixA(4, 3, 1.0) * point(4)));
}

TEST(FunctionRnToRmStack, DenseAndSparseMembersGiveASparseStackWithStackedPatterns)
{
	FunctionRnToRmStack stack = FunctionRnToRmStack::createEmpty();
	stack.push_back(linear(3, 2));
	stack.push_back(std::make_unique<SquaresDiagonal>(3, 0.5));
	// A single sparse member is enough to make the whole stack sparse, even with a dense one in
	// front.
	EXPECT_EQ(stack.differentialType(), AbstractFunctionBase::DifferentialType::Sparse);

	SparseJacobian pattern = stack.differentialSparsityStructure();
	EXPECT_TRUE(pattern.isCompressed());
	DenseJacobian expectedPattern = DenseJacobian::Zero(5, 3);
	// The dense member fills its two rows completely and the diagonal one adds a single entry per
	// row, giving 6 + 3 = 9 ones.
	expectedPattern.topRows(2).setOnes();
	expectedPattern.bottomRows(3).diagonal().setOnes();
	EXPECT_EQ(DenseJacobian(pattern), expectedPattern);

	// Sparse and dense evaluations agree with the hand-written Jacobian.
	const Eigen::VectorXd x = point(3);
	DenseJacobian expected = DenseJacobian::Zero(5, 3);
	expected.topRows(2) = matrixA(3, 2, 1.0);
	// With c = 0.5 the derivative 2 c x is x itself.
	expected.bottomRows(3).diagonal() = x;
	Eigen::VectorXd ySparse(5);
	ASSERT_TRUE(stack.valueAndDifferential(x, ySparse, SparseJacobianRef(pattern)));
	EXPECT_TRUE(DenseJacobian(pattern).isApprox(expected));
	Eigen::VectorXd yDense(5);
	DenseJacobian J(5, 3);
	ASSERT_TRUE(stack.valueAndDifferential(x, yDense, DenseJacobianRef(J)));
	EXPECT_TRUE(J.isApprox(expected));
	EXPECT_EQ(yDense, ySparse);
	EXPECT_TRUE(yDense.tail(3).isApprox(0.5 * x.cwiseAbs2()));

	// Each member was counted by the stack's evaluations.
	const auto& sparseMember = static_cast<const SquaresDiagonal&>(stack.functions()[1].get());
	EXPECT_EQ(sparseMember.differentialCallCount(), 3u); // sparse, dense (+1 conversion)
}

TEST(FunctionRnToRmStack, FailingMemberIsReportedOnTheValuePathsOnly)
{
	// Declared ahead of the stack so that it outlives the member reading it through a pointer.
	bool secondFails = false;
	FunctionRnToRmStack stack = FunctionRnToRmStack::createEmpty();
	stack.push_back(linear(3, 2));
	stack.push_back(linear(3, 2, 1.0, &secondFails));
	secondFails = true;
	const Eigen::VectorXd x = point(3);
	Eigen::VectorXd y = Eigen::VectorXd::Zero(4);
	DenseJacobian J(4, 3);
	// The pattern can be had while a member is failing, since no evaluation is needed for it.
	SparseJacobian pattern = stack.differentialSparsityStructure();

	CapturingLogSink sink;
	EXPECT_FALSE(stack.value(x, y));
	ASSERT_EQ(sink.messages().size(), 1u);
	EXPECT_EQ(sink.messages()[0].level, 4);
	EXPECT_EQ(sink.messages()[0].category, "");
	EXPECT_EQ(sink.messages()[0].message, "Failed to evaluate function in vertical stack at index 1");
	// The rows before the failing member hold their new values.
	EXPECT_TRUE(y.head(2).isApprox(matrixA(3, 2, 1.0) * x));

	sink.clear();
	EXPECT_FALSE(stack.valueAndDifferential(x, y, DenseJacobianRef(J)));
	EXPECT_EQ(sink.count("Failed to evaluate function in vertical stack at index 1"), 1);
	sink.clear();
	EXPECT_FALSE(stack.valueAndDifferential(x, y, SparseJacobianRef(pattern)));
	// The sparse path reports the failure through its return value alone; the level 4 message
	// belongs to the value and dense paths.
	EXPECT_TRUE(sink.messages().empty());
}

TEST(FunctionRnToRmStack, PushingItselfIsLoggedOnceAndChangesNothing)
{
	// Held on the heap so that the same address can later be offered to the stack as an owned
	// pointer.
	auto stack = std::make_unique<FunctionRnToRmStack>(FunctionRnToRmStack::createEmpty());
	stack->push_back(linear(2, 2));
	CapturingLogSink sink;
	stack->push_back(*stack);
	EXPECT_EQ(sink.count("Cannot add a composition to itself"), 1);
	EXPECT_EQ(sink.messages()[0].level, 3);
	// Handed over as an owned pointer: released, not destroyed inside the call.
	stack->push_back(std::unique_ptr<Member>(stack.get()));
	// The sink was not cleared in between, so 2 means one further message for the owned pointer.
	EXPECT_EQ(sink.count("Cannot add a composition to itself"), 2);
	EXPECT_EQ(stack->codomainDimension(), 2);
	EXPECT_EQ(stack->functions().size(), 1u);
	Eigen::VectorXd y(2);
	// Evaluating afterwards shows that the stack still exists; had the call destroyed its
	// argument, the stack would have deleted itself.
	EXPECT_TRUE(stack->value(point(2), y));
}

TEST(FunctionRnToRmStack, MemberWithANarrowerPatternCannotWriteBeyondItsRows)
{
	// Two dense members; the caller's matrix lacks one entry of the first member's rows.
	FunctionRnToRmStack stack = FunctionRnToRmStack::createEmpty();
	stack.push_back(linear(3, 2));
	stack.push_back(linear(3, 2, 3.0));
	SparseJacobian lacking = stack.differentialSparsityStructure();
	// The full 4 x 3 pattern has 12 entries; taking out row 1, column 2 leaves 11.
	lacking.prune([](Eigen::Index row, Eigen::Index column, double) { return !(row == 1 && column == 2); });
	lacking.coeffs().setConstant(-1.0);
	Eigen::VectorXd y(4);
	EXPECT_FALSE(stack.valueAndDifferential(point(3), y, SparseJacobianRef(lacking)));
	// The marker -1 must survive everywhere, also in rows 2 and 3, where the second member's
	// pattern is complete.
	EXPECT_TRUE((lacking.coeffs() == -1.0).all());
	EXPECT_EQ(lacking.nonZeros(), 11);
}

TEST(FunctionRnToRmStack, EvaluationsAllocateNothingOnceThePatternBufferIsMade)
{
	if (!AllocationCounter::available())
		GTEST_SKIP() << "allocations cannot be counted in this build";
	FunctionRnToRmStack stack = FunctionRnToRmStack::createEmpty();
	stack.push_back(linear(4, 3));
	stack.push_back(std::make_unique<SquaresDiagonal>(4, 2.0));
	const Eigen::VectorXd x = point(4);
	Eigen::VectorXd y(7);
	DenseJacobian J(7, 4);
	SparseJacobian pattern = stack.differentialSparsityStructure();
	ASSERT_TRUE(stack.valueAndDifferential(x, y, DenseJacobianRef(J))); // makes the member's buffer

	// Started only after the dense request above, whose one-time buffer would otherwise be
	// counted.
	AllocationCounter counter;
	bool ok = stack.value(x, y);
	ok = stack.valueAndDifferential(x, y, DenseJacobianRef(J)) && ok;
	ok = stack.valueAndDifferential(x, y, SparseJacobianRef(pattern)) && ok;
	EXPECT_EQ(counter.count(), 0u);
	EXPECT_TRUE(ok);
}

TEST(FunctionRnToRmBases, DenseBaseFillsItsFullPatternInPlace)
{
	const auto f = linear(2, 3);
	SparseJacobian pattern = f->differentialSparsityStructure();
	EXPECT_EQ(pattern.nonZeros(), 6);
	EXPECT_EQ(DenseJacobian(pattern), DenseJacobian::Ones(3, 2));
	const Eigen::Vector2d x(0.3, -0.4);
	Eigen::VectorXd y(3);
	ASSERT_TRUE(f->valueAndDifferential(x, y, SparseJacobianRef(pattern)));
	// The rows are 1, 2 then 11, 12 then 21, 22, so a transposed fill would not pass.
	EXPECT_EQ(DenseJacobian(pattern), DenseJacobian(matrixA(2, 3, 1.0)));
	EXPECT_EQ(f->differentialType(), AbstractFunctionBase::DifferentialType::Dense);
}

TEST(FunctionRnToRmBases, SparseBaseGivesDenseThroughItsBufferAndZeroOnFailure)
{
	const SquaresDiagonal f(3, 1.5);
	EXPECT_EQ(f.differentialType(), AbstractFunctionBase::DifferentialType::Sparse);
	const Eigen::VectorXd x = point(3);
	Eigen::VectorXd y(3);
	DenseJacobian J = DenseJacobian::Constant(3, 3, 9.0);
	ASSERT_TRUE(f.valueAndDifferential(x, y, DenseJacobianRef(J)));
	// The diagonal is 2 * 1.5 * x = 3 x, and the marker 9 must have given way to zeros elsewhere.
	EXPECT_EQ(J, DenseJacobian((3.0 * x).asDiagonal()));
	// Copied before the failure is switched on, so the refusal of the wrongly sized matrix below
	// is due to its size alone.
	const SquaresDiagonal copy(f);
	f.fail = true;
	J.setConstant(9.0);
	EXPECT_FALSE(f.valueAndDifferential(x, y, DenseJacobianRef(J)));
	EXPECT_EQ(J, DenseJacobian::Zero(3, 3));
	// Wrong sizes: false, J untouched.
	DenseJacobian wrong = DenseJacobian::Constant(2, 3, 9.0);
	EXPECT_FALSE(copy.valueAndDifferential(x, y, DenseJacobianRef(wrong)));
	EXPECT_EQ(wrong, DenseJacobian::Constant(2, 3, 9.0));
}

TEST(DenseLift, RawCallbacksGetTheArraysAndANullJacobianForValues)
{
	int seenN = -1;
	int seenM = -1;
	// Starts as a non-null marker that is never dereferenced, so finding nullptr later proves that
	// the callback was handed a null Jacobian.
	const double* seenJacobian = reinterpret_cast<const double*>(1);
	const DenseLiftRnToR f(3, [&](int n, const double* x, int m, double* out, double* jacobian) {
		seenN = n;
		seenM = m;
		seenJacobian = jacobian;
		*out = x[0] + 2.0 * x[1] + 3.0 * x[2];
		if (jacobian != nullptr)
			for (int j = 0; j < n; ++j)
				jacobian[j] = static_cast<double>(j + 1);
		return true;
	});
	const double x[3] = {1.0, 1.0, 1.0};
	double value = 0.0;
	// The raw entry takes a pointer and its length; with all inputs 1 the value is 1 + 2 + 3 = 6.
	ASSERT_TRUE(f.value(x, 3, value));
	EXPECT_EQ(value, 6.0);
	EXPECT_EQ(seenN, 3);
	EXPECT_EQ(seenM, 1);
	EXPECT_EQ(seenJacobian, nullptr);
	double gradient[3];
	ASSERT_TRUE(f.valueAndDifferential(x, 3, value, gradient));
	// The callback writes directly into the caller's array, with no buffer in between, so the
	// array must have room for n entries.
	EXPECT_EQ(seenJacobian, gradient);
	EXPECT_EQ(gradient[2], 3.0);

	const DenseLiftRnToRm g(2, 2, [](int n, const double* x, int m, double* y, double* jacobian) {
		for (int i = 0; i < m; ++i)
		{
			y[i] = (i + 1) * x[0] * x[1];
			if (jacobian != nullptr)
			{
				// The raw Jacobian is laid out row by row, entry (i, j) at i * n + j: for i = 1
				// and n = 2 these are slots 2 and 3.
				jacobian[i * n + 0] = (i + 1) * x[1];
				jacobian[i * n + 1] = (i + 1) * x[0];
			}
		}
		return true;
	});
	DenseJacobian J(2, 2);
	Eigen::VectorXd y(2);
	ASSERT_TRUE(g.valueAndDifferential(Eigen::Vector2d(2.0, 3.0), y, DenseJacobianRef(J)));
	EXPECT_EQ(y, Eigen::Vector2d(6.0, 12.0));
	DenseJacobian expected(2, 2);
	// At the point (2, 3) the first row is x[1], x[0] = 3, 2 and the second row is twice that.
	expected << 3.0, 2.0, 6.0, 4.0;
	EXPECT_EQ(J, expected);

	// Copies carry the callback; a lift without one throws when evaluated.
	const DenseLiftRnToRm copy(g);
	ASSERT_TRUE(copy.value(Eigen::Vector2d(1.0, 1.0), y));
	EXPECT_EQ(y, Eigen::Vector2d(1.0, 2.0));
	// An empty callback is accepted at construction; std::function throws only once it is called.
	const DenseLiftRnToRm empty(2, 2, DenseLiftRnToRm::Callback());
	EXPECT_THROW(empty.value(Eigen::Vector2d(1.0, 1.0), y), std::bad_function_call);
	const DenseLiftRnToR emptyRaw(2, RawLiftCallback());
	EXPECT_THROW(emptyRaw.value(Eigen::Vector2d(1.0, 1.0), value), std::bad_function_call);
}
