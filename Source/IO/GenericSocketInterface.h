#pragma once
// A small TCP client for text messages, over Boost.Asio.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vantorel::Robotics
{
	/// Connects to one peer given by an IP address literal (IPv4 or IPv6; host names are not
	/// resolved) and a port, sends short text frames (the message followed by `sendSeparator`,
	/// at most 127 bytes) and collects what the peer sends, cut into messages at
	/// `receiveSeparator`. It is a client only: it never listens.
	///
	/// Receiving: each `receiveSomething` waits up to 50 ms for data and returns the messages
	/// that are complete. Text after the last separator is kept for the next call (at most
	/// 64 KiB of it; a longer message loses the rest, with one warning, and is delivered cut
	/// when its separator comes). No message delivered is longer than 64 KiB. With an empty receive separator each read is delivered whole.
	/// When the peer closes, the text kept is delivered, "Connection closed by the peer" is
	/// logged once, the socket is closed and `isConnected` turns false.
	///
	/// Sending: `sendSomething` is true only when the whole frame was written; a full send
	/// buffer is retried for up to 100 ms. A frame is never left in part on the stream: when
	/// only its start could be written, the connection is closed (logged, level 4) and
	/// `isConnected` turns false, so that no later frame is read as its end.
	///
	/// Connecting: the attempt runs on a thread of its own (`std::async`) and gives up after the
	/// connection time-out given to the constructor; `connect` blocks until it has ended.
	///
	/// Threads: one thread receives while one other sends, closes or changes the separators
	/// (under `separatorMutex`); the interface serialises what they do on the socket. `connect`
	/// is called by one thread at a time and not while another thread receives.
	class GenericSocketInterface
	{
	public:
		/// The longest frame (message and separator) that is sent.
		static constexpr std::size_t MAX_FRAME_BYTES = 127;
		/// The most text kept while waiting for a receive separator.
		static constexpr std::size_t MAX_PENDING_BYTES = 64 * 1024;
		/// How long `receiveSomething` waits for data.
		static constexpr std::chrono::milliseconds RECEIVE_WAIT{50};
		/// How long `sendSomething` retries a send that would block.
		static constexpr std::chrono::milliseconds SEND_RETRY{100};
		static constexpr std::chrono::milliseconds DEFAULT_CONNECTION_TIMEOUT{5000};

		/// Stores address and port; no network activity.
		GenericSocketInterface(std::string address, unsigned short port, std::chrono::milliseconds connectionTimeout = DEFAULT_CONNECTION_TIMEOUT);
		/// Closes the connection (waiting for a running connection attempt first).
		virtual ~GenericSocketInterface();
		GenericSocketInterface(const GenericSocketInterface&) = delete;
		GenericSocketInterface& operator=(const GenericSocketInterface&) = delete;

		/// Connects unless connected; blocks until the attempt has ended. True when connected.
		/// Logs "Cannot establish connection" when the attempt failed; the next call tries again.
		virtual bool connect();
		/// Starts one asynchronous connection attempt and keeps its future.
		void connectImpl();
		/// Closes and discards the socket; true unless closing raised an error.
		virtual bool closeConnection();

		/// Sends `message` and the send separator as one frame: false, with a log line, when the
		/// frame is longer than 127 bytes ("Large message skip"), there is no connection, or not
		/// every byte could be written within 100 ms (a frame written in part closes the
		/// connection). An empty frame sends nothing: true.
		bool sendSomething(const std::string& message);
		/// The complete messages received within one wait (see the class comment), non-empty
		/// ones only, in order.
		std::vector<std::string> receiveSomething();

		/// Connected and the peer has not closed.
		bool isConnected() const { return m_connected.load(std::memory_order_acquire); }
		const std::string& address() const { return m_address; }
		unsigned short port() const { return m_port; }

		/// Guards the two separators: hold it to change them while another thread uses the
		/// interface.
		std::mutex separatorMutex;
		/// Appended to every sent message; empty at construction.
		std::string sendSeparator;
		/// Cuts received text into messages; empty at construction.
		std::string receiveSeparator;

	private:
		struct Impl;

		bool attempt();

		std::future<bool> m_connection;
		std::atomic<bool> m_connected{false};
		std::string m_address;
		unsigned short m_port;
		std::chrono::milliseconds m_connectionTimeout;
		std::unique_ptr<Impl> m_impl;
	};
}
