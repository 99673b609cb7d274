// How long "STOP" holds its caller on a UR arm: `URRunner::stopMotion` during a joint motion
// at 3 rad/s and 10 rad/s^2, 150 ms (speeding up) or 700 ms (cruising) into it. The caller is
// the panel's STOP button on the GUI thread; the goal is well under 50 ms, as the call only
// asks the arm to brake and the wait thread sees the motion to its end.
//
// The arm is a simulated UR5e on its own steady clock (500 Hz), so the braking takes its real
// time (0.11 s and 0.45 s); only the call itself is timed (manual time). Counter:
// `max_call_ms`, the longest call of the run.

#include "Files/PathHandler.h"
#include "RobotInstance.h"
#include "UniversalRobots/URModels.h"
#include "UniversalRobots/URRunner.h"

#include <ur_rtde/simulated_arm.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

using namespace Vantorel::Robotics;

namespace
{
	const std::vector<double> kStart = {0.3, -1.2, 1.4, -1.6, -1.5, 0.4};

	void StopMotion(benchmark::State& state)
	{
		IO::registerDefaultPathHandlers();
		ur_rtde::simulation::ScopedArm arm("ur-sim-stop-bench", ur_rtde::simulation::ArmModel::UR5e, ur_rtde::simulation::ClockMode::Steady);
		URRunner runner(URRobotLocation("ur-sim-stop-bench", ROBOT_NAME_UR5E), std::make_shared<RobotInstance>(UR5eArmRobotModel()),
			RateLimits{0, 0, 0, 0});
		if (!runner.connect())
		{
			state.SkipWithError("the simulated arm did not connect");
			return;
		}
		const auto into = std::chrono::milliseconds(state.range(0));
		double longest = 0.0;
		for (auto _ : state)
		{
			while (arm->isMoving())
				std::this_thread::sleep_for(std::chrono::milliseconds(5));
			arm->setJointPositions(kStart);
			Eigen::VectorXd target = Eigen::Map<const Eigen::VectorXd>(kStart.data(), 6);
			target[0] += 2.5;
			const MotionResult result = runner.startMotion(target, RateLimits{250, 3.0, 500, 10.0});
			if (!result.future)
			{
				state.SkipWithError("the motion did not start");
				return;
			}
			std::this_thread::sleep_for(into);
			const auto begin = std::chrono::steady_clock::now();
			runner.stopMotion();
			const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
			state.SetIterationTime(seconds);
			longest = std::max(longest, seconds);
			result.future->wait();
		}
		state.counters["max_call_ms"] = longest * 1e3;
	}
	BENCHMARK(StopMotion)->Arg(150)->Arg(700)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK_MAIN();
