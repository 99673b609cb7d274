// Compositions of differentiable functions: dimensions, kinds and patterns as members are
// appended, the chain rule in its dense and sparse forms against hand-multiplied matrices and
// finite differences, failure messages and refused members; and the interval functions.

#include "MotionPlanning/Optimization/AbstractFunctionComposition.h"
#include "MotionPlanning/Optimization/DenseLift.h"
#include "MotionPlanning/Optimization/FunctionRnToRmDifferential.h"
#include "MotionPlanning/Optimization/IntervalFunctions.h"

#include "Support/AllocationCounter.h"
#include "TestFunctions.h"

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

using namespace Vantorel::Robotics::MotionPlanning::Optimization;
using Vantorel::Robotics::MotionPlanning::IntervalPartitionXd;
using Vantorel::Testing::AllocationCounter;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	using DenseJacobian = AbstractFunctionBase::DenseJacobian;
	using SparseJacobian = AbstractFunctionBase::SparseJacobian;
	using DenseJacobianRef = AbstractFunctionBase::DenseJacobianRef;
	using SparseJacobianRef = AbstractFunctionBase::SparseJacobianRef;
	using DifferentialType = AbstractFunctionBase::DifferentialType;
	using VectorComposition = AbstractFunctionComposition<Eigen::VectorXd, Eigen::VectorXd>;
	using ScalarComposition = AbstractFunctionComposition<Eigen::VectorXd, double>;

	/// y = A x, dense, with A(i, j) = scale (i + 2 j + 1) / (n + m); optionally failing.
	std::unique_ptr<DenseLiftRnToRm> linear(int n, int m, double scale = 1.0, const bool* fail = nullptr)
	{
		// The coefficients depend only on n, m and scale, so calling linear again with the same
		// arguments rebuilds the same matrix; other tests use that to recreate a member they have
		// moved away. With n = 3, m = 2 and scale 1, A(1, 2) = (1 + 4 + 1) / 5 = 1.2.
		const Eigen::MatrixXd A = Eigen::MatrixXd::NullaryExpr(m, n, [=](Eigen::Index i, Eigen::Index j) {
			return scale * (static_cast<double>(i) + 2.0 * static_cast<double>(j) + 1.0) / static_cast<double>(n + m);
		});
		// The lambda owns a copy of A, but fail is kept as a plain pointer and read again at each
		// call. The flag must therefore outlive the function, and a test can switch the failure on
		// and off after the member has been handed over.
		return std::make_unique<DenseLiftRnToRm>(n, m,
			[A, fail](const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd> y, std::optional<DenseJacobianRef> J) {
				// The flag is tested before anything is written, so a failing call leaves y and J
				// as they were.
				if (fail != nullptr && *fail)
					return false;
				y.noalias() = A * x;
				if (J)
					*J = A;
				return true;
			});
	}

	Eigen::MatrixXd matrixOf(const AbstractFunction<Eigen::VectorXd, Eigen::VectorXd>& f, int n)
	{
		// Column j of a linear map is its value at the j-th unit vector, so this recovers the
		// matrix without asking for a differential. It holds only for functions without a constant
		// or nonlinear part.
		Eigen::MatrixXd A(f.codomainDimension(), n);
		Eigen::VectorXd y(f.codomainDimension());
		for (int j = 0; j < n; ++j)
		{
			// EXPECT rather than ASSERT, because the ASSERT macros return without a value and so
			// cannot be used in a function that returns a matrix.
			EXPECT_TRUE(f.value(Eigen::VectorXd::Unit(n, j), y));
			A.col(j) = y;
		}
		return A;
	}

	/// y = B x with a banded n x n matrix B (half bandwidth w), sparse; B(i, j) = c (1 + i - j / 2).
	class BandedLinear : public FunctionRnToRmSparseDifferential
	{
	public:
		BandedLinear(int n, int w, double c) : FunctionRnToRmSparseDifferential(n, n), m_w(w), m_c(c) {}

		// For example entry(2, 1) with c = 0.5 is 0.5 (1 + 2 - 0.5) = 1.25. The formula gives 0 at
		// (0, 2), which lies inside the band once w is 2 or more, so the pattern must come from
		// the band limits and not from nonzero values.
		double entry(Eigen::Index i, Eigen::Index j) const { return m_c * (1.0 + static_cast<double>(i) - 0.5 * static_cast<double>(j)); }
		Eigen::MatrixXd dense() const
		{
			const int n = domainDimension();
			Eigen::MatrixXd B = Eigen::MatrixXd::Zero(n, n);
			for (int i = 0; i < n; ++i)
				for (int j = std::max(0, i - m_w); j <= std::min(n - 1, i + m_w); ++j)
					B(i, j) = entry(i, j);
			return B;
		}
		SparseJacobian differentialSparsityStructure() const override
		{
			const int n = domainDimension();
			SparseJacobian pattern(n, n);
			// 2 w + 1 entries is the upper bound; the first and last rows hold fewer because the
			// band is cut off at the border, and makeCompressed then closes the unused gaps.
			pattern.reserve(Eigen::VectorXi::Constant(n, 2 * m_w + 1));
			for (int i = 0; i < n; ++i)
				for (int j = std::max(0, i - m_w); j <= std::min(n - 1, i + m_w); ++j)
					pattern.insert(i, j) = 1.0;
			pattern.makeCompressed();
			return pattern;
		}

		// Mutable so that a test can set it through a const reference once the composition owns
		// the member.
		mutable bool fail = false;

	protected:
		bool valueImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y) const override
		{
			const int n = domainDimension();
			for (int i = 0; i < n; ++i)
			{
				double sum = 0.0;
				for (int j = std::max(0, i - m_w); j <= std::min(n - 1, i + m_w); ++j)
					sum += entry(i, j) * x[j];
				y[i] = sum;
			}
			// Unlike linear, a failing call has already filled y by this point; only the return
			// value tells the caller to ignore it.
			return !fail;
		}
		bool valueAndDifferentialSparseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const override
		{
			// Only the entries already stored in J are visited, and the pattern itself is not
			// changed. The band is not checked here, so J must not store positions outside it:
			// such an entry would receive the formula's value instead of zero.
			for (Eigen::Index k = 0; k < J.outerSize(); ++k)
				for (SparseJacobianRef::InnerIterator e(J, k); e; ++e)
					e.valueRef() = entry(e.row(), e.col());
			// Going through valueImpl fills y and also applies the fail flag to the differential
			// path.
			return valueImpl(x, y);
		}

	private:
		int m_w;
		double m_c;
	};

	/// y_i = sin(x_i) x_(i+1) (the last: sin(x_(n-1))), sparse and bidiagonal.
	class SineShift : public FunctionRnToRmSparseDifferential
	{
	public:
		explicit SineShift(int n) : FunctionRnToRmSparseDifferential(n, n) {}

		SparseJacobian differentialSparsityStructure() const override
		{
			const int n = domainDimension();
			SparseJacobian pattern(n, n);
			// Row i stores columns i and i + 1, and the last row only its diagonal, since there is
			// no next component. For n = 3 that makes 5 entries.
			for (int i = 0; i < n; ++i)
				for (int j = i; j <= std::min(n - 1, i + 1); ++j)
					pattern.insert(i, j) = 1.0;
			pattern.makeCompressed();
			return pattern;
		}

	protected:
		bool valueImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y) const override
		{
			const Eigen::Index n = x.size();
			// For n = 3 the result is (sin(x0) x1, sin(x1) x2, sin(x2)): the last component takes
			// the factor 1 in place of a missing neighbour.
			for (Eigen::Index i = 0; i < n; ++i)
				y[i] = std::sin(x[i]) * (i + 1 < n ? x[i + 1] : 1.0);
			return true;
		}
		bool valueAndDifferentialSparseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const override
		{
			const Eigen::Index n = x.size();
			for (Eigen::Index k = 0; k < J.outerSize(); ++k)
				for (SparseJacobianRef::InnerIterator e(J, k); e; ++e)
				{
					// Product rule on sin(x_i) x_(i+1): the derivative by x_i is cos(x_i) x_(i+1),
					// by x_(i+1) it is sin(x_i). The else branch relies on the pattern holding
					// nothing but the diagonal and the entry right of it.
					const Eigen::Index i = e.row();
					if (e.col() == i)
						e.valueRef() = std::cos(x[i]) * (i + 1 < n ? x[i + 1] : 1.0);
					else
						e.valueRef() = std::sin(x[i]);
				}
			return valueImpl(x, y);
		}
	};

	/// x -> (x_i^2), dense.
	std::unique_ptr<DenseLiftRnToRm> squares(int n)
	{
		return std::make_unique<DenseLiftRnToRm>(n, n,
			[](const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd> y, std::optional<DenseJacobianRef> J) {
				y = x.cwiseAbs2();
				if (J)
				{
					// J may arrive with any old contents, so the off-diagonal entries have to be
					// cleared before the diagonal is set.
					J->setZero();
					J->diagonal() = 2.0 * x;
				}
				return true;
			});
	}

	/// x -> (tanh(sum_j (i + 1) x_j / n))_i, dense and nonlinear.
	std::unique_ptr<DenseLiftRnToRm> tanhMix(int n, int m)
	{
		return std::make_unique<DenseLiftRnToRm>(n, m,
			[n](const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd> y, std::optional<DenseJacobianRef> J) {
				for (Eigen::Index i = 0; i < y.size(); ++i)
				{
					const double a = static_cast<double>(i + 1) / n;
					// Besides the scaled sum the argument contains 0.1 x_(i mod n), without which
					// every row of J would be constant. The modulus keeps the index valid when m >
					// n: with n = 5 and m = 6, row 5 uses x_0 again.
					const double t = std::tanh(a * x.sum() + 0.1 * x[i % n]);
					y[i] = t;
					if (J)
					{
						// The derivative of tanh is 1 - t², multiplied by a for each column from
						// the sum. The extra 0.1 term is added afterwards, since setConstant would
						// overwrite it.
						J->row(i).setConstant(a * (1.0 - t * t));
						(*J)(i, i % n) += 0.1 * (1.0 - t * t);
					}
				}
				return true;
			});
	}

	Eigen::VectorXd randomPoint(int n)
	{
		// Each component lies in [-1, 1]. The sequence comes from the global std::rand state, so
		// tests that use it call std::srand first to get repeatable points.
		return Eigen::VectorXd::NullaryExpr(n, [] { return 2.0 * std::rand() / static_cast<double>(RAND_MAX) - 1.0; });
	}
}

TEST(AbstractFunctionComposition, OneMemberIsThatMember)
{
	auto banded = std::make_unique<BandedLinear>(5, 1, 0.5);
	// The reference stays valid after the move because the composition keeps the same object
	// alive; it is used below to read the pattern and to trigger the failure.
	const BandedLinear& member = *banded;
	const Eigen::MatrixXd B = member.dense();
	VectorComposition composition(std::move(banded));
	EXPECT_EQ(composition.domainDimension(), 5);
	EXPECT_EQ(composition.codomainDimension(), 5);
	EXPECT_EQ(composition.differentialType(), DifferentialType::Sparse);
	EXPECT_EQ(DenseJacobian(composition.differentialSparsityStructure()), DenseJacobian(member.differentialSparsityStructure()));

	Any buffer = composition.codomainBuffer();
	ASSERT_TRUE(anyCast<Eigen::VectorXd>(buffer));
	EXPECT_EQ(anyCast<Eigen::VectorXd>(buffer)->size(), 5);

	const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(5, -1.0, 2.0);
	Eigen::VectorXd y(5);
	ASSERT_TRUE(composition.value(x, y));
	EXPECT_TRUE(y.isApprox(B * x));
	DenseJacobian J(5, 5);
	ASSERT_TRUE(composition.valueAndDifferential(x, y, DenseJacobianRef(J)));
	EXPECT_TRUE(J.isApprox(B));
	SparseJacobian S = composition.differentialSparsityStructure();
	ASSERT_TRUE(composition.valueAndDifferential(x, y, SparseJacobianRef(S)));
	EXPECT_TRUE(DenseJacobian(S).isApprox(B));

	CapturingLogSink sink;
	member.fail = true;
	EXPECT_FALSE(composition.value(x, y));
	EXPECT_FALSE(composition.valueAndDifferential(x, y, DenseJacobianRef(J)));
	EXPECT_FALSE(composition.valueAndDifferential(x, y, SparseJacobianRef(S)));
	// One message for each of the three failed evaluations. A single member is reported by its
	// index 0, not with the "last function" text that longer chains use for their final member.
	// The ASSERT also guards the access to messages()[0] below.
	ASSERT_EQ(sink.count("Failed to compute the function 0 on the composition"), 3);
	EXPECT_EQ(sink.messages()[0].level, 4);
	EXPECT_EQ(sink.messages()[0].category, "");
}

TEST(AbstractFunctionComposition, DimensionsKindAndPatternFollowTheMembers)
{
	VectorComposition composition;
	EXPECT_EQ(composition.domainDimension(), 0);
	EXPECT_EQ(composition.codomainDimension(), 0);
	// With no members the kind is Sparse, and it stays so until a dense member arrives.
	EXPECT_EQ(composition.differentialType(), DifferentialType::Sparse);

	auto first = std::make_unique<BandedLinear>(6, 1, 1.0);
	auto second = std::make_unique<BandedLinear>(6, 2, -0.5);
	// Computed before the members are moved away. The later member stands on the left, and
	// cwiseSign reduces the number of paths between two indices to 1. Half bandwidths 1 and 2 add
	// up to 3, which gives 6 + 2 (5 + 4 + 3) = 30 entries in the 6 x 6 matrix.
	const Eigen::MatrixXd structure = (Eigen::MatrixXd(second->differentialSparsityStructure()) * Eigen::MatrixXd(first->differentialSparsityStructure())).cwiseSign();
	composition.push_back(std::move(first));
	composition.push_back(std::move(second));
	EXPECT_EQ(composition.differentialType(), DifferentialType::Sparse);
	EXPECT_EQ(composition.domainDimension(), 6);
	EXPECT_EQ(composition.codomainDimension(), 6);
	const SparseJacobian pattern = composition.differentialSparsityStructure();
	EXPECT_EQ(Eigen::MatrixXd(pattern).cwiseSign(), structure);
	// nonZeros counts stored entries whatever their value, so this also catches positions stored
	// needlessly with a zero, which the comparison above cannot see.
	EXPECT_EQ(pattern.nonZeros(), static_cast<Eigen::Index>(structure.sum()));

	composition.push_back(linear(6, 4));
	EXPECT_EQ(composition.differentialType(), DifferentialType::Dense);
	EXPECT_EQ(composition.domainDimension(), 6);
	EXPECT_EQ(composition.codomainDimension(), 4);
	// A sparse member after a dense one does not bring the sparse kind back: the pattern stays
	// full, 4 x 6 = 24 entries.
	composition.push_back(std::make_unique<BandedLinear>(4, 1, 1.0));
	EXPECT_EQ(composition.differentialType(), DifferentialType::Dense);
	const SparseJacobian full = composition.differentialSparsityStructure();
	EXPECT_EQ(full.rows(), 4);
	EXPECT_EQ(full.cols(), 6);
	EXPECT_EQ(full.nonZeros(), 24);
	EXPECT_TRUE(full.isCompressed());
	EXPECT_EQ(composition.size(), 4u);
}

TEST(AbstractFunctionComposition, MembersThatDoNotFitOrTheCompositionItselfAreRefused)
{
	VectorComposition composition(linear(3, 4));
	CapturingLogSink sink;

	// The domain dimension 5 does not match the current codomain dimension 4; the refusal is only
	// logged, and the size and dimensions must stay as they were.
	composition.push_back(linear(5, 2));
	ASSERT_EQ(sink.messages().size(), 1u);
	EXPECT_EQ(sink.messages()[0].message, "Cannot add a function of domain dimension 5 after a function of codomain dimension 4");
	EXPECT_EQ(sink.messages()[0].level, 3);
	EXPECT_EQ(composition.size(), 1u);
	EXPECT_EQ(composition.codomainDimension(), 4);

	// The composition itself, by reference and as an owned pointer (released, not destroyed).
	sink.clear();
	composition.push_back(static_cast<const AbstractFunctionBase&>(composition));
	// The composition is a local variable, so letting the temporary pointer delete it would
	// destroy an object that was never allocated with new. The checks below also need it to be
	// intact.
	composition.push_back(std::unique_ptr<AbstractFunctionBase>(&composition));
	EXPECT_EQ(sink.count("Cannot add a composition to itself"), 2);
	EXPECT_EQ(sink.messages()[0].level, 3);
	EXPECT_EQ(composition.size(), 1u);
	EXPECT_EQ(composition.domainDimension(), 3);
	EXPECT_EQ(composition.codomainDimension(), 4);
	EXPECT_EQ(composition.differentialType(), DifferentialType::Dense);

	// A dynamic dimension fits anything.
	composition.push_back(std::make_unique<DenseLiftRnToRm>(0, 2,
		[](const Eigen::Ref<const Eigen::VectorXd>&, Eigen::Ref<Eigen::VectorXd> y, std::optional<DenseJacobianRef>) {
			y.setZero();
			return true;
		}));
	// Domain dimension 0 is accepted after codomain dimension 4, and the composition takes over
	// the new member's codomain dimension 2. Only this bookkeeping is tested; the chain is not
	// evaluated.
	EXPECT_EQ(composition.size(), 2u);
	EXPECT_EQ(composition.codomainDimension(), 2);
}

TEST(AbstractFunctionComposition, FailingMembersAreNamed)
{
	// Declared before the composition because its members keep pointers to these flags and read
	// them at each evaluation.
	bool middleFails = false;
	bool lastFails = false;
	VectorComposition composition;
	composition.push_back(linear(3, 3));
	composition.push_back(linear(3, 3, 2.0, &middleFails));
	composition.push_back(linear(3, 2, 1.0, &lastFails));
	const Eigen::VectorXd x = Eigen::VectorXd::Ones(3);
	Eigen::VectorXd y(2);
	DenseJacobian J(2, 3);
	SparseJacobian S = composition.differentialSparsityStructure();

	struct Case
	{
		bool* flag;
		const char* message;
	};
	for (const Case& c : {Case{&middleFails, "Failed to compute the function 1 on the composition"},
			 Case{&lastFails, "Failed to compute the last function  on the composition"}})
	{
		// A new sink for each case, so the counts start from zero.
		CapturingLogSink sink;
		*c.flag = true;
		EXPECT_FALSE(composition.value(x, y));
		EXPECT_FALSE(composition.valueAndDifferential(x, y, DenseJacobianRef(J)));
		EXPECT_FALSE(composition.valueAndDifferential(x, y, SparseJacobianRef(S)));
		EXPECT_EQ(sink.count(c.message), 3) << c.message;
		// The total shows that nothing else was logged, so one failed evaluation gives exactly one
		// message. The flag is cleared afterwards; otherwise function 1 would still fail in the
		// second case and the last member would never be reached.
		EXPECT_EQ(sink.messages().size(), 3u);
		*c.flag = false;
	}
	// With both flags cleared the chain works again, so an earlier failure leaves no lasting state
	// behind.
	EXPECT_TRUE(composition.value(x, y));
}

TEST(AbstractFunctionComposition, ChainRuleAgreesWithTheProductOfTheMembersMatrices)
{
	// All sparse: dense and sparse evaluations against B2 B1 B0.
	VectorComposition sparse;
	auto b0 = std::make_unique<BandedLinear>(7, 1, 1.0);
	auto b1 = std::make_unique<BandedLinear>(7, 2, -0.3);
	auto b2 = std::make_unique<BandedLinear>(7, 1, 0.7);
	// The member applied last is the leftmost factor. The product is taken before the moves, while
	// the pointers still own their members.
	const Eigen::MatrixXd product = b2->dense() * b1->dense() * b0->dense();
	sparse.push_back(std::move(b0));
	sparse.push_back(std::move(b1));
	sparse.push_back(std::move(b2));
	ASSERT_EQ(sparse.differentialType(), DifferentialType::Sparse);
	const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(7, -1.0, 1.5);
	Eigen::VectorXd y(7);
	SparseJacobian S = sparse.differentialSparsityStructure();
	ASSERT_TRUE(sparse.valueAndDifferential(x, y, SparseJacobianRef(S)));
	EXPECT_TRUE(Eigen::MatrixXd(S).isApprox(product));
	EXPECT_TRUE(y.isApprox(product * x));
	// The filler 99 shows whether a dense J is overwritten completely. The product has half
	// bandwidth 1 + 2 + 1 = 4, so the six corner entries with |i - j| of 5 or 6 must become zero
	// although no sparse entry covers them.
	DenseJacobian J = DenseJacobian::Constant(7, 7, 99.0);
	ASSERT_TRUE(sparse.valueAndDifferential(x, y, DenseJacobianRef(J)));
	// Exact equality on purpose: the dense and the sparse evaluation must give the same numbers,
	// not merely close ones.
	EXPECT_EQ(J, DenseJacobian(S));

	// A narrower pattern (the diagonal) keeps its pattern and gets the product's diagonal.
	SparseJacobian diagonal(7, 7);
	// Inserted zeros remain stored entries, so the diagonal exists as a pattern before it has
	// values.
	for (int i = 0; i < 7; ++i)
		diagonal.insert(i, i) = 0.0;
	diagonal.makeCompressed();
	ASSERT_TRUE(sparse.valueAndDifferential(x, y, SparseJacobianRef(diagonal)));
	EXPECT_EQ(diagonal.nonZeros(), 7);
	EXPECT_TRUE(Eigen::VectorXd(Eigen::MatrixXd(diagonal).diagonal()).isApprox(product.diagonal()));

	// Mixed: dense, sparse, dense; a sparse evaluation fills the full pattern row by row and
	// refuses any other.
	VectorComposition mixed;
	mixed.push_back(linear(4, 7, 0.5));
	auto middle = std::make_unique<BandedLinear>(7, 1, 2.0);
	const Eigen::MatrixXd middleMatrix = middle->dense();
	mixed.push_back(std::move(middle));
	mixed.push_back(linear(7, 3, -1.0));
	// The two dense members were moved into the composition, so their matrices are read from new
	// functions built with the same arguments. The dimensions run 4 -> 7 -> 7 -> 3, hence a 3 x 4
	// result.
	const Eigen::MatrixXd expected = matrixOf(*linear(7, 3, -1.0), 7) * middleMatrix * matrixOf(*linear(4, 7, 0.5), 4);
	const Eigen::VectorXd x4 = Eigen::VectorXd::LinSpaced(4, 0.2, 0.9);
	Eigen::VectorXd y3(3);
	DenseJacobian J3(3, 4);
	ASSERT_TRUE(mixed.valueAndDifferential(x4, y3, DenseJacobianRef(J3)));
	EXPECT_TRUE(Eigen::MatrixXd(J3).isApprox(expected));
	SparseJacobian full = mixed.differentialSparsityStructure();
	ASSERT_TRUE(mixed.valueAndDifferential(x4, y3, SparseJacobianRef(full)));
	// Reading the value array directly as a 3 x 4 matrix checks the storage order too. It works
	// only because the full pattern has no gaps.
	const Eigen::Map<const DenseJacobian> fullValues(full.valuePtr(), 3, 4);
	EXPECT_TRUE(Eigen::MatrixXd(fullValues).isApprox(expected));
	SparseJacobian partial = full;
	partial.coeffRef(1, 1) = 0.0;
	// Removes the stored position (1, 1) itself, leaving 11 of the 12 entries, so the pattern is
	// no longer full.
	partial.prune([](Eigen::Index r, Eigen::Index c, double) { return !(r == 1 && c == 1); });
	// Kept to show that the refused call wrote nothing into J.
	const SparseJacobian before = partial;
	EXPECT_FALSE(mixed.valueAndDifferential(x4, y3, SparseJacobianRef(partial)));
	EXPECT_EQ(DenseJacobian(partial), DenseJacobian(before));
	// A dense J of another shape is refused.
	DenseJacobian wrong(3, 5);
	EXPECT_FALSE(mixed.valueAndDifferential(Eigen::VectorXd::Ones(5), y3, DenseJacobianRef(wrong)));
}

TEST(AbstractFunctionComposition, CachedPatternFollowsALaterMember)
{
	VectorComposition composition;
	// Half bandwidth 0 makes the first two members diagonal, so their product has only 5 entries.
	composition.push_back(std::make_unique<BandedLinear>(5, 0, 1.0));
	composition.push_back(std::make_unique<BandedLinear>(5, 0, 2.0));
	const Eigen::VectorXd x = Eigen::VectorXd::Ones(5);
	Eigen::VectorXd y(5);
	DenseJacobian J(5, 5);
	// This evaluation comes before the third member on purpose, so that a pattern cached for two
	// members already exists.
	ASSERT_TRUE(composition.valueAndDifferential(x, y, DenseJacobianRef(J)));
	// Half bandwidth 1 widens the product from 5 to 13 entries. If the old diagonal pattern were
	// still used, the off-diagonal entries would be lost and the comparison below would fail.
	auto third = std::make_unique<BandedLinear>(5, 1, 1.0);
	const Eigen::MatrixXd expected = third->dense() * BandedLinear(5, 0, 2.0).dense() * BandedLinear(5, 0, 1.0).dense();
	composition.push_back(std::move(third));
	ASSERT_TRUE(composition.valueAndDifferential(x, y, DenseJacobianRef(J)));
	EXPECT_TRUE(Eigen::MatrixXd(J).isApprox(expected));
}

TEST(AbstractFunctionComposition, NonlinearChainsPassTheFiniteDifferenceCheck)
{
	std::srand(51);
	// Dense lifts around a sparse member, and an all-sparse chain.
	VectorComposition mixed;
	mixed.push_back(tanhMix(5, 6));
	mixed.push_back(std::make_unique<SineShift>(6));
	mixed.push_back(tanhMix(6, 4));
	VectorComposition sparse;
	sparse.push_back(std::make_unique<SineShift>(6));
	sparse.push_back(std::make_unique<BandedLinear>(6, 1, 0.4));
	sparse.push_back(std::make_unique<SineShift>(6));
	ASSERT_EQ(sparse.differentialType(), DifferentialType::Sparse);
	for (int k = 0; k < 100; ++k)
	{
		EXPECT_TRUE(mixed.finiteDifferenceDifferentialCheck(randomPoint(5), 1e-3, 1e-7, true)) << k;
		EXPECT_TRUE(sparse.finiteDifferenceDifferentialCheck(randomPoint(6), 1e-3, 1e-7, true)) << k;
	}
}

TEST(AbstractFunctionComposition, HeterogeneousChainThroughAPartitionIsTheSumOfSquares)
{
	std::srand(7);
	ScalarComposition composition;
	composition.push_back(squares(3));
	// The squares become the lengths of the subintervals and Length adds them up. For x = (1, 2,
	// 3) the chain gives (1, 4, 9), then 14, with gradient (2, 4, 6).
	composition.push_back(std::make_unique<Interval::VectorToIntervalPartition>(3));
	composition.push_back(std::make_unique<Interval::Length>(3));
	EXPECT_EQ(composition.domainDimension(), 3);
	EXPECT_EQ(composition.codomainDimension(), 1);
	EXPECT_EQ(composition.differentialType(), DifferentialType::Dense);

	for (int k = 0; k < 100; ++k)
	{
		const Eigen::VectorXd x = randomPoint(3);
		// A sum of squares cannot be negative, so the start value -1 would reveal an f that was
		// never written.
		double f = -1.0;
		DenseJacobian J(1, 3);
		ASSERT_TRUE(composition.valueAndDifferential(x, f, DenseJacobianRef(J)));
		EXPECT_NEAR(f, x.squaredNorm(), 1e-14);
		EXPECT_TRUE(Eigen::VectorXd(J.row(0).transpose()).isApprox(2.0 * x));
		double g = 0.0;
		Eigen::Vector3d gradient;
		// The raw array entry must agree exactly with the typed one in the value and give the same
		// gradient 2 x.
		ASSERT_TRUE(composition.valueAndDifferential(x.data(), 3, g, gradient.data()));
		EXPECT_EQ(g, f);
		EXPECT_TRUE(gradient.isApprox(2.0 * x));
		EXPECT_TRUE(composition.finiteDifferenceDifferentialCheck(x, 1e-3, 1e-7, true)) << k;
	}
}

TEST(AbstractFunctionComposition, MemberOfAnotherDomainTypeFailsAtEvaluation)
{
	// The partition function expects a vector; the length function gives a double.
	ScalarComposition composition;
	composition.push_back(squares(2));
	// Both dimensions are 2, so push_back accepts the member. squares yields a vector while Length
	// reads an interval partition, and that mismatch of types shows up only when the chain is
	// evaluated.
	composition.push_back(std::make_unique<Interval::Length>(2));
	CapturingLogSink sink;
	double f = 0.0;
	EXPECT_FALSE(composition.value(Eigen::VectorXd::Ones(2), f));
	// The member's own unwrapping message first, then the composition's.
	const auto texts = sink.texts();
	// At least two messages are needed for front and back to be different ones; further messages
	// in between are allowed.
	ASSERT_GE(texts.size(), 2u);
	EXPECT_EQ(texts.back(), "Failed to compute the last function  on the composition");
	// rfind with start position 0 returns 0 only if the text begins with this prefix, so the rest
	// of the message may vary.
	EXPECT_EQ(texts.front().rfind("Incorrect value in the domain", 0), 0u) << texts.front();
}

TEST(AbstractFunctionComposition, EmptyCompositionFailsWithoutCrashing)
{
	VectorComposition composition;
	Eigen::VectorXd y(1);
	DenseJacobian J(1, 1);
	SparseJacobian S(1, 1);
	EXPECT_FALSE(composition.value(Eigen::VectorXd::Ones(1), y));
	EXPECT_FALSE(composition.valueAndDifferential(Eigen::VectorXd::Ones(1), y, DenseJacobianRef(J)));
	EXPECT_FALSE(composition.valueAndDifferential(Eigen::VectorXd::Ones(1), y, SparseJacobianRef(S)));
	// There is no last member to supply a value, so the buffer is an empty Any.
	EXPECT_FALSE(composition.codomainBuffer().has_value());
	const SparseJacobian pattern = composition.differentialSparsityStructure();
	EXPECT_EQ(pattern.rows(), 0);
	EXPECT_EQ(pattern.cols(), 0);
}

TEST(AbstractFunctionComposition, LongerDenseChainsAllocateNoMore)
{
	if (!AllocationCounter::available())
		GTEST_SKIP() << "allocations cannot be counted in this build";
	// Returns the allocations of a second round of evaluations for a chain of the given length.
	const auto allocations = [](int members) {
		VectorComposition composition;
		for (int i = 0; i < members; ++i)
			composition.push_back(linear(6, 6, 1.0 + i));
		const Eigen::VectorXd x = Eigen::VectorXd::Ones(6);
		Eigen::VectorXd y(6);
		DenseJacobian J(6, 6);
		SparseJacobian S = composition.differentialSparsityStructure();
		// These calls run before the counter exists, so whatever they set up on first use is not
		// counted.
		EXPECT_TRUE(composition.valueAndDifferential(x, y, DenseJacobianRef(J)));
		EXPECT_TRUE(composition.valueAndDifferential(x, y, SparseJacobianRef(S)));
		AllocationCounter counter;
		EXPECT_TRUE(composition.value(x, y));
		EXPECT_TRUE(composition.valueAndDifferential(x, y, DenseJacobianRef(J)));
		EXPECT_TRUE(composition.valueAndDifferential(x, y, SparseJacobianRef(S)));
		return counter.count();
	};
	// The counts need not be zero; they must only not grow with the chain, here from 2 to 5
	// members.
	EXPECT_LE(allocations(5), allocations(2));
}

// --- interval functions

TEST(IntervalFunctions, LengthSumsTheSubIntervals)
{
	const Interval::Length length(3);
	// Starts at 2 with lengths 1, 0.5 and 1.5, so it ends at 2 + 3 = 5. The expected length is 3,
	// independent of the left limit, and its derivative by each subinterval is 1.
	IntervalPartitionXd partition(2.0, (Eigen::VectorXd(3) << 1.0, 0.5, 1.5).finished());
	EXPECT_EQ(partition.interval().rightLimit(), 5.0);
	double L = 0.0;
	DenseJacobian J = DenseJacobian::Zero(1, 3);
	ASSERT_TRUE(length.valueAndDifferential(partition, L, DenseJacobianRef(J)));
	EXPECT_EQ(L, 3.0);
	EXPECT_EQ(J, DenseJacobian::Ones(1, 3));
	// No subintervals at all: the sum is 0, and the call still succeeds although the function was
	// made for three.
	const IntervalPartitionXd none(0.0, 1.0, 0);
	ASSERT_TRUE(length.value(none, L));
	EXPECT_EQ(L, 0.0);
	EXPECT_EQ(*anyCast<double>(length.codomainBuffer()), 0.0);

	// A J of another shape: false, nothing written.
	DenseJacobian wide = DenseJacobian::Constant(1, 4, 7.0);
	EXPECT_FALSE(length.valueAndDifferential(partition, L, DenseJacobianRef(wide)));
	EXPECT_EQ(wide, DenseJacobian::Constant(1, 4, 7.0));
}

TEST(IntervalFunctions, VectorToPartitionRespansFromTheLeftLimit)
{
	const Interval::VectorToIntervalPartition toPartition(3);
	Any buffer = toPartition.codomainBuffer();
	// Refers to the partition inside buffer, so it is valid only as long as buffer is.
	IntervalPartitionXd& fromBuffer = anyCast<IntervalPartitionXd>(buffer)->get();
	EXPECT_EQ(fromBuffer.size(), 3u);
	EXPECT_EQ(fromBuffer.interval().leftLimit(), 0.0);
	EXPECT_EQ(fromBuffer.interval().rightLimit(), 3.0);

	struct Case
	{
		double left;
		Eigen::Vector3d v;
		double expectedLeft;
		double expectedRight;
	};
	// The left limit already in P is the anchor from which the sum of v is laid out: 2 + 6 = 8. A
	// negative sum extends to the left instead, 2 - 2.5 = -0.5, so the old left limit becomes the
	// right one while the signed lengths in v are kept. These numbers are exact in binary, hence
	// the exact comparisons.
	for (const Case& c : {Case{0.0, {1.0, 2.0, 3.0}, 0.0, 6.0}, Case{2.0, {1.0, 2.0, 3.0}, 2.0, 8.0}, Case{2.0, {1.0, -4.0, 0.5}, -0.5, 2.0}})
	{
		IntervalPartitionXd P(c.left, 3.0, 3);
		DenseJacobian J = DenseJacobian::Constant(3, 3, 5.0);
		ASSERT_TRUE(toPartition.valueAndDifferential(c.v, P, DenseJacobianRef(J)));
		EXPECT_EQ(P.interval().leftLimit(), c.expectedLeft);
		EXPECT_EQ(P.interval().rightLimit(), c.expectedRight);
		EXPECT_EQ(Eigen::VectorXd(P.asVector()), Eigen::VectorXd(c.v));
		EXPECT_EQ(J, DenseJacobian::Identity(3, 3));
	}

	// Too short a v or a J of another shape: false, the partition and J untouched.
	IntervalPartitionXd P(0.0, 3.0, 3);
	const Eigen::Vector2d shortV(4.0, 4.0);
	EXPECT_FALSE(toPartition.value(Eigen::VectorXd(shortV), P));
	EXPECT_EQ(Eigen::VectorXd(P.asVector()), Eigen::VectorXd::Ones(3));
	DenseJacobian narrow = DenseJacobian::Constant(2, 2, 5.0);
	// Here v has the right size and only J is wrong. P must keep its ones instead of the new 2s,
	// so the shape has to be checked before the partition is written.
	EXPECT_FALSE(toPartition.valueAndDifferential(Eigen::VectorXd::Constant(3, 2.0), P, DenseJacobianRef(narrow)));
	EXPECT_EQ(narrow, DenseJacobian::Constant(2, 2, 5.0));
	EXPECT_EQ(Eigen::VectorXd(P.asVector()), Eigen::VectorXd::Ones(3));
}

TEST(AbstractFunctionComposition, TypedEntriesFollowTheCallersArrays)
{
	// The typed faces keep their argument holders between calls: other arrays, or the same
	// array with other contents, must still be read and written.
	VectorComposition composition;
	composition.push_back(linear(3, 3));
	composition.push_back(linear(3, 2, -1.0));
	const Eigen::MatrixXd A = matrixOf(*linear(3, 2, -1.0), 3) * matrixOf(*linear(3, 3), 3);
	Eigen::VectorXd a = Eigen::VectorXd::LinSpaced(3, 0.0, 1.0);
	const Eigen::VectorXd b = Eigen::VectorXd::LinSpaced(3, -2.0, 1.0);
	Eigen::VectorXd ya(2), yb(2);
	// Alternating between a and b shows that each call reads the array it was given, not the one
	// from the call before.
	for (int round = 0; round < 2; ++round)
	{
		ASSERT_TRUE(composition.value(a, ya));
		ASSERT_TRUE(composition.value(b, yb));
		EXPECT_TRUE(ya.isApprox(A * a));
		EXPECT_TRUE(yb.isApprox(A * b));
		// Changes the contents at the same address, so the second round fails if an earlier value
		// of a was kept.
		a *= 3.0;
	}
	double raw[3] = {1.0, 2.0, 3.0};
	double out[2];
	ASSERT_TRUE(composition.value(raw, 3, out, 2));
	EXPECT_TRUE(Eigen::Map<Eigen::Vector2d>(out).isApprox(A * Eigen::Map<Eigen::Vector3d>(raw)));
	// Same pointer and sizes as in the call before, only one number differs; the result must
	// follow it.
	raw[0] = -5.0;
	ASSERT_TRUE(composition.value(raw, 3, out, 2));
	EXPECT_TRUE(Eigen::Map<Eigen::Vector2d>(out).isApprox(A * Eigen::Map<Eigen::Vector3d>(raw)));
}
