// SE(3) trajectories: identity construction, nodes reproduced at their times, the random
// builders and their deferred coordinates, and poses that the chart cannot represent.

#include "MotionPlanning/PolynomialSE3.h"

#include "MotionPlanning/SE3.h"

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

using namespace Vantorel::Robotics::MotionPlanning;
using SE3::PolynomialSE3;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	double poseDistance(const Eigen::Isometry3d& a, const Eigen::Isometry3d& b)
	{
		return (a.matrix() - b.matrix()).cwiseAbs().maxCoeff();
	}

	/// Every node's pose is the value at that node's time, except the first node of a later
	/// piece: an inner break point belongs to the earlier piece.
	void expectNodesReproduced(const PolynomialSE3& p)
	{
		const Eigen::VectorXd times = p.domainPoints();
		const std::size_t nGL = p.numberOfGLPoints();
		for (std::size_t k = 0; k < p.numberOfPoints(); ++k)
		{
			if (k % nGL == 0 && k > 0)
				continue;
			const auto value = p.value(times[static_cast<Eigen::Index>(k)]);
			ASSERT_TRUE(value.has_value()) << k;
			EXPECT_LT(poseDistance(*value, p.point(k)->get()), 1e-9) << "node " << k;
		}
	}
}

TEST(PolynomialSE3, IdentityEverywhereOnTheCanonicalPartition)
{
	const PolynomialSE3 p(3, 4);
	EXPECT_EQ(p.numberOfPoints(), 12u);
	EXPECT_EQ(p.codomainDimension(), 6u);
	EXPECT_EQ(p.interval().leftLimit(), 0.0);
	EXPECT_EQ(p.interval().rightLimit(), 6.0);
	for (const Eigen::Isometry3d& node : p)
		EXPECT_EQ(node.matrix(), Eigen::Matrix4d::Identity());
	for (double t = 0.0; t <= 6.0; t += 0.25)
		EXPECT_EQ(p.value(t)->matrix(), Eigen::Matrix4d::Identity()) << t;

	const PolynomialSE3 onPartition(IntervalPartitionXd(-1.0, 3.0, 2), 3);
	EXPECT_EQ(onPartition.numberOfPoints(), 6u);
	EXPECT_EQ(onPartition.value(0.3)->matrix(), Eigen::Matrix4d::Identity());
}

TEST(PolynomialSE3, FromCoordinatesEachNodeIsItsParametrisation)
{
	std::srand(29);
	Eigen::VectorXd lengths(3);
	lengths << 0.5, 1.5, 1.0;
	Polynomial coordinates = Polynomial::random(IntervalPartitionXd(0.0, lengths), 4, 6);
	const Polynomial expected = coordinates;
	const PolynomialSE3 p(std::move(coordinates));
	ASSERT_EQ(p.numberOfPoints(), 12u);
	for (std::size_t k = 0; k < 12; ++k)
	{
		Eigen::Isometry3d node = Eigen::Isometry3d::Identity();
		ASSERT_TRUE(SE3::parametrization(*expected.point(k), node));
		EXPECT_EQ(p.point(k)->get().matrix(), node.matrix()) << k;
	}
	expectNodesReproduced(p);
}

TEST(PolynomialSE3, RandomPosesReachTheCoordinatesAtTheFirstEvaluation)
{
	std::srand(31);
	Eigen::VectorXd lengths(2);
	lengths << 0.7, 1.9;
	const IntervalPartitionXd partition(2.0, lengths);
	PolynomialSE3 p = PolynomialSE3::random(partition, 3);
	EXPECT_EQ(p.numberOfPoints(), 6u);
	EXPECT_TRUE(p.intervalPartition().isApprox(partition, 1e-15));
	// Drawn poses, not the identity of the zero coordinates.
	for (std::size_t k = 0; k < 6; ++k)
		EXPECT_GT(poseDistance(p.point(k)->get(), Eigen::Isometry3d::Identity()), 1e-3) << k;

	// A copy made before any evaluation writes back on its own first evaluation.
	const PolynomialSE3 copy = p;
	expectNodesReproduced(copy);
	expectNodesReproduced(p);

	const PolynomialSE3 canonical = PolynomialSE3::random(2, 3);
	EXPECT_EQ(canonical.interval().rightLimit(), 4.0);
	expectNodesReproduced(canonical);
}

TEST(PolynomialSE3, NodeEditsTakeEffectAndMovesCopy)
{
	PolynomialSE3 p(2, 3);
	const Eigen::Isometry3d edit = SE3::random();
	p.point(4)->get() = edit;
	PolynomialSE3 moved = std::move(p);
	EXPECT_EQ(p.numberOfPoints(), 6u) << "a move copies";
	EXPECT_LT(poseDistance(*moved.value(moved.domainPoints()[4]), edit), 1e-9);
	EXPECT_LT(poseDistance(*p.value(p.domainPoints()[4]), edit), 1e-9);
	EXPECT_EQ(moved.value(1.0)->matrix(), Eigen::Matrix4d::Identity()) << "the first piece is untouched";
}

TEST(PolynomialSE3, PosesTheChartCannotRepresentMakeTheirPieceFail)
{
	// A node whose coordinates the parametrisation refuses holds the identity.
	Polynomial coordinates(2, 2, 6);
	(*coordinates.point(3))[5] = 3.2;
	CapturingLogSink sink;
	const PolynomialSE3 refused(std::move(coordinates));
	EXPECT_EQ(sink.count("Cannot compute Rotation, the rotation is large. theta = 3.2"), 1);
	EXPECT_EQ(refused.point(3)->get().matrix(), Eigen::Matrix4d::Identity());
	EXPECT_FALSE(refused.value(4.0).has_value()) << "the end of the second piece";
	EXPECT_TRUE(refused.value(1.0).has_value());

	// A NaN pose: the chart gives NaN coordinates, which the parametrisation refuses.
	PolynomialSE3 p(2, 2);
	p.point(2)->get().linear()(0, 0) = std::numeric_limits<double>::quiet_NaN();
	sink.clear();
	Eigen::Isometry3d out = Eigen::Isometry3d::Identity();
	EXPECT_FALSE(p.value(3.0, out));
	EXPECT_TRUE(out.matrix().allFinite());
	// The sign of a NaN produced on the way is the platform's: "nan" or "-nan".
	ASSERT_EQ(sink.messages().size(), 1u);
	EXPECT_EQ(sink.messages()[0].message.rfind("Cannot compute Rotation, the rotation is large. theta = ", 0), 0u);
	EXPECT_NE(sink.messages()[0].message.find("nan"), std::string::npos);
	EXPECT_TRUE(p.value(1.0).has_value()) << "the first piece does not use the node";
}
