// The decision vector of the variable-partition family: VectorToPolynomial against the
// polynomial's own vector form, the length threshold (NaN included), its identity Jacobian, the
// refused sizes and the intermediate bases' codomain buffers.

#include "MotionPlanning/Optimization/PolynomialWithIntervalPartition.h"

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <tuple>

using namespace Vantorel::Robotics::MotionPlanning;
using namespace Vantorel::Robotics::MotionPlanning::Optimization;
namespace Variable = Vantorel::Robotics::MotionPlanning::Optimization::PolynomialWithIntervalPartition;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	using DenseJacobian = AbstractFunctionBase::DenseJacobian;
	using SparseJacobian = AbstractFunctionBase::SparseJacobian;
	using SparseJacobianRef = AbstractFunctionBase::SparseJacobianRef;

	/// Random lengths in [0.5, 2] from start, random nodal values.
	Polynomial randomPolynomial(double start, std::size_t I, std::size_t n, std::size_t d)
	{
		// Eigen's Random() draws from [-1, 1], so adding 1, scaling by 0.75 and adding 0.5 maps -1
		// to 0.5 and 1 to 2. That keeps each length far above 0.001, the length that the threshold
		// test below expects to be refused.
		Eigen::VectorXd lengths = (Eigen::VectorXd::Random(static_cast<Eigen::Index>(I)).array() + 1.0) * 0.75 + 0.5;
		return Polynomial::random(IntervalPartitionXd(start, lengths), n, d);
	}

	/// A concrete polynomial-to-polynomial function, only to reach the base's buffer.
	class DimensionChange : public Variable::FunctionPolToPol
	{
	public:
		// AbstractFunctionBase can be named here only because it is a virtual base, which the most
		// derived class has to initialize itself. The numbers are 2 sub-intervals, 3 nodes, input
		// dimension 1 and output dimension 4, giving 2 * (3 * 1 + 1) = 8 inputs and 2 * (3 * 4 +
		// 1) = 26 outputs.
		DimensionChange()
			: AbstractFunctionBase()
			, FunctionPolToPol(2, 3, 1, 4)
		{
		}
		SparseJacobian differentialSparsityStructure() const override { return SparseJacobian(codomainDimension(), domainDimension()); }

	private:
		// Reports success without writing the output, which is enough here because the test reads
		// just the dimensions and the buffer.
		bool valueImpl(const Polynomial&, Polynomial&) const override { return true; }
		bool valueAndDifferentialSparseImpl(const Polynomial&, Polynomial&, SparseJacobianRef&) const override { return true; }
	};

	class ThreeValues : public Variable::FunctionPolToVec
	{
	public:
		// The first three numbers describe the input polynomial as in DimensionChange; the last is
		// the plain length of the output vector, with no interval lengths added to it.
		ThreeValues()
			: AbstractFunctionBase()
			, FunctionPolToVec(2, 3, 1, 3)
		{
		}
		SparseJacobian differentialSparsityStructure() const override { return SparseJacobian(codomainDimension(), domainDimension()); }

	private:
		bool valueImpl(const Polynomial&, Eigen::Ref<Eigen::VectorXd>&) const override { return true; }
		bool valueAndDifferentialSparseImpl(const Polynomial&, Eigen::Ref<Eigen::VectorXd>&, SparseJacobianRef&) const override { return true; }
	};
}

TEST(PolynomialWithIntervalPartition, VectorToPolynomialReproducesThePolynomialFromZero)
{
	// Eigen's Random() uses std::rand, so a fixed seed makes the drawn lengths repeatable from run
	// to run.
	std::srand(581);
	for (const auto& [I, n, d] : {std::tuple<std::size_t, std::size_t, std::size_t>{1, 2, 1}, {1, 4, 3}, {3, 2, 2}, {3, 6, 3}, {5, 4, 1}})
	{
		const Variable::VectorToPolynomial toPolynomial(I, n, d);
		// Each sub-interval contributes one length and n * d nodal values. For I = 3, n = 6, d = 3
		// that is 3 * (18 + 1) = 57.
		EXPECT_EQ(toPolynomial.domainDimension(), static_cast<int>(I * (n * d + 1)));
		EXPECT_EQ(toPolynomial.codomainDimension(), toPolynomial.domainDimension());

		const Polynomial fromZero = randomPolynomial(0.0, I, n, d);
		const std::optional<Polynomial> back = toPolynomial.value(fromZero.intervalPartitionAndValues());
		ASSERT_TRUE(back);
		EXPECT_TRUE(back->isApproxPol(fromZero, 1e-15));
		EXPECT_TRUE(back->intervalPartition().isApprox(fromZero.intervalPartition(), 1e-15));

		// Elsewhere on the time axis: the same lengths and values, shifted to start at 0.
		const Polynomial later = randomPolynomial(3.5, I, n, d);
		const std::optional<Polynomial> shifted = toPolynomial.value(later.intervalPartitionAndValues());
		ASSERT_TRUE(shifted);
		EXPECT_EQ(shifted->interval().leftLimit(), 0.0);
		EXPECT_NEAR(shifted->intervalPartition().sum(), later.intervalPartition().sum(), 1e-14);
		// Compared exactly, without a tolerance: the lengths and nodal values have to come through
		// bit for bit, and the start 3.5 is lost because the vector has no slot for it.
		EXPECT_EQ(shifted->intervalPartitionAndValues(), later.intervalPartitionAndValues());
	}
	// One sub-interval: n d + 1 entries, the partition [0, L_0].
	const Variable::VectorToPolynomial single(1, 3, 2);
	EXPECT_EQ(single.domainDimension(), 7);
	// The entries are 1.5, 2.5, ..., 7.5. The first is the single length, hence the sum 1.5 below,
	// and the other six are the 3 * 2 nodal values.
	const std::optional<Polynomial> p = single.value(Eigen::VectorXd::LinSpaced(7, 1.5, 7.5));
	ASSERT_TRUE(p);
	EXPECT_DOUBLE_EQ(p->interval().leftLimit(), 0.0);
	EXPECT_DOUBLE_EQ(p->intervalPartition().sum(), 1.5);
}

TEST(PolynomialWithIntervalPartition, LengthsAtOrBelowTheThresholdAndNaNAreRefused)
{
	const double nan = std::numeric_limits<double>::quiet_NaN();
	struct Case
	{
		double length;
		bool accepted;
	};
	// NaN used to pass a "length <= threshold" test; every length that is not above it is refused.
	for (const Case& c : {Case{0.001, false}, Case{0.0010001, true}, Case{0.0, false}, Case{-2.0, false}, Case{nan, false}, Case{1.0, true}})
	{
		// With three sub-intervals the slots 0 to 2 are the lengths, so a bad length is tried in
		// each of them and a check of the first or last alone would not pass.
		for (std::size_t position = 0; position < 3; ++position)
		{
			const Variable::VectorToPolynomial toPolynomial(3, 2, 1);
			Polynomial p = Polynomial::random(3, 2, 1);
			const Polynomial before = p;
			// 3 * (2 * 1 + 1) = 9 entries: three lengths, then six nodal values. Slot 5 is
			// therefore nodal value 5 - 3 = 2, which is why p(2) is read back as NaN in the
			// accepted cases.
			Eigen::VectorXd x = Eigen::VectorXd::Ones(9);
			x[static_cast<Eigen::Index>(position)] = c.length;
			// Nodal values are not tested, NaN included.
			x[5] = nan;

			CapturingLogSink sink;
			EXPECT_EQ(toPolynomial.value(x, p), c.accepted) << c.length << " at " << position;
			if (c.accepted)
			{
				EXPECT_TRUE(sink.messages().empty());
				EXPECT_DOUBLE_EQ(p.intervalPartition()(position), c.length);
				EXPECT_TRUE(std::isnan(p(2)));
				continue;
			}
			// This copy is taken before the differential is tried further down, so whatever that
			// second refusal logs does not enter the count of one.
			const auto messages = sink.messages();
			ASSERT_EQ(messages.size(), 1u);
			EXPECT_EQ(messages[0].message, "Cannot have too small interval lenghts");
			EXPECT_EQ(messages[0].level, 4);
			EXPECT_EQ(messages[0].category, "");
			// A refused vector must leave the output as it was, lengths as well as values; writing
			// some lengths before finding the bad one would show up here.
			EXPECT_EQ(p.intervalPartitionAndValues(), before.intervalPartitionAndValues());
			EXPECT_EQ(p.interval().leftLimit(), before.interval().leftLimit());

			// The differential refuses it the same way.
			SparseJacobian J = toPolynomial.differentialSparsityStructure();
			EXPECT_FALSE(toPolynomial.valueAndDifferential(x, p, SparseJacobianRef(J)));
			EXPECT_EQ(p.intervalPartitionAndValues(), before.intervalPartitionAndValues());
		}
	}
}

TEST(PolynomialWithIntervalPartition, VectorToPolynomialJacobianIsTheIdentity)
{
	const Variable::VectorToPolynomial toPolynomial(2, 3, 2);
	const SparseJacobian pattern = toPolynomial.differentialSparsityStructure();
	EXPECT_TRUE(pattern.isCompressed());
	ASSERT_EQ(pattern.rows(), 14);
	ASSERT_EQ(pattern.cols(), 14);
	EXPECT_EQ(pattern.nonZeros(), 14);
	EXPECT_TRUE(DenseJacobian(pattern).isIdentity(0.0));

	// The step is 0.5, so the two lengths are 0.5 and 1.0. Both are above the threshold and the
	// evaluation itself cannot be the reason for a failure.
	const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(14, 0.5, 7.0);
	std::optional<SparseJacobian> J = toPolynomial.differential(x);
	ASSERT_TRUE(J);
	EXPECT_TRUE(DenseJacobian(*J).isIdentity(0.0));
	Polynomial p(2, 3, 2);
	// Filled with 3.0 so that the off-diagonal zeros have to be written; an implementation that
	// set just the diagonal would leave threes behind.
	DenseJacobian dense = DenseJacobian::Constant(14, 14, 3.0);
	ASSERT_TRUE(toPolynomial.valueAndDifferential(x, p, AbstractFunctionBase::DenseJacobianRef(dense)));
	EXPECT_TRUE(dense.isIdentity(0.0));

	// 13 stored entries: refused before anything is evaluated.
	SparseJacobian short13(14, 14);
	// The diagonal lacks its last entry, one short of the 14 in the pattern. The value 7.0 marks
	// the storage, so a partial write of ones would be visible in coeff(0, 0).
	for (int k = 0; k < 13; ++k)
		short13.insert(k, k) = 7.0;
	short13.makeCompressed();
	Polynomial untouched(2, 3, 2);
	CapturingLogSink sink;
	EXPECT_FALSE(toPolynomial.valueAndDifferential(x, untouched, SparseJacobianRef(short13)));
	EXPECT_TRUE(untouched.isZero(0.0));
	// A new polynomial has sub-intervals of length 2, so two of them sum to 4. Had x been written,
	// the sum would be 0.5 + 1.0 = 1.5.
	EXPECT_DOUBLE_EQ(untouched.intervalPartition().sum(), 4.0);
	EXPECT_EQ(short13.coeff(0, 0), 7.0);
	EXPECT_TRUE(sink.messages().empty());
}

TEST(PolynomialWithIntervalPartition, WrongSizesAreRefusedWithoutTouchingAnything)
{
	const Variable::VectorToPolynomial toPolynomial(2, 3, 2);
	Polynomial p(2, 3, 2);
	p.setConstant(5.0);
	{
		CapturingLogSink sink;
		// The right size is 2 * (3 * 2 + 1) = 14, so 13 and 15 test both sides of it. Each refusal
		// logs one message, which gives the two counted below.
		EXPECT_FALSE(toPolynomial.value(Eigen::VectorXd::Ones(13), p));
		EXPECT_FALSE(toPolynomial.value(Eigen::VectorXd::Ones(15), p));
		EXPECT_EQ(sink.messages().size(), 2u);
	}
	EXPECT_TRUE(p.vectorXd().isConstant(5.0));
	EXPECT_DOUBLE_EQ(p.intervalPartition().sum(), 4.0);

	// Outputs of another shape, also with as many nodal values (2 x 3 x 2 = 3 x 2 x 2).
	for (Polynomial other : {Polynomial(3, 2, 2), Polynomial(2, 2, 3), Polynomial(1, 3, 2), Polynomial(2, 3, 3)})
	{
		other.setConstant(5.0);
		const Eigen::VectorXd before = other.intervalPartitionAndValues();
		CapturingLogSink sink;
		// The input has the correct 14 entries and acceptable lengths of 1, so the refusal can
		// come only from the shape of the output.
		EXPECT_FALSE(toPolynomial.value(Eigen::VectorXd::Ones(14), other));
		EXPECT_EQ(other.intervalPartitionAndValues(), before);
	}

	for (const auto& [I, n, d] : {std::tuple<std::size_t, std::size_t, std::size_t>{0, 3, 2}, {2, 0, 2}, {2, 3, 0}})
	{
		EXPECT_THROW(Variable::VectorToPolynomial(I, n, d), std::invalid_argument);
	}
	// The dimension would be 2^20 * (2^10 * 3 + 1) = 3222274048, above the int maximum of
	// 2147483647. It has to be refused, not wrapped, since dimensions are handled as int.
	EXPECT_THROW(Variable::VectorToPolynomial(1u << 20, 1u << 10, 3), std::invalid_argument);
}

TEST(PolynomialWithIntervalPartition, BasesMakeBuffersOfTheirCodomain)
{
	const DimensionChange change;
	EXPECT_EQ(change.domainDimension(), 2 * (3 * 1 + 1));
	EXPECT_EQ(change.codomainDimension(), 2 * (3 * 4 + 1));
	const Any buffer = change.codomainBuffer();
	// The reference points to the polynomial held by the buffer, so the buffer is kept in a named
	// local for as long as out is read.
	const Polynomial& out = anyCast<Polynomial>(buffer)->get();
	EXPECT_EQ(out.codomainDimension(), 4u);
	EXPECT_EQ(out.intervalPartition().size(), 2u);
	EXPECT_EQ(out.numberOfGLPoints(), 3u);
	EXPECT_TRUE(out.isZero(0.0));

	const ThreeValues three;
	const Any values = three.codomainBuffer();
	const Eigen::VectorXd v = *anyCast<Eigen::VectorXd>(values);
	ASSERT_EQ(v.size(), 3);
	// Only a bound is checked: the entries of a vector buffer need not be zero, unlike the nodal
	// values of the polynomial buffers.
	EXPECT_LE(v.cwiseAbs().maxCoeff(), 1.0);

	const Variable::VectorToPolynomial toPolynomial(2, 3, 2);
	const Any polynomial = toPolynomial.codomainBuffer();
	const Polynomial& zero = anyCast<Polynomial>(polynomial)->get();
	EXPECT_TRUE(zero.isZero(0.0));
	EXPECT_DOUBLE_EQ(zero.intervalPartition().sum(), 4.0);
}
