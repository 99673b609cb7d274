// The growing lock-free queue that carries a Franka motion's states from the control thread to
// the monitor thread.
//
// `Throughput`: one producer and one consumer thread move 1,000,000 integers through a new
// queue (15 entries at first, so the run includes its growth); items/s is the rate.
//
// `ProducerAgainstSlowConsumer`: the producer pushes 20,000 robot states (about 2.3 KiB each)
// as fast as it can into a new queue while the consumer takes one every 10 µs, so the queue
// must grow to hold nearly all of them. Counters: `push_p99_ns` and `push_max_ns`, the 99th
// percentile and the slowest push (a push that adds a block allocates it); `final_capacity`,
// the entries the queue could hold at the end.

#include "SpscQueue.h"

#include <franka/robot_state.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

using Vantorel::Robotics::SpscQueue;

namespace
{
	void BM_Throughput(benchmark::State& bench)
	{
		constexpr std::uint64_t kItems = 1000000;
		for (auto _ : bench)
		{
			SpscQueue<std::uint64_t> queue(15);
			std::thread producer([&] {
				for (std::uint64_t i = 0; i < kItems; ++i)
					queue.push(i);
			});
			std::uint64_t received = 0;
			std::uint64_t value = 0;
			while (received < kItems)
				if (queue.pop(value))
					++received;
			producer.join();
			benchmark::DoNotOptimize(value);
		}
		bench.SetItemsProcessed(static_cast<int64_t>(bench.iterations() * kItems));
	}

	void BM_ProducerAgainstSlowConsumer(benchmark::State& bench)
	{
		using Clock = std::chrono::steady_clock;
		constexpr int kItems = 20000;
		std::vector<double> latencies;
		latencies.reserve(kItems);
		double finalCapacity = 0.0;
		for (auto _ : bench)
		{
			SpscQueue<franka::RobotState> queue(15);
			std::atomic<bool> producing{true};
			std::thread consumer([&] {
				franka::RobotState state;
				for (;;)
				{
					const bool got = queue.pop(state);
					if (!got && !producing.load())
						break;
					std::this_thread::sleep_for(std::chrono::microseconds(10));
				}
			});
			franka::RobotState state;
			for (int i = 0; i < kItems; ++i)
			{
				state.time = franka::Duration(static_cast<uint64_t>(i));
				const auto start = Clock::now();
				queue.push(state);
				latencies.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
			}
			finalCapacity = static_cast<double>(queue.capacity());
			producing.store(false);
			consumer.join();
		}
		std::sort(latencies.begin(), latencies.end());
		bench.counters["push_p99_ns"] = latencies[static_cast<size_t>(0.99 * static_cast<double>(latencies.size()))];
		bench.counters["push_max_ns"] = latencies.back();
		bench.counters["final_capacity"] = finalCapacity;
	}
}

BENCHMARK(BM_Throughput)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProducerAgainstSlowConsumer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();
