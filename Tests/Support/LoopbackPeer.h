#pragma once
// A TCP server on the loopback interface for tests of socket clients. It listens on 127.0.0.1
// or ::1 (never on every interface) at a port the system picks, accepts connections one after
// the other and talks to the newest: it records what it reads, echoes when asked, and writes
// what the test queues, each piece at its own time (split across writes, delayed, floods, binary
// bytes), optionally closing the connection after a piece. It can also stop reading (so that
// the client's buffers fill) or leave connections unaccepted with a full backlog (so that a
// client's connection attempt hangs).
//
// Threads: one server thread, owned by the peer, started by the constructor and stopped and
// joined by the destructor; its loop waits at most 10 ms per turn and tests the stop flag on
// every turn; only it closes the connection's descriptor. Every public operation may be
// called from any thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Vantorel::Testing
{
	class LoopbackPeer
	{
	public:
		enum class Family
		{
			/// 127.0.0.1
			V4,
			/// ::1
			V6
		};

		struct Options
		{
			Family family = Family::V4;
			/// Accept connections; false leaves them in the backlog.
			bool accepting = true;
			/// The listen backlog.
			int backlog = 4;
			/// SO_RCVBUF of accepted connections (0: the system's); small makes a client's
			/// writes block early once the peer stops reading.
			int receiveBuffer = 0;
		};

		LoopbackPeer() : LoopbackPeer(Options{}) {}
		explicit LoopbackPeer(Options options);
		~LoopbackPeer();
		LoopbackPeer(const LoopbackPeer&) = delete;
		LoopbackPeer& operator=(const LoopbackPeer&) = delete;

		/// "127.0.0.1" or "::1".
		std::string address() const;
		unsigned short port() const { return m_port; }

		/// Echo every byte read back to the client.
		void setEcho(bool echo);
		/// Read from the client (true, the default) or leave its bytes in the socket.
		void setReading(bool reading);

		/// Queues `bytes` for the current connection (or, before one is accepted, the next),
		/// written `delay` after the previous piece was written (or from now when nothing is
		/// queued); `closeAfter` closes the connection once the piece is written.
		void send(const std::string& bytes, std::chrono::milliseconds delay = std::chrono::milliseconds(0), bool closeAfter = false);
		/// Closes the current connection at once (queued pieces are dropped).
		void closeConnection();

		/// Connections accepted so far.
		int accepted() const;
		/// Bytes read from the current connection so far.
		std::string received() const;
		/// Forgets what was read so far.
		void clearReceived();
		/// Waits until `done` holds (checked under the peer's lock after every change), at most
		/// `timeout`; returns whether it holds.
		bool waitFor(const std::function<bool(const LoopbackPeer&)>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
		/// Whether no piece is waiting to be written.
		bool sendQueueEmpty() const;

		/// Makes `count` connections of its own to the peer without accepting them, to fill a
		/// non-accepting peer's backlog. They are closed with the peer.
		void fillBacklog(int count);

	private:
		struct Piece
		{
			std::string bytes;
			std::chrono::milliseconds delay;
			bool closeAfter;
		};

		void serve();
		void closeClientLocked();

		Options m_options;
		int m_listener = -1;
		unsigned short m_port = 0;
		std::vector<int> m_fillers;

		mutable std::mutex m_mutex;
		mutable std::condition_variable m_changed;
		int m_client = -1;
		int m_accepted = 0;
		bool m_echo = false;
		bool m_reading = true;
		bool m_stop = false;
		bool m_closeRequested = false;
		std::string m_received;
		std::deque<Piece> m_queue;
		std::size_t m_written = 0; // bytes of the front piece already written
		std::chrono::steady_clock::time_point m_due; // when the front piece may start
		std::thread m_thread;
	};
}
