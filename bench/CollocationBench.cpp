// Cost of the Gauss–Lobatto data (built once per point count, then cached) and of the
// partition queries that every polynomial evaluation runs.

#include "MotionPlanning/Collocation.h"
#include "MotionPlanning/IntervalPartitionXd.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace Vantorel::Robotics::MotionPlanning;

// Constructs the data object directly instead of going through `collocationData`, so each
// iteration pays for a full construction and the destruction at the end of the loop body.
static void BM_BuildCollocationData(benchmark::State& state)
{
	const auto n = static_cast<std::size_t>(state.range(0));
	for (auto _ : state)
	{
		Collocation::GLCollocationData data(n);
		benchmark::DoNotOptimize(data);
	}
	state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BuildCollocationData)->DenseRange(2, 40, 2)->Complexity();

static void BM_CachedCollocationData(benchmark::State& state)
{
	const auto n = static_cast<std::size_t>(state.range(0));
	// This call ahead of the loop fills the cache for `n`, so the loop times only repeated
	// lookups. With `ThreadRange(1, 8)` the function runs in 1, 2, 4 and 8 threads, which shows
	// what concurrent lookups cost.
	Collocation::collocationData(n);
	for (auto _ : state)
	{
		benchmark::DoNotOptimize(Collocation::collocationData(n));
	}
}
BENCHMARK(BM_CachedCollocationData)->Arg(6)->Arg(40)->ThreadRange(1, 8);

static void BM_HigherOrderDerivativeMatrix(benchmark::State& state)
{
	const auto data = Collocation::collocationData(static_cast<std::size_t>(state.range(0)));
	for (auto _ : state)
	{
		benchmark::DoNotOptimize(data->derivativeMatrix(2));
	}
}
BENCHMARK(BM_HigherOrderDerivativeMatrix)->Arg(6)->Arg(20)->Arg(40);

static void BM_IndexAndCanonicValue(benchmark::State& state)
{
	const auto pieces = static_cast<int>(state.range(0));
	const IntervalPartitionXd partition(0.0, 10.0, pieces);
	std::srand(1);
	std::vector<double> times(1024);
	for (double& t : times)
	{
		t = partition.interval().randomPoint();
	}
	std::size_t i = 0;
	for (auto _ : state)
	{
		// 1023 is 1024 - 1, so the mask wraps the counter cheaply: `i` = 1024 reads entry 0 again.
		// The table size must stay a power of two and match the mask.
		benchmark::DoNotOptimize(partition.indexAndCanonicValue(times[i++ & 1023]));
	}
	state.SetComplexityN(state.range(0));
}
// Between its two ends the range takes powers of the multiplier: 5, 16, 64, 256, 1024, 1280
// pieces.
BENCHMARK(BM_IndexAndCanonicValue)->RangeMultiplier(4)->Range(5, 1280)->Complexity();

static void BM_BreakPoints(benchmark::State& state)
{
	const IntervalPartitionXd partition(0.0, 10.0, static_cast<int>(state.range(0)));
	for (auto _ : state)
	{
		benchmark::DoNotOptimize(partition.breakPoints());
	}
}
BENCHMARK(BM_BreakPoints)->Arg(20)->Arg(1000);

static void BM_CopyPartition(benchmark::State& state)
{
	const IntervalPartitionXd partition(0.0, 10.0, static_cast<int>(state.range(0)));
	for (auto _ : state)
	{
		// The copy lives inside the loop, so its destruction is timed too, as is the `sum()` that
		// reads it.
		IntervalPartitionXd copy(partition);
		benchmark::DoNotOptimize(copy.sum());
	}
}
BENCHMARK(BM_CopyPartition)->Arg(20)->Arg(1000);

BENCHMARK_MAIN();
