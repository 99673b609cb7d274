/*
 * Checks the damped pseudo-inverse and the per-joint torque limiter against results worked out
 * separately. The inverse is compared with a reference built here from another SVD, or with closed
 * forms for rank-one matrices, over tall, wide, zero and non-finite input. The limiter runs
 * through a table of computed, reference and expected vectors, then through NaN and a reference
 * that is too short. Each test builds its own input, so their order doesn't matter.
 */
#include "Controllers/TorqueCommandShaping.h"

#include <gtest/gtest.h>

#include <Eigen/SVD>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace Vantorel::Robotics;

namespace
{
	/// V·S⁺·Uᵀ with σ/(σ² + λ²) from a different decomposition than the one under test.
	Eigen::MatrixXd referencePseudoInverse(const Eigen::MatrixXd& m, double lambda)
	{
		// Full rather than thin U and V, because the product below uses a cols x rows middle
		// matrix: for 7x6 that is 6x6 times 6x7 times 7x7.
		const Eigen::BDCSVD<Eigen::MatrixXd> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
		Eigen::MatrixXd inverseSigma = Eigen::MatrixXd::Zero(m.cols(), m.rows());
		for (Eigen::Index i = 0; i < svd.singularValues().size(); ++i)
		{
			const double sigma = svd.singularValues()(i);
			// With lambda 0 this is 1/sigma, and 0/0 for a zero singular value, so call it
			// undamped only for matrices of full rank.
			inverseSigma(i, i) = sigma / (sigma * sigma + lambda * lambda);
		}
		return svd.matrixV() * inverseSigma * svd.matrixU().transpose();
	}
}

TEST(DampedPseudoInverseTest, DampedInverseOfATallMatrixHasTheTransposedShapeAndDampedSingularValues)
{
	const Eigen::MatrixXd m = Eigen::MatrixXd::Random(7, 6);
	Eigen::MatrixXd result;
	dampedPseudoInverse(m, result, true);
	ASSERT_EQ(result.rows(), 6);
	ASSERT_EQ(result.cols(), 7);
	EXPECT_TRUE(result.isApprox(referencePseudoInverse(m, 0.2), 1e-10)) << result << "\n\n" << referencePseudoInverse(m, 0.2);
	// The damping is really there: the exact pseudo-inverse differs.
	EXPECT_FALSE(result.isApprox(referencePseudoInverse(m, 0.0), 1e-3));
}

TEST(DampedPseudoInverseTest, WideMatricesAndReusedWorkspacesGiveTheSameResult)
{
	// The one workspace goes through changing shapes and back to 6x7, so anything left over from
	// an earlier size would spoil a later result.
	DampedPseudoInverse workspace;
	for (const auto& [rows, cols] : {std::pair{6, 7}, std::pair{7, 6}, std::pair{3, 3}, std::pair{6, 7}})
	{
		const Eigen::MatrixXd m = Eigen::MatrixXd::Random(rows, cols);
		// Starts with the wrong size on purpose: compute has to resize its output.
		Eigen::MatrixXd result(1, 1);
		workspace.compute(m, result, true);
		ASSERT_EQ(result.rows(), cols);
		ASSERT_EQ(result.cols(), rows);
		EXPECT_TRUE(result.isApprox(referencePseudoInverse(m, 0.2), 1e-10)) << rows << "x" << cols;
	}
}

TEST(DampedPseudoInverseTest, ZeroMatrixGivesZero)
{
	for (const bool damped : {true, false})
	{
		// Undamped, sigma/sigma² would be 0/0 here; the result must be exactly zero, hence the
		// tolerance of 0.0.
		Eigen::MatrixXd result;
		dampedPseudoInverse(Eigen::MatrixXd::Zero(7, 6), result, damped);
		ASSERT_EQ(result.rows(), 6);
		ASSERT_EQ(result.cols(), 7);
		EXPECT_TRUE(result.isZero(0.0)) << "damped " << damped << "\n" << result;
	}
}

TEST(DampedPseudoInverseTest, SingleUnitSingularValueIsScaledByOneOverOnePointZeroFour)
{
	// m = u·vᵀ with unit vectors: one singular value 1 along (u, v).
	const Eigen::Vector3d u = Eigen::Vector3d(1, 2, 2) / 3.0;
	// The lengths are 3/3 and 5/5, so sigma is 1 and the damped inverse scales by 1/(1 + 0.2²) =
	// 1/1.04.
	const Eigen::Vector2d v = Eigen::Vector2d(3, 4) / 5.0;
	const Eigen::MatrixXd m = u * v.transpose();
	Eigen::MatrixXd result;
	dampedPseudoInverse(m, result, true);
	EXPECT_TRUE(result.isApprox(v * u.transpose() / 1.04, 1e-12)) << result;
}

TEST(DampedPseudoInverseTest, UndampedIsTheMoorePenroseInverseAndIgnoresZeroSingularValues)
{
	const Eigen::MatrixXd m = Eigen::MatrixXd::Random(7, 6);
	Eigen::MatrixXd result;
	dampedPseudoInverse(m, result, false);
	// Only this order gives the identity: a 7x6 matrix of full column rank has a left inverse,
	// while m * result is just a 7x7 projection.
	EXPECT_TRUE((result * m).isApprox(Eigen::MatrixXd::Identity(6, 6), 1e-10));

	// Rank 1: the zero singular values must not turn into 0/0.
	const Eigen::MatrixXd rankOne = Eigen::Vector3d(1, 0, 0) * Eigen::Vector3d(0, 2, 0).transpose();
	// The only entry is 2 at (0, 1), so the inverse has only 1/2 at (1, 0).
	dampedPseudoInverse(rankOne, result, false);
	ASSERT_TRUE(result.allFinite()) << result;
	EXPECT_TRUE(result.isApprox(Eigen::Vector3d(0, 0.5, 0) * Eigen::Vector3d(1, 0, 0).transpose(), 1e-12)) << result;
}

TEST(DampedPseudoInverseTest, NonFiniteInputGivesNaNRatherThanAPlausibleInverse)
{
	Eigen::MatrixXd m = Eigen::MatrixXd::Random(7, 6);
	m(2, 3) = std::numeric_limits<double>::quiet_NaN();
	Eigen::MatrixXd result;
	dampedPseudoInverse(m, result, true);
	ASSERT_EQ(result.rows(), 6);
	EXPECT_FALSE(result.allFinite());
}

TEST(LimitTorqueChangeTest, EachJointMovesAtMostOneAwayFromItsReference)
{
	struct Case
	{
		Eigen::VectorXd computed;
		Eigen::VectorXd reference;
		Eigen::VectorXd expected;
	};
	const auto v = [](std::initializer_list<double> values) {
		Eigen::VectorXd result(static_cast<Eigen::Index>(values.size()));
		Eigen::Index i = 0;
		for (double value : values)
			result(i++) = value;
		return result;
	};
	// In the first row 5.0 is 1.5 above 3.5 and is cut to 4.5, 3.0 is within 1 and stays, and -10
	// is raised to -1.
	const Case cases[] = {
		{v({5.0, 3.0, -10.0}), v({3.5, 3.5, 0.0}), v({4.5, 3.0, -1.0})},
		// 5 above the reference gives reference + 1; 0.4 below is left alone; exactly 1 is kept.
		{v({7.0, 1.6, -1.0}), v({2.0, 2.0, 0.0}), v({3.0, 1.6, -1.0})},
		// A longer reference is allowed; only the computed entries count.
		{v({0.0}), v({10.0, 99.0}), v({9.0})},
		{v({}), v({}), v({})},
	};
	for (const Case& c : cases)
	{
		const Eigen::VectorXd result = limitTorqueChange(c.computed, c.reference);
		// The size follows the computed vector, not the reference. It is asserted first because
		// isApprox needs equal sizes.
		ASSERT_EQ(result.size(), c.expected.size());
		EXPECT_TRUE(result.isApprox(c.expected)) << result.transpose() << " for " << c.computed.transpose();
	}
}

TEST(LimitTorqueChangeTest, NaNStaysNaNAndAShortReferenceIsRefused)
{
	const double nan = std::numeric_limits<double>::quiet_NaN();
	// NaN comes once from the computed torque and once from the reference; neither may be replaced
	// by a finite number that looks usable.
	const Eigen::VectorXd result = limitTorqueChange(Eigen::Vector2d(nan, 4.0), Eigen::Vector2d(0.0, nan));
	EXPECT_TRUE(std::isnan(result(0)));
	EXPECT_TRUE(std::isnan(result(1)));
	EXPECT_THROW(limitTorqueChange(Eigen::Vector3d::Zero(), Eigen::Vector2d::Zero()), std::invalid_argument);
}
