#pragma once
// One HTTP(S) session: the settings of its requests and one libcurl easy handle, reused from
// request to request so that an open connection is kept alive between them.
//
// Threads: one request at a time; the caller serialises. Settings stay until replaced.
//
// Request bodies: once a body is set, every request sends it, GET and DELETE included
// (Content-Length: 0 when empty); a POST without one sends an empty body. A request with a body
// carries libcurl's "Content-Type: application/x-www-form-urlencoded" unless the header set
// names its own; libcurl's "Expect" header is never sent. Besides the header set given here, a
// request carries libcurl's Host, Accept, Content-Length and Cookie, "User-Agent: curl/<its
// version>" and an Accept-Encoding of every encoding libcurl decodes.
//
// Redirects are followed (at most 50; a POST stays a POST with its body); the response is the
// last answer's, with the URL it came from.
//
// Cookies: the cookies a server sets are kept and sent with the session's later requests (to
// that host and path, while valid), together with those given to SetCookies; SetCookies drops
// every kept cookie. Each response lists the kept cookies.

#include <cpr/body.h>
#include <cpr/callback.h>
#include <cpr/cookies.h>
#include <cpr/cprtypes.h>
#include <cpr/response.h>
#include <cpr/ssl_options.h>
#include <cpr/timeout.h>

#include <memory>

namespace cpr
{
	class Session
	{
	public:
		Session();
		~Session();
		Session(Session&& other) noexcept;
		Session& operator=(Session&& other) noexcept;
		Session(const Session&) = delete;
		Session& operator=(const Session&) = delete;

		void SetUrl(const Url& url);
		/// Replaces the header set; an empty set clears it.
		void SetHeader(const Header& header);
		/// Adds to the header set, replacing headers of the same name.
		void UpdateHeader(const Header& header);
		void SetBody(Body&& body);
		void SetBody(const Body& body);
		/// Replaces the cookies sent, dropping those the server set; an empty list sends none.
		void SetCookies(const Cookies& cookies);
		/// The limit on each whole transfer; 0 (the default) is none.
		void SetTimeout(const Timeout& timeout);
		/// The limit on establishing a connection; 0 is libcurl's default (300 s).
		void SetConnectTimeout(const ConnectTimeout& timeout);
		void SetSslOptions(const SslOptions& options);
		/// Called as each later transfer goes on; an empty callback (the default) is none.
		void SetProgressCallback(const ProgressCallback& progress);

		Response Get();
		Response Post();
		Response Delete();

	private:
		class Impl;
		std::unique_ptr<Impl> m_impl;
	};
}
