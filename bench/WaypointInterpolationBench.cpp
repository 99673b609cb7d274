// Waypoint interpolation in R^6 and on SE(3): the time allocation, the assembly of the
// stacked constraint blocks, the sparse factorisation and the sampling at step 0.01, each on
// its own, for 10 to 10,000 waypoints, plus the whole call of each wrapper. Counters: the
// largest waypoint error and junction jump of the result (relative) and the peak resident
// memory of the process after the case (it only grows, so cases run from small to large).
//
// The assembly keeps one block per waypoint, and every block carries the identity Jacobian
// of the whole coefficient vector in its chain: memory and time grow with the square of the
// number of waypoints. The cases of the stacked path therefore stop at 1,000 waypoints (about 0.6 GB there);
// `--benchmark_filter` can select them one by one.

#include "MotionPlanning/Optimization/ConstraintsStack.h"
#include "MotionPlanning/Optimization/PolynomialConstraints.h"
#include "MotionPlanning/SE3.h"
#include "MotionPlanning/SE3Splines.h"
#include "MotionPlanning/WaypointInterpolation.h"

#include <benchmark/benchmark.h>

#include <Eigen/OrderingMethods>
#include <Eigen/SparseLU>

#include <sys/resource.h>

#include <cstdlib>
#include <memory>
#include <vector>

using namespace Vantorel::Robotics::MotionPlanning;
namespace Builders = Optimization::PolynomialConstraints;

namespace
{
	using Waypoints = std::vector<Eigen::VectorXd>;
	using RowMajor = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;
	using ColMajor = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;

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

	struct Shape
	{
		std::size_t p, c, boundaries;
	};
	const Shape Shapes[] = {{2, 0, 0}, {4, 2, 2}, {6, 4, 4}};

	/// The stack of the interpolation, built as the interpolation builds it.
	struct System
	{
		Optimization::ConstraintsStack stack = Optimization::ConstraintsStack::createEmpty();
		RowMajor A;
		Eigen::VectorXd b;
	};

	std::unique_ptr<System> assemble(const Waypoints& w, const IntervalPartitionXd& partition, const Shape& s)
	{
		auto system = std::make_unique<System>();
		auto push = [&](Optimization::SimpleConstraints&& c) { system->stack.push_back(std::unique_ptr<Optimization::Constraints>(std::move(c).moveToUniquePtr())); };
		for (std::size_t i = 0; i < w.size(); ++i)
			push(Builders::waypointConstraint(partition, s.p, i, w[i]));
		if (w.size() >= 3)
			push(Builders::continuityConstraint(partition, s.p, 6, s.c));
		if (s.boundaries >= 2)
		{
			push(Builders::initialZeroVelocityConstraint(partition, s.p, 6));
			push(Builders::finalZeroVelocityConstraint(partition, s.p, 6));
		}
		if (s.boundaries >= 4)
		{
			push(Builders::initialZeroAccelerationConstraint(partition, s.p, 6));
			push(Builders::finalZeroAccelerationConstraint(partition, s.p, 6));
		}
		system->A = system->stack.differentialSparsityStructure();
		system->b.resize(system->stack.codomainDimension());
		system->stack.valueAndDifferential(Eigen::VectorXd::Zero(system->A.cols()), system->b, Optimization::AbstractFunctionBase::SparseJacobianRef(system->A));
		system->stack.upperBoundsValue(system->b);
		return system;
	}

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

	void Assembly(benchmark::State& state)
	{
		const Waypoints w = walk(std::size_t(state.range(1)));
		const Shape& s = Shapes[state.range(0)];
		const IntervalPartitionXd partition = optimalIntervalPartitionForL1VelocityNorm(w);
		for (auto _ : state)
			benchmark::DoNotOptimize(assemble(w, partition, s));
		state.counters["peakMB"] = peakMegabytes();
	}

	void Factorisation(benchmark::State& state)
	{
		const Waypoints w = walk(std::size_t(state.range(1)));
		const Shape& s = Shapes[state.range(0)];
		const auto system = assemble(w, optimalIntervalPartitionForL1VelocityNorm(w), s);
		const ColMajor A(system->A);
		for (auto _ : state)
		{
			Eigen::SparseLU<ColMajor, Eigen::COLAMDOrdering<int>> solver;
			solver.analyzePattern(A);
			solver.factorize(A);
			benchmark::DoNotOptimize(solver.solve(system->b));
		}
		state.counters["unknowns"] = double(A.cols());
		state.counters["peakMB"] = peakMegabytes();
	}

	/// The whole call of brokenLines (0), subOptimalC2BSpline (1) or subOptimalC4BSpline (2).
	void Wrapper(benchmark::State& state)
	{
		const Waypoints w = walk(std::size_t(state.range(1)));
		std::optional<Polynomial> p;
		for (auto _ : state)
		{
			switch (state.range(0))
			{
			case 0: p = brokenLines(w); break;
			case 1: p = subOptimalC2BSpline(w, std::nullopt, std::nullopt); break;
			default: p = subOptimalC4BSpline(w, std::nullopt, std::nullopt, std::nullopt, std::nullopt); break;
			}
		}
		if (p)
			qualityCounters(state, *p, w, Shapes[state.range(0)].c);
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

	/// Poses to a sampled SE(3) trajectory: chart, C2 interpolation, pose polynomial, samples.
	/// Rotations stay within 0.6 rad so that the spline never reaches the refused 3.1 rad.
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
		std::size_t samples = 0;
		for (auto _ : state)
		{
			const auto p = SE3::subOptimalC2BSpline(poses);
			samples = 0;
			for (double t : p->interval().linSpaceStep(0.01))
			{
				benchmark::DoNotOptimize(p->value(t));
				++samples;
			}
		}
		state.counters["samples"] = double(samples);
		state.counters["peakMB"] = peakMegabytes();
	}
}

BENCHMARK(Allocation)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Sampling)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(Assembly)->ArgsProduct({{0, 1, 2}, {10, 100, 1000}})->Unit(benchmark::kMillisecond);
BENCHMARK(Factorisation)->ArgsProduct({{0, 1, 2}, {10, 100, 1000}})->Unit(benchmark::kMillisecond);
BENCHMARK(Wrapper)->ArgsProduct({{0, 1, 2}, {10, 100, 1000}})->Unit(benchmark::kMillisecond);
BENCHMARK(SE3Path)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
