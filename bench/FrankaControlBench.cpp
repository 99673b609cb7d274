// The Franka runner's control cycle against the robot's 1 ms budget.
//
// - BM_CallbackPath: one cycle of the runner's control callback (`FrankaMotionCycle`): the
//   velocity guard, the hand-over of the state to a consumer thread, the conversion, a joint
//   generator's step and the command. Counters: mean and p99 of one cycle (µs); the goal is a
//   p99 under 100 µs.
// - BM_RunnerCycleDeterministic: whole cycles of a real motion through `FrankaRunner` on a
//   simulated Panda whose clock never waits: the runner's callback plus the simulated robot's
//   own command checks. Counters: mean and p99 of the time between two generator calls (µs).
// - BM_TenSecondMotionRealTime: a 10 s motion on the simulated Panda's real-time clock, with the
//   robot's stop after 20 missed cycles switched on. Counters: iterations per second as the
//   interruption report computes them (robot time), per wall-clock second, and missed cycles.
//   The robot expects 1000 it/s; below 950 the runner advises checking the loop.

#include "ControlIterationInfo.h"
#include "ControllerConstants.h"
#include "Files/PathHandler.h"
#include "Franka/FrankaLocation.h"
#include "Franka/FrankaModels.h"
#include "Franka/FrankaMotionCycle.h"
#include "Franka/FrankaRunner.h"
#include "Franka/FrankaStateConversions.h"
#include "JointPositionMotionGenerator.h"
#include "RobotInstance.h"

#include <franka/robot.h>
#include <franka/simulated_panda.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

using namespace Vantorel::Robotics;
using franka::simulation::ClockMode;
using franka::simulation::SimulatedPanda;
using Clock = std::chrono::steady_clock;

namespace
{
	std::shared_ptr<RobotInstance> pandaInstance()
	{
		static const bool registered = [] {
			IO::registerDefaultPathHandlers();
			return true;
		}();
		(void)registered;
		return std::make_shared<RobotInstance>(frankaPandaArmRobotModel());
	}

	void setTimingCounters(benchmark::State& bench, std::vector<double> microseconds)
	{
		if (microseconds.empty())
			return;
		std::sort(microseconds.begin(), microseconds.end());
		bench.counters["mean_us"] = std::accumulate(microseconds.begin(), microseconds.end(), 0.0) / static_cast<double>(microseconds.size());
		bench.counters["p99_us"] = microseconds[static_cast<std::size_t>(0.99 * static_cast<double>(microseconds.size() - 1))];
		bench.counters["max_us"] = microseconds.back();
	}

	/// A joint motion of every joint by 0.3 rad, slow enough to last the whole benchmark.
	std::unique_ptr<JointPositionMotionGenerator> slowJointMotion(const RobotState& start)
	{
		JointPositionMotionGenerator::Parameters parameters;
		parameters.target = start.jointState().position.measured.array() + 0.3;
		parameters.rateLimits = RateLimits{100.0, 0.05, 100.0, 0.5};
		auto generator = std::make_unique<JointPositionMotionGenerator>(std::move(parameters));
		generator->init(start);
		return generator;
	}

	void BM_CallbackPath(benchmark::State& bench)
	{
		auto arm = SimulatedPanda::add("sim-panda-bench-path");
		arm->setClockMode(ClockMode::kDeterministic);
		const franka::RobotState state = franka::Robot("sim-panda-bench-path", franka::RealtimeConfig::kIgnore).readOnce();
		const std::shared_ptr<RobotInstance> instance = pandaInstance();
		const RobotState start = frankaRobotStateToRobotState(state, instance);
		auto generator = slowJointMotion(start);

		FrankaMotionOutlet outlet(500, 64);
		std::atomic<bool> done{false};
		std::thread monitor([&] {
			franka::RobotState taken;
			FrankaCycleEvent event;
			while (!done.load(std::memory_order_relaxed))
			{
				const bool popped = outlet.popState(taken);
				while (outlet.popEvent(event))
					outlet.handled();
				if (popped)
					outlet.handled();
				else
					std::this_thread::yield();
			}
		});

		ControlIterationInfo info;
		info.state = start;
		info.init();
		const std::atomic<double> limit{2.0};
		const std::atomic<bool> abortRequested{false};
		FrankaMotionCycle<Eigen::VectorXd, franka::JointPositions> cycle(
			*generator,
			[](const Eigen::VectorXd& q) -> std::optional<franka::JointPositions> { return vectorToFrankaJointPositions(q); },
			FrankaStateConverter(instance, std::nullopt), info, outlet, limit, abortRequested);
		std::vector<double> cycles;
		cycles.reserve(1 << 20);
		for (auto _ : bench)
		{
			const auto begin = Clock::now();
			franka::JointPositions command = cycle(state, franka::Duration(1));
			benchmark::DoNotOptimize(command);
			if (cycles.size() < cycles.capacity())
				cycles.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
		}
		done = true;
		monitor.join();
		setTimingCounters(bench, std::move(cycles));
		SimulatedPanda::remove("sim-panda-bench-path");
	}

	/// What a `TimedHold` noted; it outlives the generator, which the runner destroys.
	struct Timing
	{
		std::vector<Clock::time_point> calls;
		std::int32_t lastIteration = 0;
		double lastElapsed = 0.0;
	};

	/// Holds the robot's desired positions and notes when each cycle called it; finishes after
	/// `cycles` cycles or, when `seconds` is positive, once that much robot time has passed.
	class TimedHold : public MotionGenerator<Eigen::VectorXd>
	{
	public:
		struct Parameters : MotionGeneratorParametersBase<Parameters>
		{
		};
		TimedHold(Timing& timing, std::size_t cycles, double seconds = 0.0)
			: MotionGenerator<Eigen::VectorXd>(std::make_unique<Parameters>()), m_timing(timing), m_cycles(cycles), m_seconds(seconds)
		{
		}
		MotionStep<Eigen::VectorXd> operator()(const ControlIterationInfo& info) override
		{
			if (m_timing.calls.size() < m_timing.calls.capacity())
				m_timing.calls.push_back(Clock::now());
			m_timing.lastIteration = info.iteration;
			m_timing.lastElapsed = info.elapsed;
			const bool finished = m_seconds > 0.0 ? info.elapsed >= m_seconds : static_cast<std::size_t>(info.iteration) + 1 >= m_cycles;
			return {finished, false, info.state->jointState().position.desiredOrMeasured()};
		}

	protected:
		bool initImpl() override { return true; }

	private:
		Timing& m_timing;
		std::size_t m_cycles;
		double m_seconds;
	};

	std::unique_ptr<FrankaRunner> readyRunner(const std::string& address)
	{
		auto runner = std::make_unique<FrankaRunner>(FrankaLocation(address), pandaInstance(), RateLimits{});
		runner->setRateLimits(RateLimits{100.0, 2.0, 100.0, 2.0});
		runner->activateController(*runner->controllerWithName(CONTROLLER_NATIVE_JOINT_IMPEDANCE));
		if (!runner->connect())
			return nullptr;
		while (!runner->canStartNewMotion())
			std::this_thread::yield();
		return runner;
	}

	void BM_RunnerCycleDeterministic(benchmark::State& bench)
	{
		const std::string address = "sim-panda-bench-cycle";
		auto arm = SimulatedPanda::add(address);
		arm->setClockMode(ClockMode::kDeterministic);
		auto runner = readyRunner(address);
		if (!runner)
		{
			bench.SkipWithError("no connection");
			return;
		}
		constexpr std::size_t kCycles = 20000;
		std::vector<double> intervals;
		std::size_t cycles = 0;
		for (auto _ : bench)
		{
			Timing timing;
			timing.calls.reserve(kCycles);
			const MotionResult result = runner->startMotion(std::make_unique<TimedHold>(timing, kCycles));
			if (!result.future || !result.future->get())
			{
				bench.SkipWithError("the motion did not end well");
				break;
			}
			bench.PauseTiming();
			while (!runner->canStartNewMotion())
				std::this_thread::yield();
			for (std::size_t i = 1; i < timing.calls.size(); ++i)
				intervals.push_back(std::chrono::duration<double, std::micro>(timing.calls[i] - timing.calls[i - 1]).count());
			cycles += timing.calls.size();
			bench.ResumeTiming();
		}
		bench.counters["cycles_per_s"] = benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
		setTimingCounters(bench, std::move(intervals));
		runner.reset();
		SimulatedPanda::remove(address);
	}

	void BM_TenSecondMotionRealTime(benchmark::State& bench)
	{
		const std::string address = "sim-panda-bench-realtime";
		auto arm = SimulatedPanda::add(address);
		arm->setStopAfterMissedCycles(true);
		auto runner = readyRunner(address);
		if (!runner)
		{
			bench.SkipWithError("no connection");
			return;
		}
		for (auto _ : bench)
		{
			Timing timing;
			timing.calls.reserve(11000);
			const MotionResult result = runner->startMotion(std::make_unique<TimedHold>(timing, 0, 10.0));
			if (!result.future)
			{
				bench.SkipWithError("refused");
				break;
			}
			bool ok = false;
			try
			{
				ok = result.future->get();
			}
			catch (const std::future_error&)
			{
			}
			if (!ok)
			{
				bench.SkipWithError("the robot stopped the motion (20 missed cycles in a row)");
				break;
			}
			// The generator's last call fulfilled the future: what it noted is complete.
			const double wall = std::chrono::duration<double>(timing.calls.back() - timing.calls.front()).count();
			bench.counters["iterations"] = timing.lastIteration;
			bench.counters["it_per_s"] = timing.lastElapsed > 0.0 ? timing.lastIteration / timing.lastElapsed : 0.0;
			bench.counters["it_per_wall_s"] = wall > 0.0 ? timing.lastIteration / wall : 0.0;
			bench.counters["missed_cycles"] = std::round(timing.lastElapsed * 1000.0) - timing.lastIteration;
			while (!runner->canStartNewMotion())
				std::this_thread::yield();
		}
		runner.reset();
		SimulatedPanda::remove(address);
	}
}

BENCHMARK(BM_CallbackPath)->UseRealTime();
BENCHMARK(BM_RunnerCycleDeterministic)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenSecondMotionRealTime)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
