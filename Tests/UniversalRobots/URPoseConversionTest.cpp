/*
 * Checks the two conversions between an arm's pose, given as metres and a rotation vector, and a
 * rigid transform in millimetres. Each direction is tried alone on simple values, then both are
 * chained so that the input must come back. Rotations near a half turn get tests of their own,
 * because there the textbook formula divides by a sine close to zero and loses the axis. Away from
 * that region the same formula, written out here, serves as an independent reference.
 */
#include "UniversalRobots/URRobotStateConversions.h"

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	const char* const kBadPose = "Could not convert a Universal Robot pose to a mat4";

	// The last three entries form the rotation vector: its direction is the axis and its length
	// the angle in radians.
	Eigen::Vector3d rotationOf(const std::vector<double>& urPose) { return Eigen::Vector3d(urPose[3], urPose[4], urPose[5]); }

	// Normalises the axis, so callers may pass one such as (1, 1, 0); the translation stays zero.
	Eigen::Isometry3d rotation(double angle, const Eigen::Vector3d& axis)
	{
		Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
		pose.linear() = Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
		return pose;
	}

	/// The closed form of rotation matrix to rotation vector, in the order of its operations:
	/// angle = acos((R00 + R11 + R22 - 1) 0.5), f = 1 / (2 sin(angle)), vector = (R21 - R12,
	/// R02 - R20, R10 - R01) f angle. (Near a half turn the arc cosine is so ill-conditioned that
	/// another order of the sum moves the result by 1e-12.)
	Eigen::Vector3d closedForm(const Eigen::Matrix3d& r)
	{
		const double angle = std::acos((r(0, 0) + r(1, 1) + r(2, 2) - 1.0) * 0.5);
		// Infinite at an angle of zero as well as useless at a half turn. The one caller stays
		// between 1e-6 and pi - 0.02.
		const double f = 1.0 / (2.0 * std::sin(angle));
		return Eigen::Vector3d((r(2, 1) - r(1, 2)) * f * angle, (r(0, 2) - r(2, 0)) * f * angle, (r(1, 0) - r(0, 1)) * f * angle);
	}
}

TEST(URPoseToIsom3, MetresBecomeMillimetresAndTheRotationVectorATurn)
{
	CapturingLogSink log;
	const Eigen::Isometry3d translation = URPoseToIsom3({0.1, 0.2, 0.3, 0, 0, 0});
	EXPECT_TRUE(translation.translation().isApprox(Eigen::Vector3d(100, 200, 300), 1e-15));
	// A tolerance of zero asks for the exact identity: a zero rotation vector has no direction to
	// normalise and must not turn into NaN.
	EXPECT_TRUE(translation.linear().isIdentity(0.0));

	const Eigen::Isometry3d halfTurn = URPoseToIsom3({0, 0, 0, 0, 0, M_PI});
	EXPECT_TRUE(halfTurn.linear().isApprox(Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitZ()).toRotationMatrix(), 1e-15));
	EXPECT_EQ(halfTurn.matrix().row(3), Eigen::RowVector4d(0, 0, 0, 1));

	const Eigen::Isometry3d seven = URPoseToIsom3({0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 99.0});
	EXPECT_TRUE(seven.isApprox(URPoseToIsom3({0.1, 0.2, 0.3, 0.4, 0.5, 0.6}), 0.0)) << "the seventh value is ignored";
	EXPECT_EQ(log.count(kBadPose), 0);
}

TEST(URPoseToIsom3, ShortVectorsLogOnceEachAndGiveTheIdentity)
{
	// The empty vector, and one that is a single value short of the six needed.
	for (const std::vector<double>& shortPose : {std::vector<double>{}, std::vector<double>{0.1, 0.2, 0.3, 0.4, 0.5}})
	{
		SCOPED_TRACE(shortPose.size());
		CapturingLogSink log;
		EXPECT_TRUE(URPoseToIsom3(shortPose).isApprox(Eigen::Isometry3d::Identity(), 0.0));
		EXPECT_EQ(log.count(kBadPose), 1);
		// Together with the count above this shows that the one line is the only line.
		ASSERT_EQ(log.messages().size(), 1u);
		EXPECT_EQ(log.messages().front().level, 4);
		EXPECT_EQ(log.messages().front().category, "");
	}
}

TEST(Isom3ToURPose, MillimetresBecomeMetresAndTheIdentityIsSixZeros)
{
	Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
	pose.translation() = Eigen::Vector3d(1000, -500, 0);
	// 1000 mm gives 1 m and -500 mm gives -0.5 m, compared without a tolerance.
	EXPECT_EQ(isom3ToURPose(pose), (std::vector<double>{1, -0.5, 0, 0, 0, 0}));
	EXPECT_EQ(isom3ToURPose(Eigen::Isometry3d::Identity()), std::vector<double>(6, 0.0));
}

TEST(Isom3ToURPose, RandomRotationVectorsRoundTripAndMatchTheClosedFormAwayFromAHalfTurn)
{
	// A fixed seed repeats the same samples from run to run, so a failure can be reproduced.
	std::mt19937 random(17);
	std::uniform_real_distribution<double> unit(-1.0, 1.0);
	// Stays clear of both ends. At zero the axis is lost, and at pi the vectors r and -r describe
	// the same turn, so comparing components would fail on the sign.
	std::uniform_real_distribution<double> angleOf(1e-6, M_PI - 1e-6);
	double worstRoundTrip = 0.0, worstClosedForm = 0.0;
	for (int i = 0; i < 10000; ++i)
	{
		Eigen::Vector3d axis(unit(random), unit(random), unit(random));
		// Normalising a nearly zero vector is poorly conditioned, so such draws are skipped.
		if (axis.norm() < 1e-3)
			continue;
		const Eigen::Vector3d r = axis.normalized() * angleOf(random);
		const std::vector<double> pose = {unit(random), unit(random), unit(random), r.x(), r.y(), r.z()};
		const std::vector<double> back = isom3ToURPose(URPoseToIsom3(pose));
		ASSERT_EQ(back.size(), 6u);
		for (int k = 0; k < 6; ++k)
			worstRoundTrip = std::max(worstRoundTrip, std::abs(back[k] - pose[k]));
		// Closer to a half turn the reference itself is inaccurate, so there only the round trip
		// is judged.
		if (r.norm() < M_PI - 0.02)
			worstClosedForm = std::max(worstClosedForm, (rotationOf(back) - closedForm(URPoseToIsom3(pose).linear())).cwiseAbs().maxCoeff());
	}
	EXPECT_LT(worstRoundTrip, 1e-9);
	EXPECT_LT(worstClosedForm, 1e-12) << "rotations away from a half turn convert by the closed form";
}

TEST(Isom3ToURPose, HalfTurnsAndTurnsCloseToThemKeepTheirAxis)
{
	// The tool pointing down: a half turn about x. The closed form gives (0, 0, 0) here.
	const Eigen::Isometry3d toolDown(Eigen::Matrix3d(Eigen::Vector3d(1, -1, -1).asDiagonal()));
	const Eigen::Vector3d down = rotationOf(isom3ToURPose(toolDown));
	EXPECT_NEAR(down.norm(), M_PI, 1e-15);
	// (pi, 0, 0) and (-pi, 0, 0) are the same turn, so the sign of x is left open.
	EXPECT_NEAR(std::abs(down.x()), M_PI, 1e-15);
	EXPECT_TRUE(URPoseToIsom3(isom3ToURPose(toolDown)).isApprox(toolDown, 1e-9));

	// A half turn about (1, 1, 0)/sqrt(2), whose trace rounds below -1 (the closed form gives NaN).
	const Eigen::Isometry3d diagonal = rotation(M_PI, Eigen::Vector3d(1, 1, 0));
	const std::vector<double> diagonalPose = isom3ToURPose(diagonal);
	ASSERT_TRUE(rotationOf(diagonalPose).allFinite());
	// Compared as matrices, because at an exact half turn the vector may come back with the
	// opposite sign.
	EXPECT_LT((URPoseToIsom3(diagonalPose).matrix() - diagonal.matrix()).cwiseAbs().maxCoeff(), 1e-9);

	// The trace alone cannot resolve the small gaps: at 1e-9 the cosine differs from -1 by about
	// 5e-19, which a double near 1 cannot hold. The gap has to be recovered from other entries of
	// the matrix.
	for (double gap : {1e-12, 1e-9, 1e-7, 1e-5, 1e-4, 1e-3, 9e-3, 1.1e-2, 3e-2})
	{
		for (const Eigen::Vector3d& axis : {Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(1, 1, 0), Eigen::Vector3d(-0.3, 0.5, -0.8)})
		{
			SCOPED_TRACE(testing::Message() << "pi - " << gap << " about " << axis.transpose());
			const Eigen::Vector3d r = (M_PI - gap) * axis.normalized();
			const std::vector<double> pose = {0, 0, 0, r.x(), r.y(), r.z()};
			// Below pi the rotation vector is unique, so r itself must come back, sign included.
			EXPECT_LT((rotationOf(isom3ToURPose(URPoseToIsom3(pose))) - r).cwiseAbs().maxCoeff(), 1e-9);
		}
	}
}
