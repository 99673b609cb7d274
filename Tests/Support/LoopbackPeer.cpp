/*
 * Runs one TCP endpoint whose socket work, apart from setup, teardown and `fillBacklog`, happens
 * in a single poll loop in `serve`. The public methods change flags or the piece queue under
 * `m_mutex`, and the loop acts on them at a later turn. `m_due` and `m_written` describe just the
 * front piece of the queue, so code that adds to an empty queue or removes the front must set them
 * again. `m_changed` wakes `waitFor` and `closeConnection` after the loop has accepted, read,
 * written or closed.
 */
#include "Support/LoopbackPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace Vantorel::Testing
{
	namespace
	{
		using Clock = std::chrono::steady_clock;

		/// Fills `storage` with the loopback address of `family` and `port`; returns its length.
		socklen_t loopbackAddress(LoopbackPeer::Family family, unsigned short port, sockaddr_storage& storage)
		{
			std::memset(&storage, 0, sizeof(storage));
			if (family == LoopbackPeer::Family::V4)
			{
				auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
				v4->sin_family = AF_INET;
				v4->sin_port = htons(port);
				v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
				return sizeof(sockaddr_in);
			}
			auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
			v6->sin6_family = AF_INET6;
			v6->sin6_port = htons(port);
			v6->sin6_addr = in6addr_loopback;
			return sizeof(sockaddr_in6);
		}

		void setNonBlocking(int fd)
		{
			const int flags = ::fcntl(fd, F_GETFL, 0);
			::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
		}
	}

	LoopbackPeer::LoopbackPeer(Options options) : m_options(options)
	{
		const int domain = options.family == Family::V4 ? AF_INET : AF_INET6;
		m_listener = ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
		if (m_listener < 0)
			throw std::runtime_error(std::string("LoopbackPeer: socket: ") + std::strerror(errno));
		// Set on the listener before it listens, because accepted sockets inherit the size from
		// it.
		if (options.receiveBuffer > 0)
			::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &options.receiveBuffer, sizeof(options.receiveBuffer));
		sockaddr_storage address{};
		const socklen_t length = loopbackAddress(options.family, 0, address);
		if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_listener, options.backlog) != 0)
		{
			// The text is taken before close, which may overwrite errno; the descriptor is closed
			// by hand because a throwing constructor runs no destructor.
			const std::string error = std::strerror(errno);
			::close(m_listener);
			throw std::runtime_error("LoopbackPeer: bind/listen: " + error);
		}
		socklen_t boundLength = sizeof(address);
		::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &boundLength);
		m_port = ntohs(options.family == Family::V4 ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
													: reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
		// The loop accepts while holding the lock, so a connection that vanishes between poll and
		// accept4 must not block it.
		setNonBlocking(m_listener);
		m_thread = std::thread([this] { serve(); });
	}

	LoopbackPeer::~LoopbackPeer()
	{
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_stop = true;
		}
		m_thread.join();
		// After the join no other thread runs the loop, so the client can be closed without the
		// lock.
		closeClientLocked();
		for (int fd : m_fillers)
			::close(fd);
		::close(m_listener);
	}

	std::string LoopbackPeer::address() const { return m_options.family == Family::V4 ? "127.0.0.1" : "::1"; }

	void LoopbackPeer::setEcho(bool echo)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_echo = echo;
	}

	void LoopbackPeer::setReading(bool reading)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_reading = reading;
	}

	void LoopbackPeer::send(const std::string& bytes, std::chrono::milliseconds delay, bool closeAfter)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		// A piece joining a non-empty queue gets its time when it reaches the front, so the clock
		// is set here just for the first.
		if (m_queue.empty())
		{
			m_due = Clock::now() + delay;
			m_written = 0;
		}
		m_queue.push_back(Piece{bytes, delay, closeAfter});
	}

	void LoopbackPeer::closeConnection()
	{
		// Only the server thread closes descriptors, so none is closed under a running poll.
		std::unique_lock<std::mutex> lock(m_mutex);
		// The loop clears the flag once it has closed, normally within one poll slice; the ten
		// seconds bound the wait.
		m_closeRequested = true;
		m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return !m_closeRequested; });
	}

	int LoopbackPeer::accepted() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_accepted;
	}

	std::string LoopbackPeer::received() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_received;
	}

	void LoopbackPeer::clearReceived()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_received.clear();
	}

	bool LoopbackPeer::sendQueueEmpty() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_queue.empty();
	}

	bool LoopbackPeer::waitFor(const std::function<bool(const LoopbackPeer&)>& done, std::chrono::milliseconds timeout) const
	{
		// `done` reads through the public accessors, which take the lock themselves, so the
		// condition is checked without it.
		const auto deadline = Clock::now() + timeout;
		while (!done(*this))
		{
			// A change between the check and this wait would be missed, and `setEcho` or
			// `clearReceived` notify nobody, so each wait lasts about 20 ms at most.
			std::unique_lock<std::mutex> lock(m_mutex);
			if (m_changed.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(20))) == std::cv_status::timeout &&
				Clock::now() >= deadline)
			{
				// The accessors take this same non-recursive mutex, so it is released before the
				// last check.
				lock.unlock();
				return done(*this);
			}
		}
		return true;
	}

	void LoopbackPeer::fillBacklog(int count)
	{
		for (int i = 0; i < count; ++i)
		{
			// Non-blocking, so that a connect to a full backlog returns instead of hanging the
			// test.
			const int fd = ::socket(m_options.family == Family::V4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
			if (fd < 0)
				continue;
			sockaddr_storage address{};
			const socklen_t length = loopbackAddress(m_options.family, m_port, address);
			::connect(fd, reinterpret_cast<sockaddr*>(&address), length); // in progress or done; either fills a slot
			m_fillers.push_back(fd);
		}
	}

	void LoopbackPeer::closeClientLocked()
	{
		if (m_client >= 0)
			::close(m_client);
		m_client = -1;
		m_queue.clear();
		m_written = 0;
	}

	void LoopbackPeer::serve()
	{
		std::vector<char> buffer(64 * 1024);
		std::unique_lock<std::mutex> lock(m_mutex);
		while (!m_stop)
		{
			pollfd fds[2]{};
			nfds_t count = 0;
			if (m_options.accepting)
				fds[count++] = pollfd{m_listener, POLLIN, 0};
			const int client = m_client;
			auto wait = std::chrono::milliseconds(10);
			if (client >= 0)
			{
				short events = m_reading ? POLLIN : 0;
				if (!m_queue.empty())
				{
					const auto now = Clock::now();
					// The cast rounds down, so one millisecond is added: 3.4 ms left gives a 4 ms
					// wait instead of waking early.
					if (now >= m_due)
						events |= POLLOUT;
					else
						wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(m_due - now) + std::chrono::milliseconds(1));
				}
				fds[count++] = pollfd{client, events, 0};
			}
			lock.unlock();
			::poll(fds, count, static_cast<int>(wait.count()));
			lock.lock();
			if (m_closeRequested)
			{
				// The poll results may name the descriptor closed here, so the turn ends without
				// looking at them.
				closeClientLocked();
				m_closeRequested = false;
				m_changed.notify_all();
				continue;
			}

			for (nfds_t i = 0; i < count; ++i)
			{
				if (fds[i].fd == m_listener && (fds[i].revents & POLLIN))
				{
					// The old client is still open here, so the new descriptor has another number
					// and the old one's poll result is skipped below.
					const int accepted = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
					if (accepted >= 0)
					{
						// A newer connection replaces the current one; pieces queued while there
						// was none go to it.
						if (m_client >= 0)
							closeClientLocked();
						m_client = accepted;
						m_received.clear();
						++m_accepted;
						m_changed.notify_all();
					}
				}
				else if (fds[i].fd == client && client == m_client)
				{
					if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
					{
						// Reading may have been switched off during the poll; a hangup or error
						// still goes on to the read, which finds the end of the connection.
						if (!m_reading && !(fds[i].revents & (POLLHUP | POLLERR)))
							continue;
						const ssize_t n = ::read(client, buffer.data(), buffer.size());
						if (n > 0)
						{
							m_received.append(buffer.data(), static_cast<std::size_t>(n));
							if (m_echo)
							{
								if (m_queue.empty())
								{
									m_due = Clock::now();
									m_written = 0;
								}
								m_queue.push_back(Piece{std::string(buffer.data(), static_cast<std::size_t>(n)), std::chrono::milliseconds(0), false});
							}
						}
						else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
							closeClientLocked();
						m_changed.notify_all();
					}
					if (m_client >= 0 && (fds[i].revents & POLLOUT) && !m_queue.empty())
					{
						Piece& piece = m_queue.front();
						// MSG_NOSIGNAL turns a vanished client into an error instead of a SIGPIPE
						// that could end the test process. A partial write resumes at a later
						// turn: 60000 of 100000 bytes taken leaves 40000 to send.
						const ssize_t n = ::send(client, piece.bytes.data() + m_written, piece.bytes.size() - m_written, MSG_NOSIGNAL);
						if (n > 0)
							m_written += static_cast<std::size_t>(n);
						else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
							closeClientLocked();
						// The client test comes first because closing has cleared the queue and
						// left `piece` dangling. An empty piece is complete at once, so it can
						// serve just to close the connection.
						if (m_client >= 0 && m_written == piece.bytes.size())
						{
							const bool closeAfter = piece.closeAfter;
							// The next delay counts from now: a piece with a 50 ms delay starts at
							// least 50 ms after this one was finished, however long ago it was
							// queued.
							m_queue.pop_front();
							m_written = 0;
							if (closeAfter)
								closeClientLocked();
							else if (!m_queue.empty())
								m_due = Clock::now() + m_queue.front().delay;
						}
						m_changed.notify_all();
					}
				}
			}
		}
	}
}
