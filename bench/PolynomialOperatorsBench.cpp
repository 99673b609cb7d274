// Cost of the sparse operators and of the continuity projection by number of pieces; both
// should grow about linearly, since every junction couples only its two neighbours.

#include "MotionPlanning/PolynomialOperators.h"
#include "MotionPlanning/PolynomialProjection.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace Vantorel::Robotics::MotionPlanning;
using namespace Vantorel::Robotics::MotionPlanning::PolynomialOperators;

namespace
{
	constexpr std::size_t Nodes = 6;
	constexpr std::size_t Dimension = 7;
	constexpr std::size_t Order = 2;

	// Reseeding on every call restarts the std::rand sequence, so random draws based on it do not
	// depend on which benchmarks ran before. The benchmark's argument is the number of pieces.
	IntervalPartitionXd makePartition(benchmark::State& state)
	{
		std::srand(1);
		return IntervalPartitionXd::random(0.0, 1.0, static_cast<std::size_t>(state.range(0)));
	}
}

static void BM_GetContinuityErrorMatrix(benchmark::State& state)
{
	const IntervalPartitionXd partition = makePartition(state);
	for (auto _ : state)
	{
		// Each pass builds and destroys a whole matrix, so allocation is part of this time, unlike
		// in the fill benchmark below.
		benchmark::DoNotOptimize(getContinuityErrorMatrix(partition, Nodes, Dimension, Order));
	}
	state.SetComplexityN(state.range(0));
}
// Complexity() without an argument lets the library pick the best-fitting curve over the three
// sizes. With 10, 100 and 1000 pieces there are 9, 99 and 999 inner junctions, so linear growth
// shows as about tenfold steps.
BENCHMARK(BM_GetContinuityErrorMatrix)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond)->Complexity();

static void BM_FillContinuityErrorMatrix(benchmark::State& state)
{
	const IntervalPartitionXd partition = makePartition(state);
	// Built once outside the timed loop, so that only the refill is measured. The fill gets the
	// same partition, nodes, dimension and order as this call, so the matrix already has the
	// matching shape.
	SparseMatrix matrix = getContinuityErrorMatrix(partition, Nodes, Dimension, Order);
	for (auto _ : state)
	{
		fillContinuityErrorMatrix(partition, Nodes, Dimension, Order, matrix);
		benchmark::DoNotOptimize(matrix.valuePtr());
	}
	state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FillContinuityErrorMatrix)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond)->Complexity();

static void BM_FillDerivativeMatrix(benchmark::State& state)
{
	const IntervalPartitionXd partition = makePartition(state);
	SparseMatrix matrix = getDerivativeMatrix(partition, Nodes, Dimension, 1);
	for (auto _ : state)
	{
		// The derivative order 1 must stay equal to the one the matrix was created with above.
		fillDerivativeMatrix(partition, Nodes, Dimension, 1, matrix);
		benchmark::DoNotOptimize(matrix.valuePtr());
	}
	state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FillDerivativeMatrix)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond)->Complexity();

static void BM_ProjectOnContinuitySubspace(benchmark::State& state)
{
	const IntervalPartitionXd partition = makePartition(state);
	const Polynomial original = Polynomial::random(partition, Nodes, Dimension);
	for (auto _ : state)
	{
		// A fresh copy per pass keeps the projection from starting on an already projected
		// polynomial; the copy's cost is included in the time.
		Polynomial p = original;
		benchmark::DoNotOptimize(projectOnContinuitySubspace(p, Order));
	}
	state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ProjectOnContinuitySubspace)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity();

static void BM_DensifyDomainUniformly(benchmark::State& state)
{
	const IntervalPartitionXd partition = makePartition(state);
	const Polynomial p = Polynomial::random(partition, Nodes, Dimension);
	for (auto _ : state)
	{
		benchmark::DoNotOptimize(densifyDomainUniformly(p, 3));
	}
	state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DensifyDomainUniformly)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond)->Complexity();

BENCHMARK_MAIN();
