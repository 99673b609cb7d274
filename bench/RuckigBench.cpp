// Online trajectory generation for a 7-axis arm: the cost of an update that plans a new
// trajectory (mean; the worst call and the 99th and 99.9th percentiles through counters,
// the percentiles less exposed to preemption on a busy machine), from rest and from random moving states, and a validity run over random start and target states that follows each
// trajectory at 1 kHz, with a retarget mid-motion in a quarter of the cases, and prints
// the share of runs that stayed within the limits, reached the target and reported
// Finished. Limits are checked on the output and on its finite differences with a
// tolerance of 1e-9 relative to the limit (at least 1e-9): with jerk limits in the
// thousands and trajectories of seconds, the time steps themselves carry rounding of
// 1e-12 relative, more than an absolute 1e-9 leaves. `--ruckig_cases=N` sets the size of
// the validity run (100000; 0 skips it).

#include "BenchMain.h"
#include <ruckig/ruckig.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
	constexpr std::size_t dofs = 7;
	constexpr double period = 0.001;
	using Input = ruckig::InputParameter<dofs>;

	class CaseGenerator
	{
	public:
		explicit CaseGenerator(unsigned seed)
			: m_random(seed)
		{
		}

		double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(m_random); }

		// Limits of arm joints (rad/s, rad/s², rad/s³), positions within ±2 rad; moving
		// states are drawn within the limits, including the velocity the acceleration
		// will carry the axis to.
		Input next(bool moving, bool movingTarget)
		{
			Input input;
			input.synchronization = ruckig::Synchronization::Time;
			for (std::size_t i = 0; i < dofs; ++i)
			{
				const double v = uniform(0.5, 3.0);
				const double a = uniform(1.0, 20.0);
				const double j = uniform(10.0, 5000.0);
				input.max_velocity[i] = v;
				input.max_acceleration[i] = a;
				input.max_jerk[i] = j;
				input.current_position[i] = uniform(-2.0, 2.0);
				input.target_position[i] = uniform(-2.0, 2.0);
				if (moving)
				{
					drawState(v, a, j, 1.0, input.current_velocity[i], input.current_acceleration[i]);
				}
				if (movingTarget)
				{
					drawState(v, a, j, -1.0, input.target_velocity[i], input.target_acceleration[i]);
				}
			}
			return input;
		}

	private:
		void drawState(double vMax, double aMax, double jMax, double direction, double& v, double& a)
		{
			do
			{
				v = uniform(-vMax, vMax);
				a = uniform(-aMax, aMax);
			} while (std::abs(v + direction * a * std::abs(a) / (2.0 * jMax)) > vMax);
		}

		std::mt19937_64 m_random;
	};

	void newTrajectory(benchmark::State& state, bool moving, ruckig::Synchronization synchronization)
	{
		CaseGenerator generator(7);
		std::vector<Input> inputs;
		for (int k = 0; k < 4096; ++k)
		{
			inputs.push_back(generator.next(moving, moving && k % 2 == 1));
			inputs.back().synchronization = synchronization;
		}
		ruckig::Ruckig<dofs> otg(period);
		ruckig::OutputParameter<dofs> output;
		std::size_t k = 0;
		double worst = 0.0;
		std::vector<double> times;
		times.reserve(1 << 22);
		std::size_t failures = 0;
		for (auto _ : state)
		{
			const auto start = std::chrono::steady_clock::now();
			const ruckig::Result result = otg.update(inputs[k++ % inputs.size()], output);
			const auto stop = std::chrono::steady_clock::now();
			benchmark::DoNotOptimize(output.new_position);
			const double seconds = std::chrono::duration<double>(stop - start).count();
			worst = std::max(worst, seconds);
			if (times.size() < times.capacity())
			{
				times.push_back(seconds);
			}
			state.SetIterationTime(seconds);
			failures += (static_cast<int>(result) < 0 || !output.new_calculation) ? 1 : 0;
		}
		state.counters["worst_us"] = worst * 1e6;
		if (!times.empty())
		{
			auto percentile = [&](std::size_t perMille) {
				const auto rank = times.begin() + static_cast<std::ptrdiff_t>(times.size() * perMille / 1000);
				std::nth_element(times.begin(), rank, times.end());
				return *rank * 1e6;
			};
			state.counters["p99_us"] = percentile(990);
			state.counters["p999_us"] = percentile(999);
		}
		state.counters["failures"] = static_cast<double>(failures);
	}

	void BM_NewTrajectoryFromRest(benchmark::State& state)
	{
		newTrajectory(state, false, ruckig::Synchronization::Phase);
	}

	void BM_NewTrajectoryFromMovingState(benchmark::State& state)
	{
		newTrajectory(state, true, ruckig::Synchronization::Time);
	}

	void BM_NewTrajectoryWithoutSynchronization(benchmark::State& state)
	{
		newTrajectory(state, true, ruckig::Synchronization::None);
	}

	// Following a trajectory without replanning, for comparison.
	void BM_FollowTrajectory(benchmark::State& state)
	{
		CaseGenerator generator(11);
		Input input = generator.next(true, false);
		ruckig::Ruckig<dofs> otg(period);
		ruckig::OutputParameter<dofs> output;
		for (auto _ : state)
		{
			if (otg.update(input, output) == ruckig::Result::Finished)
			{
				state.PauseTiming();
				input = generator.next(true, false);
				state.ResumeTiming();
				continue;
			}
			output.pass_to_input(input);
		}
	}

	BENCHMARK(BM_NewTrajectoryFromRest)->UseManualTime()->Unit(benchmark::kMicrosecond);
	BENCHMARK(BM_NewTrajectoryFromMovingState)->UseManualTime()->Unit(benchmark::kMicrosecond);
	BENCHMARK(BM_NewTrajectoryWithoutSynchronization)->UseManualTime()->Unit(benchmark::kMicrosecond);
	BENCHMARK(BM_FollowTrajectory)->Unit(benchmark::kNanosecond);

	// Follows one case to its end; returns an empty string when it was valid.
	std::string followCase(Input input, CaseGenerator& generator, int retargetStep)
	{
		constexpr double tolerance = 1e-9;
		auto bound = [](double limit) { return limit + tolerance * std::max(1.0, limit); };
		ruckig::Ruckig<dofs> otg(period);
		ruckig::OutputParameter<dofs> output;
		auto p = input.current_position;
		auto v = input.current_velocity;
		auto a = input.current_acceleration;
		for (int step = 0; step < 1000000; ++step)
		{
			if (step == retargetStep)
			{
				for (std::size_t i = 0; i < dofs; ++i)
				{
					input.target_position[i] = generator.uniform(-2.0, 2.0);
				}
			}
			const ruckig::Result result = otg.update(input, output);
			if (static_cast<int>(result) < 0)
			{
				return "result " + std::to_string(static_cast<int>(result)) + " at step " + std::to_string(step);
			}
			for (std::size_t i = 0; i < dofs; ++i)
			{
				const double vMax = bound(input.max_velocity[i]);
				const double aMax = bound(input.max_acceleration[i]);
				const double jMax = bound(input.max_jerk[i]);
				const double dp = (output.new_position[i] - p[i]) / period;
				const double dv = (output.new_velocity[i] - v[i]) / period;
				const double da = (output.new_acceleration[i] - a[i]) / period;
				if (std::abs(output.new_velocity[i]) > vMax || std::abs(dp) > vMax ||
					std::abs(output.new_acceleration[i]) > aMax || std::abs(dv) > aMax || std::abs(da) > jMax)
				{
					char text[200];
					std::snprintf(text, sizeof(text), "limit at step %d axis %zu: v %.12g dp %.12g a %.12g dv %.12g da %.12g",
						step, i, output.new_velocity[i], dp, output.new_acceleration[i], dv, da);
					return text;
				}
			}
			p = output.new_position;
			v = output.new_velocity;
			a = output.new_acceleration;
			output.pass_to_input(input);
			if (result == ruckig::Result::Finished)
			{
				for (std::size_t i = 0; i < dofs; ++i)
				{
					if (std::abs(p[i] - input.target_position[i]) > tolerance ||
						std::abs(v[i] - input.target_velocity[i]) > tolerance ||
						std::abs(a[i] - input.target_acceleration[i]) > tolerance)
					{
						return "finished off the target on axis " + std::to_string(i);
					}
				}
				return {};
			}
		}
		return "not finished";
	}

	void runValidity(int cases)
	{
		CaseGenerator generator(2024);
		int valid = 0;
		int shown = 0;
		const auto start = std::chrono::steady_clock::now();
		for (int c = 0; c < cases; ++c)
		{
			// Starts at rest or moving, targets at rest or moving, and time or phase
			// synchronisation, in all combinations.
			Input input = generator.next(c % 2 == 1, c % 4 >= 2);
			input.synchronization = (c % 8 >= 4) ? ruckig::Synchronization::Phase : ruckig::Synchronization::Time;
			const int retargetStep = (c % 3 == 0) ? static_cast<int>(generator.uniform(1.0, 500.0)) : -1;
			const std::string problem = followCase(input, generator, retargetStep);
			if (problem.empty())
			{
				++valid;
			}
			else if (shown++ < 10)
			{
				std::printf("case %d: %s\n", c, problem.c_str());
			}
		}
		const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		std::printf("\nValidity run: %d of %d random 7-axis cases valid (%.3f %%, goal 100 %%): limits within 1e-9, "
					"relative to the limits, target reached, Finished reported (%.1f s)\n",
			valid, cases, 100.0 * valid / cases, seconds);
	}
}

int main(int argc, char** argv)
{
	return Vantorel::Bench::runBenchmarksThenCountedPass(argc, argv, "ruckig_cases", 100000, runValidity);
}
