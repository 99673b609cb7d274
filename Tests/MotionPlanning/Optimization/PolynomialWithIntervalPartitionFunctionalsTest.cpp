// Scalar functionals of variable-partition trajectories: the hand-computed cases, the
// minimum-jerk quintic's closed-form jerk norm, Sobolev members against L2Norm, every gradient
// against finite differences of the decision vector, and refused shapes.

#include "MotionPlanning/Optimization/AbstractFunctionComposition.h"
#include "MotionPlanning/Optimization/PolynomialWithIntervalPartitionFunctionals.h"

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace Vantorel::Robotics::MotionPlanning;
using namespace Vantorel::Robotics::MotionPlanning::Optimization;
namespace Variable = Vantorel::Robotics::MotionPlanning::Optimization::PolynomialWithIntervalPartition;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	using DenseJacobian = AbstractFunctionBase::DenseJacobian;
	using DenseJacobianRef = AbstractFunctionBase::DenseJacobianRef;
	using Index = Eigen::Index;

	// Lengths fall in [0.5, 2], well away from 0, where derivatives with respect to time would
	// blow up.
	Polynomial randomPolynomial(std::size_t I, std::size_t n, std::size_t d)
	{
		Eigen::VectorXd lengths = (Eigen::VectorXd::Random(static_cast<Index>(I)).array() + 1.0) * 0.75 + 0.5;
		return Polynomial::random(IntervalPartitionXd(0.0, lengths), n, d);
	}

	/// Value and gradient of a functional at p; empty on failure.
	std::optional<std::pair<double, DenseJacobian>> evaluate(const AbstractFunctionDenseDifferential<Polynomial, double>& f, const Polynomial& p)
	{
		double value = 0.0;
		DenseJacobian gradient = DenseJacobian::Zero(1, f.domainDimension());
		if (!f.valueAndDifferential(p, value, DenseJacobianRef(gradient)))
			return std::nullopt;
		return std::make_pair(value, gradient);
	}

	/// The scalar polynomial with values 1 and 3 at the two ends of one sub-interval of length 2.
	Polynomial oneToThree()
	{
		// No length is passed, so the hand-computed numbers below depend on this constructor
		// giving the sub-interval length 2.
		Polynomial p(1, 2, 1);
		p.vectorXd() << 1.0, 3.0;
		return p;
	}
}

TEST(PolynomialWithIntervalPartitionFunctionals, HandComputedValuesAndGradients)
{
	Eigen::VectorXd lengths(3);
	lengths << 0.5, 1.5, 2.0;
	const Polynomial p = Polynomial::random(IntervalPartitionXd(0.0, lengths), 3, 2);
	const auto time = evaluate(Variable::ExecutionTime(3, 3, 2), p);
	ASSERT_TRUE(time);
	// 0.5 + 1.5 + 2.0 = 4. The gradient has 3 * (3 * 2 + 1) = 21 columns: 1 for the three lengths
	// and 0 for the nodal values, which do not affect the time.
	EXPECT_DOUBLE_EQ(time->first, 4.0);
	DenseJacobian expected = DenseJacobian::Zero(1, 21);
	expected.leftCols(3).setOnes();
	EXPECT_EQ(time->second, expected);

	// w = (1, 1), L / 2 = 1: the integral is 1 + 3, the squared norm 1 + 9.
	const auto integral = evaluate(Variable::Integral(1, 2), oneToThree());
	ASSERT_TRUE(integral);
	EXPECT_DOUBLE_EQ(integral->first, 4.0);
	// The integral is L / 2 * (1 + 3), so its derivative by L is 4 / 2 = 2, and by a nodal value w
	// * L / 2 = 1.
	EXPECT_EQ(integral->second, (DenseJacobian(1, 3) << 2.0, 1.0, 1.0).finished());

	const auto norm = evaluate(Variable::L2Norm(1, 2, 1), oneToThree());
	ASSERT_TRUE(norm);
	EXPECT_DOUBLE_EQ(norm->first, 10.0);
	// The squared norm is L / 2 * (1 + 9), so the length entry is 10 / 2 = 5 and the nodal entries
	// are 2 * 1 and 2 * 3.
	EXPECT_EQ(norm->second, (DenseJacobian(1, 3) << 5.0, 2.0, 6.0).finished());

	// The type-erased entry and the optional front end agree.
	const Variable::L2Norm l2(1, 2, 1);
	EXPECT_EQ(l2.value(oneToThree()), std::optional<double>(10.0));
}

TEST(PolynomialWithIntervalPartitionFunctionals, SobolevMembersAreNormsOfDerivatives)
{
	std::srand(591);
	const std::size_t I = 3, n = 5, d = 2;
	const Polynomial p = randomPolynomial(I, n, d);

	const auto norm = evaluate(Variable::L2Norm(I, n, d), p);
	// A pair is a weight and a derivative order, so {1.0, 0} must reproduce the squared norm
	// itself, gradient included.
	const auto order0 = evaluate(Variable::SobolevSemiNorm(I, n, d, {{1.0, 0}}), p);
	ASSERT_TRUE(norm && order0);
	EXPECT_NEAR(order0->first, norm->first, 1e-12 * norm->first);
	EXPECT_LT((order0->second - norm->second).cwiseAbs().maxCoeff(), 1e-12 * norm->second.cwiseAbs().maxCoeff());

	// Twice the squared norm of the first derivative, which the polynomial computes itself.
	const auto velocityNorm = evaluate(Variable::L2Norm(I, n, d), p.derivative(1));
	const auto order1 = evaluate(Variable::SobolevSemiNorm(I, n, d, {{2.0, 1}}), p);
	ASSERT_TRUE(velocityNorm && order1);
	EXPECT_NEAR(order1->first, 2.0 * velocityNorm->first, 1e-10 * velocityNorm->first);

	// A weighted sum is the sum of its members.
	const auto both = evaluate(Variable::SobolevSemiNorm(I, n, d, {{1.0, 0}, {2.0, 1}}), p);
	ASSERT_TRUE(both);
	EXPECT_NEAR(both->first, order0->first + order1->first, 1e-10 * both->first);
	EXPECT_LT((both->second - order0->second - order1->second).cwiseAbs().maxCoeff(), 1e-9 * both->second.cwiseAbs().maxCoeff());

	// No pairs: the constant 0.
	const auto none = evaluate(Variable::SobolevSemiNorm(I, n, d, {}), p);
	ASSERT_TRUE(none);
	EXPECT_EQ(none->first, 0.0);
	EXPECT_TRUE(none->second.isZero(0.0));
}

TEST(PolynomialWithIntervalPartitionFunctionals, JerkOfTheMinimumJerkQuinticIsItsClosedForm)
{
	// x(t) = a + (b - a)(10 s^3 - 15 s^4 + 6 s^5), s = t / T: its jerk squared integrates to
	// 720 (b - a)^2 / T^5, which the 6-point quadrature gets exactly (degree 4).
	const Eigen::Vector2d a(0.3, -1.0), b(1.7, 2.5);
	const double squared = (b - a).squaredNorm();
	const Variable::SobolevSemiNorm jerk(1, 6, 2, {{1.0, 3}});
	// Several durations are needed because at T = 1 a wrong power of T would go unnoticed.
	for (double T : {0.7, 1.0, 2.5})
	{
		Eigen::VectorXd lengths(1);
		lengths << T;
		// Six points per coordinate represent the degree 5 curve exactly, so sampling adds no
		// approximation error.
		const Polynomial p = Polynomial::fromFunction(IntervalPartitionXd(0.0, lengths), 6, 2, [&](double t) {
			const double s = t / T;
			return Eigen::VectorXd(a + (b - a) * (10 * std::pow(s, 3) - 15 * std::pow(s, 4) + 6 * std::pow(s, 5)));
		});
		const auto result = evaluate(jerk, p);
		ASSERT_TRUE(result);
		const double value = 720.0 * squared / std::pow(T, 5);
		// The derivative of 720 c / T^5 by T, with c the squared distance. The nodal values depend
		// on s alone, so they stay fixed while T changes, just as in the gradient's length column.
		const double byLength = -3600.0 * squared / std::pow(T, 6);
		EXPECT_NEAR(result->first, value, 1e-9 * value) << T;
		EXPECT_NEAR(result->second(0, 0), byLength, 1e-9 * std::abs(byLength)) << T;
	}
}

TEST(PolynomialWithIntervalPartitionFunctionals, GradientsPassTheFiniteDifferenceCheck)
{
	std::srand(592);
	struct Case
	{
		std::string name;
		// The dimension is part of the case because Integral takes scalar polynomials: the
		// conversion in front has to produce the same d that the functional expects.
		std::size_t d;
		std::function<std::unique_ptr<AbstractFunctionBase>(std::size_t I, std::size_t n, std::size_t d)> make;
	};
	const std::vector<Case> cases = {
		{"ExecutionTime", 2, [](auto I, auto n, auto d) { return std::make_unique<Variable::ExecutionTime>(I, n, d); }},
		{"Integral", 1, [](auto I, auto n, auto) { return std::make_unique<Variable::Integral>(I, n); }},
		{"L2Norm", 3, [](auto I, auto n, auto d) { return std::make_unique<Variable::L2Norm>(I, n, d); }},
		{"SobolevSemiNorm", 2,
			[](auto I, auto n, auto d) {
				// Covers the value, the first derivative and the highest order that n points can
				// carry. For n = 2 the last two pairs both have order 1 and add up to the weight
				// 3.5.
				return std::make_unique<Variable::SobolevSemiNorm>(I, n, d, std::vector<std::pair<double, std::size_t>>{{0.5, 0}, {2.0, 1}, {1.5, n - 1}});
			}},
	};
	for (const Case& c : cases)
		for (std::size_t I : {1, 3})
			for (std::size_t n : {2, 4, 6})
			{
				// Putting the conversion first makes the functional a function of a plain vector,
				// so the check can perturb lengths and nodal values alike.
				AbstractFunctionComposition<Eigen::VectorXd, double> chain;
				chain.push_back(std::make_unique<Variable::VectorToPolynomial>(I, n, c.d));
				chain.push_back(c.make(I, n, c.d));
				ASSERT_EQ(chain.codomainDimension(), 1);
				for (int trial = 0; trial < 3; ++trial)
				{
					// A new point for each trial, so that a gradient correct at one special point
					// does not pass.
					const Eigen::VectorXd x = randomPolynomial(I, n, c.d).intervalPartitionAndValues();
					EXPECT_TRUE(chain.finiteDifferenceDifferentialCheck(x, 1e-4, 1e-6, true)) << c.name << " I " << I << " n " << n;
				}
			}
}

TEST(PolynomialWithIntervalPartitionFunctionals, PolynomialsOfAnotherShapeAreRefused)
{
	std::srand(593);
	const std::size_t I = 2, n = 3, d = 2;
	// Each polynomial differs from (2, 3, 2) in at least one size. The last has 3 * 2 * 2 = 12
	// nodal values, equal to 2 * 3 * 2, so it is caught by its shape and not by a count of values.
	const std::vector<Polynomial> others = {Polynomial::random(3, n, d), Polynomial::random(I, 4, d), Polynomial::random(I, n, 1),
		Polynomial::random(3, 2, d) /* as many nodal values */};
	std::vector<std::unique_ptr<AbstractFunctionDenseDifferential<Polynomial, double>>> functionals;
	functionals.push_back(std::make_unique<Variable::ExecutionTime>(I, n, d));
	functionals.push_back(std::make_unique<Variable::L2Norm>(I, n, d));
	functionals.push_back(std::make_unique<Variable::SobolevSemiNorm>(I, n, d, std::vector<std::pair<double, std::size_t>>{{1.0, 1}}));
	for (const Polynomial& other : others)
		for (const auto& f : functionals)
		{
			CapturingLogSink sink;
			double value = 7.0;
			// The gradient has the correct size, which leaves the polynomial's shape as the reason
			// for refusal. Both outputs hold 7.0 to expose a write before the check.
			DenseJacobian gradient = DenseJacobian::Constant(1, f->domainDimension(), 7.0);
			EXPECT_FALSE(f->value(other, value));
			EXPECT_FALSE(f->valueAndDifferential(other, value, DenseJacobianRef(gradient)));
			EXPECT_EQ(value, 7.0);
			EXPECT_TRUE(gradient.isConstant(7.0));
		}

	// L2Norm names the size mismatch itself, under the operator matrices' category.
	{
		CapturingLogSink sink;
		double value = 7.0;
		EXPECT_FALSE(Variable::L2Norm(I, n, d).value(Polynomial::random(3, n, d), value));
		const auto messages = sink.messages();
		// Exactly one message, so the mismatch is reported once and not again by a caller further
		// up.
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_EQ(messages[0].message, "Mismatch in norm matrix size.");
		EXPECT_EQ(messages[0].level, 4);
		EXPECT_EQ(messages[0].category, "Robotics.MotionPlanning.Polynomial.Operators");
	}

	// Integral: scalar polynomials of its shape only; a gradient of fewer sub-intervals throws
	// after the polynomial names the first missing one.
	const Variable::Integral integral(3, 2);
	double value = 7.0;
	// Three sub-intervals of two scalar points: 3 * (2 + 1) = 9 columns.
	DenseJacobian gradient = DenseJacobian::Constant(1, 9, 7.0);
	{
		CapturingLogSink sink;
		EXPECT_FALSE(integral.value(Polynomial::random(3, 2, 2), value));
		EXPECT_FALSE(integral.valueAndDifferential(Polynomial::random(4, 2, 1), value, DenseJacobianRef(gradient)));
		// Fewer sub-intervals are not refused with false like the two cases above: sub-intervals 0
		// and 1 exist, and access to index 2 yields an empty optional whose value() throws.
		EXPECT_THROW(integral.valueAndDifferential(Polynomial::random(2, 2, 1), value, DenseJacobianRef(gradient)), std::bad_optional_access);
		EXPECT_EQ(sink.count("Cannot access to  interval 2"), 1);
	}
	// The exception leaves no partial result, although the first two sub-intervals could be read.
	EXPECT_EQ(value, 7.0);
	EXPECT_TRUE(gradient.isConstant(7.0));
}
