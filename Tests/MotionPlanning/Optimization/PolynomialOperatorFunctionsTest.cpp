// The polynomial operator functions on fixed partitions: values against closed forms and
// sampled polynomials, the refreshed operators, the identity converters and refused shapes.

#include "MotionPlanning/Optimization/PolynomialOperators.h"

#include "MotionPlanning/Collocation.h"
#include "MotionPlanning/PolynomialOperators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

// Both namespaces name their members alike: each is reached through its alias only.
namespace Collocation = Vantorel::Robotics::MotionPlanning::Collocation;
namespace Optimization = Vantorel::Robotics::MotionPlanning::Optimization;
using Vantorel::Robotics::MotionPlanning::IntervalPartitionXd;
using Vantorel::Robotics::MotionPlanning::Polynomial;
namespace Ops = Vantorel::Robotics::MotionPlanning::Optimization::PolynomialOperators;
namespace Builders = Vantorel::Robotics::MotionPlanning::PolynomialOperators;
using Vantorel::Robotics::MotionPlanning::Optimization::AbstractFunctionBase;
using Vantorel::Robotics::MotionPlanning::Optimization::makeAnyConstRef;
using Vantorel::Robotics::MotionPlanning::Optimization::makeAnyRef;

namespace
{
	using SparseJacobian = AbstractFunctionBase::SparseJacobian;
	using SparseJacobianRef = AbstractFunctionBase::SparseJacobianRef;
	using DenseJacobian = AbstractFunctionBase::DenseJacobian;
	using DenseJacobianRef = AbstractFunctionBase::DenseJacobianRef;

	Eigen::VectorXd vec(std::initializer_list<double> values)
	{
		Eigen::VectorXd v(static_cast<Eigen::Index>(values.size()));
		Eigen::Index i = 0;
		for (double value : values)
			v[i++] = value;
		return v;
	}

	IntervalPartitionXd lengths(std::initializer_list<double> values)
	{
		return IntervalPartitionXd(0.0, vec(values));
	}

	Polynomial polynomial(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, const Eigen::VectorXd& values)
	{
		Polynomial p(partition, n, d);
		p.vectorXd() = values;
		return p;
	}

	/// The nodal values of coordinate functions f_c sampled at the Gauss-Lobatto nodes.
	Eigen::VectorXd sample(const IntervalPartitionXd& partition, std::size_t n, const std::vector<std::function<double(double)>>& f)
	{
		const std::size_t d = f.size();
		const auto nodes = Collocation::collocationData(n)->points();
		Eigen::VectorXd values(static_cast<Eigen::Index>(partition.size() * n * d));
		double left = partition.interval().leftLimit();
		for (std::size_t i = 0; i < partition.size(); ++i)
		{
			const double L = partition(i);
			for (std::size_t m = 0; m < n; ++m)
				for (std::size_t c = 0; c < d; ++c)
					values[static_cast<Eigen::Index>((i * n + m) * d + c)] = f[c](left + (nodes[static_cast<Eigen::Index>(m)] + 1.0) * L / 2.0);
			left += L;
		}
		return values;
	}

	/// The value and the sparse Jacobian through the counted typed entry.
	template <typename F>
	bool sparseEvaluation(const F& f, const Polynomial& x, Eigen::VectorXd& y, SparseJacobian& J)
	{
		return f.valueAndDifferential(x, Eigen::Ref<Eigen::VectorXd>(y), SparseJacobianRef(J));
	}

	bool sameIndices(const SparseJacobian& a, const SparseJacobian& b)
	{
		if (a.rows() != b.rows() || a.cols() != b.cols() || a.nonZeros() != b.nonZeros())
			return false;
		for (Eigen::Index r = 0; r <= a.rows(); ++r)
			if (a.outerIndexPtr()[r] != b.outerIndexPtr()[r])
				return false;
		for (Eigen::Index k = 0; k < a.nonZeros(); ++k)
			if (a.innerIndexPtr()[k] != b.innerIndexPtr()[k])
				return false;
		return true;
	}

	Eigen::Map<const Eigen::VectorXd> storedValues(const SparseJacobian& J)
	{
		return Eigen::Map<const Eigen::VectorXd>(J.valuePtr(), J.nonZeros());
	}
}

// --- closed forms

TEST(PolynomialOperatorFunctions, ClosedFormsOfTwoPointPolynomials)
{
	// n = 2: the nodes are the two ends, every row of D^(1) is (-1/2, 1/2).
	const double a0 = 1.5, a1 = -0.5, b0 = 2.0, b1 = 7.0;
	const Ops::ContinuityError continuity(2, 2, 1, 1);
	ASSERT_EQ(continuity.codomainDimension(), 2);
	const Polynomial twoPieces = polynomial(lengths({2.0, 2.0}), 2, 1, vec({a0, a1, b0, b1}));
	Eigen::VectorXd y(2);
	SparseJacobian J = continuity.differentialSparsityStructure();
	ASSERT_TRUE(sparseEvaluation(continuity, twoPieces, y, J));
	EXPECT_DOUBLE_EQ(y[0], b0 - a1);
	EXPECT_DOUBLE_EQ(y[1], (b1 - b0) / 2.0 - (a1 - a0) / 2.0);
	EXPECT_TRUE(Eigen::MatrixXd(J).isApprox((Eigen::MatrixXd(2, 4) << 0, -1, 1, 0, 0.5, -0.5, -0.5, 0.5).finished()));

	for (const double L : {0.25, 2.0, 3.0})
	{
		const Ops::Derivative derivative(1, 2, 1, 1);
		const Polynomial p = polynomial(IntervalPartitionXd(1.0, L, 1), 2, 1, vec({a0, a1}));
		Polynomial dp(1, 2, 1);
		ASSERT_TRUE(derivative.value(p, dp));
		EXPECT_DOUBLE_EQ(dp(0), (a1 - a0) / L);
		EXPECT_DOUBLE_EQ(dp(1), (a1 - a0) / L);
		EXPECT_EQ(dp.intervalPartition().interval().leftLimit(), 1.0);
		EXPECT_DOUBLE_EQ(dp.intervalPartition()(0), L);
	}

	const Ops::Integral integral(1, 2);
	double area = 0.0;
	DenseJacobian gradient = DenseJacobian::Zero(1, 2);
	ASSERT_TRUE(integral.valueAndDifferential(polynomial(lengths({2.0}), 2, 1, vec({1.0, 3.0})), area, DenseJacobianRef(gradient)));
	EXPECT_DOUBLE_EQ(area, 4.0);
	EXPECT_EQ(Eigen::MatrixXd(gradient), (Eigen::MatrixXd(1, 2) << 1.0, 1.0).finished());

	// A constant a over a total length T: a T, whatever the lengths and the point count.
	const IntervalPartitionXd unequal = lengths({0.5, 2.0, 1.25});
	const Ops::Integral fourPoints(3, 4);
	ASSERT_TRUE(fourPoints.value(polynomial(unequal, 4, 1, Eigen::VectorXd::Constant(12, -2.5)), area));
	EXPECT_NEAR(area, -2.5 * 3.75, 1e-12);
	// A cubic, integrated exactly by 4 Gauss-Lobatto points: t^3 over [0, 3.75].
	ASSERT_TRUE(fourPoints.value(polynomial(unequal, 4, 1, sample(unequal, 4, {[](double t) { return t * t * t; }})), area));
	EXPECT_NEAR(area, std::pow(3.75, 4) / 4.0, 1e-10);
}

TEST(PolynomialOperatorFunctions, ContinuityVanishesOnSamplesOfOnePolynomial)
{
	const IntervalPartitionXd partition = lengths({0.3, 1.7, 0.9, 2.4});
	for (std::size_t n = 2; n <= 6; ++n)
	{
		// Degree n - 1 in each coordinate, different per coordinate.
		const std::vector<std::function<double(double)>> f = {
			[n](double t) { return std::pow(t - 1.1, static_cast<double>(n - 1)) + 0.5 * t; },
			[n](double t) { return 2.0 - 3.0 * std::pow(t, static_cast<double>(n - 1)) + t * t * (n > 2 ? 1.0 : 0.0); },
		};
		const Polynomial p = polynomial(partition, n, 2, sample(partition, n, f));
		for (std::size_t k = 0; k < n; ++k)
		{
			SCOPED_TRACE(::testing::Message() << "n " << n << ", order " << k);
			const Ops::ContinuityError continuity(4, n, 2, k);
			Eigen::VectorXd y(continuity.codomainDimension());
			SparseJacobian J = continuity.differentialSparsityStructure();
			ASSERT_TRUE(sparseEvaluation(continuity, p, y, J));
			// Relative to the size of the one-sided terms.
			const Eigen::VectorXd scale = J.cwiseAbs() * p.vectorXd().cwiseAbs();
			EXPECT_LE(y.cwiseAbs().maxCoeff(), 1e-10 * std::max(1.0, scale.maxCoeff()));
		}
	}

	const Ops::ContinuityError single(1, 3, 2, 1);
	EXPECT_EQ(single.codomainDimension(), 0);
	EXPECT_EQ(single.differentialSparsityStructure().rows(), 0);
	Eigen::VectorXd none(0);
	SparseJacobian J = single.differentialSparsityStructure();
	EXPECT_TRUE(sparseEvaluation(single, Polynomial::random(lengths({1.5}), 3, 2), none, J));
}

TEST(PolynomialOperatorFunctions, OrderZeroSelectsTheValues)
{
	const IntervalPartitionXd partition = lengths({0.5, 1.5, 3.0});
	const Polynomial p = Polynomial::random(partition, 4, 3);
	const auto valueOf = [&p](const Ops::FunctionPolToVec& f) {
		Eigen::VectorXd y(3);
		EXPECT_TRUE(f.value(p, Eigen::Ref<Eigen::VectorXd>(y)));
		return y;
	};
	const Eigen::VectorXd first = p.vectorXd().head(3);
	const Eigen::VectorXd last = p.vectorXd().tail(3);
	EXPECT_EQ(valueOf(Ops::InitialPoint(3, 4, 3)), first);
	EXPECT_EQ(valueOf(Ops::InitialPointDerivative(3, 4, 3, 0)), first);
	EXPECT_EQ(valueOf(Ops::FinalPoint(3, 4, 3)), last);
	EXPECT_EQ(valueOf(Ops::FinalPointDerivative(3, 4, 3, 0)), last);
	EXPECT_EQ(valueOf(Ops::LeftJunctionPoint(3, 4, 3, 2)), last);
	EXPECT_EQ(valueOf(Ops::LeftJunctionPoint(3, 4, 3, 0)), p.vectorXd().segment(9, 3)) << "the last node of sub-interval 0";

	const Ops::Derivative identity(3, 4, 3, 0);
	Polynomial q(3, 4, 3);
	ASSERT_TRUE(identity.value(p, q));
	EXPECT_TRUE(q.vectorXd().isApprox(p.vectorXd(), 1e-14));
	EXPECT_EQ(q.intervalPartition()(2), 3.0);
}

TEST(PolynomialOperatorFunctions, EndDerivativesMatchTheSampledPolynomialsDerivatives)
{
	// t^3 - 2 t on [0.5, 0.5 + 0.8 + 1.3]: derivatives 3 t^2 - 2 and 6 t at both ends.
	const IntervalPartitionXd partition(0.5, vec({0.8, 1.3}));
	const Polynomial p = polynomial(partition, 4, 1, sample(partition, 4, {[](double t) { return t * t * t - 2.0 * t; }}));
	const double a = 0.5, b = 2.6;
	Eigen::VectorXd y(1);
	ASSERT_TRUE(Ops::InitialPointDerivative(2, 4, 1, 1).value(p, Eigen::Ref<Eigen::VectorXd>(y)));
	EXPECT_NEAR(y[0], 3 * a * a - 2, 1e-10);
	ASSERT_TRUE(Ops::InitialPointDerivative(2, 4, 1, 2).value(p, Eigen::Ref<Eigen::VectorXd>(y)));
	EXPECT_NEAR(y[0], 6 * a, 1e-9);
	ASSERT_TRUE(Ops::FinalPointDerivative(2, 4, 1, 1).value(p, Eigen::Ref<Eigen::VectorXd>(y)));
	EXPECT_NEAR(y[0], 3 * b * b - 2, 1e-10);
	ASSERT_TRUE(Ops::FinalPointDerivative(2, 4, 1, 2).value(p, Eigen::Ref<Eigen::VectorXd>(y)));
	EXPECT_NEAR(y[0], 6 * b, 1e-9);

	const Ops::Derivative second(2, 4, 1, 2);
	Polynomial d2(2, 4, 1);
	ASSERT_TRUE(second.value(p, d2));
	EXPECT_TRUE(d2.vectorXd().isApprox(sample(partition, 4, {[](double t) { return 6.0 * t; }}), 1e-10));
}

// --- refreshed operators

TEST(PolynomialOperatorFunctions, RefreshingMembersRewriteValuesInTheirFixedPattern)
{
	const IntervalPartitionXd U(0.0, 3.0, 3);
	const IntervalPartitionXd evaluated = lengths({0.4, 2.0, 1.1});
	const std::size_t n = 3, d = 2;
	const Polynomial p = Polynomial::random(evaluated, n, d);

	struct Case
	{
		const char* name;
		std::shared_ptr<const AbstractFunctionBase> f;
		SparseJacobian before;
		SparseJacobian after;
	};
	const std::vector<Case> cases = {
		{"InitialPointDerivative", std::make_shared<Ops::InitialPointDerivative>(3, n, d, 1), Builders::getInitialPointDerivativeMatrix(U, n, d, 1),
			Builders::getInitialPointDerivativeMatrix(evaluated, n, d, 1)},
		{"FinalPointDerivative", std::make_shared<Ops::FinalPointDerivative>(3, n, d, 2), Builders::getFinalPointDerivativeMatrix(U, n, d, 2),
			Builders::getFinalPointDerivativeMatrix(evaluated, n, d, 2)},
		{"ContinuityError", std::make_shared<Ops::ContinuityError>(3, n, d, 2), Builders::getContinuityErrorMatrix(U, n, d, 2),
			Builders::getContinuityErrorMatrix(evaluated, n, d, 2)},
		{"Derivative", std::make_shared<Ops::Derivative>(3, n, d, 1), Builders::getDerivativeMatrix(IntervalPartitionXd(0.0, 6.0, 3), n, d, 1),
			Builders::getDerivativeMatrix(evaluated, n, d, 1)},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const SparseJacobian before = c.f->differentialSparsityStructure();
		ASSERT_TRUE(sameIndices(before, c.before));
		EXPECT_TRUE(storedValues(before).isApprox(storedValues(c.before), 1e-14));

		Optimization::Any output = c.f->codomainBuffer();
		SparseJacobian J = before;
		ASSERT_TRUE(c.f->valueAndDifferential(makeAnyConstRef(p), makeAnyRef(output), SparseJacobianRef(J)));
		const SparseJacobian after = c.f->differentialSparsityStructure();
		EXPECT_TRUE(sameIndices(after, before)) << "the pattern stays as built";
		EXPECT_TRUE(storedValues(after).isApprox(storedValues(c.after), 1e-12));
		EXPECT_TRUE(sameIndices(J, before));
		EXPECT_TRUE(storedValues(J).isApprox(storedValues(c.after), 1e-12)) << "the Jacobian is the refreshed operator";
	}

	// Interior diagonal entries of D^(1) are exactly 0 and stay stored (n = 3: node 1).
	const SparseJacobian D = Ops::Derivative(1, 3, 1, 1).differentialSparsityStructure();
	EXPECT_EQ(D.nonZeros(), 9);
	EXPECT_EQ(D.coeff(1, 1), 0.0);
}

TEST(PolynomialOperatorFunctions, IdentityMembersRefuseAJacobianOfAnotherEntryCount)
{
	const IntervalPartitionXd partition = lengths({1.0, 2.0});
	const Ops::VectorToPolynomial toPolynomial(partition, 2, 2);
	const Ops::PolynomialToVector toVector(2, 2, 2);
	ASSERT_EQ(toPolynomial.domainDimension(), 8);
	const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(8, 1.0, 8.0);

	Polynomial p(2, 2, 2);
	SparseJacobian J = toPolynomial.differentialSparsityStructure();
	ASSERT_TRUE(toPolynomial.valueAndDifferential(x, p, SparseJacobianRef(J)));
	EXPECT_EQ(p.vectorXd(), x);
	EXPECT_EQ(p.intervalPartition()(1), 2.0) << "the output takes the stored partition";
	EXPECT_EQ(Eigen::MatrixXd(J), Eigen::MatrixXd::Identity(8, 8));

	Eigen::VectorXd y = Eigen::VectorXd::Zero(8);
	J = toVector.differentialSparsityStructure();
	ASSERT_TRUE(toVector.valueAndDifferential(p, Eigen::Ref<Eigen::VectorXd>(y), SparseJacobianRef(J)));
	EXPECT_EQ(y, x);

	// One stored entry too many, one too few: false, nothing written.
	SparseJacobian tooMany = toVector.differentialSparsityStructure();
	tooMany.insert(0, 7) = 5.0;
	tooMany.makeCompressed();
	SparseJacobian tooFew = toVector.differentialSparsityStructure();
	tooFew.prune([](Eigen::Index row, Eigen::Index, double) { return row != 3; });
	for (SparseJacobian* wrong : {&tooMany, &tooFew})
	{
		const SparseJacobian copy = *wrong;
		Polynomial untouched(2, 2, 2);
		Eigen::VectorXd yUntouched = Eigen::VectorXd::Constant(8, -1.0);
		EXPECT_FALSE(toPolynomial.valueAndDifferential(x, untouched, SparseJacobianRef(*wrong)));
		EXPECT_FALSE(toVector.valueAndDifferential(p, Eigen::Ref<Eigen::VectorXd>(yUntouched), SparseJacobianRef(*wrong)));
		EXPECT_EQ(untouched.vectorXd(), Eigen::VectorXd::Zero(8));
		EXPECT_EQ(yUntouched, Eigen::VectorXd::Constant(8, -1.0));
		EXPECT_TRUE(storedValues(*wrong) == storedValues(copy));
	}
}

TEST(PolynomialOperatorFunctions, CodomainBuffersAreFreshAndFullyOverwritten)
{
	const Ops::InitialPoint initial(2, 3, 4);
	Optimization::Any first = initial.codomainBuffer();
	Optimization::Any second = initial.codomainBuffer();
	const Eigen::VectorXd a = *Optimization::anyCast<Eigen::VectorXd>(first);
	const Eigen::VectorXd b = *Optimization::anyCast<Eigen::VectorXd>(second);
	ASSERT_EQ(a.size(), 4);
	EXPECT_NE(a, b);
	EXPECT_LE(a.cwiseAbs().maxCoeff(), 1.0);
	const Polynomial p = Polynomial::random(lengths({1.0, 1.0}), 3, 4);
	ASSERT_TRUE(initial.AbstractFunctionBase::value(makeAnyConstRef(p), makeAnyRef(first)));
	EXPECT_EQ(*Optimization::anyCast<Eigen::VectorXd>(first), p.vectorXd().head(4));
	EXPECT_EQ(Optimization::anyCast<double>(Ops::Integral(2, 3).codomainBuffer()).value().get(), 0.0);
}

// --- bad input

TEST(PolynomialOperatorFunctions, CountsOfZeroAndJunctionsPastThePartitionAreRefusedWhenBuilt)
{
	EXPECT_THROW(Ops::LeftJunctionPoint(3, 4, 2, 3), std::invalid_argument);
	EXPECT_THROW(Ops::LeftJunctionPoint(3, 4, 2, 17), std::invalid_argument);
	EXPECT_NO_THROW(Ops::LeftJunctionPoint(3, 4, 2, 2));
	const std::vector<std::function<void()>> zeroCounts = {
		[] { Ops::InitialPoint(0, 3, 1); },
		[] { Ops::FinalPoint(2, 0, 1); },
		[] { Ops::InitialPointDerivative(2, 3, 0, 1); },
		[] { Ops::FinalPointDerivative(0, 3, 1, 1); },
		[] { Ops::LeftJunctionPoint(2, 0, 1, 0); },
		[] { Ops::ContinuityError(0, 3, 1, 1); },
		[] { Ops::ContinuityError(2, 3, 0, 1); },
		[] { Ops::PolynomialToVector(2, 3, 0); },
		[] { Ops::Derivative(2, 0, 1, 1); },
		[] { Ops::VectorToPolynomial(IntervalPartitionXd(0.0, 1.0, 0), 3, 1); },
		[] { Ops::VectorToPolynomial(IntervalPartitionXd(0.0, 1.0, 2), 3, 0); },
		[] { Ops::Integral(0, 3); },
		[] { Ops::Integral(2, 0); },
	};
	for (std::size_t i = 0; i < zeroCounts.size(); ++i)
		EXPECT_THROW(zeroCounts[i](), std::invalid_argument) << "case " << i;
}

TEST(PolynomialOperatorFunctions, PolynomialsOfAnotherShape)
{
	// Built for I = 2, n = 3, d = 2; evaluated on I = 3, on n = 4 and on d = 1.
	const std::vector<Polynomial> others = {Polynomial(3, 3, 2), Polynomial(2, 4, 2), Polynomial(2, 3, 1)};
	for (std::size_t i = 0; i < others.size(); ++i)
	{
		SCOPED_TRACE(i);
		const Polynomial& other = others[i];
		Eigen::VectorXd y = Eigen::VectorXd::Constant(2, 5.0);
		EXPECT_THROW(Ops::FinalPointDerivative(2, 3, 2, 1).value(other, Eigen::Ref<Eigen::VectorXd>(y)), std::invalid_argument);
		Eigen::VectorXd jumps = Eigen::VectorXd::Constant(4, 5.0);
		EXPECT_THROW(Ops::ContinuityError(2, 3, 2, 1).value(other, Eigen::Ref<Eigen::VectorXd>(jumps)), std::invalid_argument);

		for (const Ops::FunctionPolToVec* f : std::vector<const Ops::FunctionPolToVec*>{
				 new Ops::InitialPoint(2, 3, 2), new Ops::FinalPoint(2, 3, 2), new Ops::LeftJunctionPoint(2, 3, 2, 0), new Ops::InitialPointDerivative(2, 3, 2, 1)})
		{
			const std::unique_ptr<const Ops::FunctionPolToVec> owned(f);
			SparseJacobian J = f->differentialSparsityStructure();
			const SparseJacobian pattern = J;
			EXPECT_FALSE(f->value(other, Eigen::Ref<Eigen::VectorXd>(y)));
			EXPECT_FALSE(f->valueAndDifferential(other, Eigen::Ref<Eigen::VectorXd>(y), SparseJacobianRef(J)));
			EXPECT_EQ(y, Eigen::VectorXd::Constant(2, 5.0));
			EXPECT_TRUE(storedValues(J) == storedValues(pattern));
		}

		const Ops::Derivative derivative(2, 3, 2, 1);
		Polynomial out(2, 3, 2);
		out.setConstant(5.0);
		EXPECT_FALSE(derivative.value(other, out));
		EXPECT_EQ(out.vectorXd(), Eigen::VectorXd::Constant(12, 5.0));
	}
}

TEST(PolynomialOperatorFunctions, TypeErasedEntriesRefuseWrongSizesAndTypes)
{
	const Ops::InitialPointDerivative f(2, 3, 1, 1);
	const Polynomial p = Polynomial::random(lengths({1.0, 1.0}), 3, 1);
	Eigen::VectorXd y = Eigen::VectorXd::Constant(1, 5.0);

	DenseJacobian wrongSize = DenseJacobian::Zero(1, 5);
	EXPECT_FALSE(f.AbstractFunctionBase::valueAndDifferential(makeAnyConstRef(p), makeAnyRef(y), DenseJacobianRef(wrongSize)));
	SparseJacobian wrongRows(2, 6);
	EXPECT_FALSE(f.AbstractFunctionBase::valueAndDifferential(makeAnyConstRef(p), makeAnyRef(y), SparseJacobianRef(wrongRows)));
	const Eigen::VectorXd notAPolynomial = Eigen::VectorXd::Zero(6);
	EXPECT_FALSE(f.AbstractFunctionBase::value(makeAnyConstRef(notAPolynomial), makeAnyRef(y)));
	Polynomial notAVector(1, 2, 1);
	notAVector.setConstant(5.0);
	EXPECT_FALSE(f.AbstractFunctionBase::value(makeAnyConstRef(p), makeAnyRef(notAVector)));
	EXPECT_EQ(y[0], 5.0);
	EXPECT_EQ(notAVector.vectorXd(), Eigen::VectorXd::Constant(2, 5.0));
	EXPECT_EQ(f.valueCallCount(), 0u);
	EXPECT_EQ(f.differentialCallCount(), 0u);
}
