/*
 * Checks that the sparse matrices built from an interval partition, a node count and a dimension
 * act on a polynomial's flat value vector as the polynomial's own methods do. Values are stored
 * piece by piece, then node by node, so coordinate r of node q in piece j sits at (j * n + q) * d
 * + r. Other tests look at entry counts, compression and raw index arrays, because the fill
 * functions rewrite an existing matrix in place and depend on the pattern laid down by the
 * matching get function. Norm functions report refusal through their return value, the other fills
 * by throwing.
 */
#include "MotionPlanning/PolynomialOperators.h"

#include "MotionPlanning/Polynomial.h"

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Vantorel::Robotics::MotionPlanning;
using namespace Vantorel::Robotics::MotionPlanning::PolynomialOperators;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	// Eigen leaves a newly sized vector uninitialised, so the loop has to write every slot; an
	// empty list gives a vector of size 0.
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

	// maxCoeff needs at least one coefficient, so an empty vector is answered with 0 before that
	// call is reached.
	double maxAbs(const Eigen::VectorXd& v)
	{
		return v.size() == 0 ? 0.0 : v.cwiseAbs().maxCoeff();
	}

	// Three uneven pieces, four nodes, two coordinates: small enough to read, uneven enough
	// that every length factor matters.
	class PolynomialOperatorsTest : public ::testing::Test
	{
	protected:
		// Static constants need no capture, which lets the lambdas in the tests below name n and d
		// freely.
		static constexpr std::size_t n = 4;
		static constexpr std::size_t d = 2;

		PolynomialOperatorsTest()
			: partition(0.5, vec({0.7, 1.3, 0.4}))
			, p(Polynomial::random(partition, n, d))
		{
		}

		// Must stay declared before p: members are initialised in declaration order and p is drawn
		// on this partition. The pieces run from 0.5 to 2.9, and p holds 3 * 4 * 2 = 24 values.
		IntervalPartitionXd partition;
		Polynomial p;
	};

	// Reads outerSize() + 1 offsets, since the last one marks the end of the final row.
	std::vector<int> outerIndices(const SparseMatrix& m)
	{
		return std::vector<int>(m.outerIndexPtr(), m.outerIndexPtr() + m.outerSize() + 1);
	}

	// Takes the first nonZeros() slots. In a compressed matrix these are exactly the stored
	// entries; with spare room between rows the range can take in unused slots.
	std::vector<int> innerIndices(const SparseMatrix& m)
	{
		return std::vector<int>(m.innerIndexPtr(), m.innerIndexPtr() + m.nonZeros());
	}
}

TEST_F(PolynomialOperatorsTest, DerivativeMatrixDifferentiatesEveryPiece)
{
	for (std::size_t k : {0u, 1u, 2u})
	{
		SCOPED_TRACE(k);
		const SparseMatrix derivative = getDerivativeMatrix(partition, n, d, k);
		// Fatal, because the subtraction below needs both sides to have the same 24 rows.
		ASSERT_EQ(derivative.rows(), p.size());
		// Every block entry is stored, the zeros of the identity included.
		EXPECT_EQ(derivative.nonZeros(), static_cast<Eigen::Index>(n * n * partition.size() * d));
		EXPECT_TRUE(derivative.isCompressed());
		const Eigen::VectorXd expected = p.derivative(k).vectorXd();
		// The bound is absolute while the derivative stays below 1 and relative above: an expected
		// maximum of 50 allows an error of 5e-9.
		EXPECT_LT(maxAbs(derivative * p.vectorXd() - expected), 1e-10 * std::max(1.0, maxAbs(expected)));
	}
	// Order 0 differentiates nothing, so the matrix has to reduce to the identity, with no length
	// factor left in it.
	EXPECT_TRUE(Eigen::MatrixXd(getDerivativeMatrix(partition, n, d, 0)).isIdentity(1e-15));
}

TEST(PolynomialOperators, DerivativeMatricesFromTheNodeCountOnHoldOnlyZeros)
{
	// Short pieces make the length factor large; the matrices must still be exactly zero,
	// with the pattern of the lower orders (so that fill… keeps working on them).
	const IntervalPartitionXd partition(0.0, vec({0.12, 1.1, 0.3}));
	const std::size_t n = 5;
	const std::size_t d = 2;
	// Five nodes describe degree 4 at most, so derivatives from the fifth on vanish. A tolerance
	// would not do: (2 / 0.12)^8 is about 6e9 and would magnify any rounding residue.
	for (std::size_t k : {n, n + 1, n + 3})
	{
		SCOPED_TRACE(k);
		const SparseMatrix derivative = getDerivativeMatrix(partition, n, d, k);
		EXPECT_EQ(derivative.nonZeros(), static_cast<Eigen::Index>(n * n * partition.size() * d));
		EXPECT_EQ(Eigen::MatrixXd(derivative).cwiseAbs().maxCoeff(), 0.0);
		EXPECT_EQ(Eigen::MatrixXd(getInitialPointDerivativeMatrix(partition, n, d, k)).cwiseAbs().maxCoeff(), 0.0);
		EXPECT_EQ(Eigen::MatrixXd(getFinalPointDerivativeMatrix(partition, n, d, k)).cwiseAbs().maxCoeff(), 0.0);
		// Continuity rows of the orders below n keep their values; the others are zero.
		const Eigen::MatrixXd continuity(getContinuityErrorMatrix(partition, n, d, k));
		// Rows are grouped by order, so the zero orders form one block at the bottom. Each order
		// has 2 * 2 = 4 rows; k = 8 gives 16 zero rows below the 20 rows of orders 0 to 4.
		const Eigen::Index rowsPerOrder = static_cast<Eigen::Index>((partition.size() - 1) * d);
		EXPECT_EQ(continuity.bottomRows(static_cast<Eigen::Index>(k + 1 - n) * rowsPerOrder).cwiseAbs().maxCoeff(), 0.0);
		EXPECT_EQ(continuity.topRows(static_cast<Eigen::Index>(n) * rowsPerOrder),
			Eigen::MatrixXd(getContinuityErrorMatrix(partition, n, d, n - 1)));
	}
}

TEST(PolynomialOperators, CanonicalDerivativeMatrixRepeatsTheSubIntervalBlock)
{
	// One piece on its own: 3 * 3 node pairs for each of 2 coordinates make 18 entries. It comes
	// back uncompressed, so its raw arrays must not be read as packed rows.
	const SparseMatrix block = getDerivativeMatrixSubIntervalBlock(3, 2, 1);
	EXPECT_FALSE(block.isCompressed());
	EXPECT_EQ(block.nonZeros(), 18);
	// Given a piece count instead of a partition, there are no lengths to scale by, so both 6 x 6
	// diagonal blocks must equal the block above, with zeros everywhere else.
	const SparseMatrix byCount = getDerivativeMatrix(2, 3, 2, 1);
	Eigen::MatrixXd expected = Eigen::MatrixXd::Zero(12, 12);
	expected.topLeftCorner(6, 6) = Eigen::MatrixXd(block);
	expected.bottomRightCorner(6, 6) = Eigen::MatrixXd(block);
	EXPECT_EQ(Eigen::MatrixXd(byCount), expected);
}

TEST_F(PolynomialOperatorsTest, EndAndJunctionPointMatricesPickTheRightValues)
{
	// Selecting a point only copies coefficients, so these comparisons can be exact.
	EXPECT_EQ(getInitialPointMatrix(partition, n, d) * p.vectorXd(), Eigen::VectorXd(p.initialPoint()));
	EXPECT_EQ(getFinalPointMatrix(partition, n, d) * p.vectorXd(), Eigen::VectorXd(p.finalPoint()));
	// Index j stands for the last node of piece j. The loop therefore includes the last piece,
	// whose end is the final point and not a junction between two pieces.
	for (std::size_t j = 0; j < partition.size(); ++j)
	{
		EXPECT_EQ(getLeftJunctionPointMatrix(partition, n, d, j) * p.vectorXd(), Eigen::VectorXd(*p.leftJunctionPoint(j))) << j;
	}
	EXPECT_EQ(Eigen::MatrixXd(getLeftJunctionPointMatrix(partition, n, d, 2)), Eigen::MatrixXd(getFinalPointMatrix(partition, n, d)));
	EXPECT_FALSE(getLeftJunctionPointMatrix(partition, n, d, 0).isCompressed());
	// Valid indices stop at 2; the piece count itself is already out of range.
	EXPECT_THROW(getLeftJunctionPointMatrix(partition, n, d, 3), std::invalid_argument);

	EXPECT_EQ(Eigen::MatrixXd(getInitialPointDerivativeMatrix(partition, n, d, 0)), Eigen::MatrixXd(getInitialPointMatrix(partition, n, d)));
	// At order 0 the end value depends on a single node, so one entry per coordinate is enough: 2
	// in all.
	EXPECT_EQ(getFinalPointDerivativeMatrix(partition, n, d, 0).nonZeros(), static_cast<Eigen::Index>(d));
	for (std::size_t k : {1u, 2u})
	{
		const Polynomial derivative = p.derivative(k);
		// A derivative at an end combines the nodes of that piece, so rounding enters and a
		// tolerance replaces the exact comparison used for order 0.
		const Eigen::VectorXd initial = getInitialPointDerivativeMatrix(partition, n, d, k) * p.vectorXd();
		const Eigen::VectorXd final = getFinalPointDerivativeMatrix(partition, n, d, k) * p.vectorXd();
		EXPECT_LT(maxAbs(initial - derivative.initialPoint()), 1e-10 * std::max(1.0, maxAbs(initial))) << k;
		EXPECT_LT(maxAbs(final - derivative.finalPoint()), 1e-10 * std::max(1.0, maxAbs(final))) << k;
	}
}

TEST_F(PolynomialOperatorsTest, ContinuityRowsMeasureTheJumpOfEachDerivative)
{
	const std::size_t k = 2;
	const SparseMatrix continuity = getContinuityErrorMatrix(partition, n, d, k);
	const std::size_t junctions = partition.size() - 1;
	// Three orders, two junctions and two coordinates give 3 * 2 * 2 = 12 rows.
	ASSERT_EQ(continuity.rows(), static_cast<Eigen::Index>((k + 1) * junctions * d));
	ASSERT_EQ(continuity.cols(), p.size());
	const Eigen::VectorXd jumps = continuity * p.vectorXd();
	for (std::size_t m = 0; m <= k; ++m)
	{
		const Polynomial derivative = p.derivative(m);
		for (std::size_t j = 0; j < junctions; ++j)
		{
			// The sign is part of the contract: the value on the right of the junction minus the
			// value on its left.
			const Eigen::VectorXd expected = *derivative.rightJunctionPoint(j) - *derivative.leftJunctionPoint(j);
			// Rows run by order, then junction, then coordinate: order 1 at junction 1 starts at
			// (1 * 2 + 1) * 2 = 6.
			const Eigen::VectorXd measured = jumps.segment(static_cast<Eigen::Index>((m * junctions + j) * d), d);
			EXPECT_LT(maxAbs(measured - expected), 1e-10 * std::max(1.0, maxAbs(expected))) << "order " << m << " junction " << j;
		}
	}
	// Order-0 rows hold exactly the entries -1 and +1.
	for (int row = 0; row < static_cast<int>(junctions * d); ++row)
	{
		// Reading offsets by row relies on compressed row-major storage. The -1 comes first
		// because the left node has the smaller column: row 0 uses columns 6 and 8, the last node
		// of piece 0 and the first of piece 1.
		ASSERT_EQ(continuity.outerIndexPtr()[row + 1] - continuity.outerIndexPtr()[row], 2);
		EXPECT_EQ(continuity.valuePtr()[continuity.outerIndexPtr()[row]], -1.0);
		EXPECT_EQ(continuity.valuePtr()[continuity.outerIndexPtr()[row] + 1], 1.0);
	}
}

TEST_F(PolynomialOperatorsTest, ContinuityErrorsVanishOnSmoothPolynomialsAndShowValueJumps)
{
	// One cubic over the whole interval: smooth at every junction.
	const Polynomial smooth = Polynomial::fromFunction(partition, n, d, [](double t) {
		// Degree 3 is the highest that four nodes reproduce exactly. A quartic would be
		// interpolated separately on each piece and its derivatives would jump at the junctions.
		return Eigen::Vector2d(t * t * t - t, 2.0 - 0.5 * t * t);
	});
	EXPECT_LT(maxAbs(getContinuityErrorMatrix(partition, n, d, 2) * smooth.vectorXd()), 1e-10);

	Polynomial jump = smooth;
	// Raising coordinate 1 at all four nodes of the last piece shifts that piece by a constant, so
	// the only value jump appears at junction 1.
	for (std::size_t k = 0; k < n; ++k)
	{
		(*jump.pointInInterval(k, 2))[1] += 0.25;
	}
	const Eigen::VectorXd errors = getContinuityErrorMatrix(partition, n, d, 0) * jump.vectorXd();
	// With order 0 alone, junction 1 and coordinate 1 land in row 1 * 2 + 1 = 3. The jump is
	// positive because the raised piece lies on the right.
	EXPECT_NEAR(errors[1 * d + 1], 0.25, 1e-14);
	EXPECT_NEAR(errors[1 * d + 0], 0.0, 1e-14);

	// A single piece has no junctions: the result has no rows but keeps its 8 columns, so it can
	// still be multiplied by a value vector.
	const SparseMatrix single = getContinuityErrorMatrix(IntervalPartitionXd(0.0, 1.0, 1), n, d, 1);
	EXPECT_EQ(single.rows(), 0);
	EXPECT_EQ(single.cols(), static_cast<Eigen::Index>(n * d));
}

TEST_F(PolynomialOperatorsTest, JunctionRowViewAddressesTheCompressedRow)
{
	const std::size_t k = 2;
	SparseMatrix continuity = getContinuityErrorMatrix(partition, n, d, k);
	const std::size_t junctions = partition.size() - 1;
	// An independent copy, needed because the loop zeroes each row of the sparse matrix after
	// comparing it.
	const Eigen::MatrixXd dense(continuity);
	// Starts at order 1: order-0 rows store just two entries, too few for a view of 2 * n values.
	for (std::size_t m = 1; m <= k; ++m)
	{
		for (std::size_t j = 0; j < junctions; ++j)
		{
			for (std::size_t r = 0; r < d; ++r)
			{
				// The view covers the n nodes on each side of junction j for one coordinate, 8
				// values here, and writes straight into the matrix.
				auto row = getContinuityErrorRowForJunctionPoint(continuity, partition.size(), n, d, k, j, r, m);
				ASSERT_EQ(row.size(), static_cast<Eigen::Index>(2 * n));
				const auto denseRow = static_cast<Eigen::Index>((m * junctions + j) * d + r);
				for (std::size_t q = 0; q < 2 * n; ++q)
				{
					// Consecutive view entries are d columns apart in the dense matrix: junction
					// 1, q = 5, coordinate 1 gives (1 * 4 + 5) * 2 + 1 = 19.
					const auto column = static_cast<Eigen::Index>((j * n + q) * d + r);
					EXPECT_EQ(row[static_cast<Eigen::Index>(q)], dense(denseRow, column));
				}
				row.setZero();
			}
		}
	}
	// Writing through the views reached exactly the rows of order 1 and above.
	EXPECT_EQ(Eigen::MatrixXd(continuity).bottomRows(static_cast<Eigen::Index>(k * junctions * d)).cwiseAbs().sum(), 0.0);
	EXPECT_EQ(Eigen::MatrixXd(continuity).topRows(static_cast<Eigen::Index>(junctions * d)), dense.topRows(static_cast<Eigen::Index>(junctions * d)));
}

TEST_F(PolynomialOperatorsTest, FillAfterChangingLengthsEqualsGetWithoutReallocating)
{
	// Pairs the function that allocates a matrix with the one that refreshes it. Both lambdas of a
	// case must use the same order, junction and weight, or the comparison with a fresh matrix
	// means nothing.
	struct Case
	{
		const char* name;
		std::function<SparseMatrix(const IntervalPartitionXd&)> get;
		std::function<void(const IntervalPartitionXd&, SparseMatrix&)> fill;
	};
	const Eigen::Matrix2d weight = (Eigen::Matrix2d() << 2.0, 0.5, 0.5, 1.0).finished();
	const RowMajorMatrix w = weight;
	// The weighted lambdas hold w by reference, so w has to outlive this list. ASSERT_TRUE returns
	// from its enclosing function, so it needs a lambda returning void and leaves only that
	// lambda, not the test.
	const std::vector<Case> cases = {
		{"derivative", [](const auto& q) { return getDerivativeMatrix(q, n, d, 2); },
			[](const auto& q, SparseMatrix& m) { fillDerivativeMatrix(q, n, d, 2, m); }},
		{"initial point", [](const auto& q) { return getInitialPointMatrix(q, n, d); },
			[](const auto& q, SparseMatrix& m) { fillInitialPointMatrix(q, n, d, m); }},
		{"final point", [](const auto& q) { return getFinalPointMatrix(q, n, d); },
			[](const auto& q, SparseMatrix& m) { fillFinalPointMatrix(q, n, d, m); }},
		{"initial derivative", [](const auto& q) { return getInitialPointDerivativeMatrix(q, n, d, 1); },
			[](const auto& q, SparseMatrix& m) { fillInitialPointDerivativeMatrix(q, n, d, 1, m); }},
		{"final derivative", [](const auto& q) { return getFinalPointDerivativeMatrix(q, n, d, 2); },
			[](const auto& q, SparseMatrix& m) { fillFinalPointDerivativeMatrix(q, n, d, 2, m); }},
		{"left junction", [](const auto& q) { return getLeftJunctionPointMatrix(q, n, d, 1); },
			[](const auto& q, SparseMatrix& m) { fillLeftJunctionPointMatrix(q, n, d, 1, m); }},
		{"continuity", [](const auto& q) { return getContinuityErrorMatrix(q, n, d, 2); },
			[](const auto& q, SparseMatrix& m) { fillContinuityErrorMatrix(q, n, d, 2, m); }},
		{"norm", [](const auto& q) { return *getIntegralNormMatrix(q, n, d); },
			[](const auto& q, SparseMatrix& m) { ASSERT_TRUE(fillIntegralNormMatrix(q, n, d, m)); }},
		{"weighted norm", [&w](const auto& q) { return *getIntegralNormMatrix(q, n, d, w); },
			[&w](const auto& q, SparseMatrix& m) { ASSERT_TRUE(fillIntegralNormMatrix(q, n, d, m, w)); }},
	};
	IntervalPartitionXd changed = partition;
	// The cast reaches the Eigen map of the lengths, so the comma initialiser overwrites them in
	// this copy while the fixture's partition keeps its own. The number of pieces stays 3, which
	// keeps the pattern valid.
	static_cast<Eigen::Map<Eigen::VectorXd>&>(changed) << 1.1, 0.2, 0.9;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		SparseMatrix matrix = c.get(partition);
		// Storage mode, addresses and indices have to be recorded before the fill; afterwards a
		// reallocation or a pattern change could no longer be detected.
		const bool compressed = matrix.isCompressed();
		const double* values = matrix.valuePtr();
		const int* inner = matrix.innerIndexPtr();
		const std::vector<int> outerBefore = outerIndices(matrix);
		const std::vector<int> innerBefore = innerIndices(matrix);

		c.fill(changed, matrix);
		SparseMatrix expected = c.get(changed);
		// Unchanged addresses show that the values were rewritten inside the existing buffers, so
		// pointers held by a caller stay usable.
		EXPECT_EQ(matrix.valuePtr(), values);
		EXPECT_EQ(matrix.innerIndexPtr(), inner);
		EXPECT_EQ(matrix.isCompressed(), compressed);
		EXPECT_EQ(outerIndices(matrix), outerBefore);
		EXPECT_EQ(innerIndices(matrix), innerBefore);
		// Exact equality requires fill and get to arrive at each value through the same
		// arithmetic; a reordered formula in one of them could fail here.
		EXPECT_EQ(Eigen::MatrixXd(matrix), Eigen::MatrixXd(expected));
		// Only compressed matrices have a layout fixed by their entries alone. In uncompressed
		// ones the offsets also depend on how much room was reserved per row.
		if (compressed)
		{
			EXPECT_EQ(innerIndices(matrix), innerIndices(expected));
			EXPECT_EQ(outerIndices(matrix), outerIndices(expected));
		}
	}
}

TEST_F(PolynomialOperatorsTest, FillOnAMatrixOfTheWrongSizeThrowsAndWritesNothing)
{
	// The norm fill is left out of this list because it returns false instead of throwing; it is
	// checked at the end.
	const std::vector<std::function<void(SparseMatrix&)>> fills = {
		[this](SparseMatrix& m) { fillDerivativeMatrix(partition, n, d, 1, m); },
		[this](SparseMatrix& m) { fillInitialPointMatrix(partition, n, d, m); },
		[this](SparseMatrix& m) { fillFinalPointMatrix(partition, n, d, m); },
		[this](SparseMatrix& m) { fillInitialPointDerivativeMatrix(partition, n, d, 1, m); },
		[this](SparseMatrix& m) { fillFinalPointDerivativeMatrix(partition, n, d, 1, m); },
		[this](SparseMatrix& m) { fillLeftJunctionPointMatrix(partition, n, d, 0, m); },
		[this](SparseMatrix& m) { fillContinuityErrorMatrix(partition, n, d, 1, m); },
	};
	for (std::size_t i = 0; i < fills.size(); ++i)
	{
		// 3 x 5 fits none of the expected shapes, which are 24 x 24, 2 x 24 and, for continuity up
		// to order 1, 8 x 24. The 7.0 serves as a marker for unwanted writes.
		SparseMatrix wrong(3, 5);
		wrong.insert(1, 1) = 7.0;
		wrong.makeCompressed();
		try
		{
			fills[i](wrong);
			ADD_FAILURE() << "fill " << i << " accepted a 3 x 5 matrix";
		}
		catch (const std::invalid_argument& error)
		{
			EXPECT_EQ(std::string(error.what()), "") << i;
		}
		EXPECT_EQ(wrong.coeff(1, 1), 7.0) << i;
	}

	// A matrix of the right size whose pattern lacks an entry is refused as well.
	SparseMatrix sparse(static_cast<int>(d), static_cast<int>(p.size()));
	// Selecting the initial point needs entries (0, 0) and (1, 1). Only the first is present, and
	// a fill may not insert the second.
	sparse.insert(0, 0) = 1.0;
	sparse.makeCompressed();
	EXPECT_THROW(fillInitialPointMatrix(partition, n, d, sparse), std::invalid_argument);

	SparseMatrix wrongNorm(4, 4);
	wrongNorm.insert(0, 0) = 3.0;
	EXPECT_FALSE(fillIntegralNormMatrix(partition, n, d, wrongNorm));
	EXPECT_EQ(wrongNorm.coeff(0, 0), 3.0);
}

TEST(PolynomialOperators, IntegralRowVectorIsTheQuadratureOfTheIntegral)
{
	const IntervalPartitionXd partition(0.0, vec({1.0, 0.5, 1.5}));
	const Polynomial square = Polynomial::fromFunction(partition, 3, 1, [](double t) { return Eigen::VectorXd::Constant(1, t * t); });
	// The pieces cover [0, 3], where t^2 integrates to 27 / 3 = 9. Three nodes per piece represent
	// a quadratic exactly, so only rounding is tolerated.
	const RowVector integral = getIntegralRowVector(partition, 3);
	ASSERT_EQ(integral.size(), 9);
	EXPECT_NEAR(integral * square.vectorXd(), 9.0, 1e-12);

	// Unlike the sparse fills, this one accepts a target of the wrong size and resizes it from 2
	// to 3. The weights then sum to the interval length, 3, which also shows that no old 5.0
	// survived.
	RowVector reused = RowVector::Constant(2, 5.0);
	fillIntegralRowVector(IntervalPartitionXd(0.0, 3.0, 1), 3, reused);
	ASSERT_EQ(reused.size(), 3);
	EXPECT_NEAR(reused.sum(), 3.0, 1e-14);

	// With p(t) = t the squared norm is the integral of t^2.
	const Polynomial line = Polynomial::fromFunction(partition, 3, 1, [](double t) { return Eigen::VectorXd::Constant(1, t); });
	const SparseMatrix norm = *getIntegralNormMatrix(partition, 3, 1);
	EXPECT_NEAR(line.vectorXd().dot(norm * line.vectorXd()), 9.0, 1e-12);
	// The piece-count form matches a partition with pieces of length 2, for which the length
	// factor L / 2 is 1.
	EXPECT_EQ(Eigen::MatrixXd(*getIntegralNormMatrix(2, 3, 1)), Eigen::MatrixXd(*getIntegralNormMatrix(IntervalPartitionXd(0.0, 4.0, 2), 3, 1)));
}

TEST_F(PolynomialOperatorsTest, IntegralNormTimesItsInverseIsTheIdentity)
{
	// Symmetric with determinant 2 * 0.5 - 0.3 * 0.3 = 0.91, so the weight can be inverted.
	const RowMajorMatrix spd = (RowMajorMatrix(2, 2) << 2.0, 0.3, 0.3, 0.5).finished();
	const std::vector<WeightMatrix> weights = {std::nullopt, WeightMatrix(spd)};
	for (const WeightMatrix& weight : weights)
	{
		const std::optional<SparseMatrix> norm = getIntegralNormMatrix(partition, n, d, weight);
		const std::optional<SparseMatrix> inverse = getIntegralNormInverseMatrix(partition, n, d, weight);
		ASSERT_TRUE(norm && inverse);
		// Without a weight the norm is diagonal, 24 entries. A weight couples the coordinates of a
		// node, which makes a full 2 x 2 block per node and 48 entries.
		EXPECT_EQ(norm->nonZeros(), static_cast<Eigen::Index>(weight ? p.size() * d : p.size()));
		const Eigen::MatrixXd product = Eigen::MatrixXd(*norm * *inverse);
		EXPECT_TRUE(product.isIdentity(1e-12)) << (weight ? "weighted" : "plain");
	}
}

TEST_F(PolynomialOperatorsTest, WeightOfTheWrongSizeIsRefusedWithOneLogLine)
{
	// The row count matches d and only the column count is off, so a check of the rows alone would
	// let it through.
	const RowMajorMatrix wide = RowMajorMatrix::Identity(2, 3);
	CapturingLogSink sink;
	EXPECT_FALSE(getIntegralNormMatrix(partition, n, d, wide).has_value());
	EXPECT_FALSE(getIntegralNormMatrix(std::size_t{3}, n, d, wide).has_value());
	// A valid target, so that the weight is the sole reason for the next refusal. This call must
	// log nothing, or the count of four below would not hold.
	SparseMatrix norm = *getIntegralNormMatrix(partition, n, d);
	EXPECT_FALSE(fillIntegralNormMatrix(partition, n, d, norm, wide));
	EXPECT_FALSE(getIntegralNormInverseMatrix(partition, n, d, wide).has_value());
	const auto logged = sink.messages();
	ASSERT_EQ(logged.size(), 4u);
	// Messages are compared in call order: the first three come from the norm functions, the
	// fourth from the inverse, which has its own text.
	for (std::size_t i = 0; i < 3; ++i)
	{
		EXPECT_EQ(logged[i].message, "Mismatch in norm matrix size.");
	}
	EXPECT_EQ(logged[3].message, "Mis_match in norm _matrix size.");
	for (const auto& message : logged)
	{
		EXPECT_EQ(message.level, 4);
		EXPECT_EQ(message.category, "Robotics.MotionPlanning.Polynomial.Operators");
	}
}

TEST_F(PolynomialOperatorsTest, NormWithAWeightPerPoint)
{
	const RowMajorMatrix twice = 2.0 * RowMajorMatrix::Identity(2, 2);
	int calls = 0;
	// The callback receives one point's coordinates and writes its 2 x 2 weight through a strided
	// reference, so the target need not be contiguous. Returning true accepts the point.
	const auto constantWeight = [&calls](Eigen::Ref<const Eigen::VectorXd> values, Eigen::Ref<RowMajorMatrix, 0, Eigen::OuterStride<>> w) {
		++calls;
		EXPECT_EQ(values.size(), 2);
		w << 2.0, 0.0, 0.0, 2.0;
		return true;
	};
	const std::optional<SparseMatrix> perPoint = getIntegralNormMatrix(partition, n, d, p.vectorXd(), constantWeight);
	ASSERT_TRUE(perPoint.has_value());
	// One call per node of every piece, 12 in total; a node shared by position at a junction is
	// visited once for each side.
	EXPECT_EQ(calls, static_cast<int>(p.numberOfPoints()));
	EXPECT_EQ(Eigen::MatrixXd(*perPoint), Eigen::MatrixXd(*getIntegralNormMatrix(partition, n, d, twice)));

	// The weight may depend on the point's values: here |x|^2 times the identity.
	const auto valueWeight = [](Eigen::Ref<const Eigen::VectorXd> values, Eigen::Ref<RowMajorMatrix, 0, Eigen::OuterStride<>> w) {
		w = values.squaredNorm() * RowMajorMatrix::Identity(2, 2);
		return true;
	};
	const SparseMatrix weighted = *getIntegralNormMatrix(partition, n, d, p.vectorXd(), valueWeight);
	const SparseMatrix plain = *getIntegralNormMatrix(partition, n, d);
	// Point 5 is node 1 of piece 1, and its first coordinate has index 10, so a weight taken from
	// a wrong point or piece would show.
	const Eigen::Index firstOfPoint5 = 5 * static_cast<Eigen::Index>(d);
	EXPECT_DOUBLE_EQ(weighted.coeff(firstOfPoint5, firstOfPoint5), plain.coeff(firstOfPoint5, firstOfPoint5) * (*p.point(5)).squaredNorm());

	int refusals = 0;
	// Accepts two points and refuses the third. A count of exactly 3 afterwards proves that the
	// loop stops at the first refusal instead of visiting all 12 points.
	const auto refuseThird = [&refusals](Eigen::Ref<const Eigen::VectorXd>, Eigen::Ref<RowMajorMatrix, 0, Eigen::OuterStride<>> w) {
		w.setIdentity();
		return ++refusals < 3;
	};
	EXPECT_FALSE(getIntegralNormMatrix(partition, n, d, p.vectorXd(), refuseThird).has_value());
	EXPECT_EQ(refusals, 3);
	// An empty function is not treated as a missing weight: calling it throws.
	EXPECT_THROW(getIntegralNormMatrix(partition, n, d, p.vectorXd(), WeightFunction()), std::bad_function_call);
}

TEST_F(PolynomialOperatorsTest, RefreshingAWeightedNormWithoutWeightKeepsTheOffDiagonalValues)
{
	const RowMajorMatrix coupled = (RowMajorMatrix(2, 2) << 1.0, 0.5, 0.5, 1.0).finished();
	SparseMatrix norm = *getIntegralNormMatrix(partition, n, d, coupled);
	const double offDiagonal = norm.coeff(0, 1);
	ASSERT_NE(offDiagonal, 0.0);
	IntervalPartitionXd doubled = partition;
	// Every length becomes 2, whatever it was before, so the first diagonal entry has to change
	// from its value for length 0.7.
	doubled.setConstant(2.0);
	EXPECT_TRUE(fillIntegralNormMatrix(doubled, n, d, norm));
	// Without a weight only the diagonal is rewritten. Entry (0, 1) still belongs to the old
	// lengths and weight, so a caller who wants a consistent weighted norm must pass the weight on
	// each refresh.
	EXPECT_EQ(norm.coeff(0, 1), offDiagonal);
	EXPECT_EQ(norm.coeff(0, 0), getIntegralNormMatrix(doubled, n, d)->coeff(0, 0));
}
