/*
 * Exercises two operations on piecewise polynomials: projection onto those whose derivatives up to
 * a given order agree at the junctions, and splitting each piece into equal parts. The projection
 * has an in-place form that answers true or false and a copying form that returns a polynomial,
 * unchanged when the system is refused. Success is judged by jumps measured on derivative
 * polynomials, and refusal by exact equality with values saved beforehand. Densification is
 * compared with the source function at random points and at piece ends.
 */
#include "MotionPlanning/PolynomialProjection.h"

#include "MotionPlanning/PolynomialOperators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

using namespace Vantorel::Robotics::MotionPlanning;
using namespace Vantorel::Robotics::MotionPlanning::PolynomialOperators;

namespace
{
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

	double maxAbs(const Eigen::VectorXd& v)
	{
		return v.size() == 0 ? 0.0 : v.cwiseAbs().maxCoeff();
	}
}

TEST(ContinuityProjection, PiecewiseConstantMeetsAtTheLengthWeightedMean)
{
	Polynomial p(IntervalPartitionXd(0.0, vec({1.0, 3.0, 2.0})), 3, 1);
	p.vectorXd() << 1.0, 1.0, 1.0, 4.0, 4.0, 4.0, 2.0, 2.0, 2.0;
	const Polynomial original = p;
	// as_const selects the copying overload; a plain p would be projected in place. It has to run
	// first, while p still holds the input.
	const Polynomial projected = projectOnContinuitySubspace(std::as_const(p), 0);
	EXPECT_TRUE(p.isApproxPol(original, 1e-15)) << "the copying form leaves its input alone";
	ASSERT_TRUE(projectOnContinuitySubspace(p, 0));
	// Only nodes at the two junctions move, and both sides take a common value, 1.75 and then 2.8.
	// Interior nodes and the outer ends keep theirs.
	const Eigen::VectorXd expected = vec({1.0, 1.0, 1.75, 1.75, 4.0, 2.8, 2.8, 2.0, 2.0});
	EXPECT_LT(maxAbs(p.vectorXd() - expected), 1e-12);
	EXPECT_LT(maxAbs(projected.vectorXd() - expected), 1e-12);
}

TEST(ContinuityProjection, RandomPolynomialBecomesSmoothAtEveryJunction)
{
	// Pins the std::rand sequence, so values drawn from it repeat from run to run.
	std::srand(41);
	const IntervalPartitionXd partition(0.0, vec({0.8, 1.5, 0.6, 1.1}));
	Polynomial p = Polynomial::random(partition, 5, 3);
	ASSERT_TRUE(projectOnContinuitySubspace(p, 1));
	// Has to be taken after the projection, since it is a separate polynomial that does not follow
	// later changes to p.
	const Polynomial velocity = p.derivative(1);
	// Writing j + 1 on the left avoids subtracting from an unsigned size; the last piece has no
	// right neighbour.
	for (std::size_t j = 0; j + 1 < partition.size(); ++j)
	{
		EXPECT_LT(maxAbs(*p.rightJunctionPoint(j) - *p.leftJunctionPoint(j)), 1e-10) << j;
		EXPECT_LT(maxAbs(*velocity.rightJunctionPoint(j) - *velocity.leftJunctionPoint(j)), 1e-10) << j;
	}
	EXPECT_LT(maxAbs(getContinuityErrorMatrix(partition, 5, 3, 1) * p.vectorXd()), 1e-10);

	// Projecting again changes nothing: the result already lies in the subspace.
	const Polynomial again = projectOnContinuitySubspace(std::as_const(p), 1);
	EXPECT_LT(maxAbs(again.vectorXd() - p.vectorXd()), 1e-12);
}

TEST(ContinuityProjection, HighOrdersOnUnevenPiecesAreMetOrRefused)
{
	// The m-th derivative rows carry (2 / L)^m: with orders close to the node count and
	// short pieces next to long ones, rows differ by many orders of magnitude. Every jump is
	// measured on the derivative polynomials, independently of the continuity matrix. The
	// last system is too ill-conditioned to be met in double precision: it may be refused,
	// but a projection that answers true must be continuous.
	struct Case
	{
		// solvable = true makes a refusal a failure; false allows either outcome, but a claimed
		// success still goes through the continuity checks.
		const char* name;
		std::size_t nodes;
		std::size_t order;
		std::size_t pieces;
		double shortest;
		double longest;
		std::size_t dimension;
		bool solvable;
	};
	const std::vector<Case> cases = {
		{"8 nodes, order 7, lengths 0.12 to 1.1", 8, 7, 8, 0.12, 1.1, 3, true},
		{"6 nodes, order 5, lengths 0.05 to 2", 6, 5, 6, 0.05, 2.0, 2, true},
		{"10 nodes, order 8, lengths 0.2 to 3", 10, 8, 5, 0.2, 3.0, 2, true},
		{"5 nodes, order 2, lengths 0.01 to 5", 5, 2, 7, 0.01, 5.0, 1, true},
		{"20 nodes, order 19, lengths 0.001 to 10", 20, 19, 4, 0.001, 10.0, 1, false},
	};
	std::srand(59);
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// For 4 pieces between 0.001 and 10 the spreads are 0, 2/3, 2/3, 0, giving lengths 0.001,
		// 6.667, 6.667, 0.001. At least two pieces are needed, or the step would divide by zero.
		Eigen::VectorXd lengths(static_cast<Eigen::Index>(c.pieces));
		for (std::size_t i = 0; i < c.pieces; ++i)
		{
			// Alternating short and long pieces, spread over [shortest, longest].
			const double step = static_cast<double>(i) / static_cast<double>(c.pieces - 1);
			const double spread = (i % 2 == 0) ? step : 1.0 - step;
			lengths[static_cast<Eigen::Index>(i)] = c.shortest + spread * (c.longest - c.shortest);
		}
		const IntervalPartitionXd partition(0.0, lengths);
		Polynomial p = Polynomial::random(partition, c.nodes, c.dimension);
		const Eigen::VectorXd before = p.vectorXd();
		// The size of each derivative of the input: (2 / L)^m times the nodal values, the
		// scale on which rounding alone leaves jumps.
		std::vector<double> scales;
		// Recorded before the projection, which overwrites p; entry m later bounds the jumps of
		// order m.
		for (std::size_t m = 0; m <= c.order; ++m)
		{
			scales.push_back(maxAbs(p.derivative(m).vectorXd()));
		}
		if (!projectOnContinuitySubspace(p, c.order))
		{
			EXPECT_FALSE(c.solvable) << "refused";
			EXPECT_EQ(p.vectorXd(), before) << "a refusal leaves the values alone";
			// The copying form has no failure flag, so a caller can only notice a refusal by the
			// unchanged values. The continue then skips checks that the untouched random input
			// could not pass.
			const Polynomial copy = projectOnContinuitySubspace(std::as_const(p), c.order);
			EXPECT_EQ(copy.vectorXd(), before);
			continue;
		}
		for (std::size_t m = 0; m <= c.order; ++m)
		{
			const Polynomial derivative = p.derivative(m);
			double worst = 0.0;
			for (std::size_t j = 0; j + 1 < c.pieces; ++j)
			{
				worst = std::max(worst, maxAbs(*derivative.rightJunctionPoint(j) - *derivative.leftJunctionPoint(j)));
			}
			// Relative to the input's derivative, because high orders on short pieces reach sizes
			// where a fixed bound would be meaningless.
			EXPECT_LT(worst, 1e-9 * scales[m]) << "order " << m;
		}
	}
}

TEST(ContinuityProjection, NothingToDoWithoutJunctions)
{
	std::srand(43);
	const Polynomial single = Polynomial::random(IntervalPartitionXd(0.0, 2.0, 1), 4, 2);
	Polynomial copy = single;
	// No junction means no condition to meet, which counts as success; the values must come back
	// bit for bit.
	EXPECT_TRUE(projectOnContinuitySubspace(copy, 2));
	EXPECT_EQ(copy.vectorXd(), single.vectorXd());
}

TEST(ContinuityProjection, UnsolvableSystemsAreRefusedAndLeaveThePolynomialUnchanged)
{
	std::srand(47);
	struct Case
	{
		const char* name;
		IntervalPartitionXd partition;
		std::size_t nodes;
		std::size_t order;
	};
	// Continuity rows of an order at or above the node count are entirely zero, which makes the
	// system singular. A zero length breaks it differently, through the factor 2 / L.
	const std::vector<Case> cases = {
		{"order equal to the node count", IntervalPartitionXd(0.0, 3.0, 3), 3, 3},
		{"order above the node count", IntervalPartitionXd(0.0, 3.0, 3), 2, 4},
		{"zero-length piece", IntervalPartitionXd(0.0, vec({1.0, 0.0, 1.0})), 3, 1},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Polynomial p = Polynomial::random(c.partition, c.nodes, 2);
		const Eigen::VectorXd before = p.vectorXd();
		EXPECT_FALSE(projectOnContinuitySubspace(p, c.order));
		// Exact equality rules out a partly applied correction: the system must be judged before
		// any value is written.
		EXPECT_EQ(p.vectorXd(), before);
		const Polynomial copy = projectOnContinuitySubspace(std::as_const(p), c.order);
		EXPECT_EQ(copy.vectorXd(), before);
	}
}

TEST(UniformDensification, SplitsEveryPieceAndKeepsTheFunction)
{
	std::srand(53);
	const IntervalPartitionXd partition(1.0, vec({2.0, 0.9}));
	const Polynomial p = Polynomial::random(partition, 5, 2);
	const Polynomial dense = densifyDomainUniformly(p, 3);
	ASSERT_EQ(dense.intervalPartition().size(), 6u);
	EXPECT_EQ(dense.numberOfGLPoints(), 5u);
	EXPECT_EQ(dense.codomainDimension(), 2u);
	for (std::size_t i = 0; i < 6; ++i)
	{
		// Integer division maps new pieces 0 to 2 onto old piece 0 and 3 to 5 onto piece 1:
		// lengths 2 / 3 three times, then 0.3 three times.
		EXPECT_DOUBLE_EQ(dense.intervalPartition()(i), partition(i / 3) / 3.0);
	}
	EXPECT_EQ(dense.interval().leftLimit(), 1.0);
	EXPECT_NEAR(dense.interval().rightLimit(), 3.9, 1e-15);

	const Interval interval = p.interval();
	for (int draw = 0; draw < 50; ++draw)
	{
		const double t = interval.randomPoint();
		EXPECT_LT(maxAbs(*dense.value(t) - *p.value(t)), 1e-12) << t;
	}
	// The ends of each old piece are copied, not re-evaluated.
	EXPECT_EQ(Eigen::VectorXd(dense.initialPoint()), Eigen::VectorXd(p.initialPoint()));
	// Junction 2 of the dense polynomial is the old junction 0, after three sub-pieces. Both sides
	// are compared because a random polynomial jumps there and the jump must survive.
	EXPECT_EQ(Eigen::VectorXd(*dense.leftJunctionPoint(2)), Eigen::VectorXd(*p.leftJunctionPoint(0)));
	EXPECT_EQ(Eigen::VectorXd(*dense.rightJunctionPoint(2)), Eigen::VectorXd(*p.rightJunctionPoint(0)));

	// A factor of 0 is treated like 1: the result is a plain copy, not an empty polynomial.
	for (std::size_t m : {0u, 1u})
	{
		const Polynomial copy = densifyDomainUniformly(p, m);
		EXPECT_EQ(copy.vectorXd(), p.vectorXd()) << m;
		EXPECT_TRUE(copy.intervalPartition().isApprox(partition, 1e-15)) << m;
	}
}
