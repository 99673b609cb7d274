// The growing lock-free queue between one producer and one consumer thread.

#include "SpscQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

using Vantorel::Robotics::SpscQueue;

TEST(SpscQueue, NeverRefusesAndGrowsByBlocksTwiceTheLargestUpTo512)
{
	SpscQueue<int> queue(15);
	EXPECT_EQ(queue.capacity(), 15u);
	// Capacities after each growth: 15 + 30 + 60 + 120 + 240 + 480 + 512 + 512.
	const std::size_t expected[] = {45, 105, 225, 465, 945, 1457, 1969};
	int pushed = 0;
	// Doubling the block of 480 would give 960, so the cap of 512 sets the size of the last two
	// blocks.
	for (std::size_t total : expected)
	{
		const std::size_t before = queue.capacity();
		// Waits for the capacity to change, so the test does not depend on which push starts the
		// growth.
		while (queue.capacity() == before)
			queue.push(pushed++);
		EXPECT_EQ(queue.capacity(), total);
	}
	for (int i = 0; i < pushed; ++i)
	{
		int value = -1;
		ASSERT_TRUE(queue.pop(value));
		ASSERT_EQ(value, i);
	}
	int value = -1;
	EXPECT_FALSE(queue.pop(value));
	// A failed pop leaves the output variable as it was.
	EXPECT_EQ(value, -1);
	// Drained blocks are reused: refilling to the same level adds none.
	const std::size_t capacity = queue.capacity();
	for (int i = 0; i < pushed; ++i)
		queue.push(i);
	EXPECT_EQ(queue.capacity(), capacity);
}

TEST(SpscQueue, PopMovesTheEntryOutAndConsumeReadsItInPlace)
{
	SpscQueue<std::unique_ptr<int>> queue(2);
	queue.push(std::make_unique<int>(7));
	queue.push(std::make_unique<int>(8));
	std::unique_ptr<int> out;
	ASSERT_TRUE(queue.pop(out));
	ASSERT_TRUE(out);
	EXPECT_EQ(*out, 7);
	EXPECT_TRUE(queue.consume([](std::unique_ptr<int>& entry) { EXPECT_EQ(*entry, 8); }));
	// The previous call removed the entry after the callback had read it. On an empty queue the
	// callback is not run at all.
	EXPECT_FALSE(queue.consume([](std::unique_ptr<int>&) { ADD_FAILURE(); }));
}

// A producer racing the consumer across many growths and block reuses: every entry arrives
// once, in order.
TEST(SpscQueue, AWriterThreadRacingTheReaderLosesAndReordersNothing)
{
	constexpr std::uint64_t kCount = 2000000;
	SpscQueue<std::uint64_t> queue(15);
	std::thread producer([&] {
		for (std::uint64_t i = 0; i < kCount; ++i)
			queue.push(i);
	});
	std::uint64_t next = 0;
	bool ordered = true;
	while (next < kCount)
	{
		std::uint64_t value = 0;
		if (queue.pop(value))
		{
			// Collects the result in one flag instead of making two million separate expectations.
			ordered = ordered && value == next;
			++next;
		}
		else
			std::this_thread::yield();
	}
	// Joining first means nothing more can arrive, so the final pop reliably detects a surplus
	// entry.
	producer.join();
	EXPECT_TRUE(ordered);
	std::uint64_t extra = 0;
	EXPECT_FALSE(queue.pop(extra));
}

TEST(SpscQueue, TryPushGrowsOnlyIntoTheRoomTheConsumerMadeReady)
{
	SpscQueue<int> queue(2);
	EXPECT_TRUE(queue.tryPush(1));
	EXPECT_TRUE(queue.tryPush(2));
	EXPECT_FALSE(queue.tryPush(3)) << "full, and no room made ready";
	EXPECT_EQ(queue.capacity(), 2u);
	EXPECT_TRUE(queue.prepareGrowth());
	// One block is already waiting unused, so a second request adds nothing.
	EXPECT_FALSE(queue.prepareGrowth());
	EXPECT_TRUE(queue.tryPush(3));
	EXPECT_EQ(queue.capacity(), 2u + SpscQueue<int>::kMaxBlockCapacity) << "one block, however often asked";
	// Entry 3 already sits in the new block; these fill it exactly to its end.
	for (int i = 4; i <= 2 + static_cast<int>(SpscQueue<int>::kMaxBlockCapacity); ++i)
		ASSERT_TRUE(queue.tryPush(i));
	EXPECT_FALSE(queue.tryPush(0));
	int value = 0;
	for (int expected = 1; expected <= 2 + static_cast<int>(SpscQueue<int>::kMaxBlockCapacity); ++expected)
	{
		ASSERT_TRUE(queue.pop(value));
		ASSERT_EQ(value, expected);
	}
	EXPECT_FALSE(queue.pop(value));
	EXPECT_TRUE(queue.tryPush(7)) << "drained blocks take entries again";
}

TEST(SpscQueue, AWriterThatMustNotAllocateRacingAGrowingReaderLosesOnlyWhatItWasRefused)
{
	constexpr std::uint64_t kCount = 200000;
	SpscQueue<std::uint64_t> queue(4);
	std::vector<std::uint64_t> refused;
	// At most every entry is refused, so this reserve keeps push_back in the writer thread from
	// allocating.
	refused.reserve(kCount);
	std::atomic<bool> done{false};
	std::thread writer([&] {
		for (std::uint64_t i = 0; i < kCount; ++i)
			if (!queue.tryPush(i))
				refused.push_back(i);
		// Pairs with the acquire load in the reader: once it sees true, it also sees every push
		// made before.
		done.store(true, std::memory_order_release);
	});
	std::vector<std::uint64_t> read;
	read.reserve(kCount);
	std::uint64_t value = 0;
	for (;;)
	{
		// Room is made on the reader's side, on every turn, so that the writer never has to
		// allocate.
		queue.prepareGrowth();
		if (queue.pop(value))
			read.push_back(value);
		else if (done.load(std::memory_order_acquire))
		{
			// Entries may have arrived between the failed pop and the load of done, so the queue
			// is emptied once more.
			while (queue.pop(value))
				read.push_back(value);
			break;
		}
		else
			std::this_thread::yield();
	}
	writer.join();
	// What was read is what was accepted, in order.
	std::vector<std::uint64_t> accepted;
	std::size_t r = 0;
	// The refused values are in ascending order, so one pass separates them. With 0 to 3 pushed
	// and 2 refused, the accepted ones are 0, 1 and 3.
	for (std::uint64_t i = 0; i < kCount; ++i)
		if (r < refused.size() && refused[r] == i)
			++r;
		else
			accepted.push_back(i);
	EXPECT_EQ(read, accepted);
}
