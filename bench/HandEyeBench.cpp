// The hand-eye solvers: solve time for 10, 100 and 1000 pose pairs of the reference noise model
// (the closed form fits all n(n-1)/2 motion pairs, so it grows with the square of the samples;
// the refinement adds a few Gauss–Newton passes over the samples), and, after the timed cases,
// both solvers' mean errors over seeded trials of 10 noisy poses (`--trials=N`, 100 by default;
// 0 skips them), and, beside the closed form that solves rotation and translation at once (the
// tests' reference), their mean errors with the marker on a robot that tilts at most 5 degrees
// (10, 20 and 50 poses).

#include "BenchMain.h"

#include <Support/HandEyeScenes.h>
#include <Support/SimultaneousHandEye.h>
#include <Vision/HandEyeSolver.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>

using namespace Vantorel;

namespace
{
	const Testing::HandEyeScene& sceneOf(std::size_t poses)
	{
		static std::map<std::size_t, Testing::HandEyeScene> scenes;
		auto found = scenes.find(poses);
		if (found == scenes.end())
		{
			std::mt19937_64 random(poses);
			found = scenes.emplace(poses, Testing::makeHandEyeScene(random, poses, HandEye::Setup::TrackerOnRobot, Testing::referenceNoise())).first;
		}
		return found->second;
	}

	void solve(benchmark::State& state, HandEye::Solver solver)
	{
		const auto& scene = sceneOf(static_cast<std::size_t>(state.range(0)));
		for (auto _ : state)
		{
			auto result = HandEye::calibrate(scene.robot, scene.tracker, HandEye::Setup::TrackerOnRobot, solver);
			if (!result)
				state.SkipWithError(result.error().c_str());
			benchmark::DoNotOptimize(result);
		}
		state.SetComplexityN(state.range(0));
	}

	void BM_ClosedForm(benchmark::State& state) { solve(state, HandEye::Solver::ClosedForm); }
	void BM_Refined(benchmark::State& state) { solve(state, HandEye::Solver::Refined); }

	BENCHMARK(BM_ClosedForm)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
	BENCHMARK(BM_Refined)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

	double angleBetween(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b)
	{
		const Eigen::Quaterniond q(a.transpose() * b);
		return 2.0 * std::atan2(q.vec().norm(), std::abs(q.w()));
	}

	void weakTilts(int trials);

	void meanErrors(int trials)
	{
		for (const auto setup : {HandEye::Setup::TrackerOnRobot, HandEye::Setup::MarkerOnRobot})
			for (const auto solver : {HandEye::Solver::ClosedForm, HandEye::Solver::Refined})
			{
				std::mt19937_64 random(4711);
				double rotation = 0.0, translation = 0.0, worstRotation = 0.0, worstTranslation = 0.0;
				int failed = 0;
				for (int trial = 0; trial < trials; ++trial)
				{
					const auto scene = Testing::makeHandEyeScene(random, 10, setup, Testing::referenceNoise());
					const auto result = HandEye::calibrate(scene.robot, scene.tracker, setup, solver);
					if (!result)
					{
						++failed;
						continue;
					}
					const double r = angleBetween(result->handEye.linear(), scene.handEye.linear());
					const double t = (result->handEye.translation() - scene.handEye.translation()).norm();
					rotation += r;
					translation += t;
					worstRotation = std::max(worstRotation, r);
					worstTranslation = std::max(worstTranslation, t);
				}
				const int solved = trials - failed;
				std::printf("%s, %s: %d trials of 10 noisy poses, mean error %.3g rad / %.3g mm, worst %.3g rad / %.3g mm%s\n",
					setup == HandEye::Setup::TrackerOnRobot ? "tracker on robot" : "marker on robot",
					solver == HandEye::Solver::ClosedForm ? "closed form" : "refined", trials, solved ? rotation / solved : 0.0,
					solved ? translation / solved : 0.0, worstRotation, worstTranslation, failed ? " (some failed)" : "");
			}
		weakTilts(trials);
	}

	/// Mean errors of the closed form, the simultaneous closed form and the refinement with the
	/// marker on a robot that turns at most 5 degrees, side by side.
	void weakTilts(int trials)
	{
		const auto setup = HandEye::Setup::MarkerOnRobot;
		for (const std::size_t poses : {std::size_t(10), std::size_t(20), std::size_t(50)})
		{
			std::mt19937_64 random(1234 + poses);
			double sums[3][2] = {};
			int solved = 0;
			for (int trial = 0; trial < trials; ++trial)
			{
				const auto scene = Testing::makeHandEyeScene(random, poses, setup, Testing::referenceNoise(), Testing::RobotTurns{0.0, 5.0});
				const auto closed = HandEye::calibrate(scene.robot, scene.tracker, setup, HandEye::Solver::ClosedForm);
				const auto simultaneous = Testing::simultaneousClosedFormHandEye(scene.robot, scene.tracker, setup);
				const auto refined = HandEye::calibrate(scene.robot, scene.tracker, setup, HandEye::Solver::Refined);
				if (!closed || !simultaneous || !refined)
					continue;
				++solved;
				const Eigen::Isometry3d* estimates[3] = {&closed->handEye, &*simultaneous, &refined->handEye};
				for (int k = 0; k < 3; ++k)
				{
					sums[k][0] += angleBetween(estimates[k]->linear(), scene.handEye.linear());
					sums[k][1] += (estimates[k]->translation() - scene.handEye.translation()).norm();
				}
			}
			if (solved == 0)
				continue;
			std::printf("marker on robot, tilts up to 5 deg, %zu poses, %d of %d trials: mean error closed form %.3g rad / %.3g mm, "
						"simultaneous closed form %.3g rad / %.3g mm, refined %.3g rad / %.3g mm\n",
				poses, solved, trials, sums[0][0] / solved, sums[0][1] / solved, sums[1][0] / solved, sums[1][1] / solved, sums[2][0] / solved,
				sums[2][1] / solved);
		}
	}
}

int main(int argc, char** argv)
{
	return Vantorel::Bench::runBenchmarksThenCountedPass(argc, argv, "trials", 100, meanErrors);
}
