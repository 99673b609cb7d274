// Evaluation cost of piecewise polynomials: a 7-dimensional trajectory of 6-node pieces
// evaluated at a million times, and how that cost changes with the number of pieces (only
// the lookup of the piece depends on it); the cost of copies, alone and from several threads.

#include "MotionPlanning/Polynomial.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

using namespace Vantorel::Robotics::MotionPlanning;

namespace
{
	constexpr std::size_t Dimension = 7;
	constexpr std::size_t Nodes = 6;
	constexpr std::size_t MillionTimes = 1000000;

	Polynomial makeTrajectory(std::size_t pieces)
	{
		std::srand(1);
		return Polynomial::random(IntervalPartitionXd(0.0, 10.0, static_cast<int>(pieces)), Nodes, Dimension);
	}

	std::vector<double> randomTimes(const Polynomial& p, std::size_t count)
	{
		std::vector<double> times(count);
		for (double& t : times)
		{
			t = p.interval().randomPoint();
		}
		return times;
	}
}

static void BM_ValueAtMillionTimes(benchmark::State& state)
{
	const Polynomial p = makeTrajectory(20);
	const std::vector<double> times = randomTimes(p, MillionTimes);
	Eigen::VectorXd value(Dimension);
	for (auto _ : state)
	{
		for (double t : times)
		{
			p.value(t, value);
			benchmark::DoNotOptimize(value.data());
		}
	}
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * MillionTimes));
}
BENCHMARK(BM_ValueAtMillionTimes)->Unit(benchmark::kMillisecond);

static void BM_ValueAndDiffAtMillionTimes(benchmark::State& state)
{
	const Polynomial p = makeTrajectory(20);
	const std::vector<double> times = randomTimes(p, MillionTimes);
	Eigen::VectorXd value(Dimension);
	Eigen::VectorXd diff(Dimension);
	for (auto _ : state)
	{
		for (double t : times)
		{
			p.valueAndDiff(t, value, diff);
			benchmark::DoNotOptimize(diff.data());
		}
	}
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * MillionTimes));
}
BENCHMARK(BM_ValueAndDiffAtMillionTimes)->Unit(benchmark::kMillisecond);

// One evaluation by number of pieces: the difference between rows is the piece lookup.
static void BM_ValueByPieces(benchmark::State& state)
{
	const Polynomial p = makeTrajectory(static_cast<std::size_t>(state.range(0)));
	const std::vector<double> times = randomTimes(p, 4096);
	Eigen::VectorXd value(Dimension);
	std::size_t i = 0;
	for (auto _ : state)
	{
		p.value(times[i++ & 4095], value);
		benchmark::DoNotOptimize(value.data());
	}
	state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ValueByPieces)->RangeMultiplier(4)->Range(5, 1280)->Complexity();

static void BM_PieceLookupByPieces(benchmark::State& state)
{
	const Polynomial p = makeTrajectory(static_cast<std::size_t>(state.range(0)));
	const std::vector<double> times = randomTimes(p, 4096);
	std::size_t i = 0;
	for (auto _ : state)
	{
		benchmark::DoNotOptimize(p.intervalPartition().indexAndCanonicValue(times[i++ & 4095]));
	}
	state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PieceLookupByPieces)->RangeMultiplier(4)->Range(5, 1280)->Complexity();

static void BM_DerivativePolynomial(benchmark::State& state)
{
	const Polynomial p = makeTrajectory(20);
	for (auto _ : state)
	{
		benchmark::DoNotOptimize(p.derivative(static_cast<std::size_t>(state.range(0))));
	}
}
BENCHMARK(BM_DerivativePolynomial)->Arg(1)->Arg(2);

static void BM_CopyPolynomial(benchmark::State& state)
{
	const Polynomial p = makeTrajectory(20);
	for (auto _ : state)
	{
		Polynomial copy(p);
		benchmark::DoNotOptimize(copy.vectorXd().data());
	}
}
BENCHMARK(BM_CopyPolynomial)->ThreadRange(1, 8);

// A copy of a one-piece, one-coordinate polynomial: little more than the copy's handling of
// the shared collocation data, alone and with several threads copying at once.
static void BM_CopySmallPolynomial(benchmark::State& state)
{
	static const Polynomial p = Polynomial::random(1, Nodes, 1);
	for (auto _ : state)
	{
		Polynomial copy(p);
		benchmark::DoNotOptimize(copy.vectorXd().data());
	}
}
BENCHMARK(BM_CopySmallPolynomial)->ThreadRange(1, 8);

BENCHMARK_MAIN();
