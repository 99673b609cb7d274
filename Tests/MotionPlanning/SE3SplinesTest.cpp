// Pose trajectories through poses (chart coordinates interpolated in R^6) and the node-edit
// behaviour of the pose polynomials they return.

#include "MotionPlanning/SE3Splines.h"

#include "MotionPlanning/SE3.h"
#include "MotionPlanning/WaypointInterpolation.h"

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

using namespace Vantorel::Robotics::MotionPlanning;
using SE3::PolynomialSE3;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	using PosePolynomial = MPolynomial<Eigen::Isometry3d>;

	double poseDistance(const Eigen::Isometry3d& a, const Eigen::Isometry3d& b)
	{
		return (a.matrix() - b.matrix()).cwiseAbs().maxCoeff();
	}

	Eigen::VectorXd coordinatesOf(const Eigen::Isometry3d& pose)
	{
		Eigen::VectorXd x(6);
		SE3::chart(pose, x);
		return x;
	}

	/// A pose with translation t (millimetres) turned by angle about axis.
	Eigen::Isometry3d pose(const Eigen::Vector3d& t, double angle, const Eigen::Vector3d& axis)
	{
		Eigen::Isometry3d p = Eigen::Isometry3d::Identity();
		p.linear() = Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
		p.translation() = t;
		return p;
	}

	/// The chart and parametrisation of SE3, with a count of chart calls: the chart runs only
	/// when an evaluation writes edited nodes back.
	struct CountingSE3
	{
		std::shared_ptr<int> chartCalls = std::make_shared<int>(0);

		PosePolynomial make(Polynomial&& coordinates) const
		{
			auto calls = chartCalls;
			return PosePolynomial(
				std::move(coordinates),
				[](Eigen::Ref<const Eigen::VectorXd> x, Eigen::Isometry3d& p, PosePolynomial::JacobianView) { return SE3::parametrization(x, p); },
				[calls](const Eigen::Isometry3d& p, Eigen::Ref<Eigen::VectorXd> x, PosePolynomial::JacobianView) {
					++*calls;
					return SE3::chart(p, x);
				});
		}
	};
}

TEST(SE3Splines, BrokenLinesMoveLinearlyInChartCoordinates)
{
	const Eigen::Isometry3d a = pose({100, -50, 300}, 0.4, {1, 2, 3}), b = pose({-20, 80, 250}, 1.2, {0, 1, -1});
	const auto p = SE3::brokenLines({a, b});
	ASSERT_TRUE(p);
	EXPECT_EQ(p->interval().leftLimit(), 0.0);
	EXPECT_EQ(p->interval().rightLimit(), 2.0);
	const Eigen::VectorXd xa = coordinatesOf(a), xb = coordinatesOf(b);
	for (double t : {0.0, 0.3, 1.0, 1.55, 2.0})
	{
		const Eigen::VectorXd x = coordinatesOf(*p->value(t));
		EXPECT_LT((x - (xa + (xb - xa) * t / 2.0)).cwiseAbs().maxCoeff(), 1e-9 * xa.cwiseAbs().maxCoeff()) << t;
	}
}

TEST(SE3Splines, C2AndC4SplinesStartAndEndAtTheirPosesAtRest)
{
	const SE3::Poses poses = {pose({0, 0, 0}, 0.1, {0, 0, 1}), pose({200, 100, -40}, 1.0, {1, 0, 0}), pose({350, -60, 10}, 1.5, {1, 1, 0})};
	for (const bool quintic : {false, true})
	{
		const auto p = quintic ? SE3::subOptimalC4BSpline(poses) : SE3::subOptimalC2BSpline(poses);
		ASSERT_TRUE(p) << quintic;
		EXPECT_EQ(p->interval().rightLimit(), 4.0);
		EXPECT_LT(poseDistance(*p->value(0.0), poses[0]), 1e-9 * 350);
		EXPECT_LT(poseDistance(*p->value(4.0), poses[2]), 1e-9 * 350);
		// The chart velocity at both ends, from the coordinates of nearby samples.
		const double h = 1e-4;
		const Eigen::VectorXd startSlope = (coordinatesOf(*p->value(h)) - coordinatesOf(*p->value(0.0))) / h;
		const Eigen::VectorXd endSlope = (coordinatesOf(*p->value(4.0)) - coordinatesOf(*p->value(4.0 - h))) / h;
		// Zero derivative: the difference quotient shrinks with h (order h for C2, h^2 for C4).
		EXPECT_LT(startSlope.norm(), 1.0) << quintic;
		EXPECT_LT(endSlope.norm(), 1.0) << quintic;

		// The coordinate polynomial itself, exactly: the first derivative is 0 at both ends.
		std::vector<Eigen::VectorXd> x;
		for (const auto& q : poses)
			x.push_back(coordinatesOf(q));
		const auto coordinates = quintic ? subOptimalC4BSpline(x, std::nullopt, std::nullopt, std::nullopt, std::nullopt)
										 : subOptimalC2BSpline(x, std::nullopt, std::nullopt);
		ASSERT_TRUE(coordinates);
		const Polynomial velocity = coordinates->derivative(1);
		EXPECT_LT(velocity.initialPoint().norm(), 1e-9);
		EXPECT_LT(velocity.finalPoint().norm(), 1e-9);
		for (double t : {0.5, 1.7, 3.2})
			EXPECT_LT(poseDistance(*p->value(t), [&] {
				Eigen::Isometry3d q;
				SE3::parametrization(*coordinates->value(t), q);
				return q;
			}()),
				1e-12)
				<< t;
	}
}

TEST(SE3Splines, TooFewPosesNonFinitePosesAndTheOptimalVariants)
{
	CapturingLogSink log;
	const Eigen::Isometry3d a = pose({1, 2, 3}, 0.5, {0, 1, 0});
	EXPECT_FALSE(SE3::brokenLines({}));
	EXPECT_FALSE(SE3::subOptimalC2BSpline({a}));
	EXPECT_FALSE(SE3::subOptimalC4BSpline({a}));
	for (std::size_t n : {0u, 1u, 2u, 5u})
	{
		const SE3::Poses poses(n, a);
		EXPECT_FALSE(SE3::optimalC2MinVelOnChart(poses)) << n;
		EXPECT_FALSE(SE3::optimalC4MinVelJerkOnChart(poses, 1.0)) << n;
	}
	EXPECT_TRUE(log.messages().empty());

	Eigen::Isometry3d broken = a;
	broken.translation()[1] = std::numeric_limits<double>::infinity();
	EXPECT_FALSE(SE3::subOptimalC2BSpline({a, broken}));
	ASSERT_EQ(log.messages().size(), 1u);
	EXPECT_EQ(log.messages()[0].level, 4);
	EXPECT_EQ(log.messages()[0].message, "Failed to convert waypoint to coordinates");

	// Two equal poses: the interpolation refuses and the pose layer says so after it.
	log.clear();
	EXPECT_FALSE(SE3::brokenLines({a, a}));
	ASSERT_EQ(log.messages().size(), 2u);
	EXPECT_EQ(log.messages()[1].message, "Failed to compute broken lines");
}

TEST(PoseValuedPolynomial, EditedNodesAreWrittenBackAtTheNextEvaluation)
{
	std::srand(17);
	SE3::Poses poses;
	for (int i = 0; i < 4; ++i)
		poses.push_back(pose(Eigen::Vector3d::Random() * 100, 0.3 + 0.4 * i, Eigen::Vector3d::Random()));
	std::vector<Eigen::VectorXd> x;
	for (const auto& q : poses)
		x.push_back(coordinatesOf(q));
	auto coordinates = subOptimalC2BSpline(x, std::nullopt, std::nullopt);
	ASSERT_TRUE(coordinates);
	const CountingSE3 counting;
	const PosePolynomial original = counting.make(std::move(*coordinates));
	const Eigen::VectorXd times = original.domainPoints();
	const std::size_t nGL = original.numberOfGLPoints();
	const Eigen::Isometry3d edit = pose({5, 6, 7}, 0.9, {1, -1, 2});

	// Inner nodes, the last node of a piece (an inner break point, evaluated in the earlier
	// piece) and the two end nodes.
	for (const std::size_t k : {std::size_t(1), nGL - 1, nGL + 2, 2 * nGL - 1, original.numberOfPoints() - 1, std::size_t(0)})
	{
		PosePolynomial p = original;
		*counting.chartCalls = 0;
		p.point(k)->get() = edit;
		EXPECT_LT(poseDistance(*p.value(times[Eigen::Index(k)]), edit), 1e-9) << k;
		EXPECT_EQ(*counting.chartCalls, int(p.numberOfPoints())) << "every node written back once";
		for (std::size_t j = 0; j < p.numberOfPoints(); ++j)
		{
			if (j == k || (j % nGL == 0 && j > 0))
				continue;
			EXPECT_LT(poseDistance(*p.value(times[Eigen::Index(j)]), original.point(j)->get()), 1e-9) << k << " node " << j;
		}
	}

	// Out of range: empty, and the flag stays clear (no write-back at the next evaluation).
	PosePolynomial p = original;
	*counting.chartCalls = 0;
	EXPECT_FALSE(p.point(p.numberOfPoints()).has_value());
	EXPECT_TRUE(p.value(1.0).has_value());
	EXPECT_EQ(*counting.chartCalls, 0);

	// A copy made while the flag is set writes back on its first evaluation.
	p.point(2)->get() = edit;
	const PosePolynomial copy = p;
	*counting.chartCalls = 0;
	EXPECT_LT(poseDistance(*copy.value(times[2]), edit), 1e-9);
	EXPECT_EQ(*counting.chartCalls, int(copy.numberOfPoints()));
}

TEST(PoseValuedPolynomial, RandomCoordinatesStayAfterEditsAndRefusedNodesHoldTheIdentity)
{
	std::srand(5);
	const IntervalPartitionXd partition(0.0, 3.0, 3);
	// Small random coordinates (in [-1, 1]) stay below the refused angle of 3.1.
	PosePolynomial p = PosePolynomial::random(
		partition, 4, [](Eigen::Ref<const Eigen::VectorXd> x, Eigen::Isometry3d& q, PosePolynomial::JacobianView) { return SE3::parametrization(x, q); });
	const Eigen::Isometry3d before = *p.value(1.3);
	p.point(5)->get() = pose({9, 9, 9}, 1.0, {0, 0, 1});
	EXPECT_LT(poseDistance(*p.value(1.3), before), 1e-15) << "the chart of random writes nothing";

	// Coordinates the parametrisation refuses: the node holds the identity, not garbage.
	Polynomial coordinates(1, 3, 6);
	(*coordinates.point(1))[3] = 3.5;
	CapturingLogSink log;
	const PolynomialSE3 refused(std::move(coordinates));
	EXPECT_EQ(refused.point(1)->get().matrix(), Eigen::Matrix4d::Identity());
}
