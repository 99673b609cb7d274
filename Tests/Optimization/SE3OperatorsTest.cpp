// The pose functions: the error and its row against closed forms and against central
// differences along the tangent directions of SE3.h, the chart and the parametrisation
// through compositions (finite differences, inverse maps), refusals and allocations.

#include "MotionPlanning/Optimization/AbstractFunctionComposition.h"
#include "MotionPlanning/Optimization/SE3Operators.h"

#include "Support/AllocationCounter.h"

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

using namespace Vantorel::Robotics::MotionPlanning::Optimization;
using namespace Vantorel::Robotics::MotionPlanning::Optimization::SE3Operators;
using Vantorel::Testing::AllocationCounter;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	using DenseJacobian = AbstractFunctionBase::DenseJacobian;
	using DenseJacobianRef = AbstractFunctionBase::DenseJacobianRef;
	using Vector6d = Eigen::Matrix<double, 6, 1>;

	// Maps rand() from 0..RAND_MAX onto [-1, 1]. The factor 2.0 comes first, so the product is
	// already a double and cannot overflow an int. The tests that draw from it call std::srand
	// first, which makes a failing trial repeatable.
	double uniform()
	{
		return 2.0 * std::rand() / static_cast<double>(RAND_MAX) - 1.0;
	}

	/// Translation in [-1, 1]^3, rotation by an angle below maxAngle about a random axis.
	Eigen::Isometry3d randomPose(double maxAngle)
	{
		Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
		pose.translation() = Eigen::Vector3d(uniform(), uniform(), uniform());
		const Eigen::Vector3d axis = Eigen::Vector3d(uniform(), uniform(), uniform()).normalized();
		// The draw u in [-1, 1] becomes an angle 0.5 (u + 1) maxAngle in [0, maxAngle]: u = 0 with
		// maxAngle = 3 gives 1.5.
		pose.linear() = Eigen::AngleAxisd(0.5 * (uniform() + 1.0) * maxAngle, axis).toRotationMatrix();
		return pose;
	}

	/// Random coordinates whose rotation vector has a norm in (minAngle, maxAngle).
	Vector6d randomCoordinates(double minAngle, double maxAngle)
	{
		Vector6d x;
		x.head<3>() = Eigen::Vector3d(uniform(), uniform(), uniform());
		// The same mapping with an offset: limits 0.1 and 2.0 with a draw of 0 give 1.05. Scaling
		// a unit axis by this angle makes it the norm of the rotation vector.
		const double angle = minAngle + 0.5 * (uniform() + 1.0) * (maxAngle - minAngle);
		x.tail<3>() = angle * Eigen::Vector3d(uniform(), uniform(), uniform()).normalized();
		return x;
	}

	/// The pose moved along tangent direction k by h: translation + h e_k (k < 3), or the
	/// rotation exp(h [e_(k-3)]x) R.
	Eigen::Isometry3d moved(const Eigen::Isometry3d& pose, int k, double h)
	{
		Eigen::Isometry3d result = pose;
		// The indices 0 to 2 shift the translation and 3 to 5 turn about axis k - 3, so k = 4 is
		// the y axis. The increment is multiplied from the left, that is about the axes of the
		// reference frame, and the translation stays as it was; a factor on the right would test
		// other derivatives.
		if (k < 3)
			result.translation()[k] += h;
		else
			result.linear() = Eigen::AngleAxisd(h, Eigen::Vector3d::Unit(k - 3)).toRotationMatrix() * pose.linear();
		return result;
	}

	// Evaluates through the type-erased interface. The error is a sum of squares, so the initial
	// -1 shows up if a call reports success without writing. A helper that returns a value cannot
	// use ASSERT_TRUE, hence EXPECT_TRUE.
	double errorValue(const Error& error, const Eigen::Isometry3d& a, const Eigen::Isometry3d& b)
	{
		const PosePair pair(a, b);
		double e = -1.0;
		EXPECT_TRUE(error.value(makeAnyConstRef(pair), makeAnyRef(e)));
		return e;
	}

	// Returns the 1 x 12 row and writes the value to e. Entries 0 to 5 belong to a and 6 to 11 to
	// b, each half with the translation before the rotation.
	Eigen::Matrix<double, 1, 12> errorRow(const Error& error, const Eigen::Isometry3d& a, const Eigen::Isometry3d& b, double& e)
	{
		const PosePair pair(a, b);
		DenseJacobian J(1, 12);
		EXPECT_TRUE(error.valueAndDifferential(makeAnyConstRef(pair), makeAnyRef(e), DenseJacobianRef(J)));
		return J;
	}
}

// The expected values follow from e = |d|^2 + (3 - s)^2, where s = 1 + 2 cos(theta) is the trace
// of the relative rotation: 3 for equal rotations and -1 for a half turn.
TEST(SE3Operators, ErrorClosedForms)
{
	const Error error;
	std::srand(111);
	const Eigen::Isometry3d P = randomPose(3.0);
	double e = -1.0;

	// Equal poses.
	EXPECT_LT(errorRow(error, P, P, e).cwiseAbs().maxCoeff(), 1e-15);
	// The terms are squares, so rounding of about 1e-15 before squaring leaves about 1e-30. That
	// allows a much tighter bound than the one for the row.
	EXPECT_NEAR(e, 0.0, 1e-24);

	// A translation d only: |d|^2, rotation entries 0, translation entries +-2d.
	Eigen::Isometry3d Q = P;
	// With this d the value is 0.09 + 0.04 + 0.25 = 0.38, and the translation entries of the first
	// pose are 0.6, -0.4 and 1.0.
	const Eigen::Vector3d d(0.3, -0.2, 0.5);
	Q.translation() += d;
	auto row = errorRow(error, Q, P, e);
	EXPECT_NEAR(e, d.squaredNorm(), 1e-14);
	EXPECT_TRUE(Eigen::Vector3d(row.segment<3>(0).transpose()).isApprox(2.0 * d));
	EXPECT_TRUE(Eigen::Vector3d(row.segment<3>(6).transpose()).isApprox(-2.0 * d));
	EXPECT_LT(row.segment<3>(3).norm(), 1e-12);
	EXPECT_LT(row.segment<3>(9).norm(), 1e-12);

	// A half turn: s = -1, (3 - s)^2 = 16.
	Eigen::Isometry3d H = Q;
	// H keeps the translation of Q, so the distance term is still there and the sum is 16.38.
	H.linear() = Eigen::AngleAxisd(M_PI, Eigen::Vector3d(1.0, 2.0, -1.0).normalized()).toRotationMatrix() * P.linear();
	EXPECT_NEAR(errorValue(error, H, P), 16.0 + d.squaredNorm(), 1e-12);

	// Swapping the poses keeps the value and swaps the halves.
	const Eigen::Isometry3d A = randomPose(2.5);
	const Eigen::Isometry3d B = randomPose(2.5);
	double eAB = 0.0, eBA = 0.0;
	const auto rowAB = errorRow(error, A, B, eAB);
	const auto rowBA = errorRow(error, B, A, eBA);
	EXPECT_NEAR(eAB, eBA, 1e-13);
	EXPECT_TRUE(rowAB.head<6>().isApprox(rowBA.tail<6>()));
	EXPECT_TRUE(rowAB.tail<6>().isApprox(rowBA.head<6>()));
	EXPECT_EQ(error.valueCallCount(), 4u); // each differential evaluation counts a value call

	// ErrorTo(B) at A is the first half of Error(A, B).
	const ErrorTo errorTo(B);
	double eTo = 0.0;
	DenseJacobian JTo(1, 6);
	ASSERT_TRUE(errorTo.valueAndDifferential(A, eTo, DenseJacobianRef(JTo)));
	EXPECT_NEAR(eTo, eAB, 1e-13);
	EXPECT_TRUE(Eigen::MatrixXd(JTo).isApprox(Eigen::MatrixXd(rowAB.head<6>())));
	// The typed overload called here leaves the counter alone, unlike the type-erased
	// differentials on error above.
	EXPECT_EQ(errorTo.valueCallCount(), 0u);
}

TEST(SE3Operators, ErrorRowIsTheDerivativeAlongTheTangents)
{
	const Error error;
	std::srand(112);
	for (int trial = 0; trial < 20; ++trial)
	{
		const Eigen::Isometry3d A = randomPose(3.0);
		const Eigen::Isometry3d B = randomPose(3.0);
		double e = 0.0;
		const auto row = errorRow(error, A, B, e);
		// With a step of 1e-5 both the truncation error, of order h^2, and the rounding error
		// divided by 2h stay around 1e-10, well inside the tolerance of 1e-6.
		const double h = 1e-5;
		for (int k = 0; k < 12; ++k)
		{
			// The columns 0 to 5 move A and 6 to 11 move B along direction k - 6; entry 9 is thus
			// B turned about its reference x axis.
			const bool first = k < 6;
			const auto at = [&](double step) {
				return first ? errorValue(error, moved(A, k, step), B) : errorValue(error, A, moved(B, k - 6, step));
			};
			const double numeric = (at(h) - at(-h)) / (2.0 * h);
			// The bound is absolute for derivatives up to 1 and relative above: a slope of 20 may
			// be off by 2e-5.
			EXPECT_NEAR(row[k], numeric, 1e-6 * std::max(1.0, std::abs(numeric))) << "trial " << trial << " entry " << k;
		}
	}
}

TEST(SE3Operators, ErrorToThroughTheParametrizationPassesTheFiniteDifferenceCheck)
{
	std::srand(113);
	const Eigen::Isometry3d target = randomPose(3.0);
	AbstractFunctionComposition<Eigen::VectorXd, double> composition;
	// The functions are applied in the order in which they are pushed: coordinates to pose, then
	// pose to error. The domain of the composition is therefore that of the parametrisation, six
	// numbers.
	composition.push_back(std::make_unique<Parametrization>());
	composition.push_back(std::make_unique<ErrorTo>(target));
	ASSERT_EQ(composition.domainDimension(), 6);
	for (int k = 0; k < 100; ++k)
	{
		// Angles up to 3.0 stay clear of the norm 3.1, which the parametrisation refuses.
		const Vector6d x = randomCoordinates(0.0, 3.0);
		EXPECT_TRUE(composition.finiteDifferenceDifferentialCheck(x, 1e-4, 1e-6, true)) << x.transpose();
	}
}

TEST(SE3Operators, ChartAfterParametrizationIsTheIdentity)
{
	std::srand(114);
	AbstractFunctionComposition<Eigen::VectorXd, Eigen::VectorXd> composition;
	composition.push_back(std::make_unique<Parametrization>());
	composition.push_back(std::make_unique<Chart>());
	Eigen::VectorXd y(6);
	DenseJacobian J(6, 6);
	for (int k = 0; k < 100; ++k)
	{
		// A rotation vector can be recovered from its rotation only while its norm is below pi,
		// and the range ends at 3.1. The zero rotation has its own test below.
		const Vector6d x = randomCoordinates(1e-6, 3.1);
		// ASSERT stops the test on a refusal, because y and J would otherwise still hold the
		// results of the trial before. J is the chain-rule product of both Jacobians and has to be
		// the identity as well.
		ASSERT_TRUE(composition.valueAndDifferential(x, y, DenseJacobianRef(J)));
		EXPECT_TRUE((y - x).cwiseAbs().maxCoeff() < 1e-10) << x.transpose();
		EXPECT_TRUE((J - DenseJacobian::Identity(6, 6)).cwiseAbs().maxCoeff() < 1e-10) << x.transpose();
	}
}

TEST(SE3Operators, JacobiansAtTheIdentityAndRefusals)
{
	const Chart chart;
	const Parametrization parametrization;
	Eigen::VectorXd y(6);
	DenseJacobian J(6, 6);
	ASSERT_TRUE(chart.valueAndDifferential(Eigen::Isometry3d::Identity(), y, DenseJacobianRef(J)));
	// The comparison is exact: at the identity no rounding is accepted.
	EXPECT_EQ(J, DenseJacobian::Identity(6, 6));
	EXPECT_EQ(y, Eigen::VectorXd::Zero(6));
	Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
	// Overwrites the identity left by the chart, which could otherwise pass for the result of the
	// parametrisation.
	J.setConstant(3.0);
	ASSERT_TRUE(parametrization.valueAndDifferential(Eigen::VectorXd::Zero(6), pose, DenseJacobianRef(J)));
	EXPECT_EQ(J, DenseJacobian::Identity(6, 6));
	EXPECT_TRUE(pose.isApprox(Eigen::Isometry3d::Identity()));

	// Norm 3.1: refused by both typed operations, pose and J untouched.
	Vector6d large = Vector6d::Zero();
	large.tail<3>() = Eigen::Vector3d(3.1, 0.0, 0.0);
	Eigen::Isometry3d untouched = Eigen::Isometry3d::Identity();
	// The pose gets a recognisable translation and J the constant 3, so that even a partial write
	// before the refusal would be noticed.
	untouched.translation() = Eigen::Vector3d(9.0, 9.0, 9.0);
	pose = untouched;
	J.setConstant(3.0);
	CapturingLogSink sink;
	EXPECT_FALSE(parametrization.value(large, pose));
	EXPECT_FALSE(parametrization.valueAndDifferential(large, pose, DenseJacobianRef(J)));
	EXPECT_TRUE(pose.isApprox(untouched));
	EXPECT_EQ(J, DenseJacobian::Constant(6, 6, 3.0));
	// One message for each of the two refused calls.
	EXPECT_EQ(sink.countContaining("Cannot compute Rotation, the rotation is large. theta = 3.1"), 2);

	// Jacobians of another shape: false, nothing written.
	DenseJacobian wide = DenseJacobian::Constant(6, 7, 5.0);
	// Five columns fit neither the 1 x 6 row of ErrorTo nor the 1 x 12 row of Error, so one matrix
	// serves both refusals.
	DenseJacobian shortRow = DenseJacobian::Constant(1, 5, 5.0);
	EXPECT_FALSE(chart.valueAndDifferential(Eigen::Isometry3d::Identity(), y, DenseJacobianRef(wide)));
	EXPECT_FALSE(parametrization.valueAndDifferential(Eigen::VectorXd::Zero(6), pose, DenseJacobianRef(wide)));
	EXPECT_EQ(wide, DenseJacobian::Constant(6, 7, 5.0));
	double e = 0.0;
	EXPECT_FALSE(ErrorTo(Eigen::Isometry3d::Identity()).valueAndDifferential(Eigen::Isometry3d::Identity(), e, DenseJacobianRef(shortRow)));
	EXPECT_EQ(shortRow, DenseJacobian::Constant(1, 5, 5.0));
	const PosePair pair(Eigen::Isometry3d::Identity(), Eigen::Isometry3d::Identity());
	const Error error;
	EXPECT_FALSE(error.valueAndDifferential(ConstViewOf<PosePair>(ValueTraits<PosePair>::constView(pair)), e, DenseJacobianRef(shortRow)));
	EXPECT_EQ(shortRow, DenseJacobian::Constant(1, 5, 5.0));

	// The codomain buffers.
	EXPECT_EQ(*anyCast<Eigen::VectorXd>(chart.codomainBuffer()), Eigen::VectorXd::Zero(6));
	EXPECT_TRUE(anyCast<Eigen::Isometry3d>(parametrization.codomainBuffer())->get().isApprox(Eigen::Isometry3d::Identity()));
	EXPECT_EQ(anyCast<double>(error.codomainBuffer())->get(), 0.0);
}

TEST(SE3Operators, NoAllocationAfterTheFirstDifferential)
{
	if (!AllocationCounter::available())
		GTEST_SKIP() << "allocations cannot be counted in this build";
	const Chart chart;
	const Parametrization parametrization;
	const Error error;
	const ErrorTo errorTo(Eigen::Isometry3d::Identity());
	std::srand(115);
	const Eigen::Isometry3d A = randomPose(2.0);
	const Eigen::Isometry3d B = randomPose(2.0);
	const PosePair pairStorage(A, B);
	const ConstViewOf<PosePair> pair = ValueTraits<PosePair>::constView(pairStorage);
	// Kept as a VectorXd, with the outputs and Jacobians below sized in advance, so that the
	// counted pass needs no storage for its arguments.
	const Eigen::VectorXd x = randomCoordinates(0.1, 2.0);
	Eigen::VectorXd y(6);
	Eigen::Isometry3d pose;
	double e = 0.0;
	DenseJacobian J6(6, 6), J12(1, 12), J1(1, 6);
	// Each differential call stands to the left of && ok, so it runs even after an earlier one has
	// failed and the first pass reaches all four.
	const auto all = [&] {
		bool ok = chart.valueAndDifferential(A, y, DenseJacobianRef(J6));
		ok = parametrization.valueAndDifferential(x, pose, DenseJacobianRef(J6)) && ok;
		ok = error.valueAndDifferential(pair, e, DenseJacobianRef(J12)) && ok;
		ok = errorTo.valueAndDifferential(A, e, DenseJacobianRef(J1)) && ok;
		ok = chart.value(A, y) && parametrization.value(x, pose) && error.value(pair, e) && errorTo.value(A, e) && ok;
		return ok;
	};
	ASSERT_TRUE(all());
	// The counter is created after one complete pass, so what the functions allocate on first use
	// is not counted; the second pass has to manage with that storage.
	AllocationCounter counter;
	ASSERT_TRUE(all());
	EXPECT_EQ(counter.count(), 0u);
}
