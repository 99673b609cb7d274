/*
 * Checks that a log message is built only when its level is wanted, and that messages logged by
 * several threads at once reach the capturing sink without loss.
 */
#include <Core/Log.h>

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using Vantorel::Testing::CapturingLogSink;

TEST(Log, MessagesBelowTheGlobalLevelAreNeverComposed)
{
	CapturingLogSink log(3);
	int composed = 0;
	// The macro can skip its message argument, which a function call would evaluate first; the
	// counter shows whether it did.
	auto expensive = [&] {
		++composed;
		return "x";
	};
	VANTOREL_LOG(1, "Cat", expensive());
	EXPECT_EQ(composed, 0);
	VANTOREL_LOG(4, "Cat", expensive() << 42);
	EXPECT_EQ(composed, 1);
	ASSERT_EQ(log.messages().size(), 1u);
	EXPECT_EQ(log.messages()[0].message, "x42");
	EXPECT_EQ(log.messages()[0].category, "Cat");
	EXPECT_EQ(log.messages()[0].level, 4);
}

TEST(Log, ConcurrentMessagesAreAllDelivered)
{
	CapturingLogSink log(0);
	Vantorel::Log::setConsoleLevel(10);
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; ++t)
		threads.emplace_back([] {
			for (int i = 0; i < 250; ++i)
				LOG_INFO("T", "m" << i);
		});
	for (auto& t : threads)
		t.join();
	Vantorel::Log::setConsoleLevel(3);
	EXPECT_EQ(log.messages().size(), 1000u);
}
