/*
 * Drives the gate with hand-written integer times, so no real clock takes part. The table test
 * sends each list of times through a fresh gate and compares which events passed. The thread test
 * shares one gate and has many calls compete for a single interval.
 */
#include "IntervalGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

using Vantorel::Robotics::IntervalGate;

namespace
{
	/// How many of the events at `times` pass a fresh 10-unit gate.
	std::vector<bool> passes(IntervalGate::FirstEvent first, const std::vector<std::int64_t>& times)
	{
		IntervalGate gate(10, first);
		std::vector<bool> result;
		for (std::int64_t t : times)
			result.push_back(gate.tryPass(t));
		return result;
	}
}

TEST(IntervalGate, LetsOneEventPassPerIntervalFromTheFirstOnOrAfterIt)
{
	using First = IntervalGate::FirstEvent;
	struct Case
	{
		const char* what;
		First first;
		std::vector<std::int64_t> times;
		std::vector<bool> expected;
	};
	// The interval is measured from the last pass, not on a fixed grid: after passes at 0 and 18,
	// the event at 27 is only 9 later and is held back. An earlier time leaves the reference
	// alone, so after 100 and 50 the next pass is at 110.
	const std::vector<Case> cases = {
		{"first starts the interval", First::StartsInterval, {1000}, {false}},
		{"first passes", First::Passes, {1000}, {true}},
		{"5 apart: every other one", First::StartsInterval, {0, 5, 10, 15, 20, 25}, {false, false, true, false, true, false}},
		{"10 apart: each after the first", First::StartsInterval, {0, 10, 20, 30}, {false, true, true, true}},
		{"9.x apart never reaches a whole interval", First::Passes, {0, 9, 18, 27}, {true, false, true, false}},
		// A clock that steps back (a test clock, a corrected wall clock) is not a new interval.
		{"time going back", First::Passes, {100, 50, 105, 110}, {true, false, false, true}},
	};
	for (const Case& c : cases)
		EXPECT_EQ(passes(c.first, c.times), c.expected) << c.what;
}

TEST(IntervalGate, OfManyThreadsAtTheSameMomentOnlyOnePasses)
{
	IntervalGate gate(10, IntervalGate::FirstEvent::Passes);
	// This pass sets the reference to 0, so each time in the loop lies exactly one interval after
	// the last pass.
	ASSERT_TRUE(gate.tryPass(0));
	for (std::int64_t now : {10, 20, 30, 40})
	{
		std::atomic<int> passed{0};
		std::vector<std::thread> threads;
		for (int i = 0; i < 8; ++i)
			threads.emplace_back([&] {
				for (int k = 0; k < 100; ++k)
					passed += gate.tryPass(now) ? 1 : 0;
			});
		for (std::thread& t : threads)
			t.join();
		EXPECT_EQ(passed.load(), 1) << "at " << now;
	}
}
