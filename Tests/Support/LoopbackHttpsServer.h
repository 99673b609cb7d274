#pragma once
// A small HTTPS/1.1 server on 127.0.0.1 (or another loopback address, and as plain HTTP when
// asked: the hostile places a client may be sent to) for tests of HTTP clients: it listens on an
// ephemeral port, serves each connection on a thread of its own (keep-alive, Content-Length bodies),
// records every request it has read in full, and answers through a handler. Every loop waits in
// short slices and checks for the stop, so `stop` and the destructor end and join all threads
// promptly, even while a reply is delayed.

#include "Support/TestCertificates.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Vantorel::Testing
{
	struct HttpRequest
	{
		std::string method;
		/// The request target as sent: the path and, after "?", the query.
		std::string target;
		/// The header lines in the order sent, names as sent.
		std::vector<std::pair<std::string, std::string>> headers;
		std::string body;
		/// Counts the server's connections from 0; requests on one connection share it.
		int connection = -1;

		/// The target without its query.
		std::string path() const;
		/// The value of the first header of this name (ASCII case ignored).
		std::optional<std::string> header(const std::string& name) const;
		/// The headers as "Name: value" lines, minus those named in `ignored` (case ignored).
		std::vector<std::string> headerLines(const std::vector<std::string>& ignored = {}) const;
	};

	struct HttpReply
	{
		int status = 200;
		/// Empty: the usual reason phrase of the status.
		std::string reason;
		std::string body;
		std::vector<std::pair<std::string, std::string>> headers;
		/// How long to wait before answering.
		std::chrono::milliseconds delay{0};
		/// Close the connection instead of answering (after the delay).
		bool drop = false;
	};

	class LoopbackHttpsServer
	{
	public:
		using Handler = std::function<HttpReply(const HttpRequest&)>;

		/// Starts listening at once with `identity` as the server's certificate and key, on
		/// `bindAddress` (a 127.x.y.z address).
		LoopbackHttpsServer(const PemIdentity& identity, Handler handler, const std::string& bindAddress = "127.0.0.1");
		/// Starts listening at once as a plain HTTP server (no TLS) on `bindAddress`.
		LoopbackHttpsServer(Handler handler, const std::string& bindAddress);
		~LoopbackHttpsServer();
		LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
		LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

		std::uint16_t port() const;
		/// "<bind address>:<port>".
		std::string address() const;
		/// "https://<address>" or "http://<address>".
		std::string origin() const;

		std::vector<HttpRequest> requests() const;
		void clearRequests();
		/// The most requests that were being answered at the same moment.
		int maxRequestsInFlight() const;
		/// Connections whose TLS handshake failed (a client that refused the certificate).
		int failedHandshakes() const;

		/// Ends every connection and joins all threads; idempotent.
		void stop();

	private:
		class Impl;
		std::unique_ptr<Impl> m_impl;
	};
}
