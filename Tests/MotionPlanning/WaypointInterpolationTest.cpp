// Waypoint interpolation in R^n: the time allocation, the three wrappers against closed forms
// and an independently written clamped cubic spline, the refusals and their exact texts, and
// the solution against the system of the stacked constraint blocks.

#include "MotionPlanning/WaypointInterpolation.h"

#include "MotionPlanning/Optimization/ConstraintsStack.h"
#include "MotionPlanning/Optimization/PolynomialConstraints.h"
#include "MotionPlanning/SE3.h"
#include "MotionPlanning/SE3Splines.h"

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <Eigen/OrderingMethods>
#include <Eigen/SparseLU>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

using namespace Vantorel::Robotics::MotionPlanning;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	using Waypoints = std::vector<Eigen::VectorXd>;
	// Stands for an end derivative that is not given; the tests below compare such a call with a
	// spline whose end derivative is zero.
	const auto none = std::nullopt;

	Eigen::VectorXd scalar(double v)
	{
		return Eigen::VectorXd::Constant(1, v);
	}

	Waypoints randomWaypoints(std::size_t count, Eigen::Index d, unsigned seed)
	{
		// Eigen's Random draws from std::rand, so the seed makes the waypoints repeatable. It also
		// restarts the global generator, which affects whatever the caller draws afterwards.
		std::srand(seed);
		Waypoints w;
		for (std::size_t i = 0; i < count; ++i)
			w.push_back(Eigen::VectorXd::Random(d) * 3.0);
		return w;
	}

	/// Knots at the cumulative lengths 2m |w_(k+1) - w_k| / sum |w_(j+1) - w_j|.
	std::vector<double> allocatedKnots(const Waypoints& w)
	{
		// Needs at least one waypoint, since the unsigned subtraction would wrap on an empty list,
		// and at least two different ones, since total is a divisor below.
		const std::size_t m = w.size() - 1;
		double total = 0.0;
		for (std::size_t k = 0; k < m; ++k)
			total += (w[k + 1] - w[k]).norm();
		// For the waypoints 0, 1, 3 there are m = 2 pieces and total = 3, so the knots are 0, 4/3
		// and 4. The last knot is 2m up to rounding, whatever the distances are.
		std::vector<double> t{0.0};
		for (std::size_t k = 0; k < m; ++k)
			t.push_back(t.back() + 2.0 * double(m) * (w[k + 1] - w[k]).norm() / total);
		return t;
	}

	/// The textbook clamped cubic spline of one coordinate: second derivatives M from the
	/// tridiagonal system (Thomas algorithm), end slopes s0 and sm.
	struct ClampedCubic
	{
		std::vector<double> t, y, M;

		// Takes at least two knots in strictly increasing order, because every row divides by a
		// knot distance. Each row i reads a[i] M[i-1] + b[i] M[i] + c[i] M[i+1] = r[i].
		ClampedCubic(std::vector<double> knots, std::vector<double> values, double s0, double sm) : t(std::move(knots)), y(std::move(values))
		{
			const std::size_t n = t.size();
			std::vector<double> h(n - 1), a(n, 0.0), b(n, 0.0), c(n, 0.0), r(n, 0.0);
			for (std::size_t i = 0; i + 1 < n; ++i)
				h[i] = t[i + 1] - t[i];
			// The first row states that the slope at the first knot is s0. It has no left
			// neighbour, so a[0] stays 0.
			b[0] = 2.0 * h[0];
			c[0] = h[0];
			r[0] = 6.0 * ((y[1] - y[0]) / h[0] - s0);
			// An inner row makes the slopes of the two pieces that meet at knot i equal. With only
			// two knots this loop does not run and the two end rows form the whole system.
			for (std::size_t i = 1; i + 1 < n; ++i)
			{
				a[i] = h[i - 1];
				b[i] = 2.0 * (h[i - 1] + h[i]);
				c[i] = h[i];
				r[i] = 6.0 * ((y[i + 1] - y[i]) / h[i] - (y[i] - y[i - 1]) / h[i - 1]);
			}
			// The last row mirrors the first: the slope at the last knot is sm, and c[n - 1] stays
			// 0.
			a[n - 1] = h[n - 2];
			b[n - 1] = 2.0 * h[n - 2];
			r[n - 1] = 6.0 * (sm - (y[n - 1] - y[n - 2]) / h[n - 2]);
			// Forward elimination without pivoting. Each diagonal entry is twice the sum of the
			// other entries in its row, so the pivots b[i] stay positive. The entries a[i] are not
			// cleared because nothing reads them again.
			for (std::size_t i = 1; i < n; ++i)
			{
				const double f = a[i] / b[i - 1];
				b[i] -= f * c[i - 1];
				r[i] -= f * r[i - 1];
			}
			// Back substitution from the last row upwards. The test i-- > 0 compares before it
			// decrements, so the body runs for n - 2 down to 0 without the unsigned index
			// wrapping.
			M.assign(n, 0.0);
			M[n - 1] = r[n - 1] / b[n - 1];
			for (std::size_t i = n - 1; i-- > 0;)
				M[i] = (r[i] - c[i] * M[i + 1]) / b[i];
		}

		double operator()(double x) const
		{
			// Finds the piece that holds x. A knot counts to the piece on its left, and the bound
			// i + 2 keeps x values at or past the last knot in the last piece, so t[i + 1] stays a
			// valid index.
			std::size_t i = 0;
			while (i + 2 < t.size() && x > t[i + 1])
				++i;
			const double h = t[i + 1] - t[i], l = t[i + 1] - x, r = x - t[i];
			// At x = t[i], l is h and r is 0: the two terms with M[i] cancel and y[i] remains. At
			// x = t[i + 1] the same happens with y[i + 1].
			return M[i] * l * l * l / (6 * h) + M[i + 1] * r * r * r / (6 * h) + (y[i] / h - M[i] * h / 6) * l + (y[i + 1] / h - M[i + 1] * h / 6) * r;
		}
	};

	/// Largest deviation of p from the independent spline, relative to the waypoints' scale.
	double deviationFromClampedSpline(const Polynomial& p, const Waypoints& w, const Eigen::VectorXd& s0, const Eigen::VectorXd& sm)
	{
		// The knots are recomputed here rather than read from p, so a wrong time allocation in p
		// also shows up as a deviation.
		const std::vector<double> knots = allocatedKnots(w);
		double scale = 0.0, worst = 0.0;
		for (const auto& v : w)
			scale = std::max(scale, v.cwiseAbs().maxCoeff());
		// The reference spline is scalar, so each coordinate gets its own spline with its own end
		// slopes over the shared knots.
		for (Eigen::Index c = 0; c < w.front().size(); ++c)
		{
			std::vector<double> y;
			for (const auto& v : w)
				y.push_back(v[c]);
			const ClampedCubic spline(knots, y, s0[c], sm[c]);
			for (int k = 0; k < 500; ++k)
			{
				const double t = knots.back() * k / 499.0;
				worst = std::max(worst, std::abs((*p.value(t))[c] - spline(t)));
			}
		}
		return worst / scale;
	}

	// Counts only messages with an empty category whose whole text matches; the comparison yields
	// 0 or 1 for each message.
	int level4(const CapturingLogSink& log, const std::string& text)
	{
		int count = 0;
		for (const auto& m : log.messages())
			count += m.level == 4 && m.category.empty() && m.message == text;
		return count;
	}
}

TEST(WaypointInterpolation, AllocationIsProportionalToTheDistances)
{
	// The distances are 1 and 2, their sum is 3 and 2m is 4, which gives lengths of 4 * 1/3 and 4
	// * 2/3.
	const IntervalPartitionXd three = optimalIntervalPartitionForL1VelocityNorm({scalar(0), scalar(1), scalar(3)});
	ASSERT_EQ(three.size(), 2u);
	EXPECT_NEAR(*three.subIntervalLength(0), 4.0 / 3.0, 1e-14);
	EXPECT_NEAR(*three.subIntervalLength(1), 8.0 / 3.0, 1e-14);
	EXPECT_NEAR(three.interval().leftLimit(), 0.0, 1e-15);
	EXPECT_NEAR(three.interval().rightLimit(), 4.0, 1e-14);

	// A single piece gets length 2 whatever its distance, here 6.
	const IntervalPartitionXd two = optimalIntervalPartitionForL1VelocityNorm({scalar(5), scalar(-1)});
	ASSERT_EQ(two.size(), 1u);
	EXPECT_NEAR(two.interval().rightLimit(), 2.0, 1e-15);

	CapturingLogSink log;
	EXPECT_EQ(optimalIntervalPartitionForL1VelocityNorm({scalar(1)}).size(), 0u);
	EXPECT_EQ(optimalIntervalPartitionForL1VelocityNorm({}).size(), 0u);
	int refusals = 0;
	for (const auto& m : log.messages())
		refusals += m.level == 4;
	EXPECT_EQ(refusals, 2);
}

TEST(WaypointInterpolation, BrokenLinesAreLinearBetweenTheWaypoints)
{
	// With knots 0, 4/3 and 4, t = 3.5 lies 13/6 into the second piece of length 8/3, a fraction
	// of 0.8125, so the value is 1 + 2 * 0.8125 = 2.625.
	const auto p = brokenLines({scalar(0), scalar(1), scalar(3)});
	ASSERT_TRUE(p);
	EXPECT_EQ(p->numberOfGLPoints(), 2u);
	struct Case { double t, expected; };
	for (const Case& c : {Case{0.0, 0.0}, Case{4.0 / 3.0, 1.0}, Case{4.0, 3.0}, Case{2.0 / 3.0, 0.5}, Case{8.0 / 3.0, 2.0}, Case{3.5, 2.625}})
		EXPECT_NEAR((*p->value(c.t))[0], c.expected, 1e-12) << c.t;

	Eigen::VectorXd a(3), b(3);
	a << 1, 2, 3;
	b << -1, 0, 7;
	const auto segment = brokenLines({a, b});
	ASSERT_TRUE(segment);
	EXPECT_EQ(segment->interval().rightLimit(), 2.0);
	for (double t : {0.0, 0.5, 1.3, 2.0})
		EXPECT_LT((*segment->value(t) - (a + (b - a) * t / 2.0)).norm(), 1e-12) << t;
}

TEST(WaypointInterpolation, C2SplineIsTheClampedCubicSpline)
{
	const Waypoints w = randomWaypoints(20, 6, 7);
	const auto atRest = subOptimalC2BSpline(w, none, none);
	ASSERT_TRUE(atRest);
	EXPECT_EQ(atRest->intervalPartition().size(), 19u);
	EXPECT_LT(deviationFromClampedSpline(*atRest, w, Eigen::VectorXd::Zero(6), Eigen::VectorXd::Zero(6)), 1e-9);

	// The slopes differ from coordinate to coordinate and between the two ends, so mixing up
	// coordinates or ends would be noticed.
	const Eigen::VectorXd v0 = Eigen::VectorXd::LinSpaced(6, -2.0, 3.0), v1 = Eigen::VectorXd::LinSpaced(6, 1.5, -0.5);
	const auto moving = subOptimalC2BSpline(w, v0, v1);
	ASSERT_TRUE(moving);
	EXPECT_LT(deviationFromClampedSpline(*moving, w, v0, v1), 1e-9);
	const Polynomial velocity = moving->derivative(1);
	EXPECT_LT((velocity.initialPoint() - v0).norm(), 1e-9 * v0.norm());
	EXPECT_LT((velocity.finalPoint() - v1).norm(), 1e-9 * v1.norm());

	// Two waypoints at rest: the cubic with zero end slopes on [0, 2].
	const auto cubic = subOptimalC2BSpline({scalar(1), scalar(4)}, none, none);
	ASSERT_TRUE(cubic);
	for (double t : {0.0, 0.4, 1.0, 1.7, 2.0})
	{
		// The domain is [0, 2], so tau runs from 0 to 1. At t = 1 the bracket is 0.75 - 0.25 = 0.5
		// and the value is 2.5, halfway between 1 and 4.
		const double tau = t / 2.0;
		EXPECT_NEAR((*cubic->value(t))[0], 1.0 + 3.0 * (3 * tau * tau - 2 * tau * tau * tau), 1e-12) << t;
	}
}

TEST(WaypointInterpolation, C4SplineIsTheMinimumJerkQuinticAndSmoothThroughManyWaypoints)
{
	Eigen::VectorXd a(2), b(2);
	a << 0.5, -1.0;
	b << 2.0, 3.0;
	// With velocity and acceleration zero at both ends, the six conditions per coordinate fix one
	// quintic. At tau = 0.5 its blend is 1.25 - 0.9375 + 0.1875 = 0.5.
	const auto quintic = subOptimalC4BSpline({a, b}, none, none, none, none);
	ASSERT_TRUE(quintic);
	for (int k = 0; k <= 40; ++k)
	{
		const double t = k * 0.05, tau = t / 2.0;
		const Eigen::VectorXd expected = a + (b - a) * (10 * std::pow(tau, 3) - 15 * std::pow(tau, 4) + 6 * std::pow(tau, 5));
		EXPECT_LT((*quintic->value(t) - expected).cwiseAbs().maxCoeff(), 1e-12) << t;
	}

	const Waypoints w = randomWaypoints(20, 6, 11);
	const auto p = subOptimalC4BSpline(w, none, none, none, none);
	ASSERT_TRUE(p);
	// Order 4 is included because the spline is C4. Each order is measured against its own largest
	// coefficient, since the derivatives differ in magnitude.
	for (std::size_t order = 0; order <= 4; ++order)
	{
		const Polynomial derivative = p->derivative(order);
		const double scale = derivative.vectorXd().cwiseAbs().maxCoeff();
		for (std::size_t junction = 0; junction + 1 < p->intervalPartition().size(); ++junction)
		{
			const Eigen::VectorXd jump = *derivative.rightJunctionPoint(junction) - *derivative.leftJunctionPoint(junction);
			EXPECT_LT(jump.cwiseAbs().maxCoeff(), 1e-9 * scale) << "order " << order << " junction " << junction;
		}
		// Only velocity and acceleration are prescribed at the ends. Orders 3 and 4 come out of
		// the solution and need not vanish there.
		if (order == 1 || order == 2)
		{
			EXPECT_LT(derivative.initialPoint().cwiseAbs().maxCoeff(), 1e-9 * scale) << order;
			EXPECT_LT(derivative.finalPoint().cwiseAbs().maxCoeff(), 1e-9 * scale) << order;
		}
	}
	for (std::size_t i = 0; i < w.size(); ++i)
		EXPECT_LT((p->waypoints()[i] - w[i]).norm(), 1e-9 * w[i].norm()) << i;
}

TEST(WaypointInterpolation, SystemsThatAreNotSquareAndMixedDimensionsAreRefusedWithTheirTexts)
{
	CapturingLogSink log;
	const std::string tooMany = "The number of waypoints is too large for the given polynomial degree";
	// Cubic and C2: both velocity blocks use up the freedom, an acceleration block overshoots.
	EXPECT_FALSE(interpolate({scalar(0), scalar(1), scalar(3)}, 4, 2, none, scalar(0.5), none, none));
	// Per coordinate, two pieces of four coefficients give 8 unknowns. Three waypoints, three
	// continuity rows at the junction and two end velocities use all 8, so the acceleration makes
	// a ninth row.
	EXPECT_EQ(level4(log, tooMany), 1);
	// Sextic pieces without continuity: freedom left over after all four zero blocks.
	log.clear();
	EXPECT_FALSE(interpolate({scalar(0), scalar(1), scalar(3)}, 6, 0, none, none, none, none));
	// Here two pieces of six coefficients give 12 unknowns against 3 waypoint rows, 1 continuity
	// row and 4 end rows, so 4 stay free. Too few rows are refused with the same text as too many.
	EXPECT_EQ(level4(log, tooMany), 1);

	log.clear();
	EXPECT_FALSE(brokenLines({Eigen::VectorXd::Zero(3), Eigen::VectorXd::Ones(4)}));
	EXPECT_EQ(level4(log, "All waypoints must have the same dimension. Waypoint at index  as 4is didfernt from front 3"), 1);
}

TEST(WaypointInterpolation, BadInputGivesAnEmptyResultWithAReason)
{
	const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
	Eigen::VectorXd withNaN = Eigen::VectorXd::Ones(2), withInf = Eigen::VectorXd::Ones(2);
	withNaN[1] = nan;
	withInf[0] = inf;
	const Eigen::VectorXd a = Eigen::VectorXd::Zero(2), b = Eigen::VectorXd::Ones(2);

	struct Case
	{
		const char* name;
		std::function<std::optional<Polynomial>()> call;
		std::string mentions;
	};
	// The lambdas that capture do so by reference and run only in the loop below, so the vectors
	// above must outlive this table.
	const std::vector<Case> cases = {
		{"no waypoint", [] { return brokenLines({}); }, "got 0"},
		{"one waypoint", [&] { return subOptimalC2BSpline({a}, none, none); }, "got 1"},
		{"all coincide", [&] { return brokenLines({a, a, a}); }, "distinct"},
		{"NaN waypoint", [&] { return subOptimalC2BSpline({a, withNaN, b}, none, none); }, "not finite"},
		{"infinite waypoint", [&] { return brokenLines({withInf, b}); }, "not finite"},
		{"initial velocity of size 3", [&] { return subOptimalC2BSpline({a, b}, Eigen::VectorXd::Zero(3), none); }, "3 coordinates, the waypoints have 2"},
		{"final acceleration of size 1", [&] { return subOptimalC4BSpline({a, b}, none, none, none, scalar(0)); }, "1 coordinates, the waypoints have 2"},
		{"NaN final velocity", [&] { return subOptimalC2BSpline({a, b}, none, withNaN); }, "not finite"},
		{"no coordinates", [] { return brokenLines({Eigen::VectorXd(), Eigen::VectorXd()}); }, "no coordinates"},
	};
	for (const Case& c : cases)
	{
		// A new sink for each case keeps the count below to this call's messages. The size is
		// asserted first because messages[0] is read next.
		CapturingLogSink log;
		EXPECT_FALSE(c.call()) << c.name;
		const auto messages = log.messages();
		ASSERT_EQ(messages.size(), 1u) << c.name;
		EXPECT_EQ(messages[0].level, 4) << c.name;
		EXPECT_NE(messages[0].message.find(c.mentions), std::string::npos) << c.name << ": " << messages[0].message;
	}
}

TEST(WaypointInterpolation, RepeatedWaypointsCountOnce)
{
	std::srand(3);
	const Eigen::VectorXd a = Eigen::VectorXd::Random(6), b = Eigen::VectorXd::Random(6), c = Eigen::VectorXd::Random(6);
	const auto once = subOptimalC2BSpline({a, b}, none, none);
	// The repeated point has to go before the times are allocated: counted as a piece of its own,
	// it would have zero length and stretch the domain from 2 to 4.
	const auto twice = subOptimalC2BSpline({a, a, b}, none, none);
	ASSERT_TRUE(once);
	ASSERT_TRUE(twice);
	EXPECT_TRUE(twice->isApproxPol(*once, 1e-12));

	// Standing still in the middle and at the end, within far less than the path length.
	const auto merged = subOptimalC4BSpline({a, b, b, Eigen::VectorXd(b.array() + 1e-13), c, c}, none, none, none, none);
	const auto plain = subOptimalC4BSpline({a, b, c}, none, none, none, none);
	ASSERT_TRUE(merged);
	ASSERT_TRUE(plain);
	EXPECT_TRUE(merged->isApproxPol(*plain, 1e-9));
	EXPECT_TRUE(merged->hasNaN() == false);
}

TEST(WaypointInterpolation, SolvesTheSystemOfTheStackedConstraintBlocks)
{
	// The reference: one constraint block per condition, stacked and evaluated through the
	// function framework, solved with the same sparse LU.
	namespace Builders = Optimization::PolynomialConstraints;
	using Boundary = std::optional<Eigen::VectorXd>;
	// Here p is the number of coefficients per piece and coordinate, and c the highest continuous
	// derivative. The entries of given are ordered by derivative first and end second; an empty
	// list adds no end conditions at all, while an empty entry adds a zero one.
	const auto stacked = [](const Waypoints& w, std::size_t p, std::size_t c, const std::vector<Boundary>& given) {
		const Eigen::Index d = w.front().size();
		const IntervalPartitionXd partition = optimalIntervalPartitionForL1VelocityNorm(w);
		Optimization::ConstraintsStack stack = Optimization::ConstraintsStack::createEmpty();
		auto push = [&](Optimization::SimpleConstraints&& block) {
			stack.push_back(std::unique_ptr<Optimization::Constraints>(std::move(block).moveToUniquePtr()));
		};
		for (std::size_t i = 0; i < w.size(); ++i)
			push(Builders::waypointConstraint(partition, p, i, w[i]));
		push(Builders::continuityConstraint(partition, p, std::size_t(d), c));
		// Initial velocity, final velocity, initial acceleration, final acceleration.
		for (std::size_t k = 0; k < given.size(); ++k)
		{
			const std::size_t order = k < 2 ? 1 : 2;
			const Eigen::VectorXd value = given[k] ? *given[k] : Eigen::VectorXd::Zero(d);
			push(k % 2 == 0 ? Builders::initialDerivativeConstraint(partition, p, order, value)
							: Builders::finalDerivativeConstraint(partition, p, order, value));
		}
		// The structure supplies the nonzero pattern that valueAndDifferential then fills with
		// numbers.
		Eigen::SparseMatrix<double, Eigen::RowMajor, int> A = stack.differentialSparsityStructure();
		Eigen::VectorXd b(stack.codomainDimension());
		// With m pieces, C4 has (m + 1) + 5(m - 1) + 4 = 6m rows per coordinate, C2 has (m + 1) +
		// 3(m - 1) + 2 = 4m, and broken lines have (m + 1) + (m - 1) = 2m, as many as the
		// unknowns.
		EXPECT_EQ(A.rows(), A.cols());
		// The conditions are linear in the coefficients, so the differential is the same at every
		// point and zero serves as well as another. The values written to b are then replaced by
		// the upper bounds, which form the right-hand side.
		EXPECT_TRUE(stack.valueAndDifferential(Eigen::VectorXd::Zero(A.cols()), b, Optimization::AbstractFunctionBase::SparseJacobianRef(A)));
		EXPECT_TRUE(stack.upperBoundsValue(b));
		// SparseLU works on column-major matrices, whereas the stack fills a row-major one.
		const Eigen::SparseMatrix<double> columns(A);
		Eigen::SparseLU<Eigen::SparseMatrix<double>, Eigen::COLAMDOrdering<int>> solver;
		solver.compute(columns);
		Polynomial result(partition, p, std::size_t(d));
		result.vectorXd() = solver.solve(b);
		return result;
	};

	// The end derivatives are drawn before the loop, because randomWaypoints reseeds the generator
	// on every pass.
	std::srand(5);
	const Eigen::Index d = 3;
	const Boundary v0 = Eigen::VectorXd::Random(d), a0 = Eigen::VectorXd::Random(d), v1 = Eigen::VectorXd::Random(d), a1 = Eigen::VectorXd::Random(d);
	for (std::size_t count : {3u, 12u, 150u})
	{
		const Waypoints w = randomWaypoints(count, d, unsigned(count));
		// An ASSERT that fails inside this lambda leaves only the lambda, so the remaining
		// comparisons still run.
		const auto expectSame = [&](const std::optional<Polynomial>& p, const Polynomial& reference, const char* name) {
			ASSERT_TRUE(p) << name << ", " << count << " waypoints";
			const double scale = reference.vectorXd().cwiseAbs().maxCoeff();
			EXPECT_LT((p->vectorXd() - reference.vectorXd()).cwiseAbs().maxCoeff(), 1e-9 * scale) << name << ", " << count << " waypoints";
			EXPECT_TRUE(p->intervalPartition().isApprox(reference.intervalPartition(), 0.0 + 1e-15)) << name;
		};
		expectSame(subOptimalC2BSpline(w, none, none), stacked(w, 4, 2, {none, none}), "C2 at rest");
		expectSame(subOptimalC2BSpline(w, v0, v1), stacked(w, 4, 2, {v0, v1}), "C2 with end velocities");
		expectSame(subOptimalC4BSpline(w, none, none, none, none), stacked(w, 6, 4, {none, none, none, none}), "C4 at rest");
		// The spline takes both initial derivatives and then both final ones, while stacked takes
		// both velocities and then both accelerations; hence the different argument order.
		expectSame(subOptimalC4BSpline(w, v0, a0, none, a1), stacked(w, 6, 4, {v0, none, a0, a1}), "C4 with three end derivatives");
		expectSame(brokenLines(w), stacked(w, 2, 0, {}), "broken lines");
	}

	// Poses: the nodes of the SE(3) spline are the poses of the stacked system's solution for
	// the poses' chart coordinates.
	std::srand(9);
	SE3::Poses poses;
	Waypoints coordinates;
	for (int i = 0; i < 40; ++i)
	{
		Eigen::Isometry3d q = Eigen::Isometry3d::Identity();
		// Angles of at most 1.2 rad stay well below a half turn, where one orientation has two
		// opposite rotation vectors.
		q.linear() = Eigen::AngleAxisd(1.2 * std::abs(Eigen::Vector2d::Random()[0]), Eigen::Vector3d::Random().normalized()).toRotationMatrix();
		q.translation() = Eigen::Vector3d::Random() * 2.0;
		poses.push_back(q);
		// The vector gets its six entries here because chart writes into it through a reference.
		coordinates.push_back(Eigen::VectorXd(6));
		ASSERT_TRUE(SE3::chart(q, coordinates.back()));
	}
	const auto curve = SE3::subOptimalC4BSpline(poses);
	ASSERT_TRUE(curve);
	const Polynomial reference = stacked(coordinates, 6, 4, {none, none, none, none});
	// Equal counts are asserted first because the loop indexes both curves with the same k.
	ASSERT_EQ(curve->numberOfPoints(), reference.numberOfPoints());
	for (std::size_t k = 0; k < reference.numberOfPoints(); ++k)
	{
		Eigen::Isometry3d expected;
		// The reference is mapped back from chart coordinates so that poses are compared with
		// poses.
		ASSERT_TRUE(SE3::parametrization(*reference.point(k), expected));
		EXPECT_LT((curve->point(k)->get().matrix() - expected.matrix()).cwiseAbs().maxCoeff(), 1e-9) << "node " << k;
	}
}
