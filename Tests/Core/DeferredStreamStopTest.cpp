// Stopping a stream from one of its own threads.

#include "DeferredStreamStop.h"

#include <Stream/Stream.h>
#include <Support/WaitUntil.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace Vantorel::Robotics;
using State = Vantorel::Stream::State;

namespace
{
	/// A stream whose reader thread asks for its stop when told to, as a stream that lost its
	/// connection does.
	class ReadingStream : public Vantorel::Stream
	{
	public:
		ReadingStream() : Vantorel::Stream("reading") {}
		~ReadingStream() override
		{
			stopper.finish();
			close();
		}

		/// Makes the reader ask for the stream's stop and end.
		void loseConnection() { lost.store(true); }

		DeferredStreamStop stopper{*this};
		std::atomic<int> stops{0};

	protected:
		bool openImpl() override { return true; }
		bool closeImpl() override { return true; }
		bool startImpl() override
		{
			stopper.newRun();
			lost.store(false);
			quit.store(false);
			reader = std::thread([this] {
				while (!quit.load())
				{
					if (lost.load())
					{
						stopper.request();
						return;
					}
					std::this_thread::yield();
				}
			});
			return true;
		}
		bool stopImpl() override
		{
			// Stopping waits for the reader: the reader itself could not stop the stream.
			quit.store(true);
			reader.join();
			++stops;
			return true;
		}
		std::optional<WorkContinuation> doWork() override { return std::nullopt; }

	private:
		std::thread reader;
		std::atomic<bool> lost{false};
		std::atomic<bool> quit{false};
	};
}

TEST(DeferredStreamStop, ARequestFromTheStreamsOwnThreadStopsItOnceAndAFinishedStopIgnoresLaterRequests)
{
	ReadingStream stream;
	for (int run = 1; run <= 3; ++run)
	{
		ASSERT_TRUE(stream.start());
		stream.loseConnection();
		ASSERT_TRUE(Vantorel::Testing::waitUntil([&] { return stream.currentState() == State::Opened; }));
		EXPECT_EQ(stream.stops.load(), run);
	}

	// Once finished (the owner's destructor), a request leaves the stream as it is.
	ASSERT_TRUE(stream.start());
	stream.stopper.finish();
	stream.loseConnection();
	stream.stopper.request();
	EXPECT_EQ(stream.currentState(), State::Running);
	EXPECT_TRUE(stream.stop());
	EXPECT_EQ(stream.stops.load(), 4);
}
