// Points, end derivatives, continuity jumps and derivatives of polynomials with variable
// lengths: every Jacobian (length columns included) against finite differences of the decision
// vector, values against the polynomial's own evaluation and derivative, the length scaling,
// patterns, refused Jacobians and shapes.

#include "MotionPlanning/Optimization/AbstractFunctionComposition.h"
#include "MotionPlanning/Optimization/PolynomialWithIntervalPartitionOperators.h"

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Vantorel::Robotics::MotionPlanning;
using namespace Vantorel::Robotics::MotionPlanning::Optimization;
namespace Variable = Vantorel::Robotics::MotionPlanning::Optimization::PolynomialWithIntervalPartition;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	using DenseJacobian = AbstractFunctionBase::DenseJacobian;
	using SparseJacobian = AbstractFunctionBase::SparseJacobian;
	using SparseJacobianRef = AbstractFunctionBase::SparseJacobianRef;
	using Index = Eigen::Index;

	/// Random lengths in [0.5, 2] from 0, random nodal values.
	Polynomial randomPolynomial(std::size_t I, std::size_t n, std::size_t d)
	{
		// The lower bound matters for the finite differences too: derivatives of order k scale
		// with 1 / L^k, so lengths near 0 would magnify the error of the difference quotient.
		Eigen::VectorXd lengths = (Eigen::VectorXd::Random(static_cast<Index>(I)).array() + 1.0) * 0.75 + 0.5;
		return Polynomial::random(IntervalPartitionXd(0.0, lengths), n, d);
	}

	/// A polynomial back to its decision vector (lengths, then nodal values), identity Jacobian:
	/// lets a chain that ends in a polynomial be checked as a function of vectors.
	class DecisionVectorOf : public AbstractFunctionSparseDifferential<Polynomial, Eigen::VectorXd>
	{
	public:
		// Domain and codomain have the same size, I * (n * d + 1). AbstractFunctionBase is a
		// virtual base, so this most derived class has to initialise it itself.
		explicit DecisionVectorOf(int size)
			: AbstractFunctionBase()
			, AbstractFunctionSparseDifferential(size, size)
		{
		}
		SparseJacobian differentialSparsityStructure() const override
		{
			SparseJacobian identity(domainDimension(), domainDimension());
			identity.setIdentity();
			// Compressed storage puts the stored values in one contiguous array, which
			// valueAndDifferentialSparseImpl relies on when it fills through valuePtr().
			identity.makeCompressed();
			return identity;
		}

	private:
		// The inner VectorXd turns the Zero expression into a real vector, so the Any holds
		// storage of the codomain's size.
		Any codomainBufferImpl() const override { return makeAny(Eigen::VectorXd(Eigen::VectorXd::Zero(codomainDimension()))); }
		bool valueImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& y) const override
		{
			const Eigen::VectorXd x = p.intervalPartitionAndValues();
			// A Ref cannot be resized, so a polynomial of another total size has to be turned down
			// before the assignment.
			if (x.size() != y.size())
				return false;
			y = x;
			return true;
		}
		bool valueAndDifferentialSparseImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const override
		{
			// The derivative is the same at any p, so the stored values are simply set to 1. This
			// expects J to have the identity pattern from differentialSparsityStructure, and it
			// happens even if valueImpl then returns false.
			std::fill(J.valuePtr(), J.valuePtr() + J.nonZeros(), 1.0);
			return valueImpl(p, y);
		}
	};

	/// One function class of the family, built for a shape and an order (or junction index).
	struct FunctionCase
	{
		std::string name;
		/// The orders (or indices) to try for a shape (I, n).
		std::function<std::vector<std::size_t>(std::size_t I, std::size_t n)> orders;
		// The last argument is a derivative order, the highest order for ContinuityError, or the
		// junction index for LeftJunctionPoint. The two point classes ignore it.
		std::function<std::unique_ptr<AbstractFunctionBase>(std::size_t I, std::size_t n, std::size_t d, std::size_t order)> make;
	};

	// The numbers 0 to count - 1: upTo(3) is {0, 1, 2}, and upTo(0) is empty.
	std::vector<std::size_t> upTo(std::size_t count)
	{
		std::vector<std::size_t> values;
		for (std::size_t k = 0; k < count; ++k)
			values.push_back(k);
		return values;
	}

	std::vector<FunctionCase> functionCases()
	{
		// One dummy order, not an empty list: the loops over orders would otherwise skip the
		// classes that take none.
		auto none = [](std::size_t, std::size_t) { return std::vector<std::size_t>{0}; };
		// n points describe degree n - 1 at most, so n - 1 is the highest order with a derivative
		// that need not vanish.
		auto ordersBelowN = [](std::size_t, std::size_t n) { return upTo(n); };
		return {
			{"InitialPoint", none, [](auto I, auto n, auto d, auto) { return std::make_unique<Variable::InitialPoint>(I, n, d); }},
			{"FinalPoint", none, [](auto I, auto n, auto d, auto) { return std::make_unique<Variable::FinalPoint>(I, n, d); }},
			{"LeftJunctionPoint", [](std::size_t I, std::size_t) { return upTo(I); },
				[](auto I, auto n, auto d, auto j) { return std::make_unique<Variable::LeftJunctionPoint>(I, n, d, j); }},
			{"InitialPointDerivative", ordersBelowN,
				[](auto I, auto n, auto d, auto k) { return std::make_unique<Variable::InitialPointDerivative>(I, n, d, k); }},
			{"FinalPointDerivative", ordersBelowN,
				[](auto I, auto n, auto d, auto k) { return std::make_unique<Variable::FinalPointDerivative>(I, n, d, k); }},
			{"ContinuityError", ordersBelowN,
				[](auto I, auto n, auto d, auto K) { return std::make_unique<Variable::ContinuityError>(I, n, d, K); }},
			{"Derivative", ordersBelowN, [](auto I, auto n, auto d, auto k) { return std::make_unique<Variable::Derivative>(I, n, d, k); }},
		};
	}

	/// The function as a map of decision vectors: VectorToPolynomial in front, and for a
	/// polynomial result the adaptor behind.
	std::unique_ptr<AbstractFunctionComposition<Eigen::VectorXd, Eigen::VectorXd>> chainOf(
		std::unique_ptr<AbstractFunctionBase> f, std::size_t I, std::size_t n, std::size_t d)
	{
		auto chain = std::make_unique<AbstractFunctionComposition<Eigen::VectorXd, Eigen::VectorXd>>();
		// Type and size are read before f is moved into the chain, since f is null afterwards.
		// Derivative is the one class in the table with a polynomial result.
		const bool polynomialResult = dynamic_cast<Variable::Derivative*>(f.get()) != nullptr;
		const int N = f->domainDimension();
		chain->push_back(std::make_unique<Variable::VectorToPolynomial>(I, n, d));
		chain->push_back(std::move(f));
		// The derivative has the same shape as its input, so the adaptor's size is the N of the
		// domain. Without this step the chain would end in a polynomial and not in the vector its
		// type promises.
		if (polynomialResult)
			chain->push_back(std::make_unique<DecisionVectorOf>(N));
		return chain;
	}

	std::vector<double> storedValues(const SparseJacobian& J)
	{
		// Stored zeros are included, and columns are not: equal results mean equal values in the
		// same stored order.
		return std::vector<double>(J.valuePtr(), J.valuePtr() + J.nonZeros());
	}

	/// Stored entries of row r, in stored order, with their columns.
	std::vector<std::pair<Index, double>> rowEntries(const SparseJacobian& J, Index r)
	{
		std::vector<std::pair<Index, double>> entries;
		// InnerIterator runs along a row because the Jacobians are stored by row, and columns come
		// out in ascending order. Explicit zeros are listed too.
		for (SparseJacobian::InnerIterator e(J, r); e; ++e)
			entries.emplace_back(e.col(), e.value());
		return entries;
	}

	/// A copy of pattern without the stored entries of row r from the k-th on.
	SparseJacobian withoutEntries(const SparseJacobian& pattern, Index r, int keep)
	{
		std::vector<Eigen::Triplet<double>> triplets;
		for (Index row = 0; row < pattern.outerSize(); ++row)
		{
			// k counts stored entries within the row, not columns. With keep = 2 a row of four
			// entries retains its first two, and keep = 0 empties the row while its place in the
			// matrix remains.
			int k = 0;
			for (SparseJacobian::InnerIterator e(pattern, row); e; ++e, ++k)
				if (row != r || k < keep)
					triplets.emplace_back(static_cast<int>(row), static_cast<int>(e.col()), 0.0);
		}
		SparseJacobian J(pattern.rows(), pattern.cols());
		// The zeros in the triplets become stored entries, so the result differs from pattern in
		// the one shortened row.
		J.setFromTriplets(triplets.begin(), triplets.end());
		J.makeCompressed();
		return J;
	}
}

// Every class, shape and order: the sparse Jacobian with its length columns against a 9-point
// central difference of the decision vector.
TEST(PolynomialWithIntervalPartitionOperators, JacobiansPassTheFiniteDifferenceCheck)
{
	std::srand(582);
	// Counts the checks so that an empty case table or order list cannot let the test pass without
	// work.
	int checked = 0;
	for (const FunctionCase& c : functionCases())
		for (std::size_t n : {2, 4, 6})
			for (std::size_t d : {1, 3})
				for (std::size_t I : {1, 3})
					for (std::size_t order : c.orders(I, n))
					{
						// A new chain for each combination, because chainOf takes ownership of the
						// function it is given.
						const auto chain = chainOf(c.make(I, n, d, order), I, n, d);
						// Sparse parts must give a sparse chain; stop here otherwise, as the check
						// below is meant for the sparse Jacobian.
						ASSERT_EQ(chain->differentialType(), AbstractFunctionBase::DifferentialType::Sparse);
						for (int trial = 0; trial < 2; ++trial)
						{
							const Eigen::VectorXd x = randomPolynomial(I, n, d).intervalPartitionAndValues();
							EXPECT_TRUE(chain->finiteDifferenceDifferentialCheck(x, 1e-4, 1e-6, true))
								<< c.name << " I " << I << " n " << n << " d " << d << " order " << order;
							++checked;
						}
					}
	EXPECT_GT(checked, 300);
}

TEST(PolynomialWithIntervalPartitionOperators, PatternsPutLengthColumnsFirst)
{
	const std::size_t I = 3, n = 4, d = 2;
	// 3 * (4 * 2 + 1) = 27 columns, of which 0 to 2 are lengths and 3 to 26 are nodal values.
	const int N = static_cast<int>(I * (n * d + 1));
	struct Expected
	{
		std::unique_ptr<AbstractFunctionBase> f;
		/// The length columns of row r.
		std::function<std::vector<Index>(Index r)> lengths;
		/// Entries of the operator in row r.
		std::function<int(Index r)> operatorEntries;
	};
	std::vector<Expected> cases;
	cases.push_back({std::make_unique<Variable::InitialPoint>(I, n, d), [](Index) { return std::vector<Index>{}; }, [](Index) { return 1; }});
	cases.push_back({std::make_unique<Variable::LeftJunctionPoint>(I, n, d, 1), [](Index) { return std::vector<Index>{}; }, [](Index) { return 1; }});
	// Order 0 has a length column although the value at the end does not depend on the length,
	// unlike InitialPoint above. The layout is thus shared with the higher orders.
	cases.push_back({std::make_unique<Variable::InitialPointDerivative>(I, n, d, 0), [](Index) { return std::vector<Index>{0}; }, [](Index) { return 1; }});
	// The final derivative uses the last sub-interval, hence length column 2 and that
	// sub-interval's four nodes for the row's coordinate.
	cases.push_back({std::make_unique<Variable::FinalPointDerivative>(I, n, d, 2), [](Index) { return std::vector<Index>{2}; }, [](Index) { return 4; }});
	// Orders 0 and 1 at junctions 0 and 1: order-0 rows hold two entries and no length.
	cases.push_back({std::make_unique<Variable::ContinuityError>(I, n, d, 1),
		[](Index r) { return r < 4 ? std::vector<Index>{} : std::vector<Index>{(r - 4) / 2, (r - 4) / 2 + 1}; },
		[](Index r) { return r < 4 ? 2 : 8; }});
	// Order 0 keeps the stored zeros of its identity blocks.
	cases.push_back({std::make_unique<Variable::Derivative>(I, n, d, 0),
		[](Index r) { return r < 3 ? std::vector<Index>{r} : std::vector<Index>{(r - 3) / 8}; }, [](Index r) { return r < 3 ? 0 : 4; }});

	for (Expected& c : cases)
	{
		const SparseJacobian pattern = c.f->differentialSparsityStructure();
		EXPECT_TRUE(pattern.isCompressed());
		EXPECT_EQ(pattern.cols(), N);
		for (Index r = 0; r < pattern.rows(); ++r)
		{
			const auto entries = rowEntries(pattern, r);
			const std::vector<Index> lengths = c.lengths(r);
			// For ContinuityError, row 6 is order 1 at junction 1: (6 - 4) / 2 = 1 gives length
			// columns 1 and 2, then four nodes from either side, 10 entries in total. For
			// Derivative, row 11 is the first of sub-interval 1, as (11 - 3) / 8 = 1.
			ASSERT_EQ(entries.size(), lengths.size() + static_cast<std::size_t>(c.operatorEntries(r))) << r;
			// Entries come in column order, so the lengths must fill the first places and the rest
			// must lie at column 3 or beyond. A pattern holds 1.0 in its stored entries, as a
			// placeholder for the derivative.
			for (std::size_t k = 0; k < entries.size(); ++k)
			{
				EXPECT_EQ(entries[k].second, 1.0);
				if (k < lengths.size())
					EXPECT_EQ(entries[k].first, lengths[k]) << r;
				else
					EXPECT_GE(entries[k].first, static_cast<Index>(I)) << r;
			}
		}
	}
}

TEST(PolynomialWithIntervalPartitionOperators, ValuesAgreeWithThePolynomialsOwnEvaluation)
{
	std::srand(583);
	const std::size_t I = 3, n = 5, d = 2;
	const Polynomial p = randomPolynomial(I, n, d);
	const IntervalPartitionXd& partition = p.intervalPartition();
	// The partition starts at 0, so the sum of its lengths is the end time.
	const double end = partition.sum();
	Eigen::VectorXd out(d);

	ASSERT_TRUE(Variable::InitialPoint(I, n, d).value(p, out));
	// The class picks out a nodal value while p.value evaluates the polynomial at a time, so the
	// two agree up to rounding and not bit for bit.
	EXPECT_LT((out - *p.value(0.0)).cwiseAbs().maxCoeff(), 1e-12);
	ASSERT_TRUE(Variable::FinalPoint(I, n, d).value(p, out));
	EXPECT_LT((out - *p.value(end)).cwiseAbs().maxCoeff(), 1e-12);
	// j = 0 is the end of the first sub-interval, not the start.
	ASSERT_TRUE(Variable::LeftJunctionPoint(I, n, d, 0).value(p, out));
	EXPECT_LT((out - *p.value(partition(0))).cwiseAbs().maxCoeff(), 1e-12);
	// Guards the comparison above: if start and junction had nearly the same value, picking the
	// wrong one would go unnoticed.
	EXPECT_GT((out - *p.value(0.0)).cwiseAbs().maxCoeff(), 1e-6);

	for (std::size_t k = 0; k < n; ++k)
	{
		const Polynomial derivative = p.derivative(k);
		ASSERT_TRUE(Variable::InitialPointDerivative(I, n, d, k).value(p, out));
		// Derivatives grow quickly with the order, so the tolerance is relative to their size,
		// with 1 added to keep it meaningful for small values.
		EXPECT_LT((out - derivative.initialPoint()).cwiseAbs().maxCoeff(), 1e-9 * (1.0 + out.cwiseAbs().maxCoeff())) << k;
		ASSERT_TRUE(Variable::FinalPointDerivative(I, n, d, k).value(p, out));
		EXPECT_LT((out - derivative.finalPoint()).cwiseAbs().maxCoeff(), 1e-9 * (1.0 + out.cwiseAbs().maxCoeff())) << k;

		const Variable::Derivative D(I, n, d, k);
		// Here degree() is the order of differentiation, not the degree of the resulting
		// polynomial.
		EXPECT_EQ(D.degree(), k);
		const std::optional<Polynomial> byFunction = D.value(p);
		ASSERT_TRUE(byFunction);
		EXPECT_TRUE(byFunction->isApproxPol(derivative, 1e-10)) << k;
		// The result lives on the same partition, so its lengths are equal to the input's exactly,
		// whatever the order.
		EXPECT_EQ(byFunction->intervalPartitionAndValues().head(I), p.intervalPartitionAndValues().head(I));
	}
}

TEST(PolynomialWithIntervalPartitionOperators, EndDerivativesOfOrderZeroAreTheEndValues)
{
	std::srand(584);
	const std::size_t I = 3, n = 4, d = 3;
	const Polynomial p = randomPolynomial(I, n, d);
	Eigen::VectorXd out(d), point(d);

	const Variable::InitialPointDerivative initial(I, n, d, 0);
	const Variable::InitialPoint initialPoint(I, n, d);
	SparseJacobian J = initial.differentialSparsityStructure();
	ASSERT_TRUE(initial.valueAndDifferential(p, out, SparseJacobianRef(J)));
	ASSERT_TRUE(initialPoint.value(p, point));
	// Exact equality is possible because order 0 involves no scaling: both functions return the
	// same nodal value.
	EXPECT_EQ(out, point);
	for (Index r = 0; r < 3; ++r)
	{
		const auto entries = rowEntries(J, r);
		ASSERT_EQ(entries.size(), 2u);
		// The length entry is stored with the value 0. It is needed for the fixed pattern, and the
		// value at the start does not change with the length.
		EXPECT_EQ(entries[0], std::make_pair(Index{0}, 0.0));
		EXPECT_EQ(entries[1], std::make_pair(static_cast<Index>(I) + r, 1.0));
	}

	const Variable::FinalPointDerivative final(I, n, d, 0);
	const Variable::FinalPoint finalPoint(I, n, d);
	// J is replaced by the pattern of the final function; the one from the initial function has
	// its entries in other columns.
	J = final.differentialSparsityStructure();
	ASSERT_TRUE(final.valueAndDifferential(p, out, SparseJacobianRef(J)));
	ASSERT_TRUE(finalPoint.value(p, point));
	EXPECT_EQ(out, point);
	for (Index r = 0; r < 3; ++r)
	{
		const auto entries = rowEntries(J, r);
		ASSERT_EQ(entries.size(), 2u);
		EXPECT_EQ(entries[0], std::make_pair(Index{2}, 0.0));
		// The last node of the last sub-interval: 3 + (2 * 4 + 3) * 3 = 36, so rows 0 to 2 point
		// to columns 36 to 38, the last three of 39.
		EXPECT_EQ(entries[1], std::make_pair(static_cast<Index>(I + ((I - 1) * n + n - 1) * d) + r, 1.0));
	}
}

TEST(PolynomialWithIntervalPartitionOperators, PointJacobiansAreConstantAndFreeOfLengths)
{
	std::srand(585);
	const std::size_t I = 3, n = 4, d = 2;
	const Polynomial a = randomPolynomial(I, n, d);
	// a and b differ in lengths and in nodal values, so a Jacobian that depended on either would
	// differ between them.
	const Polynomial b = randomPolynomial(I, n, d);
	std::vector<std::unique_ptr<Variable::FunctionPolToVec>> points;
	points.push_back(std::make_unique<Variable::InitialPoint>(I, n, d));
	points.push_back(std::make_unique<Variable::FinalPoint>(I, n, d));
	for (std::size_t j = 0; j < I; ++j)
		points.push_back(std::make_unique<Variable::LeftJunctionPoint>(I, n, d, j));
	for (const auto& f : points)
	{
		const std::optional<SparseJacobian> Ja = f->differential(a);
		const std::optional<SparseJacobian> Jb = f->differential(b);
		ASSERT_TRUE(Ja && Jb);
		EXPECT_EQ(storedValues(*Ja), storedValues(*Jb));
		// The dense copy makes absent entries and stored zeros look alike, so this checks the
		// derivative by the lengths; the entry count below shows that there is one stored entry
		// per output coordinate.
		const DenseJacobian dense(*Ja);
		EXPECT_TRUE(dense.leftCols(I).isZero(0.0));
		EXPECT_EQ(Ja->nonZeros(), static_cast<Index>(d));
	}

	// The junction that closes the last sub-interval is the final point, value and Jacobian.
	Eigen::VectorXd junction(d), final(d);
	// With I = 3 the junction index 2 is the end of the last sub-interval, which is also the end
	// of the trajectory.
	const Variable::LeftJunctionPoint last(I, n, d, I - 1);
	const Variable::FinalPoint finalPoint(I, n, d);
	SparseJacobian Jj = last.differentialSparsityStructure();
	SparseJacobian Jf = finalPoint.differentialSparsityStructure();
	ASSERT_TRUE(last.valueAndDifferential(a, junction, SparseJacobianRef(Jj)));
	ASSERT_TRUE(finalPoint.valueAndDifferential(a, final, SparseJacobianRef(Jf)));
	EXPECT_EQ(junction, final);
	EXPECT_TRUE(DenseJacobian(Jj) == DenseJacobian(Jf));
}

TEST(PolynomialWithIntervalPartitionOperators, ContinuityOfOneSampledPolynomialIsZero)
{
	std::srand(586);
	for (std::size_t n : {2, 4, 6})
	{
		const std::size_t I = 4, d = 2;
		// One polynomial of degree n - 1 per coordinate, sampled on unequal lengths.
		const Eigen::MatrixXd coefficients = Eigen::MatrixXd::Random(static_cast<Index>(n), 2);
		// Powers of t - 1.7 are built up by one factor per step, so no std::pow is needed. The sum
		// has degree n - 1, which n nodes per sub-interval represent exactly.
		auto f = [&](double t) {
			Eigen::VectorXd v = Eigen::VectorXd::Zero(2);
			double power = 1.0;
			for (Index j = 0; j < static_cast<Index>(n); ++j, power *= (t - 1.7))
				v += coefficients.row(j).transpose() * power;
			return v;
		};
		Eigen::VectorXd lengths(4);
		// The junctions lie at 0.6, 2.0 and 2.9. Unequal lengths matter: a missing factor 1 / L^k
		// would cancel between neighbours of the same length.
		lengths << 0.6, 1.4, 0.9, 1.1;
		const Polynomial p = Polynomial::fromFunction(IntervalPartitionXd(0.0, lengths), n, d, f);
		for (std::size_t K = 0; K < n; ++K)
		{
			const Variable::ContinuityError continuity(I, n, d, K);
			// Three junctions, K + 1 orders and two coordinates: K = 1 gives 3 * 2 * 2 = 12 rows.
			EXPECT_EQ(continuity.codomainDimension(), static_cast<int>(3 * (K + 1) * d));
			const std::optional<Eigen::VectorXd> jumps = continuity.value(p);
			ASSERT_TRUE(jumps);
			// All pieces are samples of one smooth curve, so the derivatives from the left and
			// right agree at each junction up to rounding.
			EXPECT_LT(jumps->cwiseAbs().maxCoeff(), 1e-9) << "n " << n << " K " << K;
		}
		// Moving the first node of sub-interval 2 opens the second junction (row e d + q = 2),
		// right minus left.
		Polynomial broken = p;
		// Index 2 * n * d is coordinate 0 of that node, for instance 16 for n = 4. The last node
		// of sub-interval 1 stays where it is, so the two sides separate.
		broken.vectorXd()[static_cast<Index>(2 * n * d)] += 0.5;
		std::optional<Eigen::VectorXd> jumps = Variable::ContinuityError(I, n, d, 0).value(broken);
		ASSERT_TRUE(jumps);
		// Junction e = 1 and coordinate q = 0 give row 1 * 2 + 0 = 2. Raising the right side by
		// 0.5 yields +0.5; the opposite order would give -0.5.
		EXPECT_NEAR((*jumps)[2], 0.5, 1e-12);
		(*jumps)[2] = 0.0;
		// With the one open row cleared, the rest must still be closed: sub-interval 2 keeps its
		// other nodes, so its far end joins as before.
		EXPECT_LT(jumps->cwiseAbs().maxCoeff(), 1e-9);
	}
}

TEST(PolynomialWithIntervalPartitionOperators, ContinuityEdgeShapes)
{
	std::srand(587);
	// K = 0: the value jumps only, two entries per row and no length column.
	const Variable::ContinuityError jumps(3, 4, 2, 0);
	const SparseJacobian pattern = jumps.differentialSparsityStructure();
	// Two junctions with two coordinates each, for the one order 0.
	ASSERT_EQ(pattern.rows(), 4);
	for (Index r = 0; r < 4; ++r)
	{
		const auto entries = rowEntries(pattern, r);
		ASSERT_EQ(entries.size(), 2u);
		// Entries are sorted by column, so checking the first is enough: if it is past the three
		// lengths, the second is too.
		EXPECT_GE(entries[0].first, 3);
	}

	// One sub-interval: nothing to join, and no length is read (a NaN length changes nothing).
	const Variable::ContinuityError single(1, 4, 2, 3);
	// The number of junctions is I - 1 = 0, so the codomain is empty for any highest order, here
	// 3.
	EXPECT_EQ(single.codomainDimension(), 0);
	const SparseJacobian empty = single.differentialSparsityStructure();
	EXPECT_EQ(empty.rows(), 0);
	EXPECT_EQ(empty.nonZeros(), 0);
	Eigen::VectorXd lengths(1);
	// NaN spreads through arithmetic and fails comparisons, so a read of the length would be
	// likely to show as a failure or a message.
	lengths << std::numeric_limits<double>::quiet_NaN();
	const Polynomial p = Polynomial::random(IntervalPartitionXd(0.0, lengths), 4, 2);
	Eigen::VectorXd value(0);
	SparseJacobian J = single.differentialSparsityStructure();
	CapturingLogSink sink;
	// An empty result counts as success, so such a function can stay in a problem with a single
	// sub-interval without special treatment by the caller.
	EXPECT_TRUE(single.value(p, value));
	EXPECT_TRUE(single.valueAndDifferential(p, value, SparseJacobianRef(J)));
	EXPECT_EQ(value.size(), 0);
	EXPECT_TRUE(sink.messages().empty());
}

TEST(PolynomialWithIntervalPartitionOperators, DerivativeScalesWithTheLengths)
{
	std::srand(588);
	const std::size_t I = 3, n = 5, d = 2, block = n * d;
	const Polynomial p = randomPolynomial(I, n, d);
	for (std::size_t k = 0; k < n; ++k)
	{
		const Variable::Derivative D(I, n, d, k);
		Polynomial halved = p;
		Eigen::Map<Eigen::VectorXd>& lengths = halved.intervalPartition();
		// The map writes into halved itself. Sub-interval 1 alone is shortened, while the nodal
		// values and the other lengths stay equal to those of p.
		lengths[1] *= 0.5;
		const std::optional<Polynomial> before = D.value(p);
		const std::optional<Polynomial> after = D.value(halved);
		ASSERT_TRUE(before && after);
		// The derivative of order k is proportional to 1 / L^k, so half the length multiplies it
		// by 2^k: 1 for k = 0, 2 for k = 1, 4 for k = 2.
		const double factor = std::pow(2.0, static_cast<double>(k));
		for (std::size_t i = 0; i < I; ++i)
		{
			const Eigen::VectorXd b = before->vectorXd().segment(static_cast<Index>(i * block), static_cast<Index>(block));
			const Eigen::VectorXd a = after->vectorXd().segment(static_cast<Index>(i * block), static_cast<Index>(block));
			// The factor applies to sub-interval 1; its neighbours must keep their derivative,
			// since no sub-interval depends on another's length. The explicit VectorXd gives both
			// branches the same type.
			const Eigen::VectorXd expected = i == 1 ? Eigen::VectorXd(factor * b) : b;
			EXPECT_LT((a - expected).cwiseAbs().maxCoeff(), 1e-10 * (1.0 + expected.cwiseAbs().maxCoeff())) << k << " " << i;
		}

		// Length entries: -k / L_i times the derivative's nodal values; unit rows on the lengths.
		Polynomial out(I, n, d);
		SparseJacobian J = D.differentialSparsityStructure();
		ASSERT_TRUE(D.valueAndDifferential(p, out, SparseJacobianRef(J)));
		// The output starts with the lengths as the input does, and they pass through unchanged,
		// hence a single 1 on the diagonal of these rows.
		for (Index r = 0; r < static_cast<Index>(I); ++r)
			EXPECT_EQ(rowEntries(J, r), (std::vector<std::pair<Index, double>>{{r, 1.0}}));
		for (std::size_t s = 0; s < I * n * d; ++s)
		{
			// A block is 5 * 2 = 10 values, so s = 13 belongs to sub-interval 1. Its row is I + s
			// = 16, after the three length rows.
			const std::size_t i = s / block;
			const auto entries = rowEntries(J, static_cast<Index>(I + s));
			// One length and the n nodes of the same sub-interval and coordinate.
			ASSERT_EQ(entries.size(), n + 1);
			EXPECT_EQ(entries[0].first, static_cast<Index>(i));
			// With the nodal values of p fixed, the result is c / L^k, and its derivative by L is
			// -k * c / L^(k + 1), which is -k / L times the result. For k = 0 this is 0.
			const double expected = -static_cast<double>(k) / p.intervalPartition()(i) * out(s);
			EXPECT_NEAR(entries[0].second, expected, 1e-10 * (1.0 + std::abs(expected))) << k << " " << s;
		}
	}
}

TEST(PolynomialWithIntervalPartitionOperators, DerivativeRefusesJacobiansWithoutItsPattern)
{
	std::srand(589);
	const std::size_t I = 2, n = 3, d = 2;
	const Variable::Derivative D(I, n, d, 1);
	const Polynomial p = randomPolynomial(I, n, d);
	const SparseJacobian pattern = D.differentialSparsityStructure();
	struct Case
	{
		Index row;
		int keep;
		std::string message;
	};
	// Rows 0 and 1 belong to the lengths, so row 2 is the first nodal row, complete with one
	// length and three node entries. The cases leave it nothing, then the length and one node; row
	// 7, the last of sub-interval 0, lacks one node.
	for (const Case& c : {Case{2, 0, "row empty"}, Case{2, 2, " dev matrix empty"}, Case{7, 3, " dev matrix empty"}})
	{
		SparseJacobian J = withoutEntries(pattern, c.row, c.keep);
		Polynomial out(I, n, d);
		CapturingLogSink sink;
		EXPECT_FALSE(D.valueAndDifferential(p, out, SparseJacobianRef(J)));
		const auto messages = sink.messages();
		// One message although many rows follow: the fill gives up at the first row that does not
		// fit.
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_EQ(messages[0].message, c.message);
		EXPECT_EQ(messages[0].level, 4);
		EXPECT_EQ(messages[0].category, "");
		// The value is written all the same.
		EXPECT_TRUE(out.isApproxPol(p.derivative(1), 1e-10));
	}
}

TEST(PolynomialWithIntervalPartitionOperators, ConstructionRefusesImpossibleSizes)
{
	// Each triple has one size equal to 0, and the order or index is 0 throughout, so no high
	// order is involved in the refusal.
	for (const FunctionCase& c : functionCases())
		for (const auto& [I, n, d] : {std::tuple<std::size_t, std::size_t, std::size_t>{0, 3, 2}, {2, 0, 2}, {2, 3, 0}})
			EXPECT_THROW(c.make(I, n, d, 0), std::invalid_argument) << c.name << " " << I << " " << n << " " << d;
	// Indices run from 0 to I - 1, so 3 is one past the end for three sub-intervals, and a single
	// sub-interval has index 0 alone. Index 2 below is the last valid one.
	EXPECT_THROW(Variable::LeftJunctionPoint(3, 4, 2, 3), std::invalid_argument);
	EXPECT_THROW(Variable::LeftJunctionPoint(1, 4, 2, 7), std::invalid_argument);
	EXPECT_NO_THROW(Variable::LeftJunctionPoint(3, 4, 2, 2));
}

TEST(PolynomialWithIntervalPartitionOperators, PolynomialsOfAnotherShapeAreRefused)
{
	std::srand(590);
	const std::size_t I = 3, n = 4, d = 2;
	// Other sub-interval counts, point counts and dimensions, one with the same number of values,
	// and a polynomial without sub-intervals.
	const std::vector<Polynomial> others = {Polynomial::random(2, n, d), Polynomial::random(I, 3, d), Polynomial::random(I, n, 3),
		Polynomial::random(4, 3, d), Polynomial(IntervalPartitionXd(0.0, 1.0, 0), n, d)};
	for (const Polynomial& other : others)
	{
		CapturingLogSink sink;
		Eigen::VectorXd out = Eigen::VectorXd::Constant(d, 7.0);
		// Two ways of refusing are fixed here: the point functions return false and leave the
		// output alone, while the derivative and continuity functions further down throw
		// std::invalid_argument.
		for (const auto& f : std::vector<std::shared_ptr<Variable::FunctionPolToVec>>{std::make_shared<Variable::InitialPoint>(I, n, d),
				 std::make_shared<Variable::FinalPoint>(I, n, d), std::make_shared<Variable::LeftJunctionPoint>(I, n, d, 2)})
		{
			EXPECT_FALSE(f->value(other, out));
			SparseJacobian J = f->differentialSparsityStructure();
			EXPECT_FALSE(f->valueAndDifferential(other, out, SparseJacobianRef(J)));
			EXPECT_TRUE(out.isConstant(7.0));
		}
		// Order 0 is included because it must refuse a wrong shape just like the higher orders,
		// even though it needs no scaling by lengths.
		for (std::size_t order : {0, 2})
		{
			EXPECT_THROW(Variable::InitialPointDerivative(I, n, d, order).value(other, out), std::invalid_argument);
			EXPECT_THROW(Variable::FinalPointDerivative(I, n, d, order).value(other, out), std::invalid_argument);
			// The output has the size that the function expects, 4 for order 0 and 12 for order 2,
			// so the polynomial is the one thing wrong in this call.
			Eigen::VectorXd jumps((I - 1) * (order + 1) * d);
			EXPECT_THROW(Variable::ContinuityError(I, n, d, order).value(other, jumps), std::invalid_argument);
			Polynomial derivative(I, n, d);
			EXPECT_THROW(Variable::Derivative(I, n, d, order).value(other, derivative), std::invalid_argument);
		}
	}

	// Outputs of the wrong size.
	const Polynomial p = randomPolynomial(I, n, d);
	CapturingLogSink sink;
	// Three entries suit none of the calls: the points and end derivatives give 2, and the
	// continuity error of orders 0 and 1 gives 2 * 2 * 2 = 8. Unlike a wrong input polynomial, a
	// wrong output makes these functions return false.
	Eigen::VectorXd three = Eigen::VectorXd::Constant(3, 7.0);
	EXPECT_FALSE(Variable::InitialPoint(I, n, d).value(p, three));
	EXPECT_FALSE(Variable::FinalPointDerivative(I, n, d, 1).value(p, three));
	EXPECT_FALSE(Variable::ContinuityError(I, n, d, 1).value(p, three));
	EXPECT_TRUE(three.isConstant(7.0));
	Polynomial wrongOutput(I, n, 3);
	EXPECT_FALSE(Variable::Derivative(I, n, d, 1).value(p, wrongOutput));
	// A newly built polynomial has zero nodal values, so zeros here mean that nothing was written.
	EXPECT_TRUE(wrongOutput.isZero(0.0));

	// A Jacobian of another pattern.
	Eigen::VectorXd out(d);
	// One entry per row and no length column, while the end derivative has to store a length entry
	// as well.
	SparseJacobian wrong = Variable::InitialPoint(I, n, d).differentialSparsityStructure();
	EXPECT_FALSE(Variable::InitialPointDerivative(I, n, d, 1).valueAndDifferential(p, out, SparseJacobianRef(wrong)));
	Eigen::VectorXd jumps(8);
	// The pattern for K = 0 has 4 rows, but K = 1 needs 8, so the Jacobian is too small although
	// the output vector fits.
	SparseJacobian fewer = Variable::ContinuityError(I, n, d, 0).differentialSparsityStructure();
	EXPECT_FALSE(Variable::ContinuityError(I, n, d, 1).valueAndDifferential(p, jumps, SparseJacobianRef(fewer)));
}
