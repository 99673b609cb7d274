// Waypoint interpolation in R^6 and on SE(3): the time allocation, the whole call of each
// wrapper (assembly of the square system from the operator matrices, sparse factorisation,
// solve) and the SE(3) spline through poses, for 10 to 100,000 waypoints, and the sampling at
// step 0.01. Counters: the largest waypoint error and junction jump of the result (relative)
// and the peak resident memory of the process after the case. The peak only grows, so the
// cases run by number of waypoints, smallest first, and within one number the C4 spline (the
// largest system) last: its figure is its own peak. The SE(3) cases run after all of them and
// need a run of their own for theirs: `--benchmark_filter` selects cases one by one, e.g.
// 'Wrapper/2/1000' for the C4 spline through 1,000 waypoints alone, or 'SE3Path'.

#include "MotionPlanning/SE3.h"
#include "MotionPlanning/SE3Splines.h"
#include "MotionPlanning/WaypointInterpolation.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace Vantorel::Robotics::MotionPlanning;

namespace
{
	using Waypoints = std::vector<Eigen::VectorXd>;

	/// A random walk in R^6: consecutive waypoints are distinct and the path is long.
	Waypoints walk(std::size_t n)
	{
		std::srand(42);
		Waypoints w{Eigen::VectorXd::Zero(6)};
		while (w.size() < n)
			w.push_back(w.back() + Eigen::VectorXd::Random(6));
		return w;
	}

	double peakMegabytes()
	{
		rusage usage{};
		getrusage(RUSAGE_SELF, &usage);
		return double(usage.ru_maxrss) / 1024.0;
	}

	/// Continuity order of brokenLines (0), subOptimalC2BSpline (1), subOptimalC4BSpline (2).
	const std::size_t ContinuityOrder[] = {0, 2, 4};

	/// Largest waypoint error and junction jump (orders 0 to c), relative to the values.
	void qualityCounters(benchmark::State& state, const Polynomial& p, const Waypoints& w, std::size_t c)
	{
		double scale = 0.0, error = 0.0, jump = 0.0;
		for (const auto& v : w)
			scale = std::max(scale, v.cwiseAbs().maxCoeff());
		const Waypoints reached = p.waypoints();
		for (std::size_t i = 0; i < w.size(); ++i)
			error = std::max(error, (reached[i] - w[i]).cwiseAbs().maxCoeff());
		for (std::size_t order = 0; order <= c; ++order)
		{
			const Polynomial d = p.derivative(order);
			const double orderScale = std::max(1e-300, d.vectorXd().cwiseAbs().maxCoeff());
			for (std::size_t j = 0; j + 1 < p.intervalPartition().size(); ++j)
				jump = std::max(jump, (*d.rightJunctionPoint(j) - *d.leftJunctionPoint(j)).cwiseAbs().maxCoeff() / orderScale);
		}
		state.counters["waypointError"] = error / scale;
		state.counters["junctionJump"] = jump;
	}

	void Allocation(benchmark::State& state)
	{
		const Waypoints w = walk(std::size_t(state.range(0)));
		for (auto _ : state)
			benchmark::DoNotOptimize(optimalIntervalPartitionForL1VelocityNorm(w));
		state.counters["peakMB"] = peakMegabytes();
	}

	/// The whole call of brokenLines (0), subOptimalC2BSpline (1) or subOptimalC4BSpline (2),
	/// by range(0), through range(1) waypoints.
	void Wrapper(benchmark::State& state)
	{
		const Waypoints w = walk(std::size_t(state.range(1)));
		std::optional<Polynomial> p;
		for (auto _ : state)
		{
			p.reset();
			switch (state.range(0))
			{
			case 0: p = brokenLines(w); break;
			case 1: p = subOptimalC2BSpline(w, std::nullopt, std::nullopt); break;
			default: p = subOptimalC4BSpline(w, std::nullopt, std::nullopt, std::nullopt, std::nullopt); break;
			}
		}
		if (p)
			qualityCounters(state, *p, w, ContinuityOrder[state.range(0)]);
		state.counters["unknowns"] = p ? double(p->size()) : 0.0;
		state.counters["peakMB"] = peakMegabytes();
	}

	/// Sampling a C2 trajectory at step 0.01 (200 samples per segment).
	void Sampling(benchmark::State& state)
	{
		const std::size_t n = std::size_t(state.range(0));
		std::srand(42);
		const Polynomial p = Polynomial::random(IntervalPartitionXd(0.0, 2.0 * double(n - 1), int(n - 1)), 4, 6);
		Eigen::VectorXd out(6);
		for (auto _ : state)
		{
			for (double t : p.interval().linSpaceStep(0.01))
			{
				p.value(t, out);
				benchmark::DoNotOptimize(out);
			}
		}
		state.counters["samples"] = double(p.interval().linSpaceStep(0.01).size());
	}

	/// Poses to an SE(3) trajectory: chart, C2 interpolation, pose polynomial (one pose per
	/// node). Rotations stay within 0.6 rad, translations within 500.
	void SE3Path(benchmark::State& state)
	{
		std::srand(7);
		SE3::Poses poses;
		for (std::int64_t i = 0; i < state.range(0); ++i)
		{
			Eigen::Isometry3d q = Eigen::Isometry3d::Identity();
			q.linear() = Eigen::AngleAxisd(0.6 * (std::rand() / double(RAND_MAX)), Eigen::Vector3d::Random().normalized()).toRotationMatrix();
			q.translation() = Eigen::Vector3d::Random() * 500.0;
			poses.push_back(q);
		}
		std::optional<SE3::PolynomialSE3> p;
		for (auto _ : state)
		{
			p.reset();
			p = SE3::subOptimalC2BSpline(poses);
		}
		double error = 0.0;
		if (p)
		{
			// About a hundred poses: finding the piece of a time walks the pieces.
			const Eigen::VectorXd breaks = p->domainBreakPoints();
			for (Eigen::Index i = 0; i < breaks.size(); i += std::max<Eigen::Index>(1, breaks.size() / 100))
				error = std::max(error, (p->value(breaks[i])->matrix() - poses[std::size_t(i)].matrix()).cwiseAbs().maxCoeff());
		}
		state.counters["poseError"] = error;
		state.counters["peakMB"] = peakMegabytes();
	}
}

BENCHMARK(Allocation)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Sampling)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
// The first argument varies fastest: every wrapper at one number of waypoints, then the next.
BENCHMARK(Wrapper)->ArgsProduct({{0, 1, 2}, {10, 100, 1000, 10000, 100000}})->Unit(benchmark::kMillisecond);
BENCHMARK(SE3Path)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
