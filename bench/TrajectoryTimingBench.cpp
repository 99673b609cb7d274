// The spline through fixed waypoints as a function of its timing, and the minimum-time Panda
// trajectory planned with it.
//
// - BM_Value / BM_ValueAndJacobian: `BSplineInterpolation` over I in {5, 20, 100} sub-intervals,
//   n in {4, 6} points, d = 7, on a fixed random partition; the counter "jacobian_error" is the
//   largest difference between the length Jacobian and a central difference of step 1e-4 L_e,
//   relative to the Jacobian's largest entry (the difference's truncation error, of order 1e-8,
//   is its floor; smaller steps drown in the round-off of the solves).
// - BM_PandaMinimumTime: the Panda problem through 5, 10 and 20 seeded random waypoints inside
//   80 % of the joint ranges, from the distance-proportional allocation of the waypoint
//   interpolation scaled uniformly to the limits, one solve per iteration (SLSQP, the limits
//   bounded on the whole trajectory through the Bernstein coefficients of its derivatives).
//   Counters: NLopt's cost evaluations and result code (3 ftol, 4 xtol), success, the start and
//   final duration (s), the largest coefficient of a velocity or acceleration over its limit,
//   and the largest velocity and acceleration over their limits sampled every 1 ms.
//
// Measured on the 8-core development machine (release build): 5 waypoints in 0.044 s (a plan of
// 11.181 s), 10 in 0.25 s (20.370 s), 20 in 1.5 s (42.552 s), each a success with every
// coefficient within 1 + 1e-11 of its limit and no sample of the 1 ms grid above a limit (the
// earlier node-only bounds under MMA took 23.5 s, 63.4 s and 21.9 s, two of them failed, and
// the plans went up to 1.164 times the velocity limits between the nodes).

#include "MotionPlanning/WaypointInterpolation.h"
#include "MotionPlanning/Optimization/MinimumTimeProblem.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

using namespace Vantorel::Robotics::MotionPlanning;
using namespace Vantorel::Robotics::MotionPlanning::Optimization;
using namespace Vantorel::Robotics::MotionPlanning::Optimization::Testing;

namespace
{
	using Index = Eigen::Index;

	std::vector<Eigen::VectorXd> randomWaypoints(std::size_t W, Index d, unsigned seed)
	{
		std::srand(seed);
		std::vector<Eigen::VectorXd> waypoints;
		for (std::size_t i = 0; i < W; ++i)
			waypoints.push_back(Eigen::VectorXd::Random(d));
		return waypoints;
	}

	IntervalPartitionXd randomLengths(std::size_t I, unsigned seed)
	{
		std::srand(seed);
		return IntervalPartitionXd(0.0, Eigen::VectorXd((Eigen::VectorXd::Random(static_cast<Index>(I)).array() + 1.0) * 0.75 + 0.4));
	}

	void BM_Value(benchmark::State& state)
	{
		const auto I = static_cast<std::size_t>(state.range(0));
		const auto n = static_cast<std::size_t>(state.range(1));
		const Variable::BSplineInterpolation f(randomWaypoints(I + 1, 7, 11), n);
		const IntervalPartitionXd partition = randomLengths(I, 12);
		Polynomial p(I, n, 7);
		for (auto _ : state)
			benchmark::DoNotOptimize(f.value(partition, p));
	}
	BENCHMARK(BM_Value)->ArgsProduct({{5, 20, 100}, {4, 6}})->Unit(benchmark::kMicrosecond);

	void BM_ValueAndJacobian(benchmark::State& state)
	{
		const auto I = static_cast<std::size_t>(state.range(0));
		const auto n = static_cast<std::size_t>(state.range(1));
		const Variable::BSplineInterpolation f(randomWaypoints(I + 1, 7, 11), n);
		const IntervalPartitionXd partition = randomLengths(I, 12);
		Polynomial p(I, n, 7);
		AbstractFunctionBase::DenseJacobian J(f.codomainDimension(), f.domainDimension());
		for (auto _ : state)
			benchmark::DoNotOptimize(f.valueAndDifferential(partition, p, AbstractFunctionBase::DenseJacobianRef(J)));

		const auto Ii = static_cast<Index>(I);
		double largestError = 0.0;
		for (Index e = 0; e < Ii; ++e)
		{
			const double h = 1e-4 * partition(static_cast<std::size_t>(e));
			Eigen::VectorXd plus = partition.asVector();
			Eigen::VectorXd minus = partition.asVector();
			plus[e] += h;
			minus[e] -= h;
			const auto up = f.value(IntervalPartitionXd(0.0, plus));
			const auto down = f.value(IntervalPartitionXd(0.0, minus));
			if (!up || !down)
			{
				state.SkipWithError("evaluation failed");
				return;
			}
			const Eigen::VectorXd difference = (up->vectorXd() - down->vectorXd()) / (2.0 * h);
			largestError = std::max(largestError, (difference - J.col(e).tail(J.rows() - Ii)).cwiseAbs().maxCoeff());
		}
		state.counters["jacobian_error"] = largestError / J.bottomRows(J.rows() - Ii).cwiseAbs().maxCoeff();
	}
	BENCHMARK(BM_ValueAndJacobian)->ArgsProduct({{5, 20, 100}, {4, 6}})->Unit(benchmark::kMicrosecond);

	void BM_PandaMinimumTime(benchmark::State& state)
	{
		const auto W = static_cast<std::size_t>(state.range(0));
		const std::vector<Eigen::VectorXd> waypoints = randomPandaWaypoints(W, 2026);
		const Eigen::VectorXd velocityLimits = pandaVelocityLimits();
		const Eigen::VectorXd accelerationLimits = pandaAccelerationLimits();
		const auto start = scaledToLimits(waypoints, optimalIntervalPartitionForL1VelocityNorm(waypoints).asVector(), velocityLimits, accelerationLimits);
		if (!start)
		{
			state.SkipWithError("no start point");
			return;
		}
		MinimumTimeProblem problem(waypoints, velocityLimits, accelerationLimits);
		Eigen::VectorXd lengths;
		bool succeeded = false;
		for (auto _ : state)
		{
			lengths = *start;
			succeeded = static_cast<bool>(problem.solve(lengths));
		}
		const auto p = problem.spline(lengths);
		if (!p)
		{
			state.SkipWithError("no spline at the result");
			return;
		}
		state.counters["evaluations"] = problem.optimizer().lastEvaluationCount();
		state.counters["nlopt_result"] = problem.optimizer().lastResult().value_or(0);
		state.counters["succeeded"] = succeeded ? 1.0 : 0.0;
		state.counters["start_duration"] = start->sum();
		state.counters["duration"] = lengths.sum();
		state.counters["coefficient_ratio"] = std::max(largestCoefficientRatio(*p, 1, velocityLimits), largestCoefficientRatio(*p, 2, accelerationLimits));
		state.counters["sampled_velocity_ratio"] = largestSampledRatio(*p, 1, velocityLimits, 0.001);
		state.counters["sampled_acceleration_ratio"] = largestSampledRatio(*p, 2, accelerationLimits, 0.001);
	}
	BENCHMARK(BM_PandaMinimumTime)->Arg(5)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
}

BENCHMARK_MAIN();
