// Polynomials with variable lengths back to vectors: the round trip through VectorToPolynomial,
// the coefficient tail, their selection Jacobians and refused Jacobians.

#include "MotionPlanning/Optimization/AbstractFunctionComposition.h"
#include "MotionPlanning/Optimization/PolynomialWithIntervalPartitionConversions.h"

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <tuple>
#include <vector>

using namespace Vantorel::Robotics::MotionPlanning;
using namespace Vantorel::Robotics::MotionPlanning::Optimization;
namespace Variable = Vantorel::Robotics::MotionPlanning::Optimization::PolynomialWithIntervalPartition;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	using DenseJacobian = AbstractFunctionBase::DenseJacobian;
	using SparseJacobian = AbstractFunctionBase::SparseJacobian;
	using SparseJacobianRef = AbstractFunctionBase::SparseJacobianRef;
	using Index = Eigen::Index;

	// Random() draws from [-1, 1], so a length is (r + 1) * 0.75 + 0.5: r = -1 gives 0.5 and r = 1
	// gives 2. Lengths stay positive for any draw.
	Polynomial randomPolynomial(std::size_t I, std::size_t n, std::size_t d)
	{
		Eigen::VectorXd lengths = (Eigen::VectorXd::Random(static_cast<Index>(I)).array() + 1.0) * 0.75 + 0.5;
		return Polynomial::random(IntervalPartitionXd(0.0, lengths), n, d);
	}

	/// pattern with one stored entry added (at the first free column of the last row) or the
	/// last one left out.
	SparseJacobian changedCount(const SparseJacobian& pattern, int change)
	{
		std::vector<Eigen::Triplet<double>> triplets;
		// Columns are kept but values become 0.0. setFromTriplets stores explicit zeros, so the
		// entry count survives, and a Jacobian that is still all zero after a call shows that
		// nothing was written to it.
		for (Index row = 0; row < pattern.outerSize(); ++row)
			for (SparseJacobian::InnerIterator e(pattern, row); e; ++e)
				triplets.emplace_back(static_cast<int>(row), static_cast<int>(e.col()), 0.0);
		// Rows are visited in order, so the last triplet is the last entry of the last row. The
		// pattern must hold at least one entry, for pop_back here and for back() below.
		if (change < 0)
			triplets.pop_back();
		else
		{
			const int last = static_cast<int>(pattern.rows()) - 1;
			// The column has to be free because setFromTriplets sums duplicates, which would leave
			// the count unchanged. A 14 by 14 identity ends at (13, 13), so the extra entry goes
			// to (13, 0).
			const int column = triplets.back().col() == 0 ? 1 : 0;
			triplets.emplace_back(last, column, 0.0);
		}
		SparseJacobian J(pattern.rows(), pattern.cols());
		J.setFromTriplets(triplets.begin(), triplets.end());
		J.makeCompressed();
		return J;
	}
}

TEST(PolynomialWithIntervalPartitionConversions, RoundTripIsTheIdentity)
{
	std::srand(594);
	for (const auto& [I, n, d] : {std::tuple<std::size_t, std::size_t, std::size_t>{1, 2, 1}, {3, 4, 2}, {2, 6, 3}})
	{
		const int N = static_cast<int>(I * (n * d + 1));
		AbstractFunctionComposition<Eigen::VectorXd, Eigen::VectorXd> roundTrip;
		roundTrip.push_back(std::make_unique<Variable::VectorToPolynomial>(I, n, d));
		roundTrip.push_back(std::make_unique<Variable::PolynomialToVector>(I, n, d));
		ASSERT_EQ(roundTrip.codomainDimension(), N);
		const Eigen::VectorXd x = randomPolynomial(I, n, d).intervalPartitionAndValues();
		Eigen::VectorXd y(N);
		SparseJacobian J = roundTrip.differentialSparsityStructure();
		ASSERT_TRUE(roundTrip.valueAndDifferential(x, y, SparseJacobianRef(J)));
		// Compared without tolerance: the two conversions may move numbers but not compute with
		// them.
		EXPECT_EQ(y, x);
		EXPECT_TRUE(DenseJacobian(J).isIdentity(0.0));
	}
}

TEST(PolynomialWithIntervalPartitionConversions, CoefficientsAreTheTailAfterTheLengths)
{
	std::srand(595);
	const std::size_t I = 3, n = 4, d = 2;
	const Polynomial p = randomPolynomial(I, n, d);
	Polynomial stretched = p;
	// The map refers to the storage of stretched, so scaling it changes the three lengths there
	// and leaves p and the nodal values alone.
	Eigen::Map<Eigen::VectorXd>& lengths = stretched.intervalPartition();
	lengths *= 1.5;

	const Variable::PolynomialWithPartitionToVectorOfCoefficients coefficients(I, n, d);
	EXPECT_EQ(coefficients.codomainDimension(), 24);
	const std::optional<Eigen::VectorXd> tail = coefficients.value(p);
	ASSERT_TRUE(tail);
	EXPECT_EQ(*tail, p.intervalPartitionAndValues().tail(24));
	EXPECT_EQ(coefficients.value(stretched), tail);

	const Variable::PolynomialToVector whole(I, n, d);
	// The counterpart to the check above: the full vector includes the lengths, so stretching must
	// show up here.
	EXPECT_NE(whole.value(stretched), whole.value(p));

	const std::optional<SparseJacobian> J = coefficients.differential(p);
	ASSERT_TRUE(J);
	EXPECT_EQ(J->nonZeros(), 24);
	// Row r selects column 3 + r, from column 3 for row 0 to column 26 for row 23. With 24 stored
	// entries in total, these ones are the whole Jacobian.
	for (Index r = 0; r < 24; ++r)
		EXPECT_EQ(J->coeff(r, static_cast<Index>(I) + r), 1.0);
	EXPECT_TRUE(DenseJacobian(*J).leftCols(I).isZero(0.0));
}

TEST(PolynomialWithIntervalPartitionConversions, JacobiansWithAnotherEntryCountAreRefused)
{
	std::srand(596);
	const std::size_t I = 2, n = 3, d = 2;
	const Polynomial p = randomPolynomial(I, n, d);
	const Variable::PolynomialToVector whole(I, n, d);
	const Variable::PolynomialWithPartitionToVectorOfCoefficients coefficients(I, n, d);
	for (int change : {-1, 1})
	{
		// 2 lengths and 12 nodal values make 14; the coefficient tail below has the 12 alone.
		Eigen::VectorXd y = Eigen::VectorXd::Zero(14);
		SparseJacobian J = changedCount(whole.differentialSparsityStructure(), change);
		EXPECT_FALSE(whole.valueAndDifferential(p, y, SparseJacobianRef(J)));
		// A refused Jacobian does not hold back the value: y is filled although the call returns
		// false.
		EXPECT_EQ(y, p.intervalPartitionAndValues());
		EXPECT_TRUE(DenseJacobian(J).isZero(0.0));

		Eigen::VectorXd tail = Eigen::VectorXd::Zero(12);
		SparseJacobian Jc = changedCount(coefficients.differentialSparsityStructure(), change);
		EXPECT_FALSE(coefficients.valueAndDifferential(p, tail, SparseJacobianRef(Jc)));
		EXPECT_EQ(tail, p.vectorXd());
		EXPECT_TRUE(DenseJacobian(Jc).isZero(0.0));
	}

	// Polynomials of another shape and outputs of another size: nothing written.
	CapturingLogSink sink;
	Eigen::VectorXd y = Eigen::VectorXd::Constant(14, 7.0);
	// This shape also has 12 nodal values, but 3 lengths make its vector 15 long instead of 14, so
	// counting nodal values would not tell it apart.
	EXPECT_FALSE(whole.value(Polynomial::random(3, 2, 2), y));
	EXPECT_FALSE(whole.value(Polynomial::random(2, 3, 1), y));
	EXPECT_TRUE(y.isConstant(7.0));
	// One entry short of the 12 coefficients; the 7.0 filling reveals any partial write.
	Eigen::VectorXd shorter = Eigen::VectorXd::Constant(11, 7.0);
	EXPECT_FALSE(coefficients.value(p, shorter));
	EXPECT_TRUE(shorter.isConstant(7.0));
}
