/*
 * Checks how a piecewise polynomial, held as nodal values on an interval partition, is evaluated,
 * differentiated, projected, compared and lifted. Small fixtures (a line, two linear pieces with a
 * jump, a cubic curve with its derivatives) supply inputs whose results are known by hand or in
 * closed form, so the expected numbers do not come from the class under test. Nodal values are
 * laid out piece by piece, then node by node, then by component, and several tests index them
 * directly on that basis. Tests that draw random data seed std::rand first, so they do not depend
 * on the order in which they run.
 */
#include "MotionPlanning/Polynomial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

using Vantorel::Robotics::MotionPlanning::IntervalPartitionXd;
using Vantorel::Robotics::MotionPlanning::Polynomial;
using Vantorel::Robotics::MotionPlanning::projectOnPolynomialsOfOtherNglp;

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

	Eigen::VectorXd one(double value)
	{
		return Eigen::VectorXd::Constant(1, value);
	}

	// The line from 0 to 2 on [0, 2].
	Polynomial line()
	{
		// One piece gets the default length 2, and its two nodes sit at the ends, so the values 0
		// and 2 give slope 1.
		Polynomial p(1, 2, 1);
		p.vectorXd() << 0.0, 2.0;
		return p;
	}

	// Pieces [0, 2] and [2, 3], linear, with a jump at 2.
	Polynomial twoPieces()
	{
		// Two values per piece: the first rises from 0 to 2 over length 2, the second from 5 to 6
		// over length 1. Both slopes are 1, while the value jumps from 2 to 5 at t = 2.
		Polynomial p(IntervalPartitionXd(0.0, vec({2.0, 1.0})), 2, 1);
		p.vectorXd() << 0.0, 2.0, 5.0, 6.0;
		return p;
	}

	// A cubic curve in R^2 and its derivatives.
	Eigen::VectorXd curve(double t)
	{
		// The highest power is t cubed, so four nodes per piece represent it exactly; the tests
		// below rely on this.
		return Eigen::Vector2d(1.0 - 2.0 * t + 0.3 * t * t * t, 0.5 * t * t - t);
	}

	Eigen::VectorXd curveDiff(double t)
	{
		return Eigen::Vector2d(-2.0 + 0.9 * t * t, t - 1.0);
	}

	Eigen::VectorXd curveSecondDiff(double t)
	{
		return Eigen::Vector2d(1.8 * t, 1.0);
	}
}

TEST(PolynomialEvaluation, LineOnOnePiece)
{
	const Polynomial p = line();
	EXPECT_EQ(*p.value(1.0), one(1.0));
	EXPECT_EQ(*p.diff(1.0), one(1.0));
	// A time barely past the end is accepted and evaluated at the end itself. Extrapolating the
	// line would give 2.00000000005 and fail the exact comparison, while 2.1 is refused outright.
	EXPECT_EQ(*p.value(2.0 + 5e-11), one(2.0));
	EXPECT_FALSE(p.value(2.1).has_value());
	EXPECT_FALSE(p.diff(-0.1).has_value());
	// A derivative keeps the node count of its polynomial, so the constant slope 1 appears at both
	// nodes.
	EXPECT_EQ(p.derivative(1).vectorXd(), Eigen::Vector2d(1.0, 1.0));
	EXPECT_EQ(p.derivative(2).vectorXd(), Eigen::Vector2d(0.0, 0.0));
	EXPECT_TRUE(p.derivative(0).isApproxPol(p, 1e-15));

	// Outside the partition the outputs stay untouched.
	Eigen::VectorXd value = one(-7.0);
	// The values -7 and -8 are markers no evaluation of this line on [0, 2] yields, so a write
	// before the range check would be noticed.
	Eigen::VectorXd diff = one(-8.0);
	EXPECT_FALSE(p.value(3.0, value));
	EXPECT_FALSE(p.valueAndDiff(3.0, value, diff));
	EXPECT_EQ(value[0], -7.0);
	EXPECT_EQ(diff[0], -8.0);
	EXPECT_TRUE(p.valueAndDiff(0.5, value, diff));
	EXPECT_DOUBLE_EQ(value[0], 0.5);
	EXPECT_DOUBLE_EQ(diff[0], 1.0);
}

TEST(PolynomialEvaluation, BreakPointsBelongToTheEarlierPiece)
{
	const Polynomial p = twoPieces();
	// The later piece starts at 5 here, so the result 2 shows which side of the jump was chosen.
	EXPECT_EQ(*p.value(2.0), one(2.0));
	EXPECT_EQ(*p.value(2.5), one(5.5));
	EXPECT_EQ(*p.value(3.0), one(6.0));
	EXPECT_EQ(*p.diff(2.5), one(1.0));
	EXPECT_EQ(*p.diff(1.0), one(1.0));
	// The time 2 appears twice because each piece owns a node at both of its ends; the break
	// points list it once.
	EXPECT_EQ(p.domainPoints(), vec({0.0, 2.0, 2.0, 3.0}));
	EXPECT_EQ(p.domainBreakPoints(), vec({0.0, 2.0, 3.0}));
	EXPECT_EQ(p.intervalPartitionAndValues(), vec({2.0, 1.0, 0.0, 2.0, 5.0, 6.0}));
	const std::vector<Eigen::VectorXd> waypoints = p.waypoints();
	// One waypoint for the start and one for the end of each piece. The value 5, just after the
	// jump, does not appear.
	ASSERT_EQ(waypoints.size(), 3u);
	EXPECT_EQ(waypoints[0], one(0.0));
	EXPECT_EQ(waypoints[1], one(2.0));
	EXPECT_EQ(waypoints[2], one(6.0));
	const std::vector<Eigen::VectorXd> single = line().waypoints();
	ASSERT_EQ(single.size(), 2u);
	EXPECT_EQ(single[1], one(2.0));
	// Derivatives are taken piece by piece, with each piece's own time scale.
	EXPECT_EQ(p.derivative(1).vectorXd(), Eigen::Vector4d(1.0, 1.0, 1.0, 1.0));
}

TEST(PolynomialEvaluation, FromFunctionReproducesPolynomialsOfItsDegree)
{
	std::srand(17);
	const IntervalPartitionXd partition(-1.0, vec({0.7, 1.3, 0.4}));
	// Four nodes carry degree 3, the degree of the curve, so errors below are rounding only. The
	// tolerances widen from 1e-12 to 1e-9 with the order because differentiation amplifies
	// rounding.
	const Polynomial p = Polynomial::fromFunction(partition, 4, 2, curve);
	EXPECT_EQ(p.size(), 24);
	const Polynomial first = p.derivative(1);
	const Polynomial second = p.derivative(2);
	Eigen::VectorXd value(2);
	Eigen::VectorXd diff(2);
	for (int draw = 0; draw < 100; ++draw)
	{
		const double t = partition.interval().randomPoint();
		EXPECT_LT((*p.value(t) - curve(t)).cwiseAbs().maxCoeff(), 1e-12) << t;
		ASSERT_TRUE(p.valueAndDiff(t, value, diff));
		EXPECT_LT((diff - curveDiff(t)).cwiseAbs().maxCoeff(), 1e-11) << t;
		EXPECT_LT((*first.value(t) - curveDiff(t)).cwiseAbs().maxCoeff(), 1e-11) << t;
		EXPECT_LT((*second.value(t) - curveSecondDiff(t)).cwiseAbs().maxCoeff(), 1e-9) << t;
	}
	// Nodal times are the mapped Gauss–Lobatto points of each piece.
	const Eigen::VectorXd times = p.domainPoints();
	EXPECT_EQ(times[0], -1.0);
	// With four nodes per piece, index 3 is the end of the first one, -1 + 0.7 = -0.3, and index
	// 11 the end of the last, -1 + 2.4 = 1.4.
	EXPECT_NEAR(times[3], -0.3, 1e-15);
	EXPECT_NEAR(times[11], 1.4, 1e-15);
	EXPECT_EQ(Eigen::Vector2d(*p.point(5)), curve(times[5]));
}

TEST(PolynomialEvaluation, DerivativesFromTheNodeCountOnAreZero)
{
	// A piece of nGL nodes is a polynomial of degree nGL - 1: every derivative of order nGL
	// and above is exactly zero, whatever the length factor (2 / 0.12)^k would amplify.
	std::srand(19);
	const IntervalPartitionXd partition(0.0, vec({0.12, 1.1, 0.4}));
	for (std::size_t nodes : {1u, 2u, 6u, 9u})
	{
		const Polynomial p = Polynomial::random(partition, nodes, 2);
		// For 9 nodes the orders run to 13, where (2 / 0.12)^13 is about 8e15. A rounding residue
		// of 1e-16 would grow to nearly 1, so the zeros must be exact and isZero gets no
		// tolerance.
		for (std::size_t k : {nodes, nodes + 1, nodes + 4})
		{
			const Polynomial derivative = p.derivative(k);
			EXPECT_EQ(derivative.size(), p.size());
			EXPECT_TRUE(derivative.isZero(0.0)) << "nodes " << nodes << " order " << k << ": largest "
												<< derivative.vectorXd().cwiseAbs().maxCoeff();
		}
	}
}

TEST(PolynomialEvaluation, DerivativesNextToTheNodeCountAreExact)
{
	// On a piece the interpolant through nodes x_j with values f_j is sum_j f_j w_j
	// prod_(k != j) (x - x_k), w_j = 1 / prod_(k != j) (x_j - x_k). Its two leading coefficients
	// a = sum_j w_j f_j and b = -sum_j w_j f_j (S - x_j), S = sum_k x_k, give the two highest
	// derivatives in closed form: (nGL - 1)! a, and (nGL - 1)! a x + (nGL - 2)! b. Computed here
	// in long double from the nodes alone.
	std::srand(23);
	const IntervalPartitionXd partition(0.0, vec({27.0, 30.0, 24.0}));
	for (std::size_t nodes : {3u, 8u, 12u, 20u, 24u})
	{
		const Polynomial p = Polynomial::random(partition, nodes, 2);
		const Polynomial top = p.derivative(nodes - 1);
		const Polynomial next = p.derivative(nodes - 2);
		const Eigen::VectorXd x = p.collocationData()->points();
		const std::size_t n = nodes;
		long double factorial = 1.0L; // (n - 2)!
		// Writing k + 2 <= n avoids subtracting from an unsigned count. For n = 3 the loop does
		// not run and 1! = 1 remains; for n = 8 it multiplies 2 to 6 into 720.
		for (std::size_t k = 2; k + 2 <= n; ++k)
			factorial *= static_cast<long double>(k);
		long double sum = 0.0L;
		for (std::size_t k = 0; k < n; ++k)
			sum += x[Eigen::Index(k)];
		for (std::size_t i = 0; i < partition.size(); ++i)
		{
			// The nodes lie on [-1, 1], so each derivative with respect to time brings one factor
			// 2 / length, and order k brings its k-th power.
			const long double scale = 2.0L / static_cast<long double>(partition(i));
			for (std::size_t c = 0; c < 2; ++c)
			{
				long double a = 0.0L, b = 0.0L;
				for (std::size_t j = 0; j < n; ++j)
				{
					// Here w collects the product itself, the reciprocal of the w_j in the formula
					// above, which is why f is divided by it.
					long double w = 1.0L;
					for (std::size_t k = 0; k < n; ++k)
						if (k != j)
							w *= static_cast<long double>(x[Eigen::Index(j)]) - static_cast<long double>(x[Eigen::Index(k)]);
					const long double f = p((i * n + j) * 2 + c);
					a += f / w;
					b -= f / w * (sum - static_cast<long double>(x[Eigen::Index(j)]));
				}
				// The derivative of order n - 1 is constant on a piece, so one number serves all
				// nodes and a relative error can be taken at each.
				const long double highest = factorial * static_cast<long double>(n - 1) * a * std::pow(scale, static_cast<long double>(n - 1));
				double largestNext = 0.0, nextError = 0.0;
				for (std::size_t j = 0; j < n; ++j)
				{
					const std::size_t k = (i * n + j) * 2 + c;
					EXPECT_LT(std::abs((top(k) - highest) / highest), 1e-9) << "nGL " << n << " piece " << i << " node " << j << ": " << top(k)
																			<< " against " << double(highest);
					// This one is linear in x. For n = 3 it reads 2 a x + b, the derivative of a
					// x^2 + b x + c.
					const long double expected = (factorial * static_cast<long double>(n - 1) * a * static_cast<long double>(x[Eigen::Index(j)]) + factorial * b)
						* std::pow(scale, static_cast<long double>(n - 2));
					largestNext = std::max(largestNext, double(std::abs(expected)));
					nextError = std::max(nextError, double(std::abs(next(k) - expected)));
				}
				// A linear function may pass through zero near a node, where a relative error
				// would explode, so the worst error is measured against the largest value on the
				// piece.
				EXPECT_LT(nextError, 1e-9 * largestNext) << "nGL " << n << " piece " << i << " order nGL - 2";
			}
		}
	}
}

TEST(PolynomialEvaluation, ManyNodesPerPieceStillEvaluate)
{
	// More nodes than fit the evaluation's stack buffer.
	const Polynomial p = Polynomial::constant(IntervalPartitionXd(0.0, 1.0, 2), 70, 1, one(3.0));
	EXPECT_NEAR((*p.value(0.37))[0], 3.0, 1e-9);
	// The bound is looser than for the value because differentiating through 70 nodes magnifies
	// rounding.
	EXPECT_NEAR((*p.diff(0.81))[0], 0.0, 1e-6);
}

TEST(PolynomialEvaluation, ProjectionBetweenNodeCounts)
{
	const Polynomial p = twoPieces();
	const Polynomial three = projectOnPolynomialsOfOtherNglp(p, 3);
	EXPECT_EQ(three.numberOfGLPoints(), 3u);
	EXPECT_TRUE(three.intervalPartition().isApprox(p.intervalPartition(), 1e-15));
	// The middle node halves each piece: the line gives 1 at t = 1 and 5.5 at t = 2.5. Pieces are
	// resampled separately, so the jump from 2 to 5 survives.
	EXPECT_EQ(three.vectorXd(), vec({0.0, 1.0, 2.0, 5.0, 5.5, 6.0}));
	const Polynomial back = projectOnPolynomialsOfOtherNglp(three, 2);
	EXPECT_TRUE(back.isApproxPol(p, 1e-14));
	EXPECT_TRUE(projectOnPolynomialsOfOtherNglp(p, 2).isApproxPol(p, 0.0 + 1e-15));

	// Raising the node count keeps a cubic exactly.
	const Polynomial cubic = Polynomial::fromFunction(IntervalPartitionXd(0.0, 2.0, 2), 4, 2, curve);
	const Polynomial finer = projectOnPolynomialsOfOtherNglp(cubic, 7);
	for (double t : {0.0, 0.3, 1.0, 1.55, 2.0})
	{
		EXPECT_LT((*finer.value(t) - curve(t)).cwiseAbs().maxCoeff(), 1e-12) << t;
	}
}

TEST(PolynomialEvaluation, ConstantsComparisonsAndReductions)
{
	const IntervalPartitionXd partition(0.0, 3.0, 3);
	const Polynomial c = Polynomial::constant(partition, 4, 3, Eigen::Vector3d(1.0, 2.0, 3.0));
	for (double t : {0.0, 0.4, 1.0, 2.9, 3.0})
	{
		EXPECT_LT((*c.value(t) - Eigen::Vector3d(1.0, 2.0, 3.0)).cwiseAbs().maxCoeff(), 1e-14) << t;
	}
	// 3 pieces of 4 nodes make 12 points, each adding 1 + 2 + 3 = 6.
	EXPECT_DOUBLE_EQ(c.sum(), 12.0 * 6.0);
	EXPECT_TRUE(Polynomial(2, 3, 1).isZero(0.0));

	Polynomial withNaN = c;
	EXPECT_FALSE(withNaN.hasNaN());
	EXPECT_TRUE(withNaN.isApproxPol(c, 1e-12));
	withNaN(4) = std::nan("");
	EXPECT_TRUE(withNaN.hasNaN());
	// Even a huge tolerance must not hide a NaN, whichever side of the comparison holds it.
	EXPECT_FALSE(withNaN.isZero(1e300));
	EXPECT_FALSE(withNaN.isApproxPol(c, 1e300));
	EXPECT_FALSE(c.isApproxPol(withNaN, 1e300));

	Polynomial longer(IntervalPartitionXd(0.0, 3.0, 1), 2, 1);
	Polynomial shorter(IntervalPartitionXd(0.0, 2.0, 1), 2, 1);
	longer.setConstant(1.0);
	shorter.setConstant(1.0);
	EXPECT_FALSE(longer.isApproxPol(shorter, 0.1));
	// Only the lengths differ, 3 against 2. The difference of 1 passes at 0.6, so the tolerance is
	// relative: 1 is a third of the longer and half of the shorter.
	EXPECT_TRUE(longer.isApproxPol(shorter, 0.6));
	EXPECT_FALSE(longer.isApproxPol(Polynomial(2, 2, 1), 1e9));

	Polynomial shifted = c;
	shifted.setConstant(0.5);
	const Eigen::VectorXd difference = c - shifted;
	EXPECT_EQ(difference.size(), c.size());
	// 12 points with 3 components are 36 entries, so 72 - 18 = 54.
	EXPECT_DOUBLE_EQ(difference.sum(), c.sum() - 0.5 * 36.0);
}

TEST(PolynomialEvaluation, RandomBuilders)
{
	std::srand(23);
	const Polynomial canonical = Polynomial::random(3, 4, 2);
	EXPECT_EQ(canonical.size(), 24);
	// Without a partition the three pieces start at 0 and have length 2 each.
	EXPECT_EQ(canonical.interval().rightLimit(), 6.0);
	EXPECT_LE(canonical.vectorXd().cwiseAbs().maxCoeff(), 1.0);
	EXPECT_FALSE(canonical.isZero(0.0));
	const Polynomial onPartition = Polynomial::random(IntervalPartitionXd(1.0, 2.0, 2), 3, 1);
	EXPECT_EQ(onPartition.size(), 6);
	EXPECT_EQ(onPartition.interval().leftLimit(), 1.0);
}

TEST(PolynomialEvaluation, LiftWritesValuesAndJacobianBlocksInPlace)
{
	std::srand(29);
	const Polynomial in = Polynomial::random(2, 3, 2);
	Polynomial out(2, 3, 2);
	const auto points = static_cast<int>(in.numberOfPoints());
	Polynomial::SparseMatrix jacobian(points * 2, points * 2);
	for (int k = 0; k < points; ++k)
	{
		for (int r = 0; r < 2; ++r)
		{
			for (int s = 0; s < 2; ++s)
			{
				// Reserves a 2 x 2 block for each point along the diagonal. The value 9 must be
				// overwritten in place, or the identity check fails.
				jacobian.insert(2 * k + r, 2 * k + s) = 9.0;
			}
		}
	}
	jacobian.makeCompressed();
	const Polynomial::SparseMatrix pattern = jacobian;

	int calls = 0;
	// The callable returns false, yet the lifted call is expected to succeed and visit all 6
	// points, so its result neither stops the loop nor fails the call. The counter is captured by
	// reference and has to outlive lifted.
	auto lifted = Polynomial::lift([&calls](Eigen::Ref<const Eigen::VectorXd> x, Eigen::Ref<Eigen::VectorXd> y,
										Polynomial::DenseJacobianView block) {
		++calls;
		y = x;
		block.setIdentity();
		return false;
	});
	EXPECT_TRUE(lifted(in, out, jacobian));
	EXPECT_EQ(calls, points);
	EXPECT_EQ(out.vectorXd(), in.vectorXd());
	EXPECT_TRUE(Eigen::MatrixXd(jacobian).isIdentity(0.0));
	EXPECT_EQ(jacobian.nonZeros(), pattern.nonZeros());

	// A Jacobian without room for the blocks is refused instead of overrun.
	Polynomial::SparseMatrix tooSmall(points * 2, points * 2);
	// One stored entry where 6 blocks of 4 need 24.
	tooSmall.insert(0, 0) = 1.0;
	tooSmall.makeCompressed();
	EXPECT_FALSE(lifted(in, out, tooSmall));
	Polynomial fewerPoints(1, 3, 2);
	EXPECT_FALSE(lifted(in, fewerPoints, jacobian));
	// The count is still 6: both refusals happen before the callable is run for any point.
	EXPECT_EQ(calls, points);
}
