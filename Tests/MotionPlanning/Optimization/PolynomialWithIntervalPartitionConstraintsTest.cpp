// Constraints on variable-partition decision vectors: the interpolation stack's row layout
// against the polynomial's own values and derivatives, its views and referred bounds, the
// square system it forms for fixed lengths (which must reproduce a global polynomial of the
// spline's degree), the builders' rows and bounds, and refused arguments.

#include "MotionPlanning/Optimization/PolynomialConstraints.h"
#include "MotionPlanning/Optimization/PolynomialWithIntervalPartitionConstraints.h"
#include "MotionPlanning/Optimization/PolynomialWithIntervalPartitionOperators.h"

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Vantorel::Robotics::MotionPlanning;
using namespace Vantorel::Robotics::MotionPlanning::Optimization;
using namespace Vantorel::Robotics::MotionPlanning::Optimization::PolynomialWithIntervalPartitionConstraints;
namespace Variable = Vantorel::Robotics::MotionPlanning::Optimization::PolynomialWithIntervalPartition;

namespace
{
	using DenseJacobian = AbstractFunctionBase::DenseJacobian;
	using SparseJacobian = AbstractFunctionBase::SparseJacobian;
	using SparseJacobianRef = AbstractFunctionBase::SparseJacobianRef;
	using Index = Eigen::Index;

	Polynomial randomPolynomial(std::size_t I, std::size_t n, std::size_t d)
	{
		Eigen::VectorXd lengths = (Eigen::VectorXd::Random(static_cast<Index>(I)).array() + 1.0) * 0.75 + 0.5;
		return Polynomial::random(IntervalPartitionXd(0.0, lengths), n, d);
	}

	Eigen::VectorXd valueOf(const Constraints& c, const Eigen::VectorXd& x)
	{
		Eigen::VectorXd y(c.codomainDimension());
		EXPECT_TRUE(c.value(x, y));
		return y;
	}

	Eigen::VectorXd lowerOf(const Constraints& c)
	{
		Eigen::VectorXd bounds(c.codomainDimension());
		EXPECT_TRUE(c.lowerBoundsValue(bounds));
		return bounds;
	}

	Eigen::VectorXd upperOf(const Constraints& c)
	{
		Eigen::VectorXd bounds(c.codomainDimension());
		EXPECT_TRUE(c.upperBoundsValue(bounds));
		return bounds;
	}

	/// The stacked values the row layout prescribes, from the polynomial's own evaluation: the
	/// waypoints, the jumps of orders 0 ... n - 2, then end derivatives alternating start and end.
	Eigen::VectorXd expectedRows(const Polynomial& p, std::size_t I, std::size_t n, std::size_t d)
	{
		std::vector<double> rows;
		auto append = [&rows](const Eigen::Ref<const Eigen::VectorXd>& v) { rows.insert(rows.end(), v.data(), v.data() + v.size()); };
		append(*p.value(0.0));
		double t = 0.0;
		for (std::size_t i = 0; i < I; ++i)
		{
			t += p.intervalPartition()(i);
			append(*p.value(t));
		}
		if (I > 1)
			append(*Variable::ContinuityError(I, n, d, n - 2).value(p));
		for (std::size_t k = 1; rows.size() < I * n * d; ++k)
		{
			const Polynomial derivative = p.derivative(k);
			append(derivative.initialPoint());
			if (rows.size() < I * n * d)
				append(derivative.finalPoint());
		}
		return Eigen::Map<const Eigen::VectorXd>(rows.data(), static_cast<Index>(rows.size()));
	}
}

TEST(PolynomialWithIntervalPartitionConstraints, InterpolationLayouts)
{
	std::srand(601);
	struct Case
	{
		std::size_t I, n, d;
		int members;
		std::size_t initialDerivatives, finalDerivatives;
	};
	for (const Case& c : {Case{1, 4, 3, 4, 1, 1}, Case{3, 2, 2, 5, 0, 0}, Case{2, 3, 1, 5, 1, 0}, Case{2, 6, 1, 8, 2, 2}})
	{
		const InterpolationConstraints stack(c.I, c.n, c.d);
		const std::string shape = std::to_string(c.I) + " " + std::to_string(c.n) + " " + std::to_string(c.d);
		const int N = static_cast<int>(c.I * (c.n * c.d + 1));
		EXPECT_EQ(stack.codomainDimension(), static_cast<int>(c.I * c.n * c.d)) << shape;
		EXPECT_EQ(stack.domainDimension(), N) << shape;
		EXPECT_EQ(static_cast<int>(stack.constraints().size()), c.members) << shape;
		for (std::size_t i = 0; i <= c.I; ++i)
			EXPECT_EQ(stack.indexInConstraintsVectorOfWaypoint(i), std::optional<std::size_t>(i * c.d)) << shape;
		EXPECT_FALSE(stack.indexInConstraintsVectorOfWaypoint(c.I + 1)) << shape;
		EXPECT_FALSE(stack.waypoint(c.I + 1)) << shape;
		for (std::size_t k = 1; k <= 3; ++k)
		{
			EXPECT_EQ(stack.initialDerivative(k).has_value(), k <= c.initialDerivatives) << shape << " " << k;
			EXPECT_EQ(stack.finalDerivative(k).has_value(), k <= c.finalDerivatives) << shape << " " << k;
		}
		// Order 0 views the end waypoints' own values.
		EXPECT_EQ(stack.initialDerivative(0)->data(), stack.waypoint(0)->data());
		EXPECT_EQ(stack.finalDerivative(0)->data(), stack.waypoint(c.I)->data());

		// The rows, in the prescribed order, against the polynomial's own values and derivatives.
		const Polynomial p = randomPolynomial(c.I, c.n, c.d);
		const Eigen::VectorXd expected = expectedRows(p, c.I, c.n, c.d);
		const Eigen::VectorXd rows = valueOf(stack, p.intervalPartitionAndValues());
		ASSERT_EQ(rows.size(), expected.size());
		EXPECT_LT((rows - expected).cwiseAbs().maxCoeff(), 1e-9 * (1.0 + expected.cwiseAbs().maxCoeff())) << shape;
		EXPECT_TRUE(stack.finiteDifferenceDifferentialCheck(p.intervalPartitionAndValues(), 1e-4, 1e-6, true)) << shape;
	}
}

TEST(PolynomialWithIntervalPartitionConstraints, ViewsWriteTheBounds)
{
	const std::vector<Eigen::VectorXd> waypoints = {Eigen::Vector2d(1.0, 2.0), Eigen::Vector2d(-3.0, 0.5), Eigen::Vector2d(4.0, 4.5)};
	InterpolationConstraints stack(waypoints, 4);
	EXPECT_EQ(stack.codomainDimension(), 2 * 4 * 2);
	for (std::size_t i = 0; i < 3; ++i)
		EXPECT_EQ(Eigen::VectorXd(*stack.waypoint(i)), waypoints[i]);
	EXPECT_TRUE(stack.initialDerivative(1)->isZero(0.0));
	EXPECT_TRUE(stack.finalDerivative(1)->isZero(0.0));
	EXPECT_FALSE(stack.initialDerivative(2));

	const Eigen::Vector2d v(7.5, -8.25);
	*stack.waypoint(1) = v;
	const Eigen::VectorXd lower = lowerOf(stack);
	const Eigen::VectorXd upper = upperOf(stack);
	EXPECT_EQ(Eigen::VectorXd(lower.segment(2, 2)), Eigen::VectorXd(v));
	EXPECT_EQ(Eigen::VectorXd(upper.segment(2, 2)), Eigen::VectorXd(v));
	EXPECT_EQ(lower, upper);
	const auto& member = dynamic_cast<const SimpleConstraints&>(stack.constraints()[1].get());
	EXPECT_EQ(member.type(), Constraints::Type::Equality);

	// An end velocity lands in its rows after the waypoints and the continuity rows.
	*stack.finalDerivative(1) = Eigen::Vector2d(0.25, 0.5);
	const Eigen::VectorXd moved = upperOf(stack);
	EXPECT_EQ(moved[14], 0.25);
	EXPECT_EQ(moved[15], 0.5);
}

// For fixed lengths the stack's nodal block is square; its solution against the bounds must be
// the spline. A global polynomial of the spline's degree, with its own end derivatives, is its
// own spline: the solution samples it.
TEST(PolynomialWithIntervalPartitionConstraints, SquareSystemReproducesAGlobalPolynomialOfItsDegree)
{
	std::srand(602);
	for (std::size_t n : {2, 3, 4, 6})
	{
		const std::size_t I = 4, d = 2;
		const Eigen::MatrixXd coefficients = Eigen::MatrixXd::Random(static_cast<Index>(n), 2);
		auto q = [&](double t) {
			Eigen::VectorXd v = Eigen::VectorXd::Zero(2);
			double power = 1.0;
			for (Index j = 0; j < static_cast<Index>(n); ++j, power *= (t - 1.2))
				v += coefficients.row(j).transpose() * power;
			return v;
		};
		Eigen::VectorXd lengths(4);
		lengths << 0.8, 1.3, 0.6, 1.1;
		const IntervalPartitionXd partition(0.0, lengths);
		const Polynomial global = Polynomial::fromFunction(partition, n, d, q);

		InterpolationConstraints stack(I, n, d);
		for (std::size_t i = 0; i <= I; ++i)
			*stack.waypoint(i) = *global.value(partition.breakPoints()[static_cast<Index>(i)]);
		for (std::size_t k = 1; stack.initialDerivative(k); ++k)
			*stack.initialDerivative(k) = global.derivative(k).initialPoint();
		for (std::size_t k = 1; stack.finalDerivative(k); ++k)
			*stack.finalDerivative(k) = global.derivative(k).finalPoint();

		// Linear in the nodal values: J's nodal block at any values is the system's matrix.
		Polynomial start = Polynomial::random(partition, n, d);
		const Eigen::VectorXd x = start.intervalPartitionAndValues();
		Eigen::VectorXd y(stack.codomainDimension());
		SparseJacobian J = stack.differentialSparsityStructure();
		ASSERT_TRUE(stack.valueAndDifferential(x, y, SparseJacobianRef(J)));
		const Eigen::MatrixXd A = DenseJacobian(J).rightCols(static_cast<Index>(I * n * d));
		ASSERT_EQ(A.rows(), A.cols());
		const Eigen::VectorXd nodal = A.colPivHouseholderQr().solve(upperOf(stack));
		EXPECT_LT((nodal - global.vectorXd()).cwiseAbs().maxCoeff(), 1e-9) << n;

		Eigen::VectorXd solved = x;
		solved.tail(nodal.size()) = nodal;
		EXPECT_LT((valueOf(stack, solved) - upperOf(stack)).cwiseAbs().maxCoeff(), 1e-9) << n;
	}
}

TEST(PolynomialWithIntervalPartitionConstraints, BuildersRowsValuesAndBounds)
{
	std::srand(603);
	const std::size_t I = 3, n = 4, d = 2;
	const Polynomial p = randomPolynomial(I, n, d);
	const Eigen::VectorXd x = p.intervalPartitionAndValues();
	const IntervalPartitionXd& partition = p.intervalPartition();

	const SimpleConstraints time = executionTimeConstraint(I, n, d, 3.5);
	EXPECT_EQ(time.codomainDimension(), 1);
	EXPECT_NEAR(valueOf(time, x)[0], partition.sum(), 1e-14);
	EXPECT_EQ(lowerOf(time), Eigen::VectorXd::Constant(1, 3.5));
	EXPECT_EQ(upperOf(time), Eigen::VectorXd::Constant(1, 3.5));
	EXPECT_EQ(time.type(), Constraints::Type::Equality);

	// The velocity (acceleration) bounds: the coefficients of the derivative on 16 pieces of
	// every sub-interval, the same as those of the fixed-partition builders on p's partition.
	const SimpleConstraints velocity = maximumVelocityConstraint(I, n, d, 2.0);
	EXPECT_EQ(velocity.codomainDimension(), static_cast<int>(I * (16 * (n - 1) + 1) * d));
	EXPECT_TRUE(lowerOf(velocity).isConstant(-2.0));
	EXPECT_TRUE(upperOf(velocity).isConstant(2.0));
	EXPECT_EQ(velocity.type(), Constraints::Type::General);
	const Eigen::VectorXd nodal = p.vectorXd();
	EXPECT_LT((valueOf(velocity, x) - valueOf(PolynomialConstraints::maximumVelocityConstraint(partition, n, d, 2.0), nodal)).cwiseAbs().maxCoeff(), 1e-9);
	const SimpleConstraints acceleration = maximumAccelerationConstraint(I, n, d, 0.0, 3);
	EXPECT_EQ(acceleration.type(), Constraints::Type::Equality);
	EXPECT_EQ(acceleration.codomainDimension(), static_cast<int>(I * (3 * (n - 1) + 1) * d));
	EXPECT_LT((valueOf(acceleration, x) - valueOf(PolynomialConstraints::maximumAccelerationConstraint(partition, n, d, 0.0, 3), nodal)).cwiseAbs().maxCoeff(), 1e-8);
	// Each coefficient row follows the lengths as the derivative does: a first-order check.
	Eigen::MatrixXd J(velocity.codomainDimension(), velocity.domainDimension());
	{
		SparseJacobian pattern = velocity.differentialSparsityStructure();
		Eigen::VectorXd y(velocity.codomainDimension());
		SparseJacobianRef view(pattern);
		ASSERT_TRUE(velocity.valueAndDifferential(x, y, view));
		J = Eigen::MatrixXd(pattern);
	}
	for (Eigen::Index e = 0; e < x.size(); e += 5)
	{
		const double h = 1e-6;
		Eigen::VectorXd plus = x, minus = x;
		plus[e] += h;
		minus[e] -= h;
		EXPECT_LT(((valueOf(velocity, plus) - valueOf(velocity, minus)) / (2.0 * h) - J.col(e)).cwiseAbs().maxCoeff(), 1e-5) << e;
	}

	// Waypoints: the start, the end of the preceding sub-interval, the end.
	const std::vector<double> value = {0.5, -0.5};
	EXPECT_EQ(valueOf(waypointConstraint(I, n, 0, value), x), Eigen::VectorXd(*p.value(0.0)));
	EXPECT_EQ(valueOf(waypointConstraint(I, n, 2, value), x), Eigen::VectorXd(*p.leftJunctionPoint(1)));
	EXPECT_EQ(valueOf(waypointConstraint(I, n, I, value), x), Eigen::VectorXd(p.finalPoint()));
	EXPECT_EQ(valueOf(initialPositionConstraint(I, n, value), x), Eigen::VectorXd(p.initialPoint()));
	EXPECT_EQ(valueOf(finalPositionConstraint(I, n, Eigen::Vector2d(1.0, 1.0)), x), Eigen::VectorXd(p.finalPoint()));

	struct Derivatives
	{
		SimpleConstraints constraint;
		std::size_t order;
		bool atStart;
	};
	Derivatives cases[] = {{initialZeroVelocityConstraint(I, n, d), 1, true}, {finalZeroVelocityConstraint(I, n, d), 1, false},
		{initialZeroAccelerationConstraint(I, n, d), 2, true}, {finalZeroAccelerationConstraint(I, n, d), 2, false},
		{initialDerivativeConstraint(I, n, 3, value), 3, true}, {finalDerivativeConstraint(I, n, 3, Eigen::Vector2d(1.0, 2.0)), 3, false}};
	for (const Derivatives& c : cases)
	{
		const Polynomial derivative = p.derivative(c.order);
		const Eigen::VectorXd expected = c.atStart ? Eigen::VectorXd(derivative.initialPoint()) : Eigen::VectorXd(derivative.finalPoint());
		EXPECT_LT((valueOf(c.constraint, x) - expected).cwiseAbs().maxCoeff(), 1e-9 * (1.0 + expected.cwiseAbs().maxCoeff())) << c.order;
		EXPECT_EQ(c.constraint.type(), Constraints::Type::Equality);
	}
	EXPECT_TRUE(lowerOf(cases[0].constraint).isZero(0.0));

	// Continuity of orders 0 and 1 at two junctions, zero bounds.
	const SimpleConstraints continuity = continuityConstraint(I, n, d, 1);
	EXPECT_EQ(continuity.codomainDimension(), 2 * 2 * 2);
	EXPECT_TRUE(upperOf(continuity).isZero(0.0));

	// Referred bounds follow the caller's vector; owned ones were copied.
	std::vector<double> target = {1.0, 2.0};
	const SimpleConstraints referred = waypointConstraint(I, n, 1, target);
	Eigen::VectorXd copiedFrom = Eigen::Vector2d(1.0, 2.0);
	const SimpleConstraints copied = waypointConstraint(I, n, 1, copiedFrom);
	target[1] = 9.0;
	copiedFrom[1] = 9.0;
	EXPECT_EQ(upperOf(referred), Eigen::Vector2d(1.0, 9.0));
	EXPECT_EQ(lowerOf(referred), Eigen::Vector2d(1.0, 9.0));
	EXPECT_EQ(upperOf(copied), Eigen::Vector2d(1.0, 2.0));
}

TEST(PolynomialWithIntervalPartitionConstraints, RefusesImpossibleArguments)
{
	const std::vector<double> value = {1.0, 2.0};
	EXPECT_THROW(waypointConstraint(0, 4, 0, value), std::invalid_argument);
	EXPECT_THROW(waypointConstraint(2, 1, 0, value), std::invalid_argument);
	EXPECT_THROW(waypointConstraint(2, 4, 3, value), std::invalid_argument);
	EXPECT_THROW(waypointConstraint(2, 4, 3, Eigen::Vector2d(1.0, 2.0)), std::invalid_argument);
	EXPECT_NO_THROW(waypointConstraint(2, 4, 2, value));
	EXPECT_THROW(continuityConstraint(0, 4, 2, 1), std::invalid_argument);
	EXPECT_THROW(executionTimeConstraint(2, 0, 2, 1.0), std::invalid_argument);
	EXPECT_THROW(maximumVelocityConstraint(0, 4, 2, 1.0), std::invalid_argument);
	EXPECT_THROW(initialZeroAccelerationConstraint(2, 1, 2), std::invalid_argument);
	EXPECT_THROW(finalDerivativeConstraint(0, 4, 1, value), std::invalid_argument);

	EXPECT_THROW(InterpolationConstraints(0, 4, 2), std::invalid_argument);
	EXPECT_THROW(InterpolationConstraints(2, 1, 2), std::invalid_argument);
	EXPECT_THROW(InterpolationConstraints(2, 4, 0), std::invalid_argument);
	EXPECT_THROW(InterpolationConstraints(std::vector<Eigen::VectorXd>{}, 4), std::invalid_argument);
	EXPECT_THROW(InterpolationConstraints(std::vector<Eigen::VectorXd>{Eigen::Vector2d(1.0, 2.0)}, 4), std::invalid_argument);

	// A waypoint shorter than the first used to be read past its end; it is named instead.
	const std::vector<Eigen::VectorXd> uneven = {Eigen::Vector3d(1.0, 2.0, 3.0), Eigen::Vector3d(0.0, 1.0, 2.0), Eigen::Vector2d(4.0, 5.0)};
	try
	{
		InterpolationConstraints stack(uneven, 4);
		FAIL() << "a short waypoint was accepted";
	}
	catch (const std::invalid_argument& error)
	{
		const std::string text = error.what();
		EXPECT_NE(text.find("Waypoint 2"), std::string::npos) << text;
		EXPECT_NE(text.find("2 values"), std::string::npos) << text;
		EXPECT_NE(text.find("3 of waypoint 0"), std::string::npos) << text;
	}
}
