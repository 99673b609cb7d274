#pragma once
// Stopping a stream from one of its own threads.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Vantorel
{
	class Stream;
}

namespace Vantorel::Robotics
{
	/// Stops a stream on a thread of its own, for a stream that learns on one of its own
	/// threads (a reader, a robot's monitor) that it cannot go on, for instance because its
	/// connection broke. Those threads cannot stop the stream themselves: stopping waits for
	/// them.
	///
	/// Owned by the stream. The stream calls `newRun` in `startImpl`, so that a stop asked for
	/// during an earlier run never ends a later one, and `finish` in its destructor before it
	/// closes, while the stream is still whole.
	///
	/// Threads: `request` from any thread; `newRun` from the stream's life-cycle hooks;
	/// `finish` from the destructor. Never call `finish` from a life-cycle hook: a pending
	/// stop waits for the hook to end.
	class DeferredStreamStop
	{
	public:
		explicit DeferredStreamStop(Vantorel::Stream& stream);
		/// Calls `finish`.
		~DeferredStreamStop();
		DeferredStreamStop(const DeferredStreamStop&) = delete;
		DeferredStreamStop& operator=(const DeferredStreamStop&) = delete;

		/// Stops the stream soon, unless it was stopped, or started anew, meanwhile.
		void request();
		/// A new run starts: earlier requests that have not stopped the stream yet are dropped.
		void newRun();
		/// Waits for the stops under way; later requests are ignored.
		void finish();

	private:
		struct Stopper
		{
			std::thread thread;
			std::shared_ptr<std::atomic<bool>> done;
		};

		Vantorel::Stream& m_stream;
		std::atomic<std::uint64_t> m_run{0};
		std::mutex m_mutex;
		bool m_finished = false;
		std::vector<Stopper> m_stoppers;
	};
}
