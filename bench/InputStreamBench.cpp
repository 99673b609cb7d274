// The input streams' work loops and the pad read that the game-controller loop makes.
//
// `JoystickLoop` and `KeyboardLoop`: the game-controller stream (1 ms period, on the gainput
// stand-in's virtual pad, left stick at full) and the keyboard stream (10 ms period, Right bound
// and held) run for 2 s each. Counters: `period_p50_ms` and `period_p99_ms`, percentiles of the
// time between two records as a listener receives them; `jitter_p99_ms`, the 99th percentile of
// |interval − period|; `cpu_percent`, the process's CPU time over the run per wall time (one
// core is 100). `records` is how many arrived.
//
// `PadUpdate`: one `InputManager::Update` of a manager with one pad on a virtual controller
// (the SDL poll and the read of six axes and the A button under the stand-in's mutex).

#include "IO/JoystickTrackingStream.h"
#include "IO/KeyboardTrackingStream.h"

#include <Core/Properties.h>
#include <Stream/StreamData.h>

#include <gainput/VirtualPad.h>
#include <gainput/gainput.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

using namespace Vantorel;
using namespace Vantorel::Robotics;

namespace
{
	double processCpuSeconds()
	{
		timespec now{};
		clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
		return double(now.tv_sec) + now.tv_nsec * 1e-9;
	}

	double percentile(std::vector<double> values, double p)
	{
		if (values.empty())
			return 0.0;
		std::sort(values.begin(), values.end());
		const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(std::ceil(p * values.size())) - 1);
		return values[index];
	}

	/// Runs `stream` for `seconds` and fills the counters from the arrival times of its records.
	void measureLoop(benchmark::State& bench, Stream& stream, double periodMs, double seconds, const std::function<void()>& whileRunning)
	{
		std::mutex mutex;
		std::vector<std::chrono::steady_clock::time_point> arrivals;
		arrivals.reserve(static_cast<std::size_t>(seconds * 1000.0 / periodMs * 2));
		auto connection = stream.signalStreamData.connect([&](std::shared_ptr<const StreamData>) {
			const auto now = std::chrono::steady_clock::now();
			std::lock_guard<std::mutex> lock(mutex);
			arrivals.push_back(now);
		});
		const double cpuBefore = processCpuSeconds();
		const auto wallBefore = std::chrono::steady_clock::now();
		stream.start();
		whileRunning();
		const auto until = wallBefore + std::chrono::duration<double>(seconds);
		while (std::chrono::steady_clock::now() < until)
		{
			QCoreApplication::processEvents();
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
		stream.stop();
		const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
		const double cpu = processCpuSeconds() - cpuBefore;
		connection->disconnect();

		std::vector<double> intervals, jitter;
		for (std::size_t i = 1; i < arrivals.size(); ++i)
		{
			const double ms = std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count();
			intervals.push_back(ms);
			jitter.push_back(std::fabs(ms - periodMs));
		}
		bench.counters["records"] = double(arrivals.size());
		bench.counters["period_p50_ms"] = percentile(intervals, 0.50);
		bench.counters["period_p99_ms"] = percentile(intervals, 0.99);
		bench.counters["jitter_p99_ms"] = percentile(jitter, 0.99);
		bench.counters["cpu_percent"] = 100.0 * cpu / wall;
	}

	void BM_JoystickLoop(benchmark::State& bench)
	{
		gainput::VirtualPad pad;
		pad.SetFloat(gainput::PadButtonLeftStickX, 1.f);
		for (auto _ : bench)
		{
			JoystickTrackingStream stream("Joystick Tracking Stream");
			measureLoop(bench, stream, 1.0, 2.0, [] {});
		}
	}
	BENCHMARK(BM_JoystickLoop)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

	void BM_KeyboardLoop(benchmark::State& bench)
	{
		for (auto _ : bench)
		{
			KeyboardTrackingStream stream;
			Properties bindings;
			for (const std::string* action : {&KeyboardTrackingStream::T_XMinus, &KeyboardTrackingStream::T_YPlus, &KeyboardTrackingStream::T_YMinus,
					 &KeyboardTrackingStream::T_ZPlus, &KeyboardTrackingStream::T_ZMinus, &KeyboardTrackingStream::R_XPlus,
					 &KeyboardTrackingStream::R_XMinus, &KeyboardTrackingStream::R_YPlus, &KeyboardTrackingStream::R_YMinus,
					 &KeyboardTrackingStream::R_ZPlus, &KeyboardTrackingStream::R_ZMinus})
				bindings.setParam(*action, std::string());
			bindings.setParam(KeyboardTrackingStream::T_XPlus, std::string("Right"));
			stream.configure(&bindings);
			QObject target;
			measureLoop(bench, stream, 10.0, 2.0, [&] {
				QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
				QCoreApplication::sendEvent(&target, &press);
			});
		}
	}
	BENCHMARK(BM_KeyboardLoop)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

	void BM_PadUpdate(benchmark::State& bench)
	{
		gainput::VirtualPad pad;
		pad.SetFloat(gainput::PadButtonLeftStickX, 0.5f);
		gainput::InputManager manager(true, gainput::GetDefaultAllocator());
		gainput::InputDevicePad* device = manager.CreateAndGetDevice<gainput::InputDevicePad>();
		for (auto _ : bench)
		{
			manager.Update();
			benchmark::DoNotOptimize(device->GetFloat(gainput::PadButtonLeftStickX));
		}
	}
	BENCHMARK(BM_PadUpdate);
}

int main(int argc, char** argv)
{
	// The keyboard stream listens through the application object's event filters.
	QCoreApplication application(argc, argv);
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
