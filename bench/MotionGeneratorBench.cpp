// Per-cycle cost of the Cartesian interpolation generators on the Panda arm, against the
// 1 ms cycle of a real-time loop and the 2 ms of a relaxed one.
//
// Each benchmark iteration is one control cycle of a motion that translates the effector by
// 100 mm while turning it by 0.3 rad (50 mm/s, 50 mm/s², 1 rad/s, 2 rad/s²), run the way the
// simulated robot runs it: every command becomes the next cycle's state. The argument is the
// cycle time in microseconds; it sets how far the effector moves between two cycles and so how
// far each inverse kinematics starts from its answer. Only the generator call is timed (state
// building is not); a finished motion starts again from the ready pose.
//
// Counters: `p999_us` and `worst_us`, the 99.9th percentile and the slowest cycle seen (on a
// shared machine the worst case is mostly the scheduler's); `share_of_cycle`, the mean cost as
// a share of the cycle time; `ik_failures`, cycles that ended a motion with an error.

#include "CartesianInterpolationJointMotionGenerator.h"
#include "CartesianInterpolationMotionGenerator.h"
#include "ControlIterationInfo.h"
#include "Model/RobotModel.h"
#include "RobotInstance.h"
#include "RobotState.h"

#include <Core/Log.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Vantorel::Robotics;

namespace
{
	const Eigen::VectorXd kPandaReady = (Eigen::VectorXd(7) << 0, -M_PI / 4, 0, -3 * M_PI / 4, 0, M_PI / 2, M_PI / 4).finished();

	std::shared_ptr<RobotInstance> pandaInstance()
	{
		static const std::shared_ptr<const RobotModel> model = RobotModel::loadFromFiles(
			std::string(VANTOREL_SOURCE_DIR) + "/Resources/Robots/franka/franka_description", "urdf/panda_arm.urdf", "urdf/panda_arm.srdf",
			"panda_arm", {"panda_link0", "panda_link8", "panda_link8"});
		return model ? std::make_shared<RobotInstance>(model) : nullptr;
	}

	RobotState stateAt(const std::shared_ptr<RobotInstance>& instance, const Eigen::VectorXd& q)
	{
		JointState joints;
		joints.position.measured = q;
		return RobotState(instance, joints);
	}

	CartesianInterpolationMotionGenerator::Parameters motionFrom(const RobotState& start)
	{
		CartesianInterpolationMotionGenerator::Parameters parameters;
		parameters.target = *start.world_T_effector();
		parameters.target.translation() += Eigen::Vector3d(60.0, 0.0, -80.0);
		parameters.target.linear() = Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()).toRotationMatrix() * parameters.target.linear();
		parameters.rateLimits = {50.0, 1.0, 50.0, 2.0};
		return parameters;
	}

	/// Runs cycles of generators made by `make` (which initialises them on the state it is
	/// given); `commandToJoints` turns a step's command into the next state's joints.
	template <typename Generator, typename Make, typename CommandToJoints>
	void runCycles(benchmark::State& bench, Make make, CommandToJoints commandToJoints)
	{
		const auto panda = pandaInstance();
		if (!panda)
		{
			bench.SkipWithError("the Panda files could not be read");
			return;
		}
		Vantorel::Log::g_globalLevel = 5; // failures are counted, not printed
		const double cycleTime = static_cast<double>(bench.range(0)) * 1e-6;

		Eigen::VectorXd q = kPandaReady;
		std::unique_ptr<Generator> generator = make(stateAt(panda, q));
		ControlIterationInfo info;
		int iteration = 0;
		std::vector<double> times;
		times.reserve(1 << 20);
		double total = 0.0;
		long failures = 0;
		for (auto _ : bench)
		{
			info.state = stateAt(panda, q);
			info.iteration = iteration;
			info.elapsed = iteration * cycleTime;
			const auto begin = std::chrono::steady_clock::now();
			auto step = (*generator)(info);
			const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
			bench.SetIterationTime(seconds);
			times.push_back(seconds);
			total += seconds;

			++iteration;
			q = commandToJoints(step.command, q);
			if (step.finished)
			{
				failures += step.error ? 1 : 0;
				q = kPandaReady;
				generator = make(stateAt(panda, q));
				iteration = 0;
			}
		}
		if (times.empty())
			return;
		std::sort(times.begin(), times.end());
		bench.counters["p999_us"] = times[static_cast<std::size_t>(0.999 * static_cast<double>(times.size() - 1))] * 1e6;
		bench.counters["worst_us"] = times.back() * 1e6;
		bench.counters["share_of_cycle"] = total / static_cast<double>(times.size()) / cycleTime;
		bench.counters["ik_failures"] = static_cast<double>(failures);
	}

	void CartesianInterpolationJointCycle(benchmark::State& bench)
	{
		runCycles<CartesianInterpolationJointMotionGenerator>(
			bench,
			[](const RobotState& start) {
				auto generator = std::make_unique<CartesianInterpolationJointMotionGenerator>(motionFrom(start));
				generator->init(start);
				return generator;
			},
			[](const Eigen::VectorXd& command, const Eigen::VectorXd&) { return command; });
	}

	/// The same motion without inverse kinematics, for comparison: the robot does not move.
	void CartesianInterpolationCycle(benchmark::State& bench)
	{
		runCycles<CartesianInterpolationMotionGenerator>(
			bench,
			[](const RobotState& start) {
				auto generator = std::make_unique<CartesianInterpolationMotionGenerator>(motionFrom(start));
				generator->init(start);
				return generator;
			},
			[](const Eigen::Isometry3d&, const Eigen::VectorXd& q) { return q; });
	}
}

BENCHMARK(CartesianInterpolationJointCycle)->Arg(1000)->Arg(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(CartesianInterpolationCycle)->Arg(1000)->Arg(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
