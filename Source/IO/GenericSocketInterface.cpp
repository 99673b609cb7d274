#include "IO/GenericSocketInterface.h"

#include <Core/Log.h>
#include <Core/StringUtils.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

#include <poll.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace Vantorel::Robotics
{
	namespace
	{
		using boost::asio::ip::tcp;
		using Clock = std::chrono::steady_clock;

		/// Reads after the first one within a call are capped, so that a flooding peer cannot
		/// keep a receive call (and with it a stop request) waiting.
		constexpr int MAX_READS_PER_CALL = 16;
		const char* const SOCKET_CATEGORY = "MecaSocket";
	}

	/// The Asio side. `socketMutex` guards the socket pointer and every call on the socket
	/// object, which Asio does not allow from two threads at once; the `io_context` is run by
	/// one thread at a time (the connecting thread, later the receiving one) without it.
	struct GenericSocketInterface::Impl
	{
		boost::asio::io_context io;
		std::mutex socketMutex;
		std::unique_ptr<tcp::socket> socket;

		// Receiving side: touched only by the receiving thread (and by the attempt, before any).
		std::vector<char> readBuffer = std::vector<char>(MAX_PENDING_BYTES);
		/// Text after the last separator, waiting for the next one.
		std::string pending;
		/// A message outgrew `MAX_PENDING_BYTES`: bytes are dropped until its separator comes.
		bool overflowing = false;
		/// The last bytes dropped while overflowing, shorter than the separator, so that a
		/// separator that straddles two reads is still found.
		std::string droppedTail;

		/// Waits up to `timeout` for one read of the socket; returns the bytes read into
		/// `readBuffer` and sets `streamError` to what ended the stream (nothing when it goes on).
		std::size_t readWithTimeout(Clock::duration timeout, boost::system::error_code& streamError);
		/// Cuts `chunk` at `separator` onto the kept text; complete, non-empty messages go to `messages`.
		void absorb(std::string_view chunk, const std::string& separator, std::vector<std::string>& messages);
		static void warnOverlong()
		{
			VANTOREL_LOG(3, SOCKET_CATEGORY, "Received more than " << MAX_PENDING_BYTES << " bytes without the separator; the rest of this message is dropped");
		}
		/// Closes and discards the socket; `socketMutex` is held.
		void discardSocketLocked()
		{
			if (!socket)
				return;
			boost::system::error_code ignored;
			socket->close(ignored);
			socket.reset();
		}
		void resetReceiving()
		{
			pending.clear();
			overflowing = false;
			droppedTail.clear();
		}
	};

	std::size_t GenericSocketInterface::Impl::readWithTimeout(Clock::duration timeout, boost::system::error_code& streamError)
	{
		std::size_t transferred = 0;
		bool readDone = false;
		bool timerFired = false;
		boost::system::error_code readError;
		{
			std::lock_guard<std::mutex> lock(socketMutex);
			if (!socket)
				return 0;
			socket->async_read_some(boost::asio::buffer(readBuffer), [&](const boost::system::error_code& error, std::size_t bytes) {
				readError = error;
				transferred = bytes;
				readDone = true;
			});
		}
		boost::asio::steady_timer timer(io);
		timer.expires_after(timeout);
		timer.async_wait([&](const boost::system::error_code& error) { timerFired = !error; });

		io.restart();
		bool cancelled = false;
		while (io.run_one() > 0)
		{
			if (readDone)
				timer.cancel();
			else if (timerFired && !cancelled)
			{
				std::lock_guard<std::mutex> lock(socketMutex);
				if (socket)
					socket->cancel();
				cancelled = true;
			}
		}
		if (readError && readError != boost::asio::error::operation_aborted)
			streamError = readError;
		return transferred;
	}

	void GenericSocketInterface::Impl::absorb(std::string_view chunk, const std::string& separator, std::vector<std::string>& messages)
	{
		if (separator.empty())
		{
			// Nothing to cut at: text kept under an earlier separator goes first, then the read whole.
			if (!pending.empty())
				messages.push_back(std::move(pending));
			resetReceiving();
			if (!chunk.empty())
				messages.emplace_back(chunk);
			return;
		}

		std::string scanned;
		if (overflowing)
		{
			scanned = droppedTail;
			scanned.append(chunk);
			const auto end = scanned.find(separator);
			if (end == std::string::npos)
			{
				droppedTail = scanned.substr(scanned.size() - std::min(scanned.size(), separator.size() - 1));
				return;
			}
			// The long message ends here: it is delivered as far as it was kept.
			messages.push_back(std::move(pending));
			resetReceiving();
			scanned.erase(0, end + separator.size());
			chunk = scanned;
		}

		std::string text = std::move(pending);
		pending.clear();
		text.append(chunk);
		const auto last = text.rfind(separator);
		if (last != std::string::npos)
		{
			for (auto& message : String::split(std::string_view(text).substr(0, last), separator, String::SkipEmptyPieces))
			{
				// Kept text and a read that ends the message can together outgrow the cap.
				if (message.size() > MAX_PENDING_BYTES)
				{
					warnOverlong();
					message.resize(MAX_PENDING_BYTES);
				}
				messages.push_back(std::move(message));
			}
			text.erase(0, last + separator.size());
		}
		if (text.size() > MAX_PENDING_BYTES)
		{
			warnOverlong();
			droppedTail = text.substr(text.size() - std::min(text.size() - MAX_PENDING_BYTES, separator.size() - 1));
			text.resize(MAX_PENDING_BYTES);
			overflowing = true;
		}
		pending = std::move(text);
	}

	GenericSocketInterface::GenericSocketInterface(std::string address, unsigned short port, std::chrono::milliseconds connectionTimeout)
		: m_address(std::move(address))
		, m_port(port)
		, m_connectionTimeout(connectionTimeout)
		, m_impl(std::make_unique<Impl>())
	{
	}

	GenericSocketInterface::~GenericSocketInterface()
	{
		closeConnection();
	}

	void GenericSocketInterface::connectImpl()
	{
		m_connection = std::async(std::launch::async, [this] { return attempt(); });
	}

	bool GenericSocketInterface::attempt()
	{
		try
		{
			tcp::socket* socket = nullptr;
			{
				std::lock_guard<std::mutex> lock(m_impl->socketMutex);
				m_impl->socket = std::make_unique<tcp::socket>(m_impl->io);
				socket = m_impl->socket.get();
			}
			// A literal only: names are never resolved, so nothing but the given address is reached.
			const tcp::endpoint endpoint(boost::asio::ip::make_address(m_address), m_port);

			// A blocking connect waits for the system's time-out (minutes) on an address that
			// never answers; the attempt gives up after its own.
			boost::system::error_code connectError = boost::asio::error::would_block;
			bool connectDone = false;
			bool timedOut = false;
			{
				std::lock_guard<std::mutex> lock(m_impl->socketMutex);
				socket->open(endpoint.protocol());
				socket->async_connect(endpoint, [&](const boost::system::error_code& error) {
					connectError = error;
					connectDone = true;
				});
			}
			boost::asio::steady_timer timer(m_impl->io);
			timer.expires_after(m_connectionTimeout);
			timer.async_wait([&](const boost::system::error_code& error) { timedOut = !error; });
			m_impl->io.restart();
			bool cancelled = false;
			while (m_impl->io.run_one() > 0)
			{
				if (connectDone)
					timer.cancel();
				else if (timedOut && !cancelled)
				{
					std::lock_guard<std::mutex> lock(m_impl->socketMutex);
					boost::system::error_code ignored;
					socket->cancel(ignored);
					cancelled = true;
				}
			}
			if (timedOut && connectError == boost::asio::error::operation_aborted)
				connectError = boost::asio::error::timed_out;
			if (connectError)
				throw boost::system::system_error(connectError);
			{
				std::lock_guard<std::mutex> lock(m_impl->socketMutex);
				socket->non_blocking(true);
			}
			m_impl->resetReceiving();
			VANTOREL_LOG(2, "", "Connected");
			return true;
		}
		catch (const std::exception& e)
		{
			VANTOREL_LOG(4, SOCKET_CATEGORY, "Failed connection to " << m_address << ":" << m_port << " " << e.what());
		}
		catch (...)
		{
			VANTOREL_LOG(4, SOCKET_CATEGORY, "Failed connection to " << m_address << ":" << m_port);
		}
		std::lock_guard<std::mutex> lock(m_impl->socketMutex);
		m_impl->socket.reset();
		return false;
	}

	bool GenericSocketInterface::connect()
	{
		if (isConnected())
			return true;
		bool hasSocket = false;
		{
			std::lock_guard<std::mutex> lock(m_impl->socketMutex);
			hasSocket = m_impl->socket != nullptr;
		}
		if (!hasSocket)
			connectImpl();
		if (!m_connection.valid())
			throw std::future_error(std::future_errc::no_state);
		m_connection.wait();
		VANTOREL_LOG(Log::Info, "", "Waiting done");
		if (m_connection.get())
		{
			m_connected.store(true, std::memory_order_release);
			return true;
		}
		VANTOREL_LOG(2, "", "Cannot establish connection");
		return false;
	}

	bool GenericSocketInterface::closeConnection()
	{
		VANTOREL_LOG(2, "", "Closing Socket Connection");
		// An attempt started with `connectImpl` alone may still be running on the socket.
		if (m_connection.valid())
			m_connection.wait();
		std::lock_guard<std::mutex> lock(m_impl->socketMutex);
		if (!m_impl->socket)
			return true;
		boost::system::error_code error;
		m_impl->socket->close(error);
		m_impl->socket.reset();
		m_connected.store(false, std::memory_order_release);
		if (error)
		{
			VANTOREL_LOG(3, SOCKET_CATEGORY, "Closing the socket failed: " << error.message());
			return false;
		}
		VANTOREL_LOG(2, "Base Socket", "Connection Correctly closed");
		return true;
	}

	bool GenericSocketInterface::sendSomething(const std::string& message)
	{
		std::string frame;
		{
			std::lock_guard<std::mutex> lock(separatorMutex);
			frame = message + sendSeparator;
		}
		if (frame.size() > MAX_FRAME_BYTES)
		{
			VANTOREL_LOG(2, "", "Large message skip" << frame);
			return false;
		}
		if (frame.empty())
			return true;
		std::array<char, MAX_FRAME_BYTES + 1> buffer{};
		std::memcpy(buffer.data(), frame.data(), frame.size());

		std::lock_guard<std::mutex> lock(m_impl->socketMutex);
		if (!m_impl->socket || !isConnected())
		{
			VANTOREL_LOG(3, SOCKET_CATEGORY, "Not sent: there is no connection");
			return false;
		}
		const auto deadline = Clock::now() + SEND_RETRY;
		std::size_t written = 0;
		boost::system::error_code sendError;
		while (written < frame.size())
		{
			boost::system::error_code error;
			written += m_impl->socket->send(boost::asio::buffer(buffer.data() + written, frame.size() - written), 0, error);
			if (!error)
				continue;
			if (error != boost::asio::error::would_block && error != boost::asio::error::try_again)
			{
				sendError = error;
				break;
			}
			const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
			if (left.count() <= 0)
				break;
			// The send buffer is full: wait until it takes more, or the retry time is up.
			pollfd writable{m_impl->socket->native_handle(), POLLOUT, 0};
			::poll(&writable, 1, static_cast<int>(left.count()));
		}
		if (written == frame.size())
			return true;
		if (sendError)
			VANTOREL_LOG(3, SOCKET_CATEGORY, "Sending failed after " << written << " of " << frame.size() << " bytes: " << sendError.message());
		else
			VANTOREL_LOG(3, SOCKET_CATEGORY,
				"Sending timed out after " << SEND_RETRY.count() << " ms with " << written << " of " << frame.size() << " bytes written");
		if (written > 0)
		{
			// The peer holds the start of a frame: whatever is sent next would be read as its
			// end, a wrong command. Only a new connection starts clean.
			VANTOREL_LOG(4, SOCKET_CATEGORY, "A frame was sent in part; the connection is closed");
			m_impl->discardSocketLocked();
			m_connected.store(false, std::memory_order_release);
		}
		return false;
	}

	std::vector<std::string> GenericSocketInterface::receiveSomething()
	{
		std::vector<std::string> messages;
		boost::system::error_code streamError;
		std::size_t bytes = m_impl->readWithTimeout(RECEIVE_WAIT, streamError);
		if (bytes == 0 && !streamError)
			return messages;
		// Taken once the data is there: a separator set while this call waited applies to it.
		std::string separator;
		{
			std::lock_guard<std::mutex> lock(separatorMutex);
			separator = receiveSeparator;
		}

		// The received text is logged as a whole; it is gathered only when the log takes it.
		const bool logText = Log::g_globalLevel.load() <= 1 && Log::isAccepted(1, "");
		std::string text;
		if (logText)
			text.assign(m_impl->readBuffer.data(), bytes);
		m_impl->absorb(std::string_view(m_impl->readBuffer.data(), bytes), separator, messages);
		// What else is waiting now comes in the same call.
		for (int read = 1; read < MAX_READS_PER_CALL && bytes > 0 && !streamError; ++read)
		{
			std::lock_guard<std::mutex> lock(m_impl->socketMutex);
			if (!m_impl->socket)
				break;
			boost::system::error_code error;
			bytes = m_impl->socket->read_some(boost::asio::buffer(m_impl->readBuffer), error);
			if (error && error != boost::asio::error::would_block && error != boost::asio::error::try_again)
				streamError = error;
			if (logText)
				text.append(m_impl->readBuffer.data(), bytes);
			m_impl->absorb(std::string_view(m_impl->readBuffer.data(), bytes), separator, messages);
		}
		if (!text.empty())
			VANTOREL_LOG(1, "", "readWithTimeout: Received message: " << text);

		if (streamError)
		{
			// The peer is gone: what it sent of its last message is delivered, and the socket is
			// closed so that a later `connect` starts afresh.
			if (!m_impl->pending.empty())
				messages.push_back(std::move(m_impl->pending));
			m_impl->resetReceiving();
			if (streamError == boost::asio::error::eof)
				VANTOREL_LOG(3, SOCKET_CATEGORY, "Connection closed by the peer");
			else
				VANTOREL_LOG(3, SOCKET_CATEGORY, "Connection lost: " << streamError.message());
			std::lock_guard<std::mutex> lock(m_impl->socketMutex);
			m_impl->discardSocketLocked();
			m_connected.store(false, std::memory_order_release);
		}
		return messages;
	}
}
