// The host's wall clock and its scoped test override.

#include <Core/DateTime.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

using namespace Vantorel;

TEST(DateTimeTest, TheOverrideHoldsTheClockForEveryThreadWhileItLives)
{
	// Gives the system time as whole milliseconds in the same unsigned type as the clock under
	// test, so both compare directly.
	const auto systemNow = [] {
		return static_cast<std::uint64_t>(
			std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
	};
	{
		DateTime::ScopedClockOverride clock(1'000);
		EXPECT_EQ(DateTime::currentMillisecondsSinceEpochUtc(), 1'000u);
		clock.advance(50);
		std::uint64_t seenElsewhere = 0;
		// The read happens on another thread, and the join before the check makes its result
		// visible here: 1000 + 50 = 1050.
		std::thread other([&] { seenElsewhere = DateTime::currentMillisecondsSinceEpochUtc(); });
		other.join();
		EXPECT_EQ(seenElsewhere, 1'050u);
		clock.set(7);
		EXPECT_EQ(clock.now(), 7u);
		EXPECT_EQ(DateTime::currentMillisecondsSinceEpochUtc(), 7u);
		EXPECT_THROW(DateTime::ScopedClockOverride second(3), std::logic_error);
		EXPECT_EQ(DateTime::currentMillisecondsSinceEpochUtc(), 7u) << "the refused override changed nothing";
	}
	// The override ended with its block. Two system readings bracket the host's reading, so no
	// tolerance is needed.
	const std::uint64_t before = systemNow();
	const std::uint64_t reading = DateTime::currentMillisecondsSinceEpochUtc();
	EXPECT_GE(reading, before);
	EXPECT_LE(reading, systemNow());
}
