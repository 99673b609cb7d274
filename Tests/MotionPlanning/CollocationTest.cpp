/*
 * Checks Legendre-Gauss-Lobatto collocation on [-1, 1]: nodes, quadrature weights, barycentric
 * weights, derivative matrices and evaluation from nodal values. Small point counts are compared
 * with closed forms, larger ones with properties such as symmetry and exactness on monomials.
 * Where a free function and a data object offer the same quantity, the two must agree to the last
 * bit. collocationData hands out one shared object per count, and the final tests check its
 * identity, first from one thread and then from eight at once.
 */
#include "MotionPlanning/Collocation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <vector>

using namespace Vantorel::Robotics::MotionPlanning::Collocation;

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

	// d^k/dx^k of x^j at x.
	double monomialDerivative(int j, int k, double x)
	{
		// The early return also keeps a negative exponent away from std::pow. For j = 1, k = 2 and
		// x = 0 the factor would be 1 * 0 and the power infinite, and their product is NaN instead
		// of 0.
		if (k > j)
		{
			return 0.0;
		}
		double factor = 1.0;
		// Builds j (j - 1) ... (j - k + 1). The second derivative of x^4 gets 4 * 3 = 12, which is
		// then multiplied by x^2.
		for (int i = 0; i < k; ++i)
		{
			factor *= static_cast<double>(j - i);
		}
		return factor * std::pow(x, j - k);
	}
}

TEST(Collocation, PointsAndWeightsMatchTheClosedForms)
{
	const double r5 = 1.0 / std::sqrt(5.0);
	const double r37 = std::sqrt(3.0 / 7.0);
	struct Case
	{
		std::size_t n;
		Eigen::VectorXd points;
		Eigen::VectorXd weights;
	};
	const std::vector<Case> cases = {
		{1, vec({0.0}), vec({2.0})},
		{2, vec({-1.0, 1.0}), vec({1.0, 1.0})},
		{3, vec({-1.0, 0.0, 1.0}), vec({1.0 / 3.0, 4.0 / 3.0, 1.0 / 3.0})},
		{4, vec({-1.0, -r5, r5, 1.0}), vec({1.0 / 6.0, 5.0 / 6.0, 5.0 / 6.0, 1.0 / 6.0})},
		{5, vec({-1.0, -r37, 0.0, r37, 1.0}), vec({0.1, 49.0 / 90.0, 32.0 / 45.0, 49.0 / 90.0, 0.1})},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.n);
		const auto [points, weights] = computeLegendreGaussLobattoPointsandWeights(c.n);
		// Stops the test on a wrong length, because the differences below need vectors of equal
		// size.
		ASSERT_EQ(points.size(), static_cast<Eigen::Index>(c.n));
		EXPECT_LT((points - c.points).cwiseAbs().maxCoeff(), 1e-14);
		EXPECT_LT((weights - c.weights).cwiseAbs().maxCoeff(), 1e-14);
		const auto data = collocationData(c.n);
		EXPECT_EQ(data->size(), c.n);
		// No tolerance: the data object must hold exactly the numbers that the free function
		// returns.
		EXPECT_EQ(Eigen::VectorXd(data->points()), points);
		EXPECT_EQ(Eigen::VectorXd(data->weights()), weights);
	}
}

TEST(Collocation, SmallCountsHaveTheDocumentedBarycentricWeightsAndMatrices)
{
	const auto one = collocationData(1);
	// With a single node the product over the other nodes is empty, hence the weight 1. The
	// interpolant is a constant, hence the zero derivative.
	EXPECT_EQ(Eigen::VectorXd(one->barycentricWeights()), vec({1.0}));
	EXPECT_EQ(one->derivativeMatrix(1), RowMajorMatrix::Zero(1, 1));

	const auto two = collocationData(2);
	// Each weight is one over the product of the distances to the other nodes: 1 / (-1 - 1) = -0.5
	// and 1 / (1 + 1) = 0.5.
	EXPECT_EQ(Eigen::VectorXd(two->barycentricWeights()), vec({-0.5, 0.5}));
	RowMajorMatrix expected(2, 2);
	// Two nodes describe a line, so both rows give the same slope, (v1 - v0) / 2.
	expected << -0.5, 0.5, -0.5, 0.5;
	EXPECT_EQ(two->derivativeMatrix(1), expected);

	const auto three = collocationData(3);
	// For the nodes -1, 0 and 1 the products are (-1)(-2) = 2, (1)(-1) = -1 and (2)(1) = 2, with
	// the reciprocals 0.5, -1 and 0.5.
	EXPECT_LT((Eigen::VectorXd(three->barycentricWeights()) - vec({0.5, -1.0, 0.5})).cwiseAbs().maxCoeff(), 1e-15);
}

TEST(Collocation, RulesUpToFortyPointsAreSymmetricAscendingAndExact)
{
	// Starts at 2 because the one-point rule has its node at 0 and so lacks the end points checked
	// below.
	for (std::size_t n = 2; n <= 40; ++n)
	{
		SCOPED_TRACE(n);
		const auto [points, weights] = computeLegendreGaussLobattoPointsandWeights(n);
		const Eigen::Index last = points.size() - 1;
		EXPECT_EQ(points[0], -1.0);
		EXPECT_EQ(points[last], 1.0);
		// The weights integrate the constant 1 over an interval of length 2.
		EXPECT_NEAR(weights.sum(), 2.0, 1e-13);
		for (Eigen::Index i = 0; i <= last; ++i)
		{
			if (i < last)
			{
				EXPECT_LT(points[i], points[i + 1]);
			}
			// Exact equality, so mirrored nodes must not differ even by rounding. For odd n the
			// middle node is compared with its own negative, which forces it to be 0.
			EXPECT_EQ(points[i], -points[last - i]);
			EXPECT_EQ(weights[i], weights[last - i]);
			EXPECT_GT(weights[i], 0.0);
		}
		// An n-point Lobatto rule integrates every polynomial of degree 2n - 3 exactly.
		const int degree = 2 * static_cast<int>(n) - 3;
		// Odd powers are left out since they integrate to zero by the symmetry checked above. For
		// n = 3 the degree is 3, and the loop covers x^0 with integral 2 and x^2 with integral
		// 2/3.
		for (int j = 0; j <= degree; j += 2)
		{
			const double integral = weights.dot(points.array().pow(j).matrix());
			EXPECT_NEAR(integral, 2.0 / (j + 1.0), 1e-13) << "x^" << j;
		}
	}
}

TEST(Collocation, ErrorTerm)
{
	EXPECT_NEAR(computeLegendreGaussLobattoPointsErrorTerm(1), 1.0, 1e-15);
	EXPECT_NEAR(computeLegendreGaussLobattoPointsErrorTerm(2), -1.0 / 3.0, 1e-15);
}

TEST(Collocation, DerivativeMatricesDifferentiateMonomialsExactly)
{
	for (std::size_t n = 1; n <= 8; ++n)
	{
		const auto data = collocationData(n);
		const Eigen::VectorXd x = data->points();
		EXPECT_EQ(data->derivativeMatrix(0), RowMajorMatrix::Identity(x.size(), x.size()));
		EXPECT_EQ(data->derivativeMatrix(1), computeDerivativeMatrix(x));
		// The largest absolute row sum. It bounds how far the matrix can enlarge nodal values of
		// size at most 1, which the monomials on [-1, 1] have.
		const auto norm = [](const RowMajorMatrix& m) { return m.cwiseAbs().rowwise().sum().maxCoeff(); };
		// An order of at least n annihilates every polynomial of the space: its matrix is
		// exactly zero, not the rounding that the recurrence would amplify order by order.
		for (std::size_t order : {n, n + 1, n + 6})
		{
			EXPECT_EQ(data->derivativeMatrix(order), RowMajorMatrix::Zero(x.size(), x.size())) << "n " << n << " order " << order;
			EXPECT_EQ(computeDerivativeMatrix(x, order), RowMajorMatrix::Zero(x.size(), x.size())) << "n " << n << " order " << order;
		}
		for (std::size_t order = 1; order < n; ++order)
		{
			const RowMajorMatrix d = data->derivativeMatrix(order);
			// Higher orders amplify rounding: compare relative to the size of the operator.
			const double tolerance = 1e-12 * std::max(1.0, norm(d));
			// The powers below n span the whole polynomial space, so by linearity a matrix that is
			// right on them is right on every polynomial in it.
			for (int j = 0; j < static_cast<int>(n); ++j)
			{
				const Eigen::VectorXd values = x.array().pow(j);
				Eigen::VectorXd exact(x.size());
				for (Eigen::Index i = 0; i < x.size(); ++i)
				{
					exact[i] = monomialDerivative(j, static_cast<int>(order), x[i]);
				}
				EXPECT_LT((d * values - exact).cwiseAbs().maxCoeff(), tolerance)
					<< "n " << n << " order " << order << " x^" << j;
			}
		}
	}
}

TEST(Collocation, BarycentricEvaluationReproducesPolynomials)
{
	const std::size_t n = 6;
	const auto data = collocationData(n);
	const Eigen::VectorXd x = data->points();
	// p(x) = 1 - 2x + 0.5x^3 + x^5 has degree n - 1.
	auto p = [](double t) { return 1.0 - 2.0 * t + 0.5 * t * t * t + std::pow(t, 5); };
	auto dp = [](double t) { return -2.0 + 1.5 * t * t + 5.0 * std::pow(t, 4); };
	Eigen::VectorXd values(x.size());
	for (Eigen::Index i = 0; i < x.size(); ++i)
	{
		values[i] = p(x[i]);
	}
	// The values -1 and 1 are nodes, while 1.2 and -1.5 lie outside the interval and test
	// extrapolation.
	for (double t : {-1.0, -0.93, -0.2, 0.0, 0.31, 0.77, 1.0, 1.2, -1.5})
	{
		EXPECT_NEAR(data->lagrangePolynomialEvaluation(values, t), p(t), 1e-12) << t;
		EXPECT_NEAR(data->lagrangePolynomialDerivativeEvaluation(values, t), dp(t), 1e-11) << t;
	}
	// Within 1e-9 of a node the stored value is returned as it is.
	Eigen::VectorXd marked = values;
	// 42 lies far off the polynomial. Interpolating 5e-10 away from the node would in general miss
	// it by a little, so exact equality shows that the stored value came back.
	marked[2] = 42.0;
	EXPECT_EQ(data->lagrangePolynomialEvaluation(marked, x[2] + 5e-10), 42.0);
	EXPECT_EQ(data->lagrangePolynomialEvaluation(values, x[3] - 5e-10), values[3]);
	// The node formula of the derivative equals the matrix row.
	const Eigen::VectorXd derivatives = data->derivativeMatrix(1) * values;
	// The barycentric formula divides by the distance to each node, so at a node itself the
	// derivative needs a separate formula.
	for (Eigen::Index i = 0; i < x.size(); ++i)
	{
		EXPECT_NEAR(data->lagrangePolynomialDerivativeEvaluation(values, x[i]), derivatives[i], 1e-12);
	}
}

TEST(Collocation, ZeroPointsGiveEmptyData)
{
	const GLCollocationData empty(0);
	EXPECT_EQ(empty.size(), 0u);
	EXPECT_EQ(empty.derivativeMatrix(1).size(), 0);
	// Without nodes there is nothing to interpolate, and the answer is NaN rather than a plausible
	// number such as 0.
	EXPECT_TRUE(std::isnan(empty.lagrangePolynomialEvaluation(Eigen::VectorXd(), 0.3)));
}

TEST(Collocation, CacheHandsOutOneObjectPerCount)
{
	const auto first = collocationData(5);
	const auto second = collocationData(5);
	EXPECT_EQ(first.get(), second.get());
	EXPECT_NE(first.get(), collocationData(6).get());
	// Built directly, without going through collocationData, to show that sharing does not change
	// the numbers.
	const GLCollocationData fresh(5);
	EXPECT_EQ(Eigen::VectorXd(first->points()), Eigen::VectorXd(fresh.points()));
	EXPECT_EQ(first->derivativeMatrix(1), fresh.derivativeMatrix(1));
}

TEST(Collocation, CacheIsSafeFromManyThreadsAtOnce)
{
	// Counts that no other test asks for, so that the threads race on the insertion.
	const std::vector<std::size_t> counts = {5, 101, 102, 103, 104, 105, 106, 107};
	constexpr int threadCount = 8;
	// A starting gate: the threads wait on the shared future and are released together by
	// set_value, which makes their first requests overlap.
	std::promise<void> startSignal;
	const std::shared_future<void> start = startSignal.get_future().share();
	std::vector<std::future<std::vector<const GLCollocationData*>>> results;
	for (int t = 0; t < threadCount; ++t)
	{
		// std::launch::async is needed: a deferred task would run inside get(), one after the
		// other, without any contention. Each task copies the shared future, and the counts are
		// borrowed because they outlive the results.
		results.push_back(std::async(std::launch::async, [start, &counts]() {
			start.wait();
			std::vector<const GLCollocationData*> seen;
			for (std::size_t n : counts)
			{
				// Only the address is kept, as the returned pointer dies with this statement. The
				// comparison below thus relies on the object staying in place between requests.
				seen.push_back(collocationData(n).get());
			}
			return seen;
		}));
	}
	startSignal.set_value();
	std::vector<std::vector<const GLCollocationData*>> seen;
	for (auto& result : results)
	{
		ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
		seen.push_back(result.get());
	}
	for (std::size_t i = 0; i < counts.size(); ++i)
	{
		// Asked for again once the threads are done. Each of the 8 threads must have seen this
		// same address for each of the 8 counts.
		const GLCollocationData* expected = collocationData(counts[i]).get();
		EXPECT_EQ(expected->size(), counts[i]);
		for (const auto& perThread : seen)
		{
			EXPECT_EQ(perThread[i], expected) << "count " << counts[i];
		}
	}
}
