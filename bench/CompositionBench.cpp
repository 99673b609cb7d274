// Compositions as the trajectory optimisation drives them. Three dense linear lifts R^n -> R^n
// chained (n = 7 and 50), value and Jacobian through the composition's counted typed entry,
// beside the same three members' counted calls into buffers of our own and the Jacobian
// multiplied out by hand with Eigen (the in-run anchor: compare BM_DenseChain_*_Composition
// with BM_DenseChain_*_ByHand at the same n; aim: within 1.2x). A three-member chain of
// banded sparse functions on R^1000 evaluated with a sparse and a dense Jacobian, beside the
// members' sparse calls and Eigen's sparse product by hand. Every case reports its heap
// allocations per call ("allocs").

#include "MotionPlanning/Optimization/AbstractFunctionComposition.h"
#include "MotionPlanning/Optimization/DenseLift.h"
#include "MotionPlanning/Optimization/FunctionRnToRmDifferential.h"

#include "Support/AllocationCounter.h"

#include "FunctionBenchSupport.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace Vantorel::Robotics::MotionPlanning::Optimization;
using Vantorel::Testing::AllocationCounter;

namespace
{
	using Vantorel::Bench::measured;
	using Vantorel::Bench::Banded;
	using Vantorel::Bench::point;
	using DenseJacobian = AbstractFunctionBase::DenseJacobian;
	using SparseJacobian = AbstractFunctionBase::SparseJacobian;
	using DenseJacobianRef = AbstractFunctionBase::DenseJacobianRef;
	using SparseJacobianRef = AbstractFunctionBase::SparseJacobianRef;
	using VectorComposition = AbstractFunctionComposition<Eigen::VectorXd, Eigen::VectorXd>;

	// The lift x -> A x with a constant A. Entry (i, j) is `scale` * (0.1 (i + 1) - 0.03 j) / n:
	// for n = 7 and scale 1, entry (0, 1) is (0.1 - 0.03) / 7 = 0.01.
	std::unique_ptr<DenseLiftRnToRm> linear(int n, double scale)
	{
		// Naming the type `MatrixXd` evaluates the expression here, once. With `auto` it would
		// stay lazy and compute its entries again at each use.
		const Eigen::MatrixXd A = Eigen::MatrixXd::NullaryExpr(n, n, [scale, n](Eigen::Index i, Eigen::Index j) {
			return scale * (0.1 * static_cast<double>(i + 1) - 0.03 * static_cast<double>(j)) / n;
		});
		// A is captured by value, so the function keeps its own matrix after `linear` has
		// returned.
		return std::make_unique<DenseLiftRnToRm>(n, n,
			[A](const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd> y, std::optional<DenseJacobianRef> J) {
				// `noalias` writes the product straight into y, without the temporary that Eigen
				// would otherwise allocate and that would show up in "allocs". It requires that y
				// does not overlap x.
				y.noalias() = A * x;
				// The Jacobian of a linear map is A at every x, so it is a plain copy, made only
				// when the caller asks for it.
				if (J)
					*J = A;
				return true;
			});
	}




	/// The three members kept apart, for the hand-written chain.
	struct DenseMembers
	{
		// Scales 1, 2 and 3 in this order, as in `denseChain`. Both must stay the same, or the
		// by-hand cases and the composition would no longer work on equal matrices.
		explicit DenseMembers(int n)
		{
			for (int i = 0; i < 3; ++i)
				f.push_back(linear(n, 1.0 + i));
		}
		std::vector<std::unique_ptr<DenseLiftRnToRm>> f;
	};

	VectorComposition denseChain(int n)
	{
		VectorComposition composition;
		for (int i = 0; i < 3; ++i)
			composition.push_back(linear(n, 1.0 + i));
		return composition;
	}

	// The scales and their order match the members that `BM_SparseChain1000_Sparse_ByHand` builds
	// for itself; change them together.
	VectorComposition sparseChain(int n)
	{
		VectorComposition composition;
		for (int i = 0; i < 3; ++i)
			composition.push_back(std::make_unique<Banded>(n, 1.0 + i));
		return composition;
	}
}

static void BM_DenseChain_Value_Composition(benchmark::State& state)
{
	const int n = static_cast<int>(state.range(0));
	const VectorComposition composition = denseChain(n);
	const Eigen::VectorXd x = point(n);
	// The result buffer is created once, outside the measured body, so its allocation is not part
	// of a call.
	Eigen::VectorXd y(n);
	measured(state, [&] {
		const bool ok = composition.value(x, y);
		benchmark::DoNotOptimize(y.data());
		return ok;
	});
}
BENCHMARK(BM_DenseChain_Value_Composition)->Arg(7)->Arg(50);

static void BM_DenseChain_Value_ByHand(benchmark::State& state)
{
	const int n = static_cast<int>(state.range(0));
	const DenseMembers members(n);
	const Eigen::VectorXd x = point(n);
	Eigen::VectorXd a(n), b(n), y(n);
	measured(state, [&] {
		// `a` and `b` carry the intermediate results from one member to the next. The `&&` stops
		// at the first failure, so a member never reads a buffer that its predecessor failed to
		// fill.
		const bool ok = members.f[0]->value(x, a) && members.f[1]->value(a, b) && members.f[2]->value(b, y);
		benchmark::DoNotOptimize(y.data());
		return ok;
	});
}
BENCHMARK(BM_DenseChain_Value_ByHand)->Arg(7)->Arg(50);

static void BM_DenseChain_Jacobian_Composition(benchmark::State& state)
{
	const int n = static_cast<int>(state.range(0));
	const VectorComposition composition = denseChain(n);
	const Eigen::VectorXd x = point(n);
	Eigen::VectorXd y(n);
	DenseJacobian J(n, n);
	measured(state, [&] {
		// The reference wraps the n x n matrix allocated above, so the repeated calls share one
		// output buffer.
		const bool ok = composition.valueAndDifferential(x, y, DenseJacobianRef(J));
		benchmark::DoNotOptimize(J.data());
		return ok;
	});
}
BENCHMARK(BM_DenseChain_Jacobian_Composition)->Arg(7)->Arg(50);

static void BM_DenseChain_Jacobian_ByHand(benchmark::State& state)
{
	const int n = static_cast<int>(state.range(0));
	const DenseMembers members(n);
	const Eigen::VectorXd x = point(n);
	Eigen::VectorXd a(n), b(n), y(n);
	// One Jacobian per member, the partial product and the result, all sized before the
	// measurement so that the loop can reuse them.
	DenseJacobian J0(n, n), J1(n, n), J2(n, n), P(n, n), J(n, n);
	measured(state, [&] {
		bool ok = members.f[0]->valueAndDifferential(x, a, DenseJacobianRef(J0));
		// The call stands to the left of `&& ok`, so it runs even after an earlier failure; with
		// the operands swapped, a failure would skip the evaluation and shorten the measured work.
		ok = members.f[1]->valueAndDifferential(a, b, DenseJacobianRef(J1)) && ok;
		// The chain rule, accumulated from the input side: P = J1 J0 and then J = J2 P, with J0
		// taken at x, J1 at a and J2 at b. Each target is a matrix of its own, as `noalias`
		// demands.
		P.noalias() = J1 * J0;
		ok = members.f[2]->valueAndDifferential(b, y, DenseJacobianRef(J2)) && ok;
		J.noalias() = J2 * P;
		benchmark::DoNotOptimize(J.data());
		return ok;
	});
}
BENCHMARK(BM_DenseChain_Jacobian_ByHand)->Arg(7)->Arg(50);

static void BM_SparseChain1000_Sparse_Composition(benchmark::State& state)
{
	const VectorComposition composition = sparseChain(1000);
	const Eigen::VectorXd x = point(1000);
	Eigen::VectorXd y(1000);
	// The sparsity structure is fetched once before the measurement, and every call then receives
	// this same matrix to fill.
	SparseJacobian J = composition.differentialSparsityStructure();
	measured(state, [&] {
		const bool ok = composition.valueAndDifferential(x, y, SparseJacobianRef(J));
		benchmark::DoNotOptimize(J.valuePtr());
		return ok;
	});
}
BENCHMARK(BM_SparseChain1000_Sparse_Composition);

static void BM_SparseChain1000_Dense_Composition(benchmark::State& state)
{
	const VectorComposition composition = sparseChain(1000);
	const Eigen::VectorXd x = point(1000);
	Eigen::VectorXd y(1000);
	// The same banded chain, but with a full Jacobian of 1000 x 1000, a million entries for each
	// evaluation.
	DenseJacobian J(1000, 1000);
	measured(state, [&] {
		const bool ok = composition.valueAndDifferential(x, y, DenseJacobianRef(J));
		benchmark::DoNotOptimize(J.data());
		return ok;
	});
}
BENCHMARK(BM_SparseChain1000_Dense_Composition);

static void BM_SparseChain1000_Sparse_ByHand(benchmark::State& state)
{
	std::vector<std::unique_ptr<Banded>> f;
	for (int i = 0; i < 3; ++i)
		f.push_back(std::make_unique<Banded>(1000, 1.0 + i));
	const Eigen::VectorXd x = point(1000);
	Eigen::VectorXd a(1000), b(1000), y(1000);
	SparseJacobian J0 = f[0]->differentialSparsityStructure();
	SparseJacobian J1 = f[1]->differentialSparsityStructure();
	SparseJacobian J2 = f[2]->differentialSparsityStructure();
	// Unlike J0 to J2, these two start without a structure. Eigen's sparse product works out the
	// nonzeros of its result each time, so that work belongs to every iteration here.
	SparseJacobian P, J;
	measured(state, [&] {
		bool ok = f[0]->valueAndDifferential(x, a, SparseJacobianRef(J0));
		ok = f[1]->valueAndDifferential(a, b, SparseJacobianRef(J1)) && ok;
		P = J1 * J0;
		ok = f[2]->valueAndDifferential(b, y, SparseJacobianRef(J2)) && ok;
		J = J2 * P;
		benchmark::DoNotOptimize(J.valuePtr());
		return ok;
	});
}
BENCHMARK(BM_SparseChain1000_Sparse_ByHand);

BENCHMARK_MAIN();
