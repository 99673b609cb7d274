// The interpolating spline as a function of its timing (and of some waypoints): closed forms
// for lines and the minimum-jerk quintic, the implicit-differentiation Jacobian against
// central differences, scale invariance and linearity in the waypoints, the variable-waypoint
// class against the fixed one and inside a composition, and refused lengths, factorisations and
// constructions.

#include "MotionPlanning/Optimization/AbstractFunctionComposition.h"
#include "MotionPlanning/Optimization/BSplineInterpolation.h"
#include "MotionPlanning/Optimization/PartitionAndWaypoints.h"
#include "MotionPlanning/Optimization/PolynomialWithIntervalPartitionConversions.h"
#include "MotionPlanning/WaypointInterpolation.h"

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace Vantorel::Robotics::MotionPlanning;
using namespace Vantorel::Robotics::MotionPlanning::Optimization;
using namespace Vantorel::Robotics::MotionPlanning::Optimization::PolynomialWithIntervalPartition;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	using DenseJacobian = AbstractFunctionBase::DenseJacobian;
	using DenseJacobianRef = AbstractFunctionBase::DenseJacobianRef;
	using FixedList = std::vector<std::pair<std::size_t, Eigen::VectorXd>>;
	using Index = Eigen::Index;

	const char* const WrongCount = "The number of variable waypoints is not correct";

	std::vector<Eigen::VectorXd> randomWaypoints(std::size_t W, Index d)
	{
		std::vector<Eigen::VectorXd> waypoints;
		for (std::size_t i = 0; i < W; ++i)
			waypoints.push_back(Eigen::VectorXd::Random(d) * 2.0);
		return waypoints;
	}

	IntervalPartitionXd randomPartition(std::size_t I)
	{
		return IntervalPartitionXd(0.0, Eigen::VectorXd((Eigen::VectorXd::Random(static_cast<Index>(I)).array() + 1.0) * 0.75 + 0.4));
	}

	Eigen::VectorXd nodalValues(const BSplineInterpolation& f, const IntervalPartitionXd& partition)
	{
		const auto p = f.value(partition);
		EXPECT_TRUE(p);
		return p ? Eigen::VectorXd(p->vectorXd()) : Eigen::VectorXd();
	}

	/// The m variable waypoints of a list, as the constant view of a pair with the partition.
	struct Input
	{
		PartitionAndWaypoints pair;
		ConstViewOf<PartitionAndWaypoints> view() const { return ValueTraits<PartitionAndWaypoints>::constView(pair); }
	};

	/// The Gauss–Lobatto nodes on [0, 1] of 4 and 6 points, in closed form.
	std::vector<double> lobattoNodes(int n)
	{
		std::vector<double> s;
		if (n == 4)
			s = {-1.0, -1.0 / std::sqrt(5.0), 1.0 / std::sqrt(5.0), 1.0};
		else
		{
			const double inner = std::sqrt((7.0 - 2.0 * std::sqrt(7.0)) / 21.0);
			const double outer = std::sqrt((7.0 + 2.0 * std::sqrt(7.0)) / 21.0);
			s = {-1.0, -outer, -inner, inner, outer, 1.0};
		}
		for (double& v : s)
			v = (v + 1.0) / 2.0;
		return s;
	}
}

TEST(BSplineInterpolation, LinesAndTheMinimumJerkQuintic)
{
	// Two waypoints, n = 2: the straight line, whatever the length; the nodal values do not
	// depend on it.
	{
		const BSplineInterpolation f({Eigen::VectorXd::Constant(1, 2.0), Eigen::VectorXd::Constant(1, -3.0)}, 2);
		EXPECT_EQ(f.domainDimension(), 1);
		EXPECT_EQ(f.codomainDimension(), 3);
		const IntervalPartitionXd partition(0.0, 1.7, 1);
		const auto p = f.value(partition);
		ASSERT_TRUE(p);
		EXPECT_NEAR(p->vectorXd()[0], 2.0, 1e-14);
		EXPECT_NEAR(p->vectorXd()[1], -3.0, 1e-14);
		const auto J = f.differential(partition);
		ASSERT_TRUE(J);
		EXPECT_NEAR((*J - Eigen::Vector3d(1.0, 0.0, 0.0)).cwiseAbs().maxCoeff(), 0.0, 1e-14);
	}
	// Three waypoints, n = 2: the broken line (w0, w1, w1, w2).
	{
		const BSplineInterpolation f({Eigen::VectorXd::Constant(1, 1.0), Eigen::VectorXd::Constant(1, 4.0), Eigen::VectorXd::Constant(1, -2.0)}, 2);
		const IntervalPartitionXd partition(0.0, Eigen::Vector2d(0.5, 2.0));
		const auto p = f.value(partition);
		ASSERT_TRUE(p);
		EXPECT_LT((p->vectorXd() - Eigen::Vector4d(1.0, 4.0, 4.0, -2.0)).cwiseAbs().maxCoeff(), 1e-14);
		const auto J = f.differential(partition);
		ASSERT_TRUE(J);
		EXPECT_EQ(J->topRows(2), DenseJacobian::Identity(2, 2));
		EXPECT_LT(J->bottomRows(4).cwiseAbs().maxCoeff(), 1e-14);
	}
	// The output carries the input's partition, start included.
	{
		const BSplineInterpolation f({Eigen::VectorXd::Zero(2), Eigen::VectorXd::Ones(2), Eigen::VectorXd::Zero(2)}, 4);
		const IntervalPartitionXd partition(1.0, Eigen::Vector2d(1.0, 2.0));
		const auto p = f.value(partition);
		ASSERT_TRUE(p);
		EXPECT_EQ(p->interval().leftLimit(), 1.0);
		EXPECT_EQ(p->interval().rightLimit(), 4.0);
		EXPECT_TRUE(p->intervalPartition().isApprox(partition, 1e-15));
		EXPECT_LT((*p->value(2.0) - Eigen::VectorXd::Ones(2)).cwiseAbs().maxCoeff(), 1e-12);
	}
	// Two waypoints, n = 6: the minimum-jerk quintic a + (b - a)(10 t^3 - 15 t^4 + 6 t^5).
	{
		const Eigen::Vector3d a(0.5, -1.0, 2.0);
		const Eigen::Vector3d b(-1.5, 3.0, 2.5);
		const BSplineInterpolation f({a, b}, 6);
		const auto p = f.value(IntervalPartitionXd(0.0, 1.3, 1));
		ASSERT_TRUE(p);
		const std::vector<double> tau = lobattoNodes(6);
		for (std::size_t j = 0; j < 6; ++j)
		{
			const double t = tau[j];
			const Eigen::Vector3d expected = a + (b - a) * (10 * std::pow(t, 3) - 15 * std::pow(t, 4) + 6 * std::pow(t, 5));
			EXPECT_LT((p->vectorXd().segment(static_cast<Index>(3 * j), 3) - expected).cwiseAbs().maxCoeff(), 1e-12) << j;
		}
	}
}

TEST(BSplineInterpolation, EqualsTheWaypointSplinesOnTheirAllocation)
{
	// On the distance-proportional allocation the waypoint interpolation solves the same
	// system once: n = 4 is its C2 cubic spline, n = 6 its C4 quintic one, both at rest at the
	// ends.
	std::srand(1608);
	for (const std::size_t W : {std::size_t(2), std::size_t(3), std::size_t(7)})
	{
		const std::vector<Eigen::VectorXd> w = randomWaypoints(W, 3);
		const IntervalPartitionXd allocation = optimalIntervalPartitionForL1VelocityNorm(w);
		ASSERT_EQ(allocation.size(), W - 1);
		const auto c2 = subOptimalC2BSpline(w, std::nullopt, std::nullopt);
		const auto c4 = subOptimalC4BSpline(w, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
		const auto cubic = BSplineInterpolation(w, 4).value(allocation);
		const auto quintic = BSplineInterpolation(w, 6).value(allocation);
		ASSERT_TRUE(c2 && c4 && cubic && quintic) << W;
		EXPECT_TRUE(cubic->intervalPartition().isApprox(c2->intervalPartition(), 1e-12)) << W;
		EXPECT_LT((cubic->vectorXd() - c2->vectorXd()).cwiseAbs().maxCoeff(), 1e-9) << W;
		EXPECT_TRUE(quintic->intervalPartition().isApprox(c4->intervalPartition(), 1e-12)) << W;
		EXPECT_LT((quintic->vectorXd() - c4->vectorXd()).cwiseAbs().maxCoeff(), 1e-9) << W;
	}
}

TEST(BSplineInterpolation, LengthJacobianAgreesWithCentralDifferences)
{
	std::srand(1602);
	for (const std::size_t n : {std::size_t(4), std::size_t(6)})
	{
		const std::size_t W = 5;
		const Index d = 3;
		const BSplineInterpolation f(randomWaypoints(W, d), n);
		const IntervalPartitionXd partition = randomPartition(W - 1);
		const auto J = f.differential(partition);
		ASSERT_TRUE(J);
		const Index I = static_cast<Index>(W - 1);
		EXPECT_EQ(J->topRows(I), DenseJacobian::Identity(I, I));

		for (Index e = 0; e < I; ++e)
		{
			const double h = 1e-5 * partition(static_cast<std::size_t>(e));
			Eigen::VectorXd plus = partition.asVector();
			Eigen::VectorXd minus = partition.asVector();
			plus[e] += h;
			minus[e] -= h;
			const Eigen::VectorXd difference
				= (nodalValues(f, IntervalPartitionXd(0.0, plus)) - nodalValues(f, IntervalPartitionXd(0.0, minus))) / (2.0 * h);
			const Eigen::VectorXd column = J->col(e).tail(J->rows() - I);
			EXPECT_LT((difference - column).cwiseAbs().maxCoeff(), 1e-6 * std::max(1.0, column.cwiseAbs().maxCoeff())) << "n " << n << " e " << e;
		}

		// Scaling every length by one factor leaves the nodal values alone.
		const Eigen::VectorXd scaled = J->bottomRows(J->rows() - I) * partition.asVector();
		EXPECT_LT(scaled.cwiseAbs().maxCoeff(), 1e-9) << n;
	}
}

TEST(BSplineInterpolation, ReusedObjectAnswersAsAFreshOne)
{
	// The pattern analysis is kept between evaluations and a differential reuses the value's
	// factorisation: neither may leak one partition's numbers into another's answer.
	std::srand(1607);
	const std::vector<Eigen::VectorXd> w = randomWaypoints(6, 4);
	const BSplineInterpolation reused(w, 6);
	for (int round = 0; round < 4; ++round)
	{
		const IntervalPartitionXd partition = randomPartition(5);
		const BSplineInterpolation fresh(w, 6);
		const auto J = reused.differential(partition);
		const auto freshJ = fresh.differential(partition);
		ASSERT_TRUE(J);
		ASSERT_TRUE(freshJ);
		EXPECT_EQ(*J, *freshJ) << round;
		EXPECT_EQ(reused.value(partition)->vectorXd(), BSplineInterpolation(w, 6).value(partition)->vectorXd()) << round;
	}
}

TEST(BSplineInterpolation, VariableWaypointsEnterLinearly)
{
	std::srand(1603);
	for (const std::size_t n : {std::size_t(4), std::size_t(6)})
	{
		const Index d = 2;
		const std::vector<Eigen::VectorXd> w = randomWaypoints(5, d);
		const BSplineInterpolationWithVariableWaypoints f(5, {{0, w[0]}, {2, w[2]}, {4, w[4]}}, n);
		ASSERT_EQ(f.variableWaypointIndices(), (std::vector<std::size_t>{1, 3}));
		EXPECT_EQ(f.domainDimension(), 4 + 2 * 2);

		const IntervalPartitionXd partition = randomPartition(4);
		const Input input{{partition, {w[1], w[3]}}};
		Polynomial p(4, n, static_cast<std::size_t>(d));
		DenseJacobian J(f.codomainDimension(), f.domainDimension());
		ASSERT_TRUE(f.valueAndDifferential(input.view(), p, DenseJacobianRef(J)));

		// The same spline as the fixed-waypoint class over the whole list, lengths included.
		const BSplineInterpolation fixed(w, n);
		const auto q = fixed.value(partition);
		ASSERT_TRUE(q);
		EXPECT_LT((p.vectorXd() - q->vectorXd()).cwiseAbs().maxCoeff(), 1e-12);
		const auto Jfixed = fixed.differential(partition);
		EXPECT_LT((J.leftCols(4) - *Jfixed).cwiseAbs().maxCoeff(), 1e-10);

		// Moving variable waypoint j by delta moves the nodal values by J_j delta.
		for (std::size_t j = 0; j < 2; ++j)
		{
			const Eigen::VectorXd delta = Eigen::VectorXd::Random(d) * 0.7;
			Input moved = input;
			std::get<1>(moved.pair)[j] += delta;
			const auto r = f.value(moved.view());
			ASSERT_TRUE(r);
			const Eigen::VectorXd predicted = J.block(4, 4 + d * static_cast<Index>(j), J.rows() - 4, d) * delta;
			EXPECT_LT((r->vectorXd() - p.vectorXd() - predicted).cwiseAbs().maxCoeff(), 1e-9) << n << " " << j;
			// The moved waypoint is met.
			const double t = partition.breakPoints()[static_cast<Index>(2 * j + 1)];
			EXPECT_LT((*r->value(t) - std::get<1>(moved.pair)[j]).cwiseAbs().maxCoeff(), 1e-9);
		}
	}
}

TEST(BSplineInterpolation, VariableWaypointsOrderAndAllFixed)
{
	std::srand(1604);
	const Index d = 2;
	const std::vector<Eigen::VectorXd> w = randomWaypoints(4, d);

	// Fixed 0 and 3: the inputs are waypoints 1 and 2, in that order.
	const BSplineInterpolationWithVariableWaypoints ends(4, {{3, w[3]}, {0, w[0]}}, 4);
	EXPECT_EQ(ends.variableWaypointIndices(), (std::vector<std::size_t>{1, 2}));
	EXPECT_EQ(ends.numberOfVariableWaypoints(), 2u);
	EXPECT_EQ(ends.domainDimension(), 3 + 2 * d);
	const IntervalPartitionXd partition(0.0, Eigen::Vector3d(1.0, 0.5, 2.0));
	const auto p = ends.value(Input{{partition, {w[1], w[2]}}}.view());
	ASSERT_TRUE(p);
	for (Index i = 0; i < 4; ++i)
		EXPECT_LT((*p->value(partition.breakPoints()[i]) - w[static_cast<std::size_t>(i)]).cwiseAbs().maxCoeff(), 1e-12) << i;

	// Every waypoint fixed: an empty input gives the fixed class's spline and length columns.
	CapturingLogSink log;
	const BSplineInterpolationWithVariableWaypoints all(4, {{0, w[0]}, {1, w[1]}, {2, w[2]}, {3, w[3]}}, 6);
	const BSplineInterpolation fixed(w, 6);
	EXPECT_EQ(all.domainDimension(), 3);
	const Input empty{{partition, {}}};
	const auto allJ = all.differential(empty.view());
	const auto fixedJ = fixed.differential(partition);
	ASSERT_TRUE(allJ);
	ASSERT_TRUE(fixedJ);
	EXPECT_LT((*allJ - *fixedJ).cwiseAbs().maxCoeff(), 1e-12);
	EXPECT_LT((all.value(empty.view())->vectorXd() - fixed.value(partition)->vectorXd()).cwiseAbs().maxCoeff(), 1e-12);
	EXPECT_EQ(log.count(WrongCount), 0);

	// A waypoint where none is expected: refused, logged, the output untouched.
	Polynomial out(3, 6, 2);
	out.setConstant(5.0);
	EXPECT_FALSE(all.value(Input{{partition, {w[1]}}}.view(), out));
	EXPECT_EQ(log.count(WrongCount), 1);
	EXPECT_TRUE(out.vectorXd().isConstant(5.0));
	DenseJacobian J = DenseJacobian::Constant(all.codomainDimension(), 3, 4.0);
	EXPECT_FALSE(all.valueAndDifferential(Input{{partition, {w[1]}}}.view(), out, DenseJacobianRef(J)));
	EXPECT_EQ(log.count(WrongCount), 2);
	EXPECT_TRUE(J.isZero(0.0));
}

TEST(BSplineInterpolation, ChainedAfterTheVectorFormKeepsItsJacobian)
{
	std::srand(1605);
	const Index d = 3;
	const std::vector<Eigen::VectorXd> w = randomWaypoints(4, d);
	const std::size_t I = 3, k = 2, n = 6;
	auto spline = std::make_unique<BSplineInterpolationWithVariableWaypoints>(4, FixedList{{0, w[0]}, {3, w[3]}}, n);
	const BSplineInterpolationWithVariableWaypoints& own = *spline;

	AbstractFunctionComposition<Eigen::VectorXd, Eigen::VectorXd> chain;
	chain.push_back(std::make_unique<VectorToIntervalPartitionAndWaypointsVector>(I, k, static_cast<std::size_t>(d)));
	chain.push_back(std::move(spline));
	chain.push_back(std::make_unique<PolynomialToVector>(I, n, static_cast<std::size_t>(d)));
	ASSERT_EQ(chain.size(), 3u);
	ASSERT_EQ(chain.domainDimension(), 3 + 2 * 3);

	Eigen::VectorXd x(9);
	x << 0.8, 1.1, 0.6, w[1], w[2];
	Eigen::VectorXd y(chain.codomainDimension());
	DenseJacobian J(chain.codomainDimension(), 9);
	ASSERT_TRUE(chain.valueAndDifferential(x, y, DenseJacobianRef(J)));

	const Input input{{IntervalPartitionXd(0.0, Eigen::Vector3d(0.8, 1.1, 0.6)), {w[1], w[2]}}};
	const auto ownJ = own.differential(input.view());
	ASSERT_TRUE(ownJ);
	EXPECT_LT((J - *ownJ).cwiseAbs().maxCoeff(), 1e-12);
	EXPECT_LT((y.tail(y.size() - 3) - own.value(input.view())->vectorXd()).cwiseAbs().maxCoeff(), 1e-12);

	// A zero length passes the vector form but not the spline: the chain fails.
	CapturingLogSink log;
	x[1] = 0.0;
	EXPECT_FALSE(chain.value(x, y));
	x[1] = -1.0;
	EXPECT_FALSE(chain.valueAndDifferential(x, y, DenseJacobianRef(J)));
}

TEST(BSplineInterpolation, RefusedLengthsLeaveNoStaleSpline)
{
	// The constraints refuse lengths at or below 0.001; nothing of an earlier evaluation may
	// then be solved again and handed out as the spline of the refused partition.
	std::srand(1606);
	CapturingLogSink log;
	const std::vector<Eigen::VectorXd> w = randomWaypoints(3, 2);
	const BSplineInterpolation f(w, 4);
	const BSplineInterpolationWithVariableWaypoints g(3, {{0, w[0]}, {2, w[2]}}, 4);
	for (const double bad : {0.0005, 0.001, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN()})
	{
		const IntervalPartitionXd good(0.0, Eigen::Vector2d(1.0, 2.0));
		Polynomial p(2, 4, 2);
		ASSERT_TRUE(f.value(good, p));
		const Eigen::VectorXd before = p.vectorXd();
		const IntervalPartitionXd refused(0.0, Eigen::Vector2d(1.0, bad));
		EXPECT_FALSE(f.value(refused, p)) << bad;
		EXPECT_EQ(p.vectorXd(), before) << bad;
		EXPECT_TRUE(p.intervalPartition().isApprox(good, 1e-15)) << bad;
		EXPECT_FALSE(f.value(refused)) << bad;

		DenseJacobian J = DenseJacobian::Constant(f.codomainDimension(), 2, 9.0);
		EXPECT_FALSE(f.valueAndDifferential(refused, p, DenseJacobianRef(J))) << bad;
		EXPECT_TRUE(J.isZero(0.0)) << bad;
		EXPECT_EQ(p.vectorXd(), before) << bad;

		const Input input{{refused, {w[1]}}};
		ASSERT_TRUE(g.value(Input{{good, {w[1]}}}.view(), p));
		EXPECT_FALSE(g.value(input.view(), p)) << bad;
		DenseJacobian K = DenseJacobian::Constant(g.codomainDimension(), g.domainDimension(), 9.0);
		EXPECT_FALSE(g.valueAndDifferential(input.view(), p, DenseJacobianRef(K))) << bad;
		EXPECT_TRUE(K.isZero(0.0)) << bad;
		EXPECT_EQ(p.vectorXd(), before) << bad;
	}
}

TEST(BSplineInterpolation, FailedFactorisationIsReported)
{
	// An infinite length passes the constraints' minimum but zeroes every derivative row: A is
	// singular.
	const BSplineInterpolation f({Eigen::VectorXd::Constant(1, 0.0), Eigen::VectorXd::Constant(1, 1.0)}, 4);
	CapturingLogSink log;
	const IntervalPartitionXd infinite(0.0, Eigen::VectorXd::Constant(1, std::numeric_limits<double>::infinity()));
	EXPECT_FALSE(f.value(infinite));

	const auto messages = log.messages();
	std::vector<Vantorel::Testing::LoggedMessage> own;
	for (const auto& m : messages)
		if (m.category.empty() && (m.level == 4 || m.level == 2))
			own.push_back(m);
	ASSERT_EQ(own.size(), 5u);
	EXPECT_EQ(own[0].level, 4);
	EXPECT_EQ(own[0].message.rfind("Failed to compute the factorization ", 0), 0u) << own[0].message;
	EXPECT_GT(own[0].message.size(), std::string("Failed to compute the factorization ").size());
	EXPECT_EQ(own[1].message, "number of intervals 1");
	EXPECT_EQ(own[2].message, "nglp 4");
	EXPECT_EQ(own[3].message, "dim 1");
	for (std::size_t i = 1; i < 5; ++i)
		EXPECT_EQ(own[i].level, 2) << i;
	// The 4 x 4 system matrix, one line per row.
	EXPECT_EQ(std::count(own[4].message.begin(), own[4].message.end(), '\n'), 3) << own[4].message;

	// The differential fails alike, with a zero Jacobian; the object still works afterwards.
	Polynomial p(1, 4, 1);
	DenseJacobian J = DenseJacobian::Constant(5, 1, 2.0);
	EXPECT_FALSE(f.valueAndDifferential(infinite, p, DenseJacobianRef(J)));
	EXPECT_TRUE(J.isZero(0.0));
	EXPECT_TRUE(f.value(IntervalPartitionXd(0.0, 2.0, 1), p));
	EXPECT_NEAR(p.vectorXd()[3], 1.0, 1e-12);
}

TEST(BSplineInterpolation, RefusedConstructions)
{
	CapturingLogSink log;
	const std::string warningFourAfterThree = "All waypoints must have the same dimension. Waypoint at index  as 4is didfernt from front 3";
	const std::string warningTwoAfterThree = "All waypoints must have the same dimension. Waypoint at index  as 2is didfernt from front 3";

	// A longer waypoint is logged and contributes its first d values.
	const BSplineInterpolation longer({Eigen::Vector3d(0, 0, 0), Eigen::Vector4d(1, 2, 3, 99)}, 2);
	EXPECT_EQ(log.count(warningFourAfterThree), 1);
	EXPECT_EQ(longer.dim(), 3u);
	const auto p = longer.value(IntervalPartitionXd(0.0, 1.0, 1));
	ASSERT_TRUE(p);
	EXPECT_EQ(p->finalPoint(), Eigen::Vector3d(1, 2, 3));

	// A shorter one is logged and refused: its missing coordinates cannot be read.
	EXPECT_THROW(BSplineInterpolation({Eigen::Vector3d(0, 0, 0), Eigen::Vector4d(1, 2, 3, 4), Eigen::Vector2d(1, 2)}, 4), std::invalid_argument);
	EXPECT_EQ(log.count(warningTwoAfterThree), 1);
	EXPECT_EQ(log.count(warningFourAfterThree), 2);

	EXPECT_THROW(BSplineInterpolation({Eigen::Vector3d(0, 0, 0)}, 4), std::invalid_argument);
	EXPECT_THROW(BSplineInterpolation({}, 4), std::invalid_argument);
	EXPECT_THROW(BSplineInterpolation({Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(1, 0, 0)}, 1), std::invalid_argument);
	EXPECT_THROW(BSplineInterpolation({Eigen::VectorXd(), Eigen::VectorXd()}, 4), std::invalid_argument);

	// Fixed-waypoint lists that would leave a waypoint at 0 or d undefined.
	const Eigen::Vector2d v(1.0, 2.0);
	struct Case
	{
		const char* what;
		std::size_t W;
		FixedList fixed;
	};
	const std::vector<Case> cases{
		{"index W", 3, {{0, v}, {3, v}}},
		{"index far beyond", 3, {{0, v}, {1000, v}}},
		{"repeated index", 3, {{0, v}, {0, v}}},
		{"more entries than waypoints", 2, {{0, v}, {1, v}, {1, v}}},
		{"no fixed entry", 3, {}},
		{"one waypoint", 1, {{0, v}}},
		{"no waypoint", 0, {{0, v}}},
		{"short value", 3, {{0, v}, {2, Eigen::VectorXd::Ones(1)}}},
		{"empty value", 3, {{0, Eigen::VectorXd()}}},
	};
	for (const Case& c : cases)
		EXPECT_THROW(BSplineInterpolationWithVariableWaypoints(c.W, c.fixed, 4), std::invalid_argument) << c.what;
	EXPECT_THROW(BSplineInterpolationWithVariableWaypoints(3, {{0, v}}, 1), std::invalid_argument);

	// Inputs of the wrong shapes: refused with nothing written.
	const BSplineInterpolationWithVariableWaypoints g(3, {{0, v}, {2, v}}, 4);
	Polynomial out(2, 4, 2);
	out.setConstant(5.0);
	const IntervalPartitionXd two(0.0, 2.0, 2);
	EXPECT_FALSE(g.value(Input{{two, {Eigen::VectorXd::Ones(1)}}}.view(), out));
	EXPECT_FALSE(g.value(Input{{IntervalPartitionXd(0.0, 3.0, 3), {v}}}.view(), out));
	Polynomial wrongShape(2, 6, 2);
	EXPECT_FALSE(g.value(Input{{two, {v}}}.view(), wrongShape));
	EXPECT_TRUE(out.vectorXd().isConstant(5.0));
	DenseJacobian narrow = DenseJacobian::Constant(g.codomainDimension(), 2, 3.0);
	EXPECT_FALSE(g.valueAndDifferential(Input{{two, {v}}}.view(), out, DenseJacobianRef(narrow)));
	EXPECT_TRUE(narrow.isConstant(3.0));
	EXPECT_TRUE(out.vectorXd().isConstant(5.0));
}
