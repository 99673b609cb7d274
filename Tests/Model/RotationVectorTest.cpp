// The rotation vector of a rotation matrix against Eigen's angle-axis on the same matrix, over
// the angles where its three ways of finding the angle meet: next to zero (a series), the middle
// (an arc tangent of the skew part) and next to a half turn (from the diagonal).

#include "Model/RotationVector.h"

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <cmath>

using namespace Vantorel::Robotics;

namespace
{
	constexpr double kPi = 3.14159265358979323846;
}

TEST(RotationVector, IsTheAngleAxisOfTheRotationFromZeroToAHalfTurn)
{
	// Each side of the series' reach (sine 0.02) and of the turn to the diagonal (120°), and
	// within a few rounding steps of zero and of π.
	const double angles[] = {0.0, 1e-300, 1e-15, 1e-9, 1e-4, 0.019, 0.0199, 0.0201, 0.021, 0.3, 1.0, 2.0, 2.0943, 2.0945, 2.5, 3.0, kPi - 1e-4,
		kPi - 1e-8, kPi - 1e-12};
	const Eigen::Vector3d axes[] = {Eigen::Vector3d::UnitX(), -Eigen::Vector3d::UnitZ(), Eigen::Vector3d(1.0, -2.0, 0.5).normalized(),
		Eigen::Vector3d(-0.3, 0.1, 0.9).normalized()};
	for (const Eigen::Vector3d& axis : axes)
		for (const double angle : angles)
		{
			const Eigen::Matrix3d rotation = Eigen::AngleAxisd(angle, axis).toRotationMatrix();
			const Eigen::AngleAxisd expected(rotation);
			const Eigen::Vector3d vector = rotationVector(rotation);
			// The matrix itself holds its angle to a few rounding steps only.
			EXPECT_LT((vector - expected.axis() * expected.angle()).norm(), 1e-14) << "angle " << angle << " axis " << axis.transpose();
			EXPECT_LT((vector - axis * angle).norm(), 1e-12 + 1e-6 * (angle > 3.0)) << "angle " << angle << " axis " << axis.transpose();
			EXPECT_TRUE(fromRotationVector(vector).isApprox(rotation, 1e-14)) << "angle " << angle << " axis " << axis.transpose();
		}
	// A half turn exactly: either direction of the axis is the rotation's; the one Eigen picks.
	const Eigen::Matrix3d halfTurn = Eigen::AngleAxisd(kPi, Eigen::Vector3d(0.0, 0.6, 0.8)).toRotationMatrix();
	const Eigen::AngleAxisd expected(halfTurn);
	EXPECT_LT((rotationVector(halfTurn) - expected.axis() * expected.angle()).norm(), 1e-14);
	EXPECT_NEAR(rotationVector(halfTurn).norm(), kPi, 1e-14);
}
