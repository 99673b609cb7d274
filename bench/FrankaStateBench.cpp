// Cost of converting one Panda state into a `RobotState`, the work the Franka streams do for
// every state the robot sends (1000 a second), on one thread and on three threads at once
// (a runner's control and monitor threads and a state stream's reader).
//
// The state is a real one, read once from a simulated Panda; only the conversion is timed.
// Counter: `allocs_per_call`, heap allocations (malloc, so Eigen's vectors count too) per
// conversion on the converting thread (-1 under a sanitizer, where they cannot be counted).

#include "Support/AllocationCounter.h"
#include "Franka/FrankaModels.h"
#include "Franka/FrankaStateConversions.h"
#include "Files/PathHandler.h"
#include "RobotInstance.h"

#include <franka/robot.h>
#include <franka/simulated_panda.h>

#include <benchmark/benchmark.h>

#include <memory>

using namespace Vantorel::Robotics;

namespace
{
	struct Fixture
	{
		Fixture()
		{
			IO::registerDefaultPathHandlers();
			auto arm = franka::simulation::SimulatedPanda::add("sim-panda-bench");
			arm->setClockMode(franka::simulation::ClockMode::kDeterministic);
			arm->setJointPositions({0.1, -0.6, 0.2, -2.2, 0.1, 1.7, 0.5});
			franka::Robot robot("sim-panda-bench", franka::RealtimeConfig::kIgnore);
			state = robot.readOnce();
			auto writable = std::make_shared<RobotInstance>(frankaPandaArmRobotModel());
			writable->set_flange_T_effector_override(Eigen::Isometry3d(Eigen::Translation3d(0.0, 0.0, 103.4)));
			instance = writable;
		}
		franka::RobotState state;
		std::shared_ptr<const RobotInstance> instance;
	};

	const Fixture& fixture()
	{
		static const Fixture f;
		return f;
	}

	void BM_FrankaRobotStateToRobotState(benchmark::State& bench)
	{
		const Fixture& f = fixture();
		std::size_t calls = 0;
		Vantorel::Testing::AllocationCounter allocations;
		for (auto _ : bench)
		{
			RobotState converted = frankaRobotStateToRobotState(f.state, f.instance);
			benchmark::DoNotOptimize(converted);
			++calls;
		}
		const double perCall = calls ? static_cast<double>(allocations.count()) / static_cast<double>(calls) : 0.0;
		// Each thread counts its own allocations; the counter shows their mean.
		bench.counters["allocs_per_call"] =
			benchmark::Counter(Vantorel::Testing::AllocationCounter::available() ? perCall : -1.0, benchmark::Counter::kAvgThreads);
	}
}

BENCHMARK(BM_FrankaRobotStateToRobotState)->Threads(1)->UseRealTime();
BENCHMARK(BM_FrankaRobotStateToRobotState)->Threads(3)->UseRealTime();

BENCHMARK_MAIN();
