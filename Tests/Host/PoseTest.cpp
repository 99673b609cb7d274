/*
 * Checks the conversion between three angles in degrees and a rotation matrix, in both directions,
 * against rotations built by Eigen as an independent reference. eulerToMat multiplies the turns as
 * Z times Y times X, and matToEuler must find angles that give the same matrix again. Angles are
 * unique only inside certain ranges, so the tests treat the half turn and a Y angle of ±90 degrees
 * separately.
 */
#include <Core/Pose.h>

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <random>

using namespace Vantorel;

namespace
{
	constexpr double pi = 3.14159265358979323846;

	// The reference rotation. The axis must have unit length, as Eigen does not normalise it; 90
	// degrees becomes pi / 2 radians.
	Eigen::Matrix3d about(const Eigen::Vector3d& axis, double degrees)
	{
		return Eigen::AngleAxisd(degrees * pi / 180.0, axis).toRotationMatrix();
	}
}

TEST(Pose, SingleAxisAnglesTurnAboutTheirOwnAxis)
{
	EXPECT_TRUE(Pose::eulerToMat(Eigen::Vector3d(30, 0, 0)).isApprox(about(Eigen::Vector3d::UnitX(), 30), 1e-14));
	EXPECT_TRUE(Pose::eulerToMat(Eigen::Vector3d(0, -45, 0)).isApprox(about(Eigen::Vector3d::UnitY(), -45), 1e-14));
	EXPECT_TRUE(Pose::eulerToMat(Eigen::Vector3d(0, 0, 90)).isApprox(about(Eigen::Vector3d::UnitZ(), 90), 1e-14));
}

TEST(Pose, ComposesAsZTimesYTimesX)
{
	// The X turn stands on the right and so acts first on a column vector. Three different
	// non-zero angles make a swapped order show up.
	const Eigen::Matrix3d expected =
		about(Eigen::Vector3d::UnitZ(), 70) * about(Eigen::Vector3d::UnitY(), 20) * about(Eigen::Vector3d::UnitX(), -10);
	EXPECT_TRUE(Pose::eulerToMat(Eigen::Vector3d(-10, 20, 70)).isApprox(expected, 1e-14));
}

TEST(Pose, FourByFourCarriesTranslationAndRotation)
{
	const Eigen::Matrix4d pose = Pose::eulerToMat(Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(0, 0, 90));
	const Eigen::Matrix3d rotation = pose.topLeftCorner<3, 3>();
	EXPECT_TRUE(rotation.isApprox(about(Eigen::Vector3d::UnitZ(), 90), 1e-14));
	const Eigen::Vector3d translation = pose.topRightCorner<3, 1>();
	EXPECT_TRUE(translation.isApprox(Eigen::Vector3d(1, 2, 3)));
	const Eigen::RowVector4d lastRow = pose.row(3);
	EXPECT_TRUE(lastRow.isApprox(Eigen::RowVector4d(0, 0, 0, 1)));
}

TEST(Pose, ConversionsAreInversesOverTheirRanges)
{
	// The fixed seed gives the same sequence on each run. The X and Z range stops short of -180,
	// which is the same turn as 180 and would come back as that; the Y range stays off ±90, where
	// X and Z cannot be told apart.
	std::mt19937 generator(7);
	std::uniform_real_distribution<double> half(-179.999, 180.0);
	std::uniform_real_distribution<double> quarter(-89.9, 89.9);
	for (int i = 0; i < 2000; ++i)
	{
		const Eigen::Vector3d angles(half(generator), quarter(generator), half(generator));
		const Eigen::Vector3d back = Pose::matToEuler(Pose::eulerToMat(angles));
		EXPECT_LT((back - angles).cwiseAbs().maxCoeff(), 1e-9) << angles.transpose() << " -> " << back.transpose();

		const Eigen::Matrix3d rotation = Pose::eulerToMat(angles);
		EXPECT_TRUE(Pose::eulerToMat(Pose::matToEuler(rotation)).isApprox(rotation, 1e-12));
	}
}

TEST(Pose, GimbalLockStillReproducesTheRotation)
{
	for (double ry : {90.0, -90.0})
	{
		// At Y = 90 only the difference of Z and X matters, so (25, 90, 40) comes back as (0, 90,
		// 15). At Y = -90 it is their sum, giving (0, -90, 65). The angles differ from the input,
		// hence the comparison of matrices.
		const Eigen::Matrix3d rotation = Pose::eulerToMat(Eigen::Vector3d(25, ry, 40));
		const Eigen::Vector3d angles = Pose::matToEuler(rotation);
		EXPECT_DOUBLE_EQ(angles.x(), 0.0);
		// Looser than elsewhere because the sine is flat here: an error of 1e-16 in it already
		// moves the angle by roughly 8e-7 degrees.
		EXPECT_NEAR(angles.y(), ry, 1e-6);
		EXPECT_TRUE(Pose::eulerToMat(angles).isApprox(rotation, 1e-12));
	}
}

TEST(Pose, HalfTurnIsPositive)
{
	// -180 and 180 describe one rotation; the positive value is the one reported, even for a
	// matrix built from -180.
	EXPECT_NEAR(Pose::matToEuler(about(Eigen::Vector3d::UnitZ(), 180)).z(), 180.0, 1e-9);
	EXPECT_NEAR(Pose::matToEuler(about(Eigen::Vector3d::UnitX(), -180)).x(), 180.0, 1e-9);
}
