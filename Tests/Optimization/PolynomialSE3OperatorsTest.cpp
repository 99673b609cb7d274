// The node-wise SE(3) operators on trajectories: patterns, node values and blocks against the
// pose functions node by node, whole chains against finite differences through small
// vector <-> polynomial adaptors, the walk's size messages, refused Jacobians and nodes, and
// allocations.

#include "MotionPlanning/Optimization/AbstractFunctionComposition.h"
#include "MotionPlanning/Optimization/PolynomialSE3Operators.h"
#include "MotionPlanning/Optimization/SE3Operators.h"

#include "MotionPlanning/SE3.h"

#include "Support/AllocationCounter.h"
#include "PolynomialAdaptors.h"

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace Vantorel::Robotics::MotionPlanning;
using namespace Vantorel::Robotics::MotionPlanning::Optimization;
using namespace Vantorel::Robotics::MotionPlanning::Optimization::SE3Operators;
using Vantorel::Testing::AllocationCounter;
using Vantorel::Testing::CapturingLogSink;
using Vantorel::Robotics::MotionPlanning::Optimization::Testing::PolynomialToVector;
using Vantorel::Robotics::MotionPlanning::Optimization::Testing::VectorToPolynomial;

namespace
{
	using DenseJacobian = AbstractFunctionBase::DenseJacobian;
	using SparseJacobian = AbstractFunctionBase::SparseJacobian;
	using DenseJacobianRef = AbstractFunctionBase::DenseJacobianRef;
	using SparseJacobianRef = AbstractFunctionBase::SparseJacobianRef;

	/// A trajectory of n pieces with nGL nodes whose node coordinates have rotation vectors of
	/// norms in (minAngle, maxAngle).
	Polynomial randomCoordinates(std::size_t n, std::size_t nGL, double minAngle, double maxAngle)
	{
		// Only the rotation parts, the last three of the six coordinates, are rescaled below. The
		// first three stay as drawn.
		Polynomial coordinates = Polynomial::random(n, nGL, 6);
		for (auto node = coordinates.begin(); node != coordinates.end(); ++node)
		{
			// x has to be a view into the node for the scaling to reach the returned polynomial.
			// Spelling the type as a plain Eigen vector would rescale a private copy and leave the
			// norms as drawn.
			auto x = *node;
			// u lies in [0, 1] and maps linearly to the norm: with limits 0.1 and 2.0, u = 0.5
			// gives 1.05. The tests that call this seed std::rand first, so their trajectories
			// repeat from run to run.
			const double u = std::rand() / static_cast<double>(RAND_MAX);
			// Normalising first keeps the drawn direction and replaces only the length, the
			// rotation angle. The callers' upper limits stay below π, beyond which a rotation
			// vector is no longer the shortest one for its rotation.
			x.tail(3) = (minAngle + u * (maxAngle - minAngle)) * x.tail(3).normalized();
		}
		return coordinates;
	}

	/// Node k's block (rows and columns from r k and c k) of J as a dense matrix.
	Eigen::MatrixXd block(const SparseJacobian& J, std::size_t k, int r, int c)
	{
		// For the 6 x 6 blocks of the chart, k = 2 reads rows and columns 12 to 17. For the 1 x 6
		// blocks of the error it reads row 2, columns 12 to 17.
		return Eigen::MatrixXd(J).block(static_cast<Eigen::Index>(k) * r, static_cast<Eigen::Index>(k) * c, r, c);
	}

	// The stored values in storage order. J has to be compressed, since only then do its
	// nonZeros() values lie without gaps from valuePtr() on.
	std::vector<double> valuesOf(const SparseJacobian& J)
	{
		return std::vector<double>(J.valuePtr(), J.valuePtr() + J.nonZeros());
	}
}

TEST(PolynomialSE3Operators, PatternsAreTheNodeBlocks)
{
	// 3 pieces of 4 nodes with 6 coordinates each give 3 * 4 * 6 = 72 on both sides.
	const PolynomialChart chart(3, 4);
	EXPECT_EQ(chart.domainDimension(), 72);
	EXPECT_EQ(chart.codomainDimension(), 72);
	const SparseJacobian pattern = chart.differentialSparsityStructure();
	EXPECT_TRUE(pattern.isCompressed());
	// nonZeros() counts stored entries, whatever their value: 12 blocks of 36 make 432 of the 5184
	// positions.
	EXPECT_EQ(pattern.nonZeros(), 36 * 3 * 4);
	for (Eigen::Index row = 0; row < pattern.outerSize(); ++row)
		for (SparseJacobian::InnerIterator e(pattern, row); e; ++e)
		{
			// Integer division turns a scalar index into its node: row 13 and column 17 both
			// belong to node 2. With all 432 entries inside the diagonal blocks, which have
			// exactly 432 positions, each block is completely stored.
			EXPECT_EQ(e.row() / 6, e.col() / 6);
			// The structure holds explicit zeros, so a caller can use a copy of it directly as the
			// Jacobian to be filled.
			EXPECT_EQ(e.value(), 0.0);
		}

	const SE3::PolynomialSE3 target = SE3::PolynomialSE3::random(2, 3);
	const ErrorToPolynomial error(target);
	EXPECT_EQ(error.domainDimension(), 36);
	EXPECT_EQ(error.codomainDimension(), 6);
	const SparseJacobian errorPattern = error.differentialSparsityStructure();
	for (Eigen::Index row = 0; row < 6; ++row)
	{
		// The storage is by rows, so the difference of two neighbouring outer offsets is the
		// number of entries in a row.
		EXPECT_EQ(errorPattern.outerIndexPtr()[row + 1] - errorPattern.outerIndexPtr()[row], 6);
		for (SparseJacobian::InnerIterator e(errorPattern, row); e; ++e)
			EXPECT_EQ(e.col() / 6, row);
	}

	// Each call of the chart's buffer draws new values.
	const Any a = chart.codomainBuffer();
	const Any b = chart.codomainBuffer();
	EXPECT_FALSE(anyCast<Polynomial>(a)->get().isApproxPol(anyCast<Polynomial>(b)->get(), 1e-12));
	EXPECT_EQ(anyCast<Polynomial>(a)->get().size(), 72);
}

TEST(PolynomialSE3Operators, ErrorAtTheTargetIsZero)
{
	// A fixed seed keeps the random trajectories, and with them the margins to the tolerances, the
	// same in each run.
	std::srand(121);
	const SE3::PolynomialSE3 target = SE3::PolynomialSE3::random(3, 4);
	const ErrorToPolynomial error(target);
	Any buffer = error.codomainBuffer();
	MPolynomial<double>& y = anyCast<MPolynomial<double>>(buffer)->get();
	// The 5.0 here and in the Jacobian below makes the zeros checked afterwards proof that the
	// call wrote them. Fresh buffers might hold zeros already.
	y.setConstant(5.0);
	SparseJacobian J = error.differentialSparsityStructure();
	std::fill(J.valuePtr(), J.valuePtr() + J.nonZeros(), 5.0);
	ASSERT_TRUE(error.valueAndDifferential(target, y, SparseJacobianRef(J)));
	// The value's bound is the square of the Jacobian's. Around a minimum a rounding deviation of
	// 1e-12 enters the derivative linearly but the value quadratically, as 1e-24.
	EXPECT_LT(y.vectorXd().cwiseAbs().maxCoeff(), 1e-24);
	EXPECT_LT(Eigen::Map<const Eigen::VectorXd>(J.valuePtr(), J.nonZeros()).cwiseAbs().maxCoeff(), 1e-12);

	// Against another trajectory: node k is ErrorTo(target node k) at input node k.
	const SE3::PolynomialSE3 input = SE3::PolynomialSE3::random(3, 4);
	// y and J still hold the results of the first call, so this call also shows that old contents
	// are overwritten and not added to.
	ASSERT_TRUE(error.valueAndDifferential(input, y, SparseJacobianRef(J)));
	for (std::size_t k = 0; k < 12; ++k)
	{
		// Each node has its own target pose, so the reference function is built anew for each k.
		const ErrorTo errorTo(target.point(k)->get());
		double e = 0.0;
		DenseJacobian row(1, 6);
		ASSERT_TRUE(errorTo.valueAndDifferential(input.point(k)->get(), e, DenseJacobianRef(row)));
		EXPECT_NEAR(y(k), e, 1e-13);
		EXPECT_TRUE(block(J, k, 1, 6).isApprox(Eigen::MatrixXd(row), 1e-12));
	}
}

TEST(PolynomialSE3Operators, ChartThenParametrizationReproducesTheNodes)
{
	std::srand(122);
	const std::size_t n = 3, nGL = 4, N = 12;
	// The angles run from almost zero, where formulas that divide by the angle lose digits, to
	// 3.1, close to the π at which the rotation vector stops being unique.
	const SE3::PolynomialSE3 poses(randomCoordinates(n, nGL, 1e-6, 3.1));
	const PolynomialChart chart(n, nGL);
	const PolynomialParametrization parametrization(n, nGL);
	Polynomial coordinates(n, nGL, 6);
	SE3::PolynomialSE3 back(n, nGL);
	SparseJacobian Jc = chart.differentialSparsityStructure();
	SparseJacobian Jp = parametrization.differentialSparsityStructure();
	// The order matters: this call fills the coordinates that the parametrisation on the next line
	// reads, so the two together should return the starting poses.
	ASSERT_TRUE(chart.valueAndDifferential(poses, coordinates, SparseJacobianRef(Jc)));
	ASSERT_TRUE(parametrization.valueAndDifferential(coordinates, back, SparseJacobianRef(Jp)));

	const Chart poseChart;
	const Parametrization poseParametrization;
	for (std::size_t k = 0; k < N; ++k)
	{
		const Eigen::Isometry3d& original = poses.point(k)->get();
		const Eigen::Isometry3d& reproduced = back.point(k)->get();
		EXPECT_LT((original.matrix() - reproduced.matrix()).cwiseAbs().maxCoeff(), 1e-9) << k;
		Eigen::VectorXd x(6);
		// One matrix serves both reference functions. The chart's block has to be compared before
		// the parametrisation overwrites it.
		DenseJacobian Jk(6, 6);
		ASSERT_TRUE(poseChart.valueAndDifferential(original, x, DenseJacobianRef(Jk)));
		EXPECT_LT((block(Jc, k, 6, 6) - Eigen::MatrixXd(Jk)).cwiseAbs().maxCoeff(), 1e-12) << k;
		EXPECT_LT((x - Eigen::VectorXd(*coordinates.point(k))).cwiseAbs().maxCoeff(), 1e-12);
		Eigen::Isometry3d pose;
		ASSERT_TRUE(poseParametrization.valueAndDifferential(coordinates.point(k).value(), pose, DenseJacobianRef(Jk)));
		EXPECT_LT((block(Jp, k, 6, 6) - Eigen::MatrixXd(Jk)).cwiseAbs().maxCoeff(), 1e-12) << k;
		// The two blocks are inverse to one another.
		EXPECT_LT((block(Jc, k, 6, 6) * block(Jp, k, 6, 6) - Eigen::MatrixXd::Identity(6, 6)).cwiseAbs().maxCoeff(), 1e-9) << k;
	}
	// The parametrisation's output follows its input's partition and evaluates from the new
	// poses (its coordinates were marked stale).
	EXPECT_TRUE(back.intervalPartition().isApprox(coordinates.intervalPartition(), 1e-15));
	// Gauss–Lobatto nodes include the end points, so evaluating at the left limit has to give node
	// 0's pose.
	const auto atStart = back.value(back.interval().leftLimit());
	ASSERT_TRUE(atStart);
	EXPECT_LT((atStart->matrix() - poses.point(0)->get().matrix()).cwiseAbs().maxCoeff(), 1e-9);
}

TEST(PolynomialSE3Operators, LiftOverTheParametrizationIsThePolynomialParametrization)
{
	std::srand(123);
	const std::size_t n = 2, nGL = 5, N = 10;
	const Parametrization inner;
	// This lift works on the very object passed in, which the counters of inner confirm below, so
	// inner has to outlive it. The next one takes ownership through the unique_ptr instead.
	const PolynomialLift lift(inner, n, nGL);
	const PolynomialLift owning(std::make_unique<Parametrization>(), n, nGL);
	const PolynomialParametrization parametrization(n, nGL);
	EXPECT_EQ(lift.domainDimension(), 60);
	EXPECT_EQ(lift.codomainDimension(), 60);
	EXPECT_EQ(DenseJacobian(lift.differentialSparsityStructure()), DenseJacobian(parametrization.differentialSparsityStructure()));

	const Polynomial x = randomCoordinates(n, nGL, 0.1, 3.0);
	SE3::PolynomialSE3 byLift(n, nGL), byOwning(n, nGL), byParametrization(n, nGL);
	SparseJacobian Jl = lift.differentialSparsityStructure();
	SparseJacobian Jo = owning.differentialSparsityStructure();
	SparseJacobian Jp = parametrization.differentialSparsityStructure();
	ASSERT_TRUE(lift.valueAndDifferential(x, byLift, SparseJacobianRef(Jl)));
	// One differential call for each of the 2 * 5 = 10 nodes, and no separate value calls. The
	// counters accumulate, so both are read before lift.value() runs.
	EXPECT_EQ(inner.differentialCallCount(), N);
	EXPECT_EQ(inner.valueCallCount(), 0u);
	ASSERT_TRUE(lift.value(x, byLift));
	EXPECT_EQ(inner.valueCallCount(), N);
	ASSERT_TRUE(owning.valueAndDifferential(x, byOwning, SparseJacobianRef(Jo)));
	ASSERT_TRUE(parametrization.valueAndDifferential(x, byParametrization, SparseJacobianRef(Jp)));
	// Exact equality is intended: lift and parametrisation are expected to carry out the same
	// arithmetic on each node, leaving no rounding difference to tolerate.
	EXPECT_EQ(valuesOf(Jl), valuesOf(Jp));
	EXPECT_EQ(valuesOf(Jo), valuesOf(Jp));
	for (std::size_t k = 0; k < N; ++k)
	{
		EXPECT_TRUE(byLift.point(k)->get().isApprox(byParametrization.point(k)->get(), 1e-15));
		EXPECT_TRUE(byOwning.point(k)->get().isApprox(byParametrization.point(k)->get(), 1e-15));
	}
}

TEST(PolynomialSE3Operators, SparseChainsPassTheFiniteDifferenceCheck)
{
	std::srand(124);
	const std::size_t n = 2, nGL = 3, N = 6;
	// The functions apply in the order they are pushed: a vector of 36 becomes coordinates, then
	// poses, then coordinates again, then a vector. Each output type has to be the input type of
	// the next function.
	AbstractFunctionComposition<Eigen::VectorXd, Eigen::VectorXd> identity;
	identity.push_back(std::make_unique<VectorToPolynomial>(n, nGL, 6));
	identity.push_back(std::make_unique<PolynomialParametrization>(n, nGL));
	identity.push_back(std::make_unique<PolynomialChart>(n, nGL));
	// 36 is 2 * 3 nodes times 6 coordinates, the length of the final vector.
	identity.push_back(std::make_unique<PolynomialToVector<Polynomial>>(36));
	ASSERT_EQ(identity.differentialType(), AbstractFunctionBase::DifferentialType::Sparse);

	const SE3::PolynomialSE3 target = SE3::PolynomialSE3::random(n, nGL);
	AbstractFunctionComposition<Eigen::VectorXd, Eigen::VectorXd> error;
	error.push_back(std::make_unique<VectorToPolynomial>(n, nGL, 6));
	error.push_back(std::make_unique<PolynomialParametrization>(n, nGL));
	error.push_back(std::make_unique<ErrorToPolynomial>(target));
	// The error gives one number per node, so this chain ends in a vector of N = 6.
	error.push_back(std::make_unique<PolynomialToVector<MPolynomial<double>>>(static_cast<int>(N)));
	ASSERT_EQ(error.codomainDimension(), 6);

	for (int trial = 0; trial < 20; ++trial)
	{
		// Angles up to 2.9 leave room below π. A rotation vector longer than π would come back
		// from the chart as the shorter one of the same rotation, and the round trip would no
		// longer be the identity.
		const Eigen::VectorXd x = randomCoordinates(n, nGL, 0.05, 2.9).vectorXd();
		Eigen::VectorXd y(36);
		SparseJacobian J = identity.differentialSparsityStructure();
		ASSERT_TRUE(identity.valueAndDifferential(x, y, SparseJacobianRef(J)));
		EXPECT_LT((y - x).cwiseAbs().maxCoeff(), 1e-10);
		// By the chain rule the Jacobian of the whole chain is the product of its parts, here
		// chart block times parametrisation block, which has to be the identity.
		EXPECT_LT((DenseJacobian(J) - DenseJacobian::Identity(36, 36)).cwiseAbs().maxCoeff(), 1e-10);
		EXPECT_TRUE(identity.finiteDifferenceDifferentialCheck(x, 1e-4, 1e-6, true));
		EXPECT_TRUE(error.finiteDifferenceDifferentialCheck(x, 1e-4, 1e-6, true));
	}
}

TEST(PolynomialSE3Operators, UnequalNodeCountsAreLogged)
{
	// The chart is built for 2 * 3 = 6 nodes. The trajectories passed to it hold 3 and 9, so input
	// and output run out at different times.
	const PolynomialChart chart(2, 3);
	const SE3::PolynomialSE3 threeNodes = SE3::PolynomialSE3::random(1, 3);
	const SE3::PolynomialSE3 nineNodes = SE3::PolynomialSE3::random(3, 3);
	Polynomial sixNodes(2, 3, 6);

	{
		CapturingLogSink sink;
		// The 7.0 marks nodes the walk does not reach.
		sixNodes.setConstant(7.0);
		// Nodes are processed in pairs until one side ends. Three are written here and three
		// outputs remain, hence the message about the output.
		EXPECT_FALSE(chart.value(threeNodes, sixNodes));
		EXPECT_EQ(sink.texts(), std::vector<std::string>{"output not arrived"});
		EXPECT_EQ(sink.messages()[0].level, 4);
		EXPECT_EQ(sink.messages()[0].category, "");
		Eigen::VectorXd x(6);
		SE3::chart(threeNodes.point(2)->get(), x);
		EXPECT_EQ(Eigen::VectorXd(*sixNodes.point(2)), x); // walked
		EXPECT_EQ(Eigen::VectorXd(*sixNodes.point(3)), Eigen::VectorXd::Constant(6, 7.0)); // not
	}
	{
		CapturingLogSink sink;
		EXPECT_FALSE(chart.value(nineNodes, sixNodes));
		// The message is compared letter by letter, so its spelling is part of what is tested and
		// must match the logging code.
		EXPECT_EQ(sink.texts(), std::vector<std::string>{"inot not completelly smanned"});
	}

	// The error's target: fewer nodes than input and output, then more.
	const SE3::PolynomialSE3 input = SE3::PolynomialSE3::random(2, 3);
	MPolynomial<double> y(2, 3);
	{
		const ErrorToPolynomial error(threeNodes);
		CapturingLogSink sink;
		EXPECT_FALSE(error.value(input, y));
		// The target ends after three of six nodes, leaving both input and output unfinished. The
		// input's message comes first.
		EXPECT_EQ(sink.texts(), (std::vector<std::string>{"inot not completelly smanned", "output not arrived"}));
	}
	{
		const ErrorToPolynomial error(nineNodes);
		CapturingLogSink sink;
		EXPECT_FALSE(error.value(input, y));
		// Input and output both end after six nodes, so only the target has nodes left.
		EXPECT_EQ(sink.texts(), std::vector<std::string>{"target not arrived"});
	}
}

TEST(PolynomialSE3Operators, JacobiansWithoutThePatternAreRefusedBeforeAnyWrite)
{
	std::srand(125);
	const PolynomialParametrization parametrization(2, 3);
	const Polynomial x = randomCoordinates(2, 3, 0.1, 2.0);
	const SparseJacobian pattern = parametrization.differentialSparsityStructure();

	SparseJacobian narrower = pattern;
	// prune keeps the entries for which the predicate is true, so this drops the 36 diagonal ones
	// and leaves 180 of 216.
	narrower.prune([](Eigen::Index r, Eigen::Index c, double) { return r != c; });
	SparseJacobian uncompressed = pattern;
	// Entries and shape stay those of the pattern. Only the storage mode differs, which is enough
	// for a refusal.
	uncompressed.uncompress();
	// The same 216 entries as the pattern plus an empty 37th column, so neither the entry count
	// nor the positions give it away, only the shape.
	SparseJacobian otherShape(36, 37);
	otherShape.reserve(Eigen::VectorXi::Constant(36, 37));
	for (int r = 0; r < 36; ++r)
		for (int c = 0; c < 36; ++c)
			if (r / 6 == c / 6)
				otherShape.insert(r, c) = 0.0;
	// Without this the matrix would also be uncompressed, and the refusal would not show that the
	// shape is checked.
	otherShape.makeCompressed();
	for (SparseJacobian* J : {&narrower, &uncompressed, &otherShape})
	{
		SE3::PolynomialSE3 y(2, 3);
		const SparseJacobian before = *J;
		EXPECT_FALSE(parametrization.valueAndDifferential(x, y, SparseJacobianRef(*J)));
		EXPECT_EQ(DenseJacobian(*J), DenseJacobian(before));
		// x's first node turns by at least 0.1, so a written pose would differ from the identity
		// that y starts with.
		EXPECT_TRUE(y.point(0)->get().isApprox(Eigen::Isometry3d::Identity()));
	}
}

TEST(PolynomialSE3Operators, RefusedNodesGetZeroBlocksAndFalse)
{
	std::srand(126);
	const PolynomialParametrization parametrization(1, 4);
	const PolynomialLift lift(std::make_unique<Parametrization>(), 1, 4);
	Polynomial x = randomCoordinates(1, 4, 0.1, 2.0);
	// An angle of 3.2 is just above π and makes node 2 the only refused one, with accepted nodes
	// on both sides of it.
	x.point(2)->tail(3) = Eigen::Vector3d(0.0, 3.2, 0.0);
	// The casts give the list a single element type, the common base, so that both functions go
	// through the same checks.
	for (const AbstractFunctionSparseDifferential<Polynomial, SE3::PolynomialSE3>* f :
		{static_cast<const AbstractFunctionSparseDifferential<Polynomial, SE3::PolynomialSE3>*>(&parametrization),
			static_cast<const AbstractFunctionSparseDifferential<Polynomial, SE3::PolynomialSE3>*>(&lift)})
	{
		SE3::PolynomialSE3 y(1, 4);
		SparseJacobian J = f->differentialSparsityStructure();
		// The 9.0 distinguishes a block set to zero from one that was skipped.
		std::fill(J.valuePtr(), J.valuePtr() + J.nonZeros(), 9.0);
		CapturingLogSink sink;
		EXPECT_FALSE(f->valueAndDifferential(x, y, SparseJacobianRef(J)));
		// Counted before the value() call below, which meets the same node again.
		EXPECT_EQ(sink.countContaining("Cannot compute Rotation, the rotation is large. theta = 3.2"), 1);
		EXPECT_EQ(block(J, 2, 6, 6), Eigen::MatrixXd::Zero(6, 6));
		// The walk goes on after a refusal: node 3 has its own derivative, whose translation part
		// is the identity, in place of the 9.0.
		EXPECT_EQ(block(J, 3, 6, 6).topLeftCorner(3, 3), Eigen::MatrixXd::Identity(3, 3));
		EXPECT_FALSE(f->value(x, y));
	}
}

TEST(PolynomialSE3Operators, EvaluationsAllocateNothing)
{
	if (!AllocationCounter::available())
		GTEST_SKIP() << "allocations cannot be counted in this build";
	std::srand(127);
	const std::size_t n = 4, nGL = 5;
	// Whatever allocates, from the trajectories to the sparse Jacobians, is constructed before the
	// counter.
	const SE3::PolynomialSE3 target = SE3::PolynomialSE3::random(n, nGL);
	const ErrorToPolynomial error(target);
	const PolynomialChart chart(n, nGL);
	const PolynomialParametrization parametrization(n, nGL);
	const Parametrization inner;
	const PolynomialLift lift(inner, n, nGL);
	const SE3::PolynomialSE3 poses = SE3::PolynomialSE3::random(n, nGL);
	const Polynomial coordinates = randomCoordinates(n, nGL, 0.1, 2.0);
	MPolynomial<double> errors(n, nGL);
	Polynomial chartOut(n, nGL, 6);
	SE3::PolynomialSE3 posesOut(n, nGL), liftOut(n, nGL);
	SparseJacobian Je = error.differentialSparsityStructure();
	SparseJacobian Jc = chart.differentialSparsityStructure();
	SparseJacobian Jp = parametrization.differentialSparsityStructure();
	SparseJacobian Jl = lift.differentialSparsityStructure();
	// The inner function makes its work matrix on its first differential.
	Eigen::Isometry3d pose;
	DenseJacobian J6(6, 6);
	// lift refers to this same object, so the call prepares lift as well. Without it the first
	// differential inside the counted stretch would allocate.
	ASSERT_TRUE(inner.valueAndDifferential(coordinates.point(0).value(), pose, DenseJacobianRef(J6)));

	AllocationCounter counter;
	EXPECT_TRUE(error.value(poses, errors));
	EXPECT_TRUE(error.valueAndDifferential(poses, errors, SparseJacobianRef(Je)));
	EXPECT_TRUE(chart.value(poses, chartOut));
	EXPECT_TRUE(chart.valueAndDifferential(poses, chartOut, SparseJacobianRef(Jc)));
	EXPECT_TRUE(parametrization.value(coordinates, posesOut));
	EXPECT_TRUE(parametrization.valueAndDifferential(coordinates, posesOut, SparseJacobianRef(Jp)));
	EXPECT_TRUE(lift.value(coordinates, liftOut));
	EXPECT_TRUE(lift.valueAndDifferential(coordinates, liftOut, SparseJacobianRef(Jl)));
	EXPECT_EQ(counter.count(), 0u);
}
