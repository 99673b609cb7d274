// The NLopt optimiser on two fixed problems, one solve per iteration from the same start:
// - Quadratic200: f(x) = 1/2 (x - t)' Q (x - t), Q tridiagonal (diagonal 2, off-diagonal
//   -0.5, positive definite), under 100 two-sided rows
//   -1 <= x_2r + x_2r+1 - 0.5 x_(2r+7 mod 200) <= 1 and bounds +-10, the rows as one dense
//   `SimpleConstraints`; with t = 2 every row is active at the solution, with
//   t_i = 0.5 + 0.25 (i mod 4) every second one;
// - Toy: (x0 - 1)^2 + (x1 - 2)^2 under x0 + x1 <= 1 and bounds +-10 (minimum (0, 1), f = 2).
// Wall time per solve is the benchmark's real time; the counters give the cost evaluations
// NLopt counted, its result code (3 ftol, 4 xtol, 5 max eval), whether the solve succeeded,
// and the final cost.

#include "MotionPlanning/Optimization/DenseLift.h"
#include "MotionPlanning/Optimization/OptimizerNLopt.h"
#include "MotionPlanning/Optimization/SimpleConstraints.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace Vantorel::Robotics::MotionPlanning::Optimization;

namespace
{
	using DenseJacobianRef = AbstractFunctionBase::DenseJacobianRef;

	struct Problem
	{
		std::unique_ptr<DenseLiftRnToR> cost;
		std::unique_ptr<DenseLiftRnToRm> rows;
		std::unique_ptr<SimpleConstraints> constraint;
		ConstraintsStack stack;
		Eigen::VectorXd lower;
		Eigen::VectorXd upper;
	};

	/// The target of the cost: 2 everywhere (every row active at the solution) or
	/// 0.5 + 0.25 (i mod 4) (every second row active).
	std::unique_ptr<Problem> quadratic200(bool everyRowActive)
	{
		constexpr int n = 200;
		constexpr int m = 100;
		auto problem = std::make_unique<Problem>();
		Eigen::MatrixXd Q = Eigen::MatrixXd::Zero(n, n);
		for (int i = 0; i < n; ++i)
		{
			Q(i, i) = 2.0;
			if (i + 1 < n)
				Q(i, i + 1) = Q(i + 1, i) = -0.5;
		}
		const Eigen::VectorXd t = everyRowActive ? Eigen::VectorXd::Constant(n, 2.0)
												 : Eigen::VectorXd(Eigen::VectorXd::NullaryExpr(n, [](Eigen::Index i) { return 0.5 + 0.25 * static_cast<double>(i % 4); }));
		problem->cost = std::make_unique<DenseLiftRnToR>(n, [Q, t](const Eigen::Ref<const Eigen::VectorXd>& x, double& f, std::optional<DenseJacobianRef> J) {
			const Eigen::VectorXd gradient = Q * (x - t);
			f = 0.5 * (x - t).dot(gradient);
			if (J)
				J->row(0) = gradient.transpose();
			return true;
		});
		Eigen::MatrixXd A = Eigen::MatrixXd::Zero(m, n);
		for (int r = 0; r < m; ++r)
		{
			A(r, 2 * r) += 1.0;
			A(r, 2 * r + 1) += 1.0;
			A(r, (2 * r + 7) % n) -= 0.5;
		}
		problem->rows = std::make_unique<DenseLiftRnToRm>(n, m,
			[A](const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd> y, std::optional<DenseJacobianRef> J) {
				y.noalias() = A * x;
				if (J)
					*J = A;
				return true;
			});
		problem->constraint = std::make_unique<SimpleConstraints>(*problem->rows, std::vector<double>(m, -1.0), std::vector<double>(m, 1.0));
		problem->stack.push_back(*problem->constraint);
		problem->lower = Eigen::VectorXd::Constant(n, -10.0);
		problem->upper = Eigen::VectorXd::Constant(n, 10.0);
		return problem;
	}

	std::unique_ptr<Problem> toy()
	{
		auto problem = std::make_unique<Problem>();
		problem->cost = std::make_unique<DenseLiftRnToR>(2, [](const Eigen::Ref<const Eigen::VectorXd>& x, double& f, std::optional<DenseJacobianRef> J) {
			f = (x[0] - 1.0) * (x[0] - 1.0) + (x[1] - 2.0) * (x[1] - 2.0);
			if (J)
			{
				(*J)(0, 0) = 2.0 * (x[0] - 1.0);
				(*J)(0, 1) = 2.0 * (x[1] - 2.0);
			}
			return true;
		});
		problem->rows = std::make_unique<DenseLiftRnToRm>(2, 1,
			[](const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd> y, std::optional<DenseJacobianRef> J) {
				y[0] = x[0] + x[1];
				if (J)
					J->setOnes();
				return true;
			});
		problem->constraint = std::make_unique<SimpleConstraints>(*problem->rows, std::vector<double>{-1e23}, std::vector<double>{1.0});
		problem->stack.push_back(*problem->constraint);
		problem->lower = Eigen::VectorXd::Constant(2, -10.0);
		problem->upper = Eigen::VectorXd::Constant(2, 10.0);
		return problem;
	}

	void solveRepeatedly(benchmark::State& state, Problem& problem)
	{
		OptimizerNLopt optimizer(problem.lower, problem.upper, *problem.cost, problem.stack);
		const Eigen::VectorXd start = Eigen::VectorXd::Zero(problem.lower.size());
		Eigen::VectorXd x = start;
		bool succeeded = false;
		for (auto _ : state)
		{
			x = start;
			succeeded = static_cast<bool>(optimizer.solve(x));
			benchmark::DoNotOptimize(x.data());
		}
		double f = 0.0;
		problem.cost->value(x, f);
		state.counters["evaluations"] = optimizer.lastEvaluationCount();
		state.counters["nlopt_result"] = optimizer.lastResult().value_or(0);
		state.counters["succeeded"] = succeeded ? 1.0 : 0.0;
		state.counters["cost"] = f;
	}

	void BM_Solve_Quadratic200_EveryRowActive(benchmark::State& state)
	{
		const std::unique_ptr<Problem> problem = quadratic200(true);
		solveRepeatedly(state, *problem);
	}
	BENCHMARK(BM_Solve_Quadratic200_EveryRowActive)->Unit(benchmark::kMillisecond)->UseRealTime();

	void BM_Solve_Quadratic200_HalfTheRowsActive(benchmark::State& state)
	{
		const std::unique_ptr<Problem> problem = quadratic200(false);
		solveRepeatedly(state, *problem);
	}
	BENCHMARK(BM_Solve_Quadratic200_HalfTheRowsActive)->Unit(benchmark::kMillisecond)->UseRealTime();

	void BM_Solve_Toy(benchmark::State& state)
	{
		const std::unique_ptr<Problem> problem = toy();
		solveRepeatedly(state, *problem);
	}
	BENCHMARK(BM_Solve_Toy)->Unit(benchmark::kMicrosecond)->UseRealTime();
}

BENCHMARK_MAIN();
