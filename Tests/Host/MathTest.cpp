// The rigid and similarity point-set fit, checked against Eigen's implementation of Umeyama's
// estimator.

#include <Core/Math.h>

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <random>
#include <vector>

using Vantorel::Math::fitRigidTransform;

namespace
{
	// Packs the points one per column, the layout Eigen::umeyama takes; an empty list gives a 3×0
	// matrix.
	Eigen::Matrix3Xd columns(const std::vector<Eigen::Vector3d>& points)
	{
		Eigen::Matrix3Xd m(3, static_cast<Eigen::Index>(points.size()));
		for (std::size_t i = 0; i < points.size(); ++i)
			m.col(static_cast<Eigen::Index>(i)) = points[i];
		return m;
	}
}

TEST(FitRigidTransformTest, AgreesWithUmeyamaOnNoisySimilarities)
{
	// The fixed seed repeats the coordinates and the noise from run to run. The rotations come
	// from Eigen's own generator, which this seed does not reach.
	std::mt19937 random(7);
	std::normal_distribution<double> noise(0.0, 0.5);
	std::uniform_real_distribution<double> coordinate(-100.0, 100.0);
	for (int trial = 0; trial < 50; ++trial)
	{
		const Eigen::Matrix3d r = Eigen::Quaterniond::UnitRandom().toRotationMatrix();
		// The scale runs from 0.5 to 0.5 + 49 · 0.03 = 1.97, so both shrinking and enlarging maps
		// are covered.
		const double s = 0.5 + trial * 0.03;
		const Eigen::Vector3d t(coordinate(random), coordinate(random), coordinate(random));
		std::vector<Eigen::Vector3d> first, second;
		for (int i = 0; i < 20; ++i)
		{
			const Eigen::Vector3d b(coordinate(random), coordinate(random), coordinate(random));
			second.push_back(b);
			// The map leads from `second` to `first`; the noise rules out an exact fit, so the
			// residual below is well away from zero.
			first.push_back(s * r * b + t + Eigen::Vector3d(noise(random), noise(random), noise(random)));
		}
		for (bool withScale : {false, true})
		{
			// No root mean square can be negative, so a value left unwritten would show.
			double rms = -1.0;
			const Eigen::Matrix4d fit = fitRigidTransform(first, second, &rms, withScale);
			// Eigen takes the source points before the target points, the reverse of the order of
			// fitRigidTransform.
			const Eigen::Matrix4d reference = Eigen::umeyama(columns(second), columns(first), withScale);
			EXPECT_LT((fit - reference).cwiseAbs().maxCoeff(), 1e-9) << "trial " << trial << " scale " << withScale;
			// The residual is the root of the mean squared distance over the pairs, divided by the
			// number of pairs and not by the degrees of freedom.
			double sum = 0.0;
			for (std::size_t i = 0; i < first.size(); ++i)
				sum += (first[i] - (reference.topLeftCorner<3, 3>() * second[i] + reference.topRightCorner<3, 1>())).squaredNorm();
			EXPECT_NEAR(rms, std::sqrt(sum / first.size()), 1e-9);
		}
	}
}

TEST(FitRigidTransformTest, MirroredDataStillGiveAProperRotation)
{
	// `first` is `second` reflected in the x-y plane: the best orthogonal map is a mirror.
	const std::vector<Eigen::Vector3d> second{{10, 0, 5}, {0, 20, -5}, {-10, 0, 15}, {0, -20, -15}, {5, 5, 30}};
	std::vector<Eigen::Vector3d> first;
	for (const auto& b : second)
		first.emplace_back(b.x(), b.y(), -b.z());
	for (bool withScale : {false, true})
	{
		const Eigen::Matrix4d fit = fitRigidTransform(first, second, nullptr, withScale);
		const Eigen::Matrix3d linear = fit.topLeftCorner<3, 3>();
		// With scaling the determinant is the cube of the scale, so only its sign tells a rotation
		// from a mirror.
		EXPECT_GT(linear.determinant(), 0.0);
		const Eigen::Matrix4d reference = Eigen::umeyama(columns(second), columns(first), withScale);
		EXPECT_LT((fit - reference).cwiseAbs().maxCoeff(), 1e-9);
	}
}

TEST(FitRigidTransformTest, NoPairsGiveTheIdentityAndAZeroResidual)
{
	double rms = -1.0;
	EXPECT_EQ(fitRigidTransform({}, {}, &rms, true), Eigen::Matrix4d::Identity());
	EXPECT_EQ(rms, 0.0);
	// Unequal lengths: the extra point is not used.
	const Eigen::Matrix4d fit = fitRigidTransform({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {9, 9, 9}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, &rms);
	// The three pairs that remain are equal points, so the identity fits them exactly; using (9,
	// 9, 9) would spoil both results.
	EXPECT_LT((fit - Eigen::Matrix4d::Identity()).cwiseAbs().maxCoeff(), 1e-12);
	EXPECT_LT(rms, 1e-12);
}
