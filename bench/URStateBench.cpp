// Cost of one conversion of an RTDE state into a `URRobotState`, the work the UR state
// stream does every 20 ms and the UR runner every 100 ms while a motion runs.
//
// The RTDE state is the receive interface's state object of a simulated UR5e on the
// test-advanced clock, so no package arrives while the conversion is timed; the instance is
// on the built-in UR5e model. `Convert` times the conversion alone; `ConvertAndShare` adds the
// shared copy that the publishers make of the result.
//
// Counter: `allocs_per_call`, the heap allocations (every malloc, so Eigen's too) that one call
// makes on the calling thread: the three vectors the RTDE getters return (joints, two poses),
// the joint vector of the new state and the state's own copy of it, and what the state's
// constructor spends on asking the model for its joint count.

#include "Support/AllocationCounter.h"

#include "Files/PathHandler.h"
#include "RobotInstance.h"
#include "UniversalRobots/URModels.h"
#include "UniversalRobots/URRobotStateConversions.h"

#include <ur_rtde/extensions.h>
#include <ur_rtde/robot_state.h>
#include <ur_rtde/rtde_receive_interface.h>
#include <ur_rtde/simulated_arm.h>

#include <benchmark/benchmark.h>

#include <memory>

using namespace Vantorel::Robotics;
using Vantorel::Testing::AllocationCounter;

namespace
{
	struct Setup
	{
		Setup() : arm("ur-sim-bench", ur_rtde::simulation::ArmModel::UR5e, ur_rtde::simulation::ClockMode::Manual)
		{
			IO::registerDefaultPathHandlers();
			instance = std::make_shared<RobotInstance>(UR5eArmRobotModel());
			arm->setJointPositions({0.3, -1.2, 1.4, -1.6, -1.5, 0.4});
			receive = std::make_unique<ur_rtde::RTDEReceiveInterface>("ur-sim-bench");
			arm->advance(arm->period());
			state = ur_rtde::extensions::robot_state(*receive);
		}

		ur_rtde::simulation::ScopedArm arm;
		std::shared_ptr<const RobotInstance> instance;
		std::unique_ptr<ur_rtde::RTDEReceiveInterface> receive;
		std::shared_ptr<ur_rtde::RobotState> state;
	};

	Setup& setup()
	{
		static Setup instance;
		return instance;
	}

	template <typename Call>
	void countAllocations(benchmark::State& state, Call&& call)
	{
		if (!AllocationCounter::available())
			return;
		AllocationCounter counter;
		call();
		state.counters["allocs_per_call"] = static_cast<double>(counter.count());
	}

	void Convert(benchmark::State& state)
	{
		Setup& s = setup();
		for (auto _ : state)
			benchmark::DoNotOptimize(URRobotStateToURRobotState(*s.state, s.instance));
		countAllocations(state, [&s] { benchmark::DoNotOptimize(URRobotStateToURRobotState(*s.state, s.instance)); });
	}
	BENCHMARK(Convert);

	void ConvertAndShare(benchmark::State& state)
	{
		Setup& s = setup();
		const auto share = [&s] {
			std::shared_ptr<const RobotState> published = std::make_shared<URRobotState>(URRobotStateToURRobotState(*s.state, s.instance));
			benchmark::DoNotOptimize(published);
		};
		for (auto _ : state)
			share();
		countAllocations(state, share);
	}
	BENCHMARK(ConvertAndShare);
}

BENCHMARK_MAIN();
