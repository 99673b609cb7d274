// The Bernstein coefficients of a polynomial given by its Gauss–Lobatto values, on equal pieces
// of [-1, 1]: they reproduce the polynomial, enclose it, and tighten with the square of the
// pieces' width; and the two operators that apply them to piecewise polynomials.

#include "MotionPlanning/BernsteinCoefficients.h"
#include "MotionPlanning/Optimization/BernsteinCoefficientOperators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <vector>

using namespace Vantorel::Robotics::MotionPlanning;
using namespace Vantorel::Robotics::MotionPlanning::Optimization;

namespace
{
	using Index = Eigen::Index;

	/// The Bernstein form of degree m with the coefficients b at s in [0, 1], by de Casteljau.
	double deCasteljau(Eigen::VectorXd b, double s)
	{
		for (Index level = b.size() - 1; level > 0; --level)
			for (Index k = 0; k < level; ++k)
				b[k] = (1.0 - s) * b[k] + s * b[k + 1];
		return b[0];
	}
}

TEST(BernsteinCoefficients, ReproduceAndEncloseThePolynomialOnEveryPiece)
{
	std::srand(7301);
	struct Case
	{
		std::size_t n;
		std::size_t pieces;
	};
	for (const Case c : {Case{2, 1}, Case{4, 1}, Case{4, 3}, Case{6, 16}, Case{8, 5}})
	{
		const auto data = Collocation::collocationData(c.n);
		const Collocation::RowMajorMatrix B = Collocation::bernsteinCoefficientMatrix(c.n, c.pieces);
		const auto m = static_cast<Index>(c.n) - 1;
		ASSERT_EQ(B.rows(), static_cast<Index>(c.pieces) * m + 1);
		ASSERT_EQ(static_cast<std::size_t>(B.rows()), Collocation::bernsteinCoefficientCount(c.n, c.pieces));
		// The coefficients of a constant are that constant.
		EXPECT_LT((B * Eigen::VectorXd::Ones(B.cols()) - Eigen::VectorXd::Ones(B.rows())).cwiseAbs().maxCoeff(), 1e-12);

		const Eigen::VectorXd values = Eigen::VectorXd::Random(static_cast<Index>(c.n));
		const Eigen::VectorXd b = B * values;
		const double width = 2.0 / static_cast<double>(c.pieces);
		for (std::size_t q = 0; q < c.pieces; ++q)
		{
			const Eigen::VectorXd piece = b.segment(static_cast<Index>(q) * m, m + 1);
			for (int k = 0; k <= 50; ++k)
			{
				const double s = k / 50.0;
				const double p = data->lagrangePolynomialEvaluation(values, -1.0 + width * (static_cast<double>(q) + s));
				EXPECT_NEAR(deCasteljau(piece, s), p, 1e-12) << c.n << " " << c.pieces << " piece " << q << " s " << s;
				EXPECT_LE(p, piece.maxCoeff() + 1e-12);
				EXPECT_GE(p, piece.minCoeff() - 1e-12);
			}
		}
	}
	EXPECT_EQ(Collocation::bernsteinCoefficientMatrix(1, 4), Collocation::RowMajorMatrix::Ones(1, 1));
	EXPECT_THROW(Collocation::bernsteinCoefficientMatrix(0, 4), std::invalid_argument);
	EXPECT_THROW(Collocation::bernsteinCoefficientMatrix(4, 0), std::invalid_argument);
}

TEST(BernsteinCoefficients, TheExcessOverTheMaximumShrinksWithTheSquareOfThePieces)
{
	// 1 - t^2 on [-1, 1] peaks at 1 in the middle; with an odd number of pieces the peak lies
	// inside the middle piece, of half-width h = 1 / pieces, whose quadratic coefficients are
	// 1 - h^2, 1 + h^2, 1 - h^2: the excess is h^2 exactly (degree raised to n - 1 only lowers it).
	const auto data = Collocation::collocationData(3);
	Eigen::VectorXd values(3);
	for (Index j = 0; j < 3; ++j)
		values[j] = 1.0 - data->points()[j] * data->points()[j];
	for (const std::size_t pieces : {1u, 3u, 9u, 27u})
	{
		const double h = 1.0 / static_cast<double>(pieces);
		EXPECT_NEAR((Collocation::bernsteinCoefficientMatrix(3, pieces) * values).maxCoeff(), 1.0 + h * h, 1e-12) << pieces;
	}
}

TEST(BernsteinCoefficientOperators, FixedAndVariablePartitionsApplyTheSameMapToEveryCoordinate)
{
	std::srand(7302);
	const std::size_t I = 2, n = 4, d = 3, pieces = 2;
	const Polynomial p = Polynomial::random(IntervalPartitionXd(0.5, (Eigen::VectorXd(2) << 0.7, 1.9).finished()), n, d);
	const Collocation::RowMajorMatrix B = Collocation::bernsteinCoefficientMatrix(n, pieces);
	const auto P = B.rows();
	Eigen::VectorXd expected(static_cast<Index>(I) * P * static_cast<Index>(d));
	for (Index i = 0; i < static_cast<Index>(I); ++i)
		for (Index c = 0; c < static_cast<Index>(d); ++c)
		{
			Eigen::VectorXd nodal(static_cast<Index>(n));
			for (Index j = 0; j < static_cast<Index>(n); ++j)
				nodal[j] = p.vectorXd()[(i * static_cast<Index>(n) + j) * static_cast<Index>(d) + c];
			const Eigen::VectorXd b = B * nodal;
			for (Index q = 0; q < P; ++q)
				expected[(i * P + q) * static_cast<Index>(d) + c] = b[q];
		}

	const PolynomialOperators::BernsteinCoefficients fixed(I, n, d, pieces);
	const PolynomialWithIntervalPartition::BernsteinCoefficients variable(I, n, d, pieces);
	EXPECT_EQ(fixed.codomainDimension(), expected.size());
	EXPECT_EQ(fixed.domainDimension(), static_cast<int>(I * n * d));
	EXPECT_EQ(variable.domainDimension(), static_cast<int>(I + I * n * d));
	ASSERT_TRUE(fixed.value(p));
	EXPECT_LT((*fixed.value(p) - expected).cwiseAbs().maxCoeff(), 1e-12);
	ASSERT_TRUE(variable.value(p));
	EXPECT_LT((*variable.value(p) - expected).cwiseAbs().maxCoeff(), 1e-12);

	// The Jacobians are the maps: the variable one stores nothing in the length columns.
	const Eigen::MatrixXd Jf(*fixed.differential(p));
	EXPECT_LT((Jf * p.vectorXd() - expected).cwiseAbs().maxCoeff(), 1e-12);
	const Eigen::MatrixXd Jv(*variable.differential(p));
	EXPECT_EQ(Jv.leftCols(static_cast<Index>(I)), Eigen::MatrixXd::Zero(Jv.rows(), static_cast<Index>(I)));
	EXPECT_EQ(Jv.rightCols(Jf.cols()), Jf);

	// Another shape is refused.
	const Polynomial other(I, n + 1, d);
	EXPECT_FALSE(fixed.value(other));
	EXPECT_FALSE(variable.value(other));
	EXPECT_THROW(PolynomialOperators::BernsteinCoefficients(I, n, d, 0), std::invalid_argument);
	EXPECT_THROW(PolynomialWithIntervalPartition::BernsteinCoefficients(0, n, d, 1), std::invalid_argument);
}
