// The TCP text client on loopback, against the tests' loopback peer.
//
// `EchoRoundTrip`: one 100-byte frame (99 characters and "\n") goes out through
// `sendSomething`, the peer echoes it, and `receiveSomething` is called until it is back.
// Counters: `rtt_p50_us` and `rtt_p99_us`, the median and 99th percentile of the round trip;
// items/s is messages per second, one at a time. The peer's loop waits up to 10 ms per turn
// but wakes on the data, so it adds its wake-up, not its period.
//
// `IdleReceiveThreadCpu`: a connected client whose peer stays silent, received on a thread of
// its own in the loop of the socket tool; `cpu_percent` is that thread's CPU time over the
// wall time of each 1 s iteration (a receive waits up to 50 ms for data, so idle it sleeps).

#include "IO/GenericSocketInterface.h"

#include <Core/Log.h>
#include <Support/LoopbackPeer.h>

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using Vantorel::Robotics::GenericSocketInterface;
using Vantorel::Testing::LoopbackPeer;

namespace
{
	struct Link
	{
		Link() : socket(peer.address(), peer.port())
		{
			if (!socket.connect())
				throw std::runtime_error("no connection to the loopback peer");
			std::lock_guard<std::mutex> lock(socket.separatorMutex);
			socket.sendSeparator = "\n";
			socket.receiveSeparator = "\n";
		}
		LoopbackPeer peer;
		GenericSocketInterface socket;
	};

	double percentile(std::vector<double> values, double p)
	{
		if (values.empty())
			return 0.0;
		std::sort(values.begin(), values.end());
		const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
		return values[index];
	}

	void BM_EchoRoundTrip(benchmark::State& state)
	{
		Vantorel::Log::g_globalLevel = 3; // the received-text notes are not part of the cost
		Link link;
		link.peer.setEcho(true);
		const std::string message(99, 'm');
		std::vector<double> microseconds;
		for (auto _ : state)
		{
			const auto start = std::chrono::steady_clock::now();
			if (!link.socket.sendSomething(message))
			{
				state.SkipWithError("send failed");
				break;
			}
			std::size_t got = 0;
			while (got == 0)
				got = link.socket.receiveSomething().size();
			microseconds.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
		}
		state.SetItemsProcessed(state.iterations());
		state.counters["rtt_p50_us"] = percentile(microseconds, 0.50);
		state.counters["rtt_p99_us"] = percentile(microseconds, 0.99);
	}
	BENCHMARK(BM_EchoRoundTrip)->UseRealTime();

	double threadCpuSeconds(clockid_t clock)
	{
		timespec t{};
		clock_gettime(clock, &t);
		return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
	}

	void BM_IdleReceiveThreadCpu(benchmark::State& state)
	{
		Vantorel::Log::g_globalLevel = 3;
		Link link;
		std::atomic<bool> stop{false};
		std::thread receiver([&] {
			while (!stop.load() && link.socket.isConnected())
				link.socket.receiveSomething();
		});
		clockid_t clock{};
		pthread_getcpuclockid(receiver.native_handle(), &clock);
		std::vector<double> percents;
		for (auto _ : state)
		{
			const double cpuBefore = threadCpuSeconds(clock);
			const auto wallBefore = std::chrono::steady_clock::now();
			std::this_thread::sleep_for(std::chrono::seconds(1));
			const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
			percents.push_back(100.0 * (threadCpuSeconds(clock) - cpuBefore) / wall);
		}
		stop = true;
		receiver.join();
		state.counters["cpu_percent"] = percentile(percents, 0.5);
	}
	BENCHMARK(BM_IdleReceiveThreadCpu)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK_MAIN();
