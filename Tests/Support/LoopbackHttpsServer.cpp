/*
 * Runs a small HTTP/1.1 server on a loopback address, over TLS when an identity is given, and
 * answers through the caller's handler. The constructor binds and starts an accept thread, which
 * starts one thread per connection; that thread does the handshake, then reads a request, records
 * it, calls the handler and writes the reply until the peer or the server ends it. Socket waits
 * are cut into short slices so that the loops can notice the stop flag. One mutex guards that
 * flag, the thread list, the connection counts and the recorded requests; the counters beside them
 * are atomic.
 */
#include "Support/LoopbackHttpsServer.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <condition_variable>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace Vantorel::Testing
{
	namespace
	{
		/// How long a blocking socket call waits before the loop around it checks for the stop.
		constexpr int kSliceMs = 20;
		/// More simultaneous connections than any test opens; beyond it new ones are closed.
		constexpr int kMaxConnections = 32;
		/// Requests larger than this are refused: no test sends one.
		constexpr std::size_t kMaxRequestBytes = 1 << 20;
		/// A handshake that has not finished by then is given up.
		constexpr auto kHandshakeLimit = std::chrono::seconds(10);

		// Header names compare without regard to case. The cast to unsigned char is needed because
		// std::tolower is undefined for negative values, which a plain char can hold.
		bool equalsIgnoringCase(const std::string& a, const std::string& b)
		{
			if (a.size() != b.size())
				return false;
			for (std::size_t i = 0; i < a.size(); ++i)
				if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
					return false;
			return true;
		}

		std::string trimmed(const std::string& text)
		{
			const auto first = text.find_first_not_of(" \t");
			if (first == std::string::npos)
				return std::string();
			// Both ends are found by position: for two blanks, "a b" and one blank, first is 2 and
			// the last character is at 4, so 3 characters are kept, the inner blank included.
			return text.substr(first, text.find_last_not_of(" \t") - first + 1);
		}

		const char* reasonOf(int status)
		{
			switch (status)
			{
			case 200: return "OK";
			case 201: return "Created";
			case 204: return "No Content";
			case 400: return "Bad Request";
			case 401: return "Unauthorized";
			case 403: return "Forbidden";
			case 404: return "Not Found";
			case 409: return "Conflict";
			case 500: return "Internal Server Error";
			case 503: return "Service Unavailable";
			default: return "Status";
			}
		}

		void setSocketSlices(int fd)
		{
			// The slice is given in microseconds, 20 ms being 20000. After it an idle recv or send
			// fails with EAGAIN, which receive() and transmit() turn into 0.
			timeval slice{0, kSliceMs * 1000};
			setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof(slice));
			setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &slice, sizeof(slice));
		}

		/// Writes to a peer that has gone raise SIGPIPE on the writing thread; the server's
		/// threads block it and see the error instead.
		void blockSigpipe()
		{
			sigset_t set;
			sigemptyset(&set);
			sigaddset(&set, SIGPIPE);
			pthread_sigmask(SIG_BLOCK, &set, nullptr);
		}
	}

	std::string HttpRequest::path() const
	{
		// Without a question mark find() gives npos, and substr() then returns the whole target.
		return target.substr(0, target.find('?'));
	}

	std::optional<std::string> HttpRequest::header(const std::string& name) const
	{
		// When a header is repeated, the first one in order of arrival wins.
		for (const auto& [key, value] : headers)
			if (equalsIgnoringCase(key, name))
				return value;
		return std::nullopt;
	}

	std::vector<std::string> HttpRequest::headerLines(const std::vector<std::string>& ignored) const
	{
		// Keeps the order of arrival and repeated headers, with names spelled as the client sent
		// them, so a test can compare the lines exactly.
		std::vector<std::string> lines;
		for (const auto& [key, value] : headers)
		{
			bool skip = false;
			for (const auto& name : ignored)
				skip = skip || equalsIgnoringCase(key, name);
			if (!skip)
				lines.push_back(key + ": " + value);
		}
		return lines;
	}

	class LoopbackHttpsServer::Impl
	{
	public:
		Impl(const PemIdentity* identity, Handler handler, const std::string& bindAddress) : handler(std::move(handler)), bindAddress(bindAddress)
		{
			sockaddr_in address{};
			address.sin_family = AF_INET;
			// Port 0 lets the system choose a free port; getsockname() below writes the chosen one
			// back into this structure.
			address.sin_port = 0;
			socklen_t length = sizeof(address);
			// In host byte order the top 8 bits are the first part of the address, and 127 there
			// marks the loopback network. Any other address is refused before a socket exists, so
			// the server cannot be reached from outside the machine.
			if (inet_pton(AF_INET, bindAddress.c_str(), &address.sin_addr) != 1 || (ntohl(address.sin_addr.s_addr) >> 24) != 127)
				throw std::runtime_error("loopback server: " + bindAddress + " is no loopback address");
			if (identity)
				loadIdentity(*identity);
			listener = socket(AF_INET, SOCK_STREAM, 0);
			if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener, 16) != 0 ||
				getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
			{
				// A constructor that throws never runs its destructor, so the socket and the TLS
				// context have to be released by hand here.
				if (listener >= 0)
					close(listener);
				if (context)
					SSL_CTX_free(context);
				throw std::runtime_error("loopback server: cannot listen on " + bindAddress);
			}
			port = ntohs(address.sin_port);
			// Started last, because the new thread at once uses the listener, the context and the
			// handler. The port, the address and the context do not change afterwards, which is
			// why they are read without the lock.
			acceptThread = std::thread([this] { acceptLoop(); });
		}

		void loadIdentity(const PemIdentity& identity)
		{
			context = SSL_CTX_new(TLS_server_method());
			if (!context)
				throw std::runtime_error("loopback server: no TLS context");
			// The memory BIO reads straight from the string without copying it, so the identity
			// has to outlive the BIO; both BIOs are gone before this method returns.
			BIO* certBio = BIO_new_mem_buf(identity.certificatePem.data(), static_cast<int>(identity.certificatePem.size()));
			X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
			BIO_free(certBio);
			BIO* keyBio = BIO_new_mem_buf(identity.privateKeyPem.data(), static_cast<int>(identity.privateKeyPem.size()));
			EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
			BIO_free(keyBio);
			const bool loaded = cert && key && SSL_CTX_use_certificate(context, cert) == 1 && SSL_CTX_use_PrivateKey(context, key) == 1;
			// The context holds its own references to the certificate and the key, so the local
			// ones are released whether or not loading worked. Both free functions accept null.
			X509_free(cert);
			EVP_PKEY_free(key);
			if (!loaded)
			{
				SSL_CTX_free(context);
				context = nullptr;
				throw std::runtime_error("loopback server: cannot load the server identity");
			}
		}

		~Impl()
		{
			// The connection threads must have ended before the context they create their TLS
			// sessions from is released.
			stop();
			if (context)
				SSL_CTX_free(context);
		}

		// Later calls return at once, so a test may stop the server itself before the destructor
		// does. It must not be called from the handler, as it joins the thread that the handler
		// runs on.
		void stop()
		{
			{
				// The flag changes under the mutex that waitOrStop() waits with, so a reply being
				// delayed cannot miss the wake-up.
				std::lock_guard<std::mutex> lock(mutex);
				if (stopping)
					return;
				stopping = true;
			}
			wake.notify_all();
			// The accept thread ends first: after that nobody polls the listener, which can then
			// be closed, and no connection thread can be added behind the swap below.
			if (acceptThread.joinable())
				acceptThread.join();
			close(listener);
			std::list<std::thread> threads;
			{
				// The threads are moved out and joined without the lock, because each one needs
				// the mutex to finish its request loop and to count itself out.
				std::lock_guard<std::mutex> lock(mutex);
				threads.swap(connectionThreads);
			}
			for (auto& thread : threads)
				thread.join();
		}

		bool isStopping()
		{
			std::lock_guard<std::mutex> lock(mutex);
			return stopping;
		}

		/// Waits for `duration` unless the server stops first; true when it stopped.
		bool waitOrStop(std::chrono::milliseconds duration)
		{
			std::unique_lock<std::mutex> lock(mutex);
			return wake.wait_for(lock, duration, [this] { return stopping; });
		}

		void acceptLoop()
		{
			blockSigpipe();
			while (!isStopping())
			{
				pollfd entry{listener, POLLIN, 0};
				// A timeout and an interrupted poll are treated alike: the loop checks the flag
				// and polls again.
				if (poll(&entry, 1, kSliceMs) <= 0)
					continue;
				const int fd = accept(listener, nullptr, nullptr);
				if (fd < 0)
					continue;
				std::lock_guard<std::mutex> lock(mutex);
				// The flag is checked again under the lock, since the server may have begun to
				// stop during accept(). A connection over the limit is closed without any reply.
				if (stopping || openConnections >= kMaxConnections)
				{
					close(fd);
					continue;
				}
				++openConnections;
				// Connections are numbered from 0 in the order they are accepted, and refused ones
				// take no number. Requests carry this number, so a test can tell whether a client
				// reused its connection.
				const int index = connectionCount++;
				// The descriptor belongs to this thread, which closes it however serve() returns.
				// A finished thread stays in the list until stop() joins it; only openConnections
				// goes down, so the limit applies to live connections.
				connectionThreads.emplace_back([this, fd, index] {
					serve(fd, index);
					close(fd);
					std::lock_guard<std::mutex> lock(mutex);
					--openConnections;
				});
			}
		}

		void serve(int fd, int index)
		{
			blockSigpipe();
			setSocketSlices(fd);
			Connection connection{nullptr, fd};
			if (context)
			{
				connection.ssl = SSL_new(context);
				SSL_set_fd(connection.ssl, fd);
				if (!handshake(connection.ssl))
				{
					++failedHandshakes;
					SSL_free(connection.ssl);
					ERR_clear_error();
					return;
				}
			}
			// Lives as long as the connection, because one read may bring the start of the next
			// request along with the current one.
			std::string buffer;
			while (!isStopping())
			{
				std::optional<HttpRequest> request = readRequest(connection, buffer);
				if (!request)
					break;
				request->connection = index;
				{
					std::lock_guard<std::mutex> lock(mutex);
					// Recorded before the handler runs, so a request shows up in requests() even
					// when its handler throws or its reply is dropped.
					recorded.push_back(*request);
				}
				const int nowInFlight = ++inFlight;
				int seen = maxInFlight.load();
				// Raises the maximum without a lock. A failed exchange loads the current value
				// into seen, so the loop ends once another thread has stored a value at least as
				// high.
				while (nowInFlight > seen && !maxInFlight.compare_exchange_weak(seen, nowInFlight))
				{
				}
				HttpReply reply;
				try
				{
					// Called without the lock and from several connection threads at once, so a
					// handler that shares data has to guard it. An exception derived from
					// std::exception becomes a reply with status 500.
					reply = handler(*request);
				}
				catch (const std::exception&)
				{
					reply = HttpReply{500, "", "", {}, std::chrono::milliseconds(0), false};
				}
				// A request counts as in flight during its delay and while its reply is written,
				// which lets a test make requests overlap by delaying them. A stop during the
				// delay, or a reply marked as dropped, closes the connection without an answer.
				const bool stopped = reply.delay.count() > 0 && waitOrStop(reply.delay);
				const bool written = !stopped && !reply.drop && writeReply(connection, reply);
				--inFlight;
				if (!written)
					break;
			}
			if (connection.ssl)
			{
				SSL_shutdown(connection.ssl);
				SSL_free(connection.ssl);
				ERR_clear_error();
			}
		}

		/// One accepted connection: TLS over the socket, or the plain socket when `ssl` is null.
		struct Connection
		{
			SSL* ssl;
			int fd;
		};

		/// Bytes read (> 0), 0 when nothing came within a slice, -1 when the peer is gone.
		int receive(Connection& connection, char* data, int size)
		{
			if (!connection.ssl)
			{
				const ssize_t got = recv(connection.fd, data, static_cast<std::size_t>(size), 0);
				if (got > 0)
					return static_cast<int>(got);
				// A result of 0 from recv means that the peer closed its side, so it must become
				// -1 here; only a timeout or an interruption becomes 0.
				return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
			}
			const int got = SSL_read(connection.ssl, data, size);
			if (got > 0)
				return got;
			const int error = SSL_get_error(connection.ssl, got);
			return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ? 0 : -1;
		}

		/// Bytes written (> 0), 0 when the socket took nothing within a slice, -1 on failure.
		int transmit(Connection& connection, const char* data, int size)
		{
			if (!connection.ssl)
			{
				// MSG_NOSIGNAL covers the plain socket. The TLS library writes to the socket by
				// itself, so that path relies on the blocked SIGPIPE.
				const ssize_t wrote = send(connection.fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
				if (wrote > 0)
					return static_cast<int>(wrote);
				return wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
			}
			const int wrote = SSL_write(connection.ssl, data, size);
			if (wrote > 0)
				return wrote;
			const int error = SSL_get_error(connection.ssl, wrote);
			return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ? 0 : -1;
		}

		bool handshake(SSL* ssl)
		{
			const auto deadline = std::chrono::steady_clock::now() + kHandshakeLimit;
			while (!isStopping() && std::chrono::steady_clock::now() < deadline)
			{
				// With the socket timeouts a silent peer makes this return with a want-read error
				// after one slice, so the stop flag and the deadline are checked between attempts.
				const int result = SSL_accept(ssl);
				if (result == 1)
					return true;
				const int error = SSL_get_error(ssl, result);
				if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
					return false;
			}
			return false;
		}

		/// Reads one request; empty when the peer closed, sent nonsense or the server stops.
		std::optional<HttpRequest> readRequest(Connection& connection, std::string& buffer)
		{
			std::size_t headerEnd = std::string::npos;
			// Looks in the buffer before reading, since a whole request may be left over from the
			// previous read. The size check bounds a header that never ends.
			while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos)
				if (buffer.size() > kMaxRequestBytes || !readMore(connection, buffer))
					return std::nullopt;

			HttpRequest request;
			std::size_t lineStart = 0;
			std::size_t lineEnd = buffer.find("\r\n");
			const std::string requestLine = buffer.substr(0, lineEnd);
			const auto firstSpace = requestLine.find(' ');
			const auto secondSpace = requestLine.find(' ', firstSpace + 1);
			if (firstSpace == std::string::npos || secondSpace == std::string::npos)
				return std::nullopt;
			request.method = requestLine.substr(0, firstSpace);
			request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
			std::size_t contentLength = 0;
			// The blank line's marker begins with the last header's own line end, so the loop
			// stops when lineEnd reaches headerEnd. For "GET / HTTP/1.1" followed by "A: b",
			// lineEnd goes from 14 to 20, headerEnd is 20 and the body starts at 24. A request
			// without headers skips the loop.
			while (lineEnd < headerEnd)
			{
				lineStart = lineEnd + 2;
				lineEnd = buffer.find("\r\n", lineStart);
				const std::string line = buffer.substr(lineStart, lineEnd - lineStart);
				const auto colon = line.find(':');
				if (colon == std::string::npos)
					return std::nullopt;
				request.headers.emplace_back(line.substr(0, colon), trimmed(line.substr(colon + 1)));
				if (equalsIgnoringCase(request.headers.back().first, "Content-Length"))
					contentLength = std::stoul(request.headers.back().second);
				if (equalsIgnoringCase(request.headers.back().first, "Transfer-Encoding"))
					return std::nullopt; // chunked bodies are not supported
			}
			if (contentLength > kMaxRequestBytes)
				return std::nullopt;
			const std::size_t bodyStart = headerEnd + 4;
			while (buffer.size() < bodyStart + contentLength)
				if (!readMore(connection, buffer))
					return std::nullopt;
			request.body = buffer.substr(bodyStart, contentLength);
			// Removes just this request; bytes after its body stay for the next call.
			buffer.erase(0, bodyStart + contentLength);
			return request;
		}

		// Turns the slices into one wait: returns true once at least one byte was added, false
		// when the peer is gone or the server stops.
		bool readMore(Connection& connection, std::string& buffer)
		{
			char chunk[4096];
			while (!isStopping())
			{
				const int got = receive(connection, chunk, sizeof(chunk));
				if (got > 0)
				{
					buffer.append(chunk, static_cast<std::size_t>(got));
					return true;
				}
				if (got < 0)
					return false;
			}
			return false;
		}

		bool writeReply(Connection& connection, const HttpReply& reply)
		{
			std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " + (reply.reason.empty() ? reasonOf(reply.status) : reply.reason) + "\r\n";
			for (const auto& [name, value] : reply.headers)
				text += name + ": " + value + "\r\n";
			// The length is added for every reply, so the client knows where the body ends while
			// the connection stays open; a handler should not set this header itself.
			text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
			std::size_t sent = 0;
			while (sent < text.size() && !isStopping())
			{
				// When nothing was taken, sent stays as it is and the next turn passes the same
				// pointer and length, as SSL_write requires for a retry.
				const int wrote = transmit(connection, text.data() + sent, static_cast<int>(std::min<std::size_t>(text.size() - sent, 1 << 20)));
				if (wrote < 0)
					return false;
				sent += static_cast<std::size_t>(wrote);
			}
			return sent == text.size();
		}

		Handler handler;
		std::string bindAddress;
		/// Null for a plain HTTP server.
		SSL_CTX* context = nullptr;
		int listener = -1;
		std::uint16_t port = 0;

		mutable std::mutex mutex;
		std::condition_variable wake;
		bool stopping = false;
		std::thread acceptThread;
		// Guarded by the mutex, like the stop flag, the two counts and the recorded requests
		// around it.
		std::list<std::thread> connectionThreads;
		int openConnections = 0;
		int connectionCount = 0;
		std::vector<HttpRequest> recorded;

		// Atomic because connection threads change these outside the mutex, while tests may read
		// the maximum and the failures at any moment.
		std::atomic<int> inFlight{0};
		std::atomic<int> maxInFlight{0};
		std::atomic<int> failedHandshakes{0};
	};

	LoopbackHttpsServer::LoopbackHttpsServer(const PemIdentity& identity, Handler handler, const std::string& bindAddress)
		: m_impl(std::make_unique<Impl>(&identity, std::move(handler), bindAddress))
	{
	}

	LoopbackHttpsServer::LoopbackHttpsServer(Handler handler, const std::string& bindAddress)
		: m_impl(std::make_unique<Impl>(nullptr, std::move(handler), bindAddress))
	{
	}

	LoopbackHttpsServer::~LoopbackHttpsServer() = default;

	std::uint16_t LoopbackHttpsServer::port() const { return m_impl->port; }

	std::string LoopbackHttpsServer::address() const { return m_impl->bindAddress + ":" + std::to_string(m_impl->port); }

	std::string LoopbackHttpsServer::origin() const { return (m_impl->context ? "https://" : "http://") + address(); }

	std::vector<HttpRequest> LoopbackHttpsServer::requests() const
	{
		// Returns a copy made under the lock, so the caller can go through it while further
		// requests arrive.
		std::lock_guard<std::mutex> lock(m_impl->mutex);
		return m_impl->recorded;
	}

	void LoopbackHttpsServer::clearRequests()
	{
		std::lock_guard<std::mutex> lock(m_impl->mutex);
		m_impl->recorded.clear();
	}

	int LoopbackHttpsServer::maxRequestsInFlight() const { return m_impl->maxInFlight.load(); }
	int LoopbackHttpsServer::failedHandshakes() const { return m_impl->failedHandshakes.load(); }

	void LoopbackHttpsServer::stop() { m_impl->stop(); }
}
