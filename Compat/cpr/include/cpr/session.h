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
// version>" and, unless switched off, an Accept-Encoding (see Encodings).
//
// Redirects (301, 302, 303, 307, 308 with a Location) are followed as `SetRedirect` says: by
// default up to 50, a POST staying a POST with its body; 307 and 308 always keep the method and
// body, 301 and 302 turn a POST into a GET without body unless the post flags keep it, 303
// turns every method into a GET without body unless the post flags keep a POST. The response
// is the last answer's, with the URL it came from and the body of that answer only. What goes
// along is limited by where the redirect points:
// - the session never follows a redirect from https to http, nor to a scheme other than http
//   and https;
// - to another origin (scheme, host or port other than those of the URL set), a hop carries
//   none of the session's cookies (neither those given nor those the server set), none of the
//   header set (so no Authorization, no Cookie, no token headers) and no body: a redirect that
//   would keep a non-empty body is not followed there;
// a redirect that is not followed comes back as the response itself (its 3xx status, headers and
// Location), without an error. Exceeding the maximum fails with TOO_MANY_REDIRECTS. The time
// limit covers the whole request, its redirects included.
//
// Encodings: by default the request asks for every encoding libcurl decodes and the body
// arrives decoded; `SetAcceptEncoding` with `disabled` asks for none and keeps the body as it
// travelled (a server that encodes unasked is not decoded).
//
// Cookies: the cookies a server sets are kept and sent with the session's later requests (to
// that host and path, while valid), together with those given to SetCookies; SetCookies drops
// every kept cookie. Each response lists the kept cookies.

#include <cpr/accept_encoding.h>
#include <cpr/body.h>
#include <cpr/callback.h>
#include <cpr/cookies.h>
#include <cpr/cprtypes.h>
#include <cpr/redirect.h>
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
		/// How later requests treat redirects; the default follows up to 50.
		void SetRedirect(const Redirect& redirect);
		/// Which encodings later requests ask for; the default (empty) asks for all.
		void SetAcceptEncoding(const AcceptEncoding& accept_encoding);
		void SetAcceptEncoding(AcceptEncoding&& accept_encoding);

		Response Get();
		Response Post();
		Response Delete();

	private:
		class Impl;
		std::unique_ptr<Impl> m_impl;
	};
}
