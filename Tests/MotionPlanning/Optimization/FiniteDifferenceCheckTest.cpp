// The finite-difference check of R^n -> R^m Jacobians: verdicts on exact and wrong Jacobians,
// the row report, failures on the way, its cost in calls, and nonlinear lifts at random points.

#include "MotionPlanning/Optimization/DenseLift.h"
#include "MotionPlanning/Optimization/FunctionRnToRmStack.h"

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace Vantorel::Robotics::MotionPlanning::Optimization;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	using DenseJacobianRef = AbstractFunctionBase::DenseJacobianRef;
	using Callback = DenseLiftRnToRm::Callback;

	/// y = A x with a Jacobian that is A except for one entry moved by delta.
	DenseLiftRnToRm linearWithError(const Eigen::MatrixXd& A, Eigen::Index row, Eigen::Index column, double delta)
	{
		// With delta = 0 the Jacobian is exact, so the same helper serves both the passing and the
		// failing cases.
		return DenseLiftRnToRm(static_cast<int>(A.cols()), static_cast<int>(A.rows()),
			[A, row, column, delta](const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd> y, std::optional<DenseJacobianRef> J) {
				y.noalias() = A * x;
				if (J)
				{
					*J = A;
					(*J)(row, column) += delta;
				}
				return true;
			});
	}

	Eigen::MatrixXd smallMatrix()
	{
		Eigen::MatrixXd A(2, 2);
		A << 1.0, 2.0, 3.0, 4.0;
		return A;
	}
}

TEST(FiniteDifferenceCheck, ExactJacobianPassesAndAWrongEntryFails)
{
	// The argument runs from 1 to 12 over the entries, which gives a reproducible matrix without
	// zeros or repeated rows.
	const Eigen::MatrixXd A = Eigen::MatrixXd::NullaryExpr(4, 3, [](Eigen::Index i, Eigen::Index j) { return std::sin(1.0 + static_cast<double>(3 * i + j)); });
	const Eigen::Vector3d x(0.2, -0.1, 0.5);
	CapturingLogSink sink;
	// A linear function has no truncation error at any step size, so even 0.1 has to pass; only
	// rounding is left.
	for (const double step : {1e-4, 1e-3, 1e-1})
		EXPECT_TRUE(linearWithError(A, 0, 0, 0.0).finiteDifferenceDifferentialCheck(x, step, 1e-6, true)) << step;
	// The entry (2, 1) is sin(8), about 0.99 and the largest of its row, so the relative error is
	// about 1e-3, far above the tolerance.
	EXPECT_FALSE(linearWithError(A, 2, 1, 1e-3).finiteDifferenceDifferentialCheck(x, 1e-3, 1e-6, false));
	// Silent in both situations: a verbose check that passes and a failing one that is not
	// verbose.
	EXPECT_TRUE(sink.messages().empty());
}

TEST(FiniteDifferenceCheck, VerboseReportNamesTheFirstRowBeyondTheThreshold)
{
	CapturingLogSink sink;
	const Eigen::Vector2d x(0.5, -0.25);
	// Row 0 is exact. In row 1 the first entry becomes 3.5 instead of 3, and the report has to
	// skip to that row.
	EXPECT_FALSE(linearWithError(smallMatrix(), 1, 0, 0.5).finiteDifferenceDifferentialCheck(x, 1e-3, 1e-6, true));
	ASSERT_EQ(sink.messages().size(), 1u);
	EXPECT_EQ(sink.messages()[0].level, 4);
	EXPECT_EQ(sink.messages()[0].category, "");
	// Row 1: error 0.5 relative to the row maxima 4 and 4. Aligned columns pad every entry to
	// the widest one of the row ("3.5").
	EXPECT_EQ(sink.messages()[0].message,
		"Error at row 1 with maximum relative error 0.125\n Ground value: the one computed with the numerical diff\n[[3, 4]]"
		"\nTest value, the one computed by our function\n[[3.5,   4]]");

	// Relative error 1e-4 fails a 1e-6 tolerance but stays below the report threshold.
	sink.clear();
	// The shift 4e-4 over the row maximum of about 4 gives 1e-4. The verdict follows the caller's
	// tolerance, while the report has a coarser threshold of its own, so a failure can be silent
	// even when verbose.
	EXPECT_FALSE(linearWithError(smallMatrix(), 1, 1, 4e-4).finiteDifferenceDifferentialCheck(x, 1e-3, 1e-6, true));
	EXPECT_TRUE(sink.messages().empty());

	// Both matrices below the tolerance everywhere: the absolute error decides.
	EXPECT_TRUE(linearWithError(1e-9 * smallMatrix(), 0, 0, 1e-8).finiteDifferenceDifferentialCheck(x, 1e-3, 1e-6, true));
	// An error of 2e-6 exceeds the tolerance 1e-6, whereas the 1e-8 just above passes despite
	// being larger than every entry of the matrix.
	EXPECT_FALSE(linearWithError(1e-9 * smallMatrix(), 0, 0, 2e-6).finiteDifferenceDifferentialCheck(x, 1e-3, 1e-6, false));
}

TEST(FiniteDifferenceCheck, DegreeEightPolynomialIsDifferentiatedExactly)
{
	// y_0 = (x_0 + 2 x_1)^8, y_1 = x_0^5 x_1^3.
	const DenseLiftRnToRm f(2, 2, [](const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd> y, std::optional<DenseJacobianRef> J) {
		// At the tested point s = 0.6 + 0.6 = 1.2, so neither output nor its derivatives vanish.
		const double s = x[0] + 2.0 * x[1];
		y[0] = std::pow(s, 8);
		y[1] = std::pow(x[0], 5) * std::pow(x[1], 3);
		if (J)
		{
			(*J)(0, 0) = 8.0 * std::pow(s, 7);
			(*J)(0, 1) = 16.0 * std::pow(s, 7);
			(*J)(1, 0) = 5.0 * std::pow(x[0], 4) * std::pow(x[1], 3);
			(*J)(1, 1) = 3.0 * std::pow(x[0], 5) * std::pow(x[1], 2);
		}
		return true;
	});
	// A nine-point central difference is exact up to degree eight, so the wide step 0.05 adds no
	// truncation error and the tolerance can be as tight as 1e-9. A lower-order formula would fail
	// here.
	EXPECT_TRUE(f.finiteDifferenceDifferentialCheck(Eigen::Vector2d(0.6, 0.3), 0.05, 1e-9, true));
}

TEST(FiniteDifferenceCheck, FailuresOnTheWayStopTheCheck)
{
	const Eigen::Vector2d x(1.0, 2.0);
	// A power of two, so x_0 + 4 step = 1.5 is exact in binary and the equality test in the
	// callback hits reliably.
	const double step = 0.125;
	// The value fails only at x_0 + 4 step.
	const DenseLiftRnToRm f(2, 1, [x, step](const Eigen::Ref<const Eigen::VectorXd>& z, Eigen::Ref<Eigen::VectorXd> y, std::optional<DenseJacobianRef> J) {
		// Testing J restricts the failure to value-only calls, which keeps it apart from a failing
		// Jacobian.
		if (!J && z[0] == x[0] + 4.0 * step)
			return false;
		y[0] = z.sum();
		if (J)
			J->setOnes();
		return true;
	});
	CapturingLogSink sink;
	EXPECT_FALSE(f.finiteDifferenceDifferentialCheck(x, step, 1e-6, true));
	EXPECT_EQ(sink.texts(), std::vector<std::string>{"Failed to compute the value"});
	// Nine calls are the first coordinate's share, the failed one included; the second coordinate
	// is never started.
	EXPECT_EQ(f.valueCallCount(), 9u);
	// The Jacobian is not requested once a value has failed.
	EXPECT_EQ(f.differentialCallCount(), 0u);

	sink.clear();
	// Three coordinates for a function of two: rejected with a message of its own.
	EXPECT_FALSE(f.finiteDifferenceDifferentialCheck(Eigen::Vector3d(1.0, 2.0, 3.0), step, 1e-6, true));
	EXPECT_EQ(sink.texts(), std::vector<std::string>{"The input vector is not of the right size"});

	const DenseLiftRnToRm noJacobian(2, 1, [](const Eigen::Ref<const Eigen::VectorXd>& z, Eigen::Ref<Eigen::VectorXd> y, std::optional<DenseJacobianRef> J) {
		y[0] = z.sum();
		// Succeeds for plain values and fails as soon as a Jacobian is requested, so the check
		// gets past the differences and stops at the differential.
		return !J;
	});
	sink.clear();
	EXPECT_FALSE(noJacobian.finiteDifferenceDifferentialCheck(x, step, 1e-6, true));
	EXPECT_EQ(sink.texts(), std::vector<std::string>{"Failed to compute the differential"});
}

TEST(FiniteDifferenceCheck, CostsNineValuesPerCoordinateAndOneJacobian)
{
	const DenseLiftRnToRm f = linearWithError(Eigen::MatrixXd::Ones(3, 5), 0, 0, 0.0);
	ASSERT_TRUE(f.finiteDifferenceDifferentialCheck(Eigen::VectorXd::Zero(5), 1e-3, 1e-8, false));
	// Five coordinates times nine points. The three outputs do not add to the cost, since each
	// call returns all of them.
	EXPECT_EQ(f.valueCallCount(), 45u);
	EXPECT_EQ(f.differentialCallCount(), 1u);
}

TEST(FiniteDifferenceCheck, NothingToCompareWithAnEmptyDomainOrCodomain)
{
	CapturingLogSink sink;
	// Without outputs there are no rows that could differ, so the check passes.
	const DenseLiftRnToRm noOutput(3, 0, [](const Eigen::Ref<const Eigen::VectorXd>&, Eigen::Ref<Eigen::VectorXd>, std::optional<DenseJacobianRef>) { return true; });
	EXPECT_TRUE(noOutput.finiteDifferenceDifferentialCheck(Eigen::Vector3d(1.0, 2.0, 3.0), 1e-3, 1e-8, true));
	const DenseLiftRnToRm noInput(0, 2, [](const Eigen::Ref<const Eigen::VectorXd>&, Eigen::Ref<Eigen::VectorXd> y, std::optional<DenseJacobianRef>) {
		y.setOnes();
		return true;
	});
	EXPECT_TRUE(noInput.finiteDifferenceDifferentialCheck(Eigen::VectorXd(0), 1e-3, 1e-8, true));
	// With no coordinate to vary, the function is not evaluated for differences at all.
	EXPECT_EQ(noInput.valueCallCount(), 0u);
	EXPECT_TRUE(sink.messages().empty());
}

TEST(FiniteDifferenceCheck, StackOfNonlinearLiftsAtRandomPoints)
{
	// Hand-written Jacobians of sin, exp and products; the finite difference is the referee.
	FunctionRnToRmStack stack = FunctionRnToRmStack::createEmpty();
	stack.push_back(std::make_unique<DenseLiftRnToRm>(4, 2,
		Callback([](const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd> y, std::optional<DenseJacobianRef> J) {
			y[0] = std::sin(x[0]) * x[1];
			y[1] = std::exp(x[2] - x[3]);
			if (J)
			{
				// Only the non-zero derivatives are assigned below, so the rest must be cleared
				// first; the matrix may arrive with old contents.
				J->setZero();
				(*J)(0, 0) = std::cos(x[0]) * x[1];
				(*J)(0, 1) = std::sin(x[0]);
				(*J)(1, 2) = y[1];
				(*J)(1, 3) = -y[1];
			}
			return true;
		})));
	stack.push_back(std::make_unique<DenseLiftRnToRm>(4, 1,
		Callback([](const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd> y, std::optional<DenseJacobianRef> J) {
			// Each partial derivative is the product divided by its own coordinate, which requires
			// every x_j to be non-zero.
			y[0] = x[0] * x[1] * x[2] * x[3];
			if (J)
				for (int j = 0; j < 4; ++j)
					(*J)(0, j) = y[0] / x[j];
			return true;
		})));
	stack.push_back(std::make_unique<DenseLiftRnToRm>(4, 1,
		Callback([](const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd> y, std::optional<DenseJacobianRef> J) {
			y[0] = std::sin(x[3] * std::exp(x[0]));
			if (J)
			{
				// The chain rule's outer factor, shared by both derivatives; the inner ones are
				// x_3 exp(x_0) and exp(x_0).
				const double c = std::cos(x[3] * std::exp(x[0]));
				J->setZero();
				(*J)(0, 0) = c * x[3] * std::exp(x[0]);
				(*J)(0, 3) = c * std::exp(x[0]);
			}
			return true;
		})));
	ASSERT_EQ(stack.codomainDimension(), 4);

	// The fixed seed makes the generator's sequence repeatable. The standard does not fix how the
	// distribution maps it to doubles, so the points may differ between standard libraries.
	std::mt19937 generator(7);
	std::uniform_real_distribution<double> coordinate(0.2, 1.5); // away from 0: the product's x_j divisions
	CapturingLogSink sink;
	for (int trial = 0; trial < 100; ++trial)
	{
		Eigen::Vector4d x;
		// Even trials take all coordinates positive and odd ones all negative, so both signs are
		// covered while the magnitude stays at 0.2 or more.
		for (int j = 0; j < 4; ++j)
			x[j] = (trial % 2 == 0 ? 1.0 : -1.0) * coordinate(generator);
		// These functions are not polynomials, so some truncation error remains, but it shrinks
		// with the eighth power of the step and is negligible at 1e-3. The failing point is
		// printed to allow a rerun.
		EXPECT_TRUE(stack.finiteDifferenceDifferentialCheck(x, 1e-3, 1e-7, true)) << x.transpose();
	}
	EXPECT_TRUE(sink.messages().empty());
}
