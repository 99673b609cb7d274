// Whether the simulated robot keeps its two rates on this machine: the stream's publication
// every millisecond (the host worker's `doWork`) and the motion loop at 500 Hz and at 1 kHz.
// Each run lasts 10 s of real time on a started simulated Panda arm. The rates should be
// within 0.5 % of the nominal ones (`rate_share` between 0.995 and 1.005). On a machine busy
// with other work, stalls of the whole process longer than two periods cost their skipped
// cycles; `chrt -f 10 FakeRobotLoopBench` measures the loops themselves.
//
// `Publication` records the arrival of every state while no motion runs. `MotionLoop/<Hz>`
// runs a joint motion that never finishes on its own (the stream keeps publishing every
// millisecond beside it) and records the start of every loop cycle as its generator sees it.
//
// Counters, from the intervals between consecutive events: `p50_us`, `p90_us`, `p99_us`,
// `p999_us` and `max_us`, percentiles of the interval's deviation from the period (|interval −
// period|, microseconds); `missed`, intervals of two periods or more (a cycle that did not
// happen in its period); `events` and `expected`, the events counted and the number the period
// asks for over the run; `rate_share`, their ratio.

#include "Percentile.h"

#include "ControlIterationInfo.h"
#include "FakeRobotControlStream.h"
#include "Model/RobotModel.h"
#include "RobotInstance.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Vantorel::Robotics;
using Clock = std::chrono::steady_clock;

using Vantorel::Bench::percentile;

namespace
{
	std::shared_ptr<const RobotModel> pandaArm()
	{
		static const std::shared_ptr<const RobotModel> model = RobotModel::loadFromFiles(
			std::string(VANTOREL_SOURCE_DIR) + "/Resources/Robots/franka/franka_description", "urdf/panda_arm.urdf", "urdf/panda_arm.srdf",
			"panda_arm", {"panda_link0", "panda_link8", "panda_link8"});
		return model;
	}

	class BenchRobot : public FakeRobotControlStream
	{
	public:
		explicit BenchRobot(double loopRateHz = 500.0) : FakeRobotControlStream("Franka Emika Panda", "Bench Simulated Robot")
		{
			m_loopRateHz = loopRateHz;
		}
		~BenchRobot() override { shutDown(); }

	protected:
		void initRobotInstance() override
		{
			if (!m_robotInstance)
				RobotStateStream::init(std::make_shared<RobotInstance>(pandaArm()));
		}
	};

	/// Records time points into storage reserved up front, so that recording allocates nothing.
	class TimeRecorder
	{
	public:
		explicit TimeRecorder(std::size_t capacity) { m_times.reserve(capacity); }
		void record()
		{
			const auto now = Clock::now();
			std::lock_guard<std::mutex> lock(m_mutex);
			if (m_times.size() < m_times.capacity())
				m_times.push_back(now);
		}
		std::vector<Clock::time_point> times() const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_times;
		}

	private:
		mutable std::mutex m_mutex;
		std::vector<Clock::time_point> m_times;
	};

	/// Holds the robot still until stopped, recording the start of every cycle.
	class RecordingGenerator : public MotionGenerator<Eigen::VectorXd>
	{
	public:
		struct Parameters : MotionGeneratorParametersBase<Parameters>
		{
		};
		explicit RecordingGenerator(TimeRecorder& recorder) : MotionGenerator(std::make_unique<Parameters>()), m_recorder(recorder) {}

		MotionStep<Eigen::VectorXd> operator()(const ControlIterationInfo& info) override
		{
			m_recorder.record();
			return {m_stopRequested.load(), false, info.state->jointState().position.measured};
		}

	protected:
		bool initImpl() override { return true; }

	private:
		TimeRecorder& m_recorder;
	};

	void report(benchmark::State& state, const std::vector<Clock::time_point>& times, std::chrono::microseconds period, double seconds)
	{
		std::vector<double> deviations;
		std::int64_t missed = 0;
		const double periodUs = static_cast<double>(period.count());
		for (std::size_t i = 1; i < times.size(); ++i)
		{
			const double intervalUs = std::chrono::duration<double, std::micro>(times[i] - times[i - 1]).count();
			deviations.push_back(std::abs(intervalUs - periodUs));
			if (intervalUs >= 2.0 * periodUs)
				++missed;
		}
		const double expected = seconds * 1e6 / periodUs;
		state.counters["p50_us"] = percentile(deviations, 0.5);
		state.counters["p90_us"] = percentile(deviations, 0.9);
		state.counters["p99_us"] = percentile(deviations, 0.99);
		state.counters["p999_us"] = percentile(deviations, 0.999);
		state.counters["max_us"] = deviations.empty() ? 0.0 : *std::max_element(deviations.begin(), deviations.end());
		state.counters["missed"] = static_cast<double>(missed);
		state.counters["events"] = static_cast<double>(times.size());
		state.counters["expected"] = expected;
		state.counters["rate_share"] = static_cast<double>(times.size()) / expected;
	}

	void Publication(benchmark::State& state)
	{
		const double seconds = static_cast<double>(state.range(0));
		for (auto _ : state)
		{
			BenchRobot robot;
			TimeRecorder recorder(static_cast<std::size_t>(seconds * 1000 * 2));
			if (!robot.open() || !robot.start())
			{
				state.SkipWithError("the simulated robot did not start");
				return;
			}
			const auto connection = robot.signalStreamData.connect([&](std::shared_ptr<const Vantorel::StreamData>) { recorder.record(); });
			std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
			connection->disconnect();
			robot.close();
			report(state, recorder.times(), std::chrono::milliseconds(1), seconds);
		}
	}

	void MotionLoop(benchmark::State& state)
	{
		const double rate = static_cast<double>(state.range(0));
		const double seconds = static_cast<double>(state.range(1));
		for (auto _ : state)
		{
			BenchRobot robot(rate);
			TimeRecorder recorder(static_cast<std::size_t>(seconds * rate * 2));
			if (!robot.open() || !robot.start())
			{
				state.SkipWithError("the simulated robot did not start");
				return;
			}
			const MotionResult result = robot.startMotion(std::make_unique<RecordingGenerator>(recorder));
			if (!result.future)
			{
				state.SkipWithError("the motion was refused");
				return;
			}
			std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
			robot.stopMotion();
			result.future->wait();
			robot.close();
			report(state, recorder.times(), std::chrono::microseconds(static_cast<std::int64_t>(1e6 / rate)), seconds);
		}
	}
}

BENCHMARK(Publication)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MotionLoop)->Args({500, 10})->Args({1000, 10})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
