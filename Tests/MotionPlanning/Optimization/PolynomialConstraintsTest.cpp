// The constraint builders on fixed partitions: rows, bounds and kinds, values on sampled
// trajectories, referred bounds, Jacobians against finite differences and refused indices.

#include "MotionPlanning/Optimization/PolynomialConstraints.h"

#include "MotionPlanning/Collocation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Collocation = Vantorel::Robotics::MotionPlanning::Collocation;
using Vantorel::Robotics::MotionPlanning::IntervalPartitionXd;
using Vantorel::Robotics::MotionPlanning::Optimization::AbstractFunctionBase;
using Vantorel::Robotics::MotionPlanning::Optimization::Constraints;
using Vantorel::Robotics::MotionPlanning::Optimization::SimpleConstraints;
namespace Builders = Vantorel::Robotics::MotionPlanning::Optimization::PolynomialConstraints;

namespace
{
	using SparseJacobian = AbstractFunctionBase::SparseJacobian;
	using SparseJacobianRef = AbstractFunctionBase::SparseJacobianRef;
	using Type = Constraints::Type;

	// The vector takes its size from the list, so an empty list gives a vector of size zero.
	Eigen::VectorXd vec(std::initializer_list<double> values)
	{
		Eigen::VectorXd v(static_cast<Eigen::Index>(values.size()));
		Eigen::Index i = 0;
		for (double value : values)
			v[i++] = value;
		return v;
	}

	/// The nodal values of coordinate functions f_c at the Gauss-Lobatto nodes.
	Eigen::VectorXd sample(const IntervalPartitionXd& partition, std::size_t n, const std::vector<std::function<double(double)>>& f)
	{
		const std::size_t d = f.size();
		const auto nodes = Collocation::collocationData(n)->points();
		// Values are ordered by sub-interval, then node, then coordinate. With n = 3 and d = 2,
		// node 2 of sub-interval 0 starts at (0 * 3 + 2) * 2 = 4. A junction is stored twice, as
		// the last node of one sub-interval and the first node of the next.
		Eigen::VectorXd values(static_cast<Eigen::Index>(partition.size() * n * d));
		double left = partition.interval().leftLimit();
		for (std::size_t i = 0; i < partition.size(); ++i)
		{
			// The nodes lie on [-1, 1], and (node + 1) L / 2 carries them to [0, L]: -1 lands on
			// the left end and +1 on the right end of the sub-interval.
			const double L = partition(i);
			for (std::size_t m = 0; m < n; ++m)
				for (std::size_t c = 0; c < d; ++c)
					values[static_cast<Eigen::Index>((i * n + m) * d + c)] = f[c](left + (nodes[static_cast<Eigen::Index>(m)] + 1.0) * L / 2.0);
			left += L;
		}
		return values;
	}

	Eigen::VectorXd valueAt(const Constraints& c, const Eigen::VectorXd& x)
	{
		// The fill of 99 makes a row that the constraint forgets to write stand out in the
		// comparisons, and the maximum with 0 keeps a negative dimension from becoming a vector
		// size.
		Eigen::VectorXd y = Eigen::VectorXd::Constant(std::max(c.codomainDimension(), 0), 99.0);
		EXPECT_TRUE(c.value(x, y));
		return y;
	}

	Eigen::MatrixXd sparseJacobianAt(const Constraints& c, const Eigen::VectorXd& x)
	{
		// The matrix starts as the declared pattern, and the reference lets the constraint fill in
		// values but not add entries. A nonzero missing from the pattern is therefore lost and
		// shows up when the result is compared with the dense expectation.
		SparseJacobian J = c.differentialSparsityStructure();
		Eigen::VectorXd y(std::max(c.codomainDimension(), 0));
		EXPECT_TRUE(c.valueAndDifferential(x, y, SparseJacobianRef(J)));
		return Eigen::MatrixXd(J);
	}

	Eigen::VectorXd bounds(const Constraints& c, bool upper)
	{
		Eigen::VectorXd out = Eigen::VectorXd::Constant(std::max(c.codomainDimension(), 0), 99.0);
		EXPECT_TRUE(upper ? c.upperBoundsValue(out) : c.lowerBoundsValue(out));
		return out;
	}

	// Its square, shifted to a, has value and slope 0 at t = a, but its second derivative jumps
	// there from 0 to 2. This yields functions that are C^1 and not C^2.
	double plus(double t) { return t > 0.0 ? t : 0.0; }
}

TEST(PolynomialConstraints, ContinuityVanishesOnAnyC1PiecewisePolynomial)
{
	const IntervalPartitionXd partition(0.0, vec({0.5, 1.0, 0.8}));
	// The last argument is the highest derivative that must match. The rows are 2 junctions times
	// 2 orders (value and first derivative) times 2 coordinates, 8 in all, on 3 * 4 * 2 = 24 nodal
	// values.
	const SimpleConstraints c1 = Builders::continuityConstraint(partition, 4, 2, 1);
	EXPECT_EQ(c1.domainDimension(), 24);
	ASSERT_EQ(c1.codomainDimension(), 8);
	EXPECT_EQ(c1.type(), Type::Equality);
	EXPECT_EQ(bounds(c1, false), Eigen::VectorXd::Zero(8));
	EXPECT_EQ(bounds(c1, true), Eigen::VectorXd::Zero(8));

	// Piecewise cubics with kinks of the second derivative at the junctions 0.5 and 1.5: C^1,
	// not C^2.
	const Eigen::VectorXd x = sample(partition, 4,
		{[](double t) { return t * t * t - t + std::pow(plus(t - 0.5), 2); }, [](double t) { return 2.0 * t + 3.0 * std::pow(plus(t - 1.5), 2); }});
	// Four nodes reproduce a cubic exactly on each sub-interval, and the kinks sit on junctions,
	// so the residual is rounding only. Moving a kink inside a sub-interval would break this.
	EXPECT_LE(valueAt(c1, x).cwiseAbs().maxCoeff(), 1e-10);
	const SimpleConstraints c2 = Builders::continuityConstraint(partition, 4, 2, 2);
	// The second derivative jumps by 2 at 0.5 in the first coordinate and by 6 at 1.5 in the
	// second.
	EXPECT_GT(valueAt(c2, x).cwiseAbs().maxCoeff(), 1.0) << "the second derivative jumps";
}

TEST(PolynomialConstraints, WaypointsAreEndPointsOrLeftValuesAtBreakpoints)
{
	const IntervalPartitionXd partition(0.0, vec({0.7, 1.2, 0.4}));
	const std::size_t n = 3;
	const Eigen::VectorXd w = vec({1.0, -2.0});
	// Random nodal values are not continuous, so the two nodes that share a breakpoint hold
	// different numbers. That is what lets the checks tell which of them a waypoint constraint
	// reads.
	const Eigen::VectorXd x = Eigen::VectorXd::Random(18);

	const SimpleConstraints first = Builders::waypointConstraint(partition, n, 0, w);
	const SimpleConstraints initial = Builders::initialPositionConstraint(partition, n, w);
	EXPECT_EQ(valueAt(first, x), valueAt(initial, x));
	EXPECT_EQ(sparseJacobianAt(first, x), sparseJacobianAt(initial, x));
	EXPECT_EQ(valueAt(first, x), x.head(2));

	// Three sub-intervals have the breakpoints 0 to 3, so index 3, the number of sub-intervals, is
	// the end of the trajectory and not a left value inside it.
	const SimpleConstraints last = Builders::waypointConstraint(partition, n, 3, w);
	const SimpleConstraints final = Builders::finalPositionConstraint(partition, n, w);
	EXPECT_EQ(valueAt(last, x), valueAt(final, x));
	EXPECT_EQ(sparseJacobianAt(last, x), sparseJacobianAt(final, x));
	EXPECT_EQ(valueAt(last, x), x.tail(2));

	// Breakpoint 1: the last node (2) of sub-interval 0, columns 4 and 5.
	const SimpleConstraints inner = Builders::waypointConstraint(partition, n, 1, w);
	EXPECT_EQ(valueAt(inner, x), x.segment(4, 2));
	Eigen::MatrixXd expected = Eigen::MatrixXd::Zero(2, 18);
	expected(0, 4) = expected(1, 5) = 1.0;
	EXPECT_EQ(sparseJacobianAt(inner, x), expected);
	for (const SimpleConstraints* c : {&first, &last, &inner})
	{
		EXPECT_EQ(c->type(), Type::Equality);
		// The target is held in the bounds alone: the value is the plain position, as the
		// comparisons with x above show, and is not reduced by w.
		EXPECT_EQ(bounds(*c, true), w);
	}
}

TEST(PolynomialConstraints, MaximaBoundEveryCoordinateOnTheWholePartition)
{
	// n = 3, d = 2, 2 pieces per sub-interval: 2 (n - 1) + 1 = 5 coefficients per sub-interval
	// and coordinate.
	const IntervalPartitionXd partition(0.0, vec({0.6, 1.4}));
	// The rows number 2 sub-intervals * 5 coefficients * 2 coordinates = 20. Every coefficient
	// gets the same symmetric bounds, and since a polynomial stays within the range of its
	// Bernstein coefficients, bounding them bounds the whole curve.
	const SimpleConstraints velocity = Builders::maximumVelocityConstraint(partition, 3, 2, 1.5, 2);
	EXPECT_EQ(velocity.domainDimension(), 12);
	ASSERT_EQ(velocity.codomainDimension(), 20);
	EXPECT_EQ(bounds(velocity, false), Eigen::VectorXd::Constant(20, -1.5));
	EXPECT_EQ(bounds(velocity, true), Eigen::VectorXd::Constant(20, 1.5));
	EXPECT_EQ(velocity.type(), Type::General);
	// A limit of 0 makes both bounds coincide, which turns the rows into equalities.
	EXPECT_EQ(Builders::maximumVelocityConstraint(partition, 3, 2, 0.0).type(), Type::Equality);
	// A negative limit is accepted when the constraint is built, and it does not count as an
	// equality because its two bounds differ.
	EXPECT_EQ(Builders::maximumVelocityConstraint(partition, 3, 2, -1.0).type(), Type::General);
	EXPECT_EQ(Builders::maximumAccelerationConstraint(partition, 3, 2, 2.0).type(), Type::General);
	// Neighbouring pieces share a coefficient, so 16 pieces of degree 2 have 16 * 2 + 1 = 33 per
	// sub-interval and coordinate. The degree stays n - 1 although differentiation lowers it.
	EXPECT_EQ(Builders::maximumAccelerationConstraint(partition, 3, 2, 2.0).codomainDimension(), 2 * 33 * 2) << "16 pieces by default";

	// Quadratics: the velocity is linear, so its coefficients are its values at the quarter
	// points of every sub-interval; the acceleration is constant.
	const std::vector<std::function<double(double)>> f = {[](double t) { return t * t - 3.0 * t; }, [](double t) { return -0.5 * t * t; }};
	const Eigen::VectorXd x = sample(partition, 3, f);
	Eigen::VectorXd v(20);
	const std::vector<double> starts{0.0, 0.6};
	const std::vector<double> lengths{0.6, 1.4};
	for (int i = 0; i < 2; ++i)
		for (int q = 0; q < 5; ++q)
		{
			// For i = 1 and q = 2, t = 0.6 + 1.4 * 2 / 4 = 1.3. The row pair starts at (5 + 2) * 2
			// = 14 and holds 2 * 1.3 - 3 = -0.4 and -1.3.
			const double t = starts[i] + lengths[i] * q / 4.0;
			v[(i * 5 + q) * 2] = 2.0 * t - 3.0;
			v[(i * 5 + q) * 2 + 1] = -t;
		}
	EXPECT_TRUE(valueAt(velocity, x).isApprox(v, 1e-10)) << valueAt(velocity, x).transpose();
	const SimpleConstraints acceleration = Builders::maximumAccelerationConstraint(partition, 3, 2, 2.0, 2);
	Eigen::VectorXd a(20);
	// There are ten coefficient positions, 5 on each of 2 sub-intervals, and each holds both
	// coordinates side by side.
	for (int r = 0; r < 10; ++r)
		a.segment(2 * r, 2) = vec({2.0, -1.0});
	EXPECT_TRUE(valueAt(acceleration, x).isApprox(a, 1e-9));
	// Linear: the Jacobian is the map itself.
	EXPECT_TRUE((sparseJacobianAt(velocity, x) * x).isApprox(valueAt(velocity, x), 1e-12));
}

TEST(PolynomialConstraints, AVelocityPeakBetweenTheNodesIsBounded)
{
	// x(t) = t - (t - 1)^3 / 3 on [0, 2], n = 4: the velocity 1 - (t - 1)^2 is 0.8 at the inner
	// nodes 1 -+ 1/sqrt(5) and 0 at the ends, but 1 in the middle.
	const IntervalPartitionXd partition(0.0, vec({2.0}));
	const Eigen::VectorXd x = sample(partition, 4, {[](double t) { return t - (t - 1.0) * (t - 1.0) * (t - 1.0) / 3.0; }});
	// One piece: the coefficients of 4s - 4s^2 (s = t / 2) raised to degree 3: 0, 4/3, 4/3, 0.
	EXPECT_TRUE(valueAt(Builders::maximumVelocityConstraint(partition, 4, 1, 0.9, 1), x).isApprox(vec({0.0, 4.0 / 3.0, 4.0 / 3.0, 0.0}), 1e-12));
	// By default the largest coefficient is the peak itself, which lies on the end of a piece,
	// so a limit of 0.9 that every node meets is refused.
	const Eigen::VectorXd coefficients = valueAt(Builders::maximumVelocityConstraint(partition, 4, 1, 0.9), x);
	// The peak at t = 1 is the end of the eighth of 16 equal pieces, and an end coefficient equals
	// the curve's value there. With a single piece the bound was 4/3, so subdivision is what
	// removes the overestimate.
	EXPECT_NEAR(coefficients.maxCoeff(), 1.0, 1e-12);
	EXPECT_GE(coefficients.minCoeff(), -1e-12);
}

TEST(PolynomialConstraints, StartAndEndDerivatives)
{
	// The partition starts at 1.0 and ends at 1.0 + 0.9 + 0.6 = 2.5, so an evaluation that assumed
	// a start at 0 would give other derivatives.
	const IntervalPartitionXd partition(1.0, vec({0.9, 0.6}));
	// t^3 per coordinate, scaled: derivatives at t = 1 and t = 2.5.
	const Eigen::VectorXd x = sample(partition, 4, {[](double t) { return t * t * t; }, [](double t) { return -2.0 * t * t * t; }});
	// The value is the derivative itself, 3 t^2 = 3 at t = 1, whatever target is passed; the zeros
	// only become bounds.
	EXPECT_TRUE(valueAt(Builders::initialDerivativeConstraint(partition, 4, 1, vec({0, 0})), x).isApprox(vec({3.0, -6.0}), 1e-10));
	EXPECT_TRUE(valueAt(Builders::finalDerivativeConstraint(partition, 4, 2, vec({0, 0})), x).isApprox(vec({15.0, -30.0}), 1e-9));
	EXPECT_TRUE(valueAt(Builders::initialZeroAccelerationConstraint(partition, 4, 2), x).isApprox(vec({6.0, -12.0}), 1e-9));
	// The zero in the builder's name is its bound as well: a trajectory that is still moving gives
	// its true end velocity, 3 * 2.5^2 = 18.75.
	EXPECT_TRUE(valueAt(Builders::finalZeroVelocityConstraint(partition, 4, 2), x).isApprox(vec({18.75, -37.5}), 1e-10));
	for (const SimpleConstraints& c : {Builders::initialZeroVelocityConstraint(partition, 4, 2), Builders::finalZeroAccelerationConstraint(partition, 4, 2)})
	{
		EXPECT_EQ(c.codomainDimension(), 2);
		EXPECT_EQ(c.type(), Type::Equality);
		EXPECT_EQ(bounds(c, true), Eigen::VectorXd::Zero(2));
	}
}

TEST(PolynomialConstraints, ReferringOverloadsFollowTheCallersVector)
{
	const IntervalPartitionXd partition(0.0, 2.0, 2);
	std::vector<double> v{1.0, 2.0, 3.0};
	// The overload for std::vector keeps referring to the caller's data, so v has to outlive the
	// constraint. The Eigen overload copies, which is why it can be given a temporary.
	const SimpleConstraints referring = Builders::initialDerivativeConstraint(partition, 3, 1, v);
	const SimpleConstraints owning = Builders::initialDerivativeConstraint(partition, 3, 1, Eigen::Vector3d(1.0, 2.0, 3.0));
	ASSERT_EQ(referring.codomainDimension(), 3);
	v[0] = 4.0;
	EXPECT_EQ(bounds(referring, false), vec({4.0, 2.0, 3.0}));
	EXPECT_EQ(bounds(referring, true), vec({4.0, 2.0, 3.0}));
	EXPECT_EQ(bounds(owning, false), vec({1.0, 2.0, 3.0}));
	EXPECT_EQ(bounds(owning, true), vec({1.0, 2.0, 3.0}));
	// Both bounds read the same vector, so changing it moves them together and the constraint
	// stays an equality.
	EXPECT_EQ(referring.type(), Type::Equality);
}

TEST(PolynomialConstraints, EveryBuilderIsLinearWithACheckedSparseJacobian)
{
	// Eigen's Random draws from std::rand, so the fixed seed makes x below the same in each run.
	std::srand(7);
	const IntervalPartitionXd partition(0.0, vec({0.8, 1.3, 0.5}));
	const std::size_t n = 4;
	// This vector is referred to by the constraints built from p, so it is declared ahead of the
	// list of cases and left unchanged.
	const std::vector<double> p{0.5, -1.0};
	const Eigen::VectorXd q = vec({0.5, -1.0});
	struct Case
	{
		std::string name;
		SimpleConstraints constraint;
	};
	std::vector<Case> cases;
	cases.push_back({"continuity", Builders::continuityConstraint(partition, n, 2, 2)});
	cases.push_back({"initial position", Builders::initialPositionConstraint(partition, n, p)});
	cases.push_back({"initial position (owned)", Builders::initialPositionConstraint(partition, n, q)});
	cases.push_back({"final position", Builders::finalPositionConstraint(partition, n, p)});
	cases.push_back({"final position (owned)", Builders::finalPositionConstraint(partition, n, q)});
	cases.push_back({"initial derivative", Builders::initialDerivativeConstraint(partition, n, 2, p)});
	cases.push_back({"initial derivative (owned)", Builders::initialDerivativeConstraint(partition, n, 1, q)});
	cases.push_back({"final derivative", Builders::finalDerivativeConstraint(partition, n, 1, p)});
	// Order 3 is the highest derivative that does not vanish identically for the cubics of n = 4
	// nodes.
	cases.push_back({"final derivative (owned)", Builders::finalDerivativeConstraint(partition, n, 3, q)});
	cases.push_back({"initial zero velocity", Builders::initialZeroVelocityConstraint(partition, n, 2)});
	cases.push_back({"initial zero acceleration", Builders::initialZeroAccelerationConstraint(partition, n, 2)});
	cases.push_back({"final zero velocity", Builders::finalZeroVelocityConstraint(partition, n, 2)});
	cases.push_back({"final zero acceleration", Builders::finalZeroAccelerationConstraint(partition, n, 2)});
	cases.push_back({"waypoint 2", Builders::waypointConstraint(partition, n, 2, p)});
	cases.push_back({"waypoint 1 (owned)", Builders::waypointConstraint(partition, n, 1, q)});
	cases.push_back({"maximum velocity", Builders::maximumVelocityConstraint(partition, n, 2, 3.0)});
	cases.push_back({"maximum acceleration", Builders::maximumAccelerationConstraint(partition, n, 2, 3.0)});

	const Eigen::VectorXd x = Eigen::VectorXd::Random(24);
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const SimpleConstraints& constraint = c.constraint;
		EXPECT_EQ(constraint.domainDimension(), 24);
		EXPECT_EQ(constraint.differentialType(), AbstractFunctionBase::DifferentialType::Sparse);
		// A zero input has to give zero in every row: the targets and limits belong to the bounds,
		// and a constant term in the value would make the map affine instead of linear.
		EXPECT_EQ(valueAt(constraint, Eigen::VectorXd::Zero(24)), Eigen::VectorXd::Zero(constraint.codomainDimension()));
		EXPECT_TRUE(constraint.finiteDifferenceDifferentialCheck(x, 1e-4, 1e-6, true));

		// The sparse Jacobian against central differences of the values (exact for linear maps
		// up to rounding).
		const Eigen::MatrixXd J = sparseJacobianAt(constraint, x);
		Eigen::MatrixXd differences(J.rows(), J.cols());
		for (Eigen::Index j = 0; j < 24; ++j)
		{
			// A step of 1 is fine here because central differences of a linear map have no
			// truncation error, and a large step keeps the rounding error small.
			const Eigen::VectorXd e = Eigen::VectorXd::Unit(24, j);
			differences.col(j) = (valueAt(constraint, x + e) - valueAt(constraint, x - e)) / 2.0;
		}
		EXPECT_TRUE(J.isApprox(differences, 1e-9)) << J << "\n\n" << differences;
	}
}

TEST(PolynomialConstraints, IndicesAndCountsOutsideThePartitionAreRefusedWhenBuilt)
{
	// Three sub-intervals allow waypoint indices 0 to 3, so 4 is the first one refused and 3 must
	// still be accepted.
	const IntervalPartitionXd partition(0.0, 3.0, 3);
	const std::vector<double> w{1.0, 2.0};
	const std::vector<double> empty;
	EXPECT_THROW(Builders::waypointConstraint(partition, 3, 4, w), std::invalid_argument);
	EXPECT_THROW(Builders::waypointConstraint(partition, 3, 100, Eigen::Vector2d(1.0, 2.0)), std::invalid_argument);
	EXPECT_NO_THROW(Builders::waypointConstraint(partition, 3, 3, w));
	EXPECT_THROW(Builders::waypointConstraint(partition, 0, 1, w), std::invalid_argument);
	EXPECT_THROW(Builders::waypointConstraint(partition, 3, 1, empty), std::invalid_argument);
	// A partition without sub-intervals has no node to constrain. The same check at construction
	// covers zero nodes, zero coordinates and empty targets, so no such constraint reaches an
	// evaluation.
	EXPECT_THROW(Builders::initialPositionConstraint(IntervalPartitionXd(0.0, 1.0, 0), 3, w), std::invalid_argument);
	EXPECT_THROW(Builders::continuityConstraint(partition, 3, 0, 1), std::invalid_argument);
	EXPECT_THROW(Builders::maximumVelocityConstraint(partition, 0, 2, 1.0), std::invalid_argument);
	EXPECT_THROW(Builders::finalDerivativeConstraint(partition, 3, 1, Eigen::VectorXd()), std::invalid_argument);
}
