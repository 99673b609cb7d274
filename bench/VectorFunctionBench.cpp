// The R^n -> R^m functions as the optimiser drives them. A linear DenseLiftRnToRm 7 -> 6 with
// its Jacobian through the counted typed entry, the raw-array entry, the type-erased entry and
// `value(x)`, beside a direct call of its callback (the in-run anchor: compare BM_Lift_*_RawArray
// with BM_Lift_Jacobian_Anchor; the raw-array entry should add no more than two clock reads,
// BM_TwoClockReads, and a virtual call). A stack of 20 members on R^40 (ten dense 40 -> 3, ten
// banded sparse 40 -> 40) evaluated with a sparse and a dense Jacobian, and the
// finite-difference check on n = 50 (451 evaluations). Every case reports its heap allocations
// per call ("allocs").

#include "MotionPlanning/Optimization/DenseLift.h"
#include "MotionPlanning/Optimization/FunctionRnToRmStack.h"

#include "Support/AllocationCounter.h"

#include "FunctionBenchSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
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

	/// y = A x, J = A, for A m x n.
	DenseLiftRnToRm::Callback linearCallback(int n, int m, double scale)
	{
		const Eigen::MatrixXd A = Eigen::MatrixXd::NullaryExpr(m, n, [scale](Eigen::Index i, Eigen::Index j) {
			return scale * (0.1 * static_cast<double>(i + 1) - 0.03 * static_cast<double>(j));
		});
		return [A](const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd> y, std::optional<DenseJacobianRef> J) {
			y.noalias() = A * x;
			if (J)
				*J = A;
			return true;
		};
	}




	FunctionRnToRmStack twentyMembers()
	{
		FunctionRnToRmStack stack = FunctionRnToRmStack::createEmpty();
		for (int i = 0; i < 10; ++i)
		{
			stack.push_back(std::make_unique<DenseLiftRnToRm>(40, 3, linearCallback(40, 3, 1.0 + i)));
			stack.push_back(std::make_unique<Banded>(40, 1.0 + i));
		}
		return stack;
	}
}

static void BM_TwoClockReads(benchmark::State& state)
{
	measured(state, [] {
		const auto start = std::chrono::steady_clock::now();
		const auto end = std::chrono::steady_clock::now();
		benchmark::DoNotOptimize(end - start);
		return true;
	});
}
BENCHMARK(BM_TwoClockReads);

static void BM_Lift_Jacobian_Anchor(benchmark::State& state)
{
	const DenseLiftRnToRm::Callback callback = linearCallback(7, 6, 1.0);
	const Eigen::VectorXd x = point(7);
	Eigen::VectorXd y(6);
	DenseJacobian J(6, 7);
	measured(state, [&] {
		const bool ok = callback(x, y, std::optional<DenseJacobianRef>(std::in_place, J));
		benchmark::DoNotOptimize(J.data());
		return ok;
	});
}
BENCHMARK(BM_Lift_Jacobian_Anchor);

static void BM_Lift_Jacobian_Counted(benchmark::State& state)
{
	const DenseLiftRnToRm f(7, 6, linearCallback(7, 6, 1.0));
	const Eigen::VectorXd x = point(7);
	Eigen::VectorXd y(6);
	DenseJacobian J(6, 7);
	measured(state, [&] {
		const bool ok = f.valueAndDifferential(x, y, DenseJacobianRef(J));
		benchmark::DoNotOptimize(J.data());
		return ok;
	});
}
BENCHMARK(BM_Lift_Jacobian_Counted);

static void BM_Lift_Jacobian_RawArray(benchmark::State& state)
{
	const DenseLiftRnToRm f(7, 6, linearCallback(7, 6, 1.0));
	const Eigen::VectorXd x = point(7);
	double y[6];
	double J[42];
	measured(state, [&] {
		const bool ok = f.valueAndDifferential(x.data(), 7, y, 6, J);
		benchmark::DoNotOptimize(J);
		return ok;
	});
}
BENCHMARK(BM_Lift_Jacobian_RawArray);

static void BM_Lift_Jacobian_TypeErased(benchmark::State& state)
{
	const DenseLiftRnToRm f(7, 6, linearCallback(7, 6, 1.0));
	const Eigen::VectorXd x = point(7);
	Eigen::VectorXd y(6);
	DenseJacobian J(6, 7);
	measured(state, [&] {
		const bool ok = f.AbstractFunctionBase::valueAndDifferential(makeAnyConstRef(x), makeAnyRef(y), DenseJacobianRef(J));
		benchmark::DoNotOptimize(J.data());
		return ok;
	});
}
BENCHMARK(BM_Lift_Jacobian_TypeErased);

static void BM_Lift_ValueOfX(benchmark::State& state)
{
	const DenseLiftRnToRm f(7, 6, linearCallback(7, 6, 1.0));
	const Eigen::VectorXd x = point(7);
	measured(state, [&] {
		const auto y = f.value(x);
		benchmark::DoNotOptimize(y);
		return y.has_value();
	});
}
BENCHMARK(BM_Lift_ValueOfX);

static void BM_Stack20_Sparse(benchmark::State& state)
{
	const FunctionRnToRmStack stack = twentyMembers();
	const Eigen::VectorXd x = point(40);
	Eigen::VectorXd y(stack.codomainDimension());
	SparseJacobian J = stack.differentialSparsityStructure();
	measured(state, [&] {
		const bool ok = stack.valueAndDifferential(x, y, SparseJacobianRef(J));
		benchmark::DoNotOptimize(J.valuePtr());
		return ok;
	});
}
BENCHMARK(BM_Stack20_Sparse);

static void BM_Stack20_Dense(benchmark::State& state)
{
	const FunctionRnToRmStack stack = twentyMembers();
	const Eigen::VectorXd x = point(40);
	Eigen::VectorXd y(stack.codomainDimension());
	DenseJacobian J(stack.codomainDimension(), 40);
	stack.valueAndDifferential(x, y, DenseJacobianRef(J)); // makes the sparse members' buffers
	measured(state, [&] {
		const bool ok = stack.valueAndDifferential(x, y, DenseJacobianRef(J));
		benchmark::DoNotOptimize(J.data());
		return ok;
	});
}
BENCHMARK(BM_Stack20_Dense);

static void BM_FiniteDifferenceCheck_n50(benchmark::State& state)
{
	const DenseLiftRnToRm f(50, 10, linearCallback(50, 10, 1.0));
	const Eigen::VectorXd x = point(50);
	measured(state, [&] { return f.finiteDifferenceDifferentialCheck(x, 1e-3, 1e-6, false); });
}
BENCHMARK(BM_FiniteDifferenceCheck_n50);

BENCHMARK_MAIN();
