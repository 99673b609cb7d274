// The one check of a proper rigid transform, on the faults that poses from outside bring:
// mirrors, shears and stretches, values that are not numbers, and the rounding it must let pass.

#include <Core/RigidTransform.h>

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using Vantorel::Math::isRigidTransform;
using Vantorel::Math::isRotation;

namespace
{
	// Eigen expects a unit axis, hence normalized(). The skew axis fills the whole rotation block,
	// and the translation is large beside the tolerances so that its size is seen not to matter.
	Eigen::Matrix4d properPose()
	{
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(2.0, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
		m.topRightCorner<3, 1>() = Eigen::Vector3d(400.0, -20.0, 5.0);
		return m;
	}

	/// `properPose` with every entry of its rotation block moved by ±`size`.
	Eigen::Matrix4d withRotationNoise(double size)
	{
		// The mixed signs keep the noise from acting as a plain scaling of the block.
		Eigen::Matrix4d m = properPose();
		Eigen::Matrix3d signs;
		signs << 1, -1, 1, -1, -1, 1, 1, 1, -1;
		m.topLeftCorner<3, 3>() += size * signs;
		return m;
	}

	// Takes the matrix by value, so the change is made to a copy.
	Eigen::Matrix4d changed(Eigen::Matrix4d m, int row, int column, double value)
	{
		m(row, column) = value;
		return m;
	}

	Eigen::Matrix4d rotationTimes(const Eigen::Matrix3d& factor)
	{
		Eigen::Matrix4d m = properPose();
		// Eigen evaluates a matrix product into a temporary before assigning, so the block may
		// stand on both sides.
		m.topLeftCorner<3, 3>() = m.topLeftCorner<3, 3>() * factor;
		return m;
	}
}

TEST(RigidTransform, AcceptsProperPosesWithRoundingAndRefusesEveryOtherMatrix)
{
	const double nan = std::numeric_limits<double>::quiet_NaN();
	const double infinity = std::numeric_limits<double>::infinity();
	Eigen::Matrix3d shear = Eigen::Matrix3d::Identity();
	// A shear keeps the determinant at 1. A check of the determinant alone would accept it; the
	// columns must also be found not orthogonal.
	shear(0, 1) = 1e-3;
	struct Case
	{
		std::string name;
		Eigen::Matrix4d m;
		bool rigid;
		/// Whether the upper-left block alone is a rotation.
		bool rotation;
	};
	// The rows bracket the tolerance: deviations of 1e-7 pass, a stretch of 2e-6 and noise of 1e-5
	// do not. Both reflections have orthonormal columns but determinant -1. Faults in the
	// translation or last row spoil the rigid transform and leave the rotation block valid, which
	// is why two answers are listed. Comparisons with NaN are false, so a check that merely looks
	// for a deviation above a limit would let it pass.
	const std::vector<Case> cases = {
		{"a proper pose", properPose(), true, true},
		{"the identity", Eigen::Matrix4d::Identity(), true, true},
		{"1e-7 noise on the rotation", withRotationNoise(1e-7), true, true},
		{"1e-7 off in the last row", changed(properPose(), 3, 2, 1e-7), true, true},
		{"a reflection", rotationTimes(Eigen::Vector3d(1, 1, -1).asDiagonal()), false, false},
		{"a point reflection", rotationTimes(-Eigen::Matrix3d::Identity()), false, false},
		{"a shear", rotationTimes(shear), false, false},
		{"a stretch by 2e-6", rotationTimes(Eigen::Matrix3d::Identity() * (1.0 + 2e-6)), false, false},
		{"1e-5 noise on the rotation", withRotationNoise(1e-5), false, false},
		{"all zeros", Eigen::Matrix4d::Zero(), false, false},
		{"NaN in the rotation", changed(properPose(), 1, 1, nan), false, false},
		{"NaN in the translation", changed(properPose(), 0, 3, nan), false, true},
		{"infinite translation", changed(properPose(), 2, 3, infinity), false, true},
		{"NaN in the last row", changed(properPose(), 3, 3, nan), false, true},
		{"1e-5 off in the last row", changed(properPose(), 3, 0, 1e-5), false, true},
		{"a projective last row", changed(properPose(), 3, 3, 2.0), false, true},
	};
	for (const Case& c : cases)
	{
		// The name is printed on failure, as the loop gives the same source position for each
		// case.
		EXPECT_EQ(isRigidTransform(c.m), c.rigid) << c.name;
		EXPECT_EQ(isRotation(c.m.topLeftCorner<3, 3>()), c.rotation) << c.name;
	}
}
