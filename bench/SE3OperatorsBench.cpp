// The SE(3) operator functions. The four pose functions with their Jacobians through the
// counted typed entries; the node-wise operators PolynomialChart, PolynomialParametrization
// and ErrorToPolynomial with a sparse Jacobian on N = 10, 100 and 1000 nodes (pieces of 5
// nodes), each beside N calls of the matching pose function with its Jacobian (the in-run
// anchor: compare BM_Polynomial<Op>/N with BM_Anchor<Op>/N; aim: within 1.2x, linear in N, no
// allocation). Every case reports its heap allocations per call ("allocs").

#include "MotionPlanning/Optimization/PolynomialSE3Operators.h"
#include "MotionPlanning/Optimization/SE3Operators.h"

#include "Support/AllocationCounter.h"

#include "FunctionBenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace Vantorel::Robotics::MotionPlanning;
using namespace Vantorel::Robotics::MotionPlanning::Optimization;
using namespace Vantorel::Robotics::MotionPlanning::Optimization::SE3Operators;
using Vantorel::Testing::AllocationCounter;

namespace
{
	using Vantorel::Bench::measured;
	using DenseJacobian = AbstractFunctionBase::DenseJacobian;
	using SparseJacobian = AbstractFunctionBase::SparseJacobian;
	using DenseJacobianRef = AbstractFunctionBase::DenseJacobianRef;
	using SparseJacobianRef = AbstractFunctionBase::SparseJacobianRef;

	// The registered arguments 10, 100 and 1000 are all multiples of this, so the integer division
	// in pieces() leaves no remainder and both benchmarks of a pair work on exactly N nodes.
	constexpr std::size_t NodesPerPiece = 5;


	// Converts the benchmark argument, a number of nodes, into a number of pieces: 1000 nodes give
	// 200 pieces. An argument that is no multiple of five would be rounded down, so 12 would run
	// on 2 pieces, that is 10 nodes.
	std::size_t pieces(const benchmark::State& state)
	{
		return static_cast<std::size_t>(state.range(0)) / NodesPerPiece;
	}

	/// Node coordinates with rotation angles in [0.1, 2.9].
	Polynomial coordinates(std::size_t n)
	{
		// Reseeding on every call restarts the std::rand sequence that the angles below are drawn
		// from, so an operator and its anchor do not depend on which benchmarks ran before them.
		std::srand(3);
		Polynomial result = Polynomial::random(n, NodesPerPiece, 6);
		for (auto node = result.begin(); node != result.end(); ++node)
		{
			auto x = *node;
			// Keeps the direction of the rotation part and replaces its length; a draw of half
			// RAND_MAX gives 0.1 + 1.4 = 1.5 rad. The upper end of 2.9 stays below pi, where a
			// rotation vector stops being unique, and the lower end keeps away from the zero
			// rotation. The product with 2.8 comes first, so the division is done in floating
			// point.
			x.tail(3) = (0.1 + 2.8 * std::rand() / static_cast<double>(RAND_MAX)) * x.tail(3).normalized();
		}
		return result;
	}
}

// --- pose functions

static void BM_Pose_Chart(benchmark::State& state)
{
	const Chart f;
	// One piece holds five nodes, so the points 1 and 2 used by the pose benchmarks exist.
	const SE3::PolynomialSE3 poses(coordinates(1));
	const Eigen::Isometry3d& x = poses.point(1)->get();
	Eigen::VectorXd y(6);
	DenseJacobian J(6, 6);
	// One call ahead of the measured loop, so that work done only on a first call stays out of the
	// figures.
	f.valueAndDifferential(x, y, DenseJacobianRef(J));
	measured(state, [&] {
		const bool ok = f.valueAndDifferential(x, y, DenseJacobianRef(J));
		// Handing the data pointer to the benchmark library makes the compiler treat the Jacobian
		// as read, so it cannot drop the writes to it.
		benchmark::DoNotOptimize(J.data());
		return ok;
	});
}
BENCHMARK(BM_Pose_Chart);

static void BM_Pose_Parametrization(benchmark::State& state)
{
	const Parametrization f;
	const Polynomial c = coordinates(1);
	// Copies the node into a vector of its own, outside the loop, so the measured call reads a
	// plain vector and the point lookup is not timed.
	const Eigen::VectorXd x = *c.point(1);
	Eigen::Isometry3d y;
	DenseJacobian J(6, 6);
	f.valueAndDifferential(x, y, DenseJacobianRef(J));
	measured(state, [&] {
		const bool ok = f.valueAndDifferential(x, y, DenseJacobianRef(J));
		benchmark::DoNotOptimize(J.data());
		return ok;
	});
}
BENCHMARK(BM_Pose_Parametrization);

static void BM_Pose_Error(benchmark::State& state)
{
	const Error f;
	const SE3::PolynomialSE3 poses(coordinates(1));
	const PosePair pair(poses.point(1)->get(), poses.point(2)->get());
	// The view is built once, outside the measured loop, and pair has to outlive it.
	const ConstViewOf<PosePair> x = ValueTraits<PosePair>::constView(pair);
	double e = 0.0;
	// One row for the scalar error and twelve columns, six for each pose of the pair.
	DenseJacobian J(1, 12);
	measured(state, [&] {
		const bool ok = f.valueAndDifferential(x, e, DenseJacobianRef(J));
		benchmark::DoNotOptimize(J.data());
		return ok;
	});
}
BENCHMARK(BM_Pose_Error);

static void BM_Pose_ErrorTo(benchmark::State& state)
{
	const SE3::PolynomialSE3 poses(coordinates(1));
	// The second pose is fixed in the function here, which leaves one variable pose and therefore
	// six Jacobian columns instead of the twelve of BM_Pose_Error.
	const ErrorTo f(poses.point(2)->get());
	const Eigen::Isometry3d& x = poses.point(1)->get();
	double e = 0.0;
	DenseJacobian J(1, 6);
	measured(state, [&] {
		const bool ok = f.valueAndDifferential(x, e, DenseJacobianRef(J));
		benchmark::DoNotOptimize(J.data());
		return ok;
	});
}
BENCHMARK(BM_Pose_ErrorTo);

// --- node-wise operators and their anchors

static void BM_PolynomialChart(benchmark::State& state)
{
	const std::size_t n = pieces(state);
	const PolynomialChart f(n, NodesPerPiece);
	const SE3::PolynomialSE3 x(coordinates(n));
	Polynomial y(n, NodesPerPiece, 6);
	// The sparsity pattern is fetched once before measuring, so building it is not counted in the
	// calls that fill in the values.
	SparseJacobian J = f.differentialSparsityStructure();
	measured(state, [&] {
		const bool ok = f.valueAndDifferential(x, y, SparseJacobianRef(J));
		benchmark::DoNotOptimize(J.valuePtr());
		return ok;
	});
}
BENCHMARK(BM_PolynomialChart)->Arg(10)->Arg(100)->Arg(1000);

static void BM_AnchorChart(benchmark::State& state)
{
	const std::size_t n = pieces(state);
	const Chart f;
	const SE3::PolynomialSE3 x(coordinates(n));
	Polynomial y(n, NodesPerPiece, 6);
	// A single 6 x 6 block is reused for all nodes: each call overwrites the one before, so the
	// anchor has no cost for assembling a large Jacobian.
	DenseJacobian J(6, 6);
	f.valueAndDifferential(x.point(0)->get(), *y.point(0), DenseJacobianRef(J));
	measured(state, [&] {
		bool ok = true;
		auto node = y.begin();
		// The call stands to the left of the && so that it still runs after an earlier node has
		// failed; with ok first, short-circuiting would skip the remaining nodes and the anchor
		// would time fewer than N calls.
		for (auto pose = x.begin(); pose != x.end(); ++pose, ++node)
			ok = f.valueAndDifferential(*pose, *node, DenseJacobianRef(J)) && ok;
		benchmark::DoNotOptimize(J.data());
		return ok;
	});
}
BENCHMARK(BM_AnchorChart)->Arg(10)->Arg(100)->Arg(1000);

static void BM_PolynomialParametrization(benchmark::State& state)
{
	const std::size_t n = pieces(state);
	const PolynomialParametrization f(n, NodesPerPiece);
	const Polynomial x = coordinates(n);
	SE3::PolynomialSE3 y(n, NodesPerPiece);
	SparseJacobian J = f.differentialSparsityStructure();
	measured(state, [&] {
		const bool ok = f.valueAndDifferential(x, y, SparseJacobianRef(J));
		benchmark::DoNotOptimize(J.valuePtr());
		return ok;
	});
}
BENCHMARK(BM_PolynomialParametrization)->Arg(10)->Arg(100)->Arg(1000);

static void BM_AnchorParametrization(benchmark::State& state)
{
	const std::size_t n = pieces(state);
	const Parametrization f;
	const Polynomial x = coordinates(n);
	SE3::PolynomialSE3 y(n, NodesPerPiece);
	DenseJacobian J(6, 6);
	f.valueAndDifferential(*x.point(0), y.point(0)->get(), DenseJacobianRef(J));
	measured(state, [&] {
		bool ok = true;
		auto pose = y.begin();
		// Both iterators advance together, which is valid because x and y were built with the same
		// number of pieces and nodes per piece.
		for (auto node = x.cbegin(); node != x.cend(); ++node, ++pose)
			ok = f.valueAndDifferential(*node, *pose, DenseJacobianRef(J)) && ok;
		benchmark::DoNotOptimize(J.data());
		return ok;
	});
}
BENCHMARK(BM_AnchorParametrization)->Arg(10)->Arg(100)->Arg(1000);

static void BM_PolynomialErrorTo(benchmark::State& state)
{
	const std::size_t n = pieces(state);
	const SE3::PolynomialSE3 target(coordinates(n));
	const ErrorToPolynomial f(target);
	SE3::PolynomialSE3 x(coordinates(n));
	// The target and x are built by the same call with the same seed; moving the first translation
	// to (1, 1, 1) sets that pose apart from its target. BM_AnchorErrorTo does the same to keep
	// the inputs alike.
	x.begin()->translation().setOnes();
	MPolynomial<double> y(n, NodesPerPiece);
	SparseJacobian J = f.differentialSparsityStructure();
	measured(state, [&] {
		const bool ok = f.valueAndDifferential(x, y, SparseJacobianRef(J));
		benchmark::DoNotOptimize(J.valuePtr());
		return ok;
	});
}
BENCHMARK(BM_PolynomialErrorTo)->Arg(10)->Arg(100)->Arg(1000);

static void BM_AnchorErrorTo(benchmark::State& state)
{
	// One ErrorTo per target node, made beforehand: the anchor's loop is the N calls only.
	const std::size_t n = pieces(state);
	const SE3::PolynomialSE3 target(coordinates(n));
	std::vector<ErrorTo> functions;
	functions.reserve(target.numberOfPoints());
	for (auto pose = target.begin(); pose != target.end(); ++pose)
		functions.emplace_back(*pose);
	SE3::PolynomialSE3 x(coordinates(n));
	x.begin()->translation().setOnes();
	MPolynomial<double> y(n, NodesPerPiece);
	DenseJacobian J(1, 6);
	measured(state, [&] {
		bool ok = true;
		// Counts nodes across piece borders, from 0 to N - 1, and selects both the function
		// holding that node's target and the entry of y that receives its error.
		std::size_t k = 0;
		for (auto pose = x.begin(); pose != x.end(); ++pose, ++k)
			ok = functions[k].valueAndDifferential(*pose, y(k), DenseJacobianRef(J)) && ok;
		benchmark::DoNotOptimize(J.data());
		return ok;
	});
}
BENCHMARK(BM_AnchorErrorTo)->Arg(10)->Arg(100)->Arg(1000);

BENCHMARK_MAIN();
