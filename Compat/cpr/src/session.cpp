#include <cpr/session.h>

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace cpr
{
	namespace
	{
		void initialiseCurlOnce()
		{
			// curl_global_init is not thread-safe in every libcurl version; the first session
			// of the process runs it, and no one calls the cleanup, which would race sessions.
			static std::once_flag once;
			std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
		}

		std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* target)
		{
			static_cast<std::string*>(target)->append(data, size * count);
			return size * count;
		}

		std::string trimmed(const std::string& text)
		{
			const auto first = text.find_first_not_of(" \t\r\n");
			if (first == std::string::npos)
				return std::string();
			const auto last = text.find_last_not_of(" \t\r\n");
			return text.substr(first, last - first + 1);
		}

		std::size_t appendHeader(char* data, std::size_t size, std::size_t count, void* target)
		{
			auto* response = static_cast<Response*>(target);
			const std::string line(data, size * count);
			response->raw_header += line;
			if (line.compare(0, 5, "HTTP/") == 0)
			{
				// A new answer begins (after an interim one such as "100 Continue"): its own
				// status and headers replace what came before.
				response->header.clear();
				response->status_line = trimmed(line);
				const auto codeStart = response->status_line.find(' ');
				const auto reasonStart = codeStart == std::string::npos ? codeStart : response->status_line.find(' ', codeStart + 1);
				response->reason = reasonStart == std::string::npos ? std::string() : response->status_line.substr(reasonStart + 1);
			}
			else
			{
				const auto colon = line.find(':');
				if (colon != std::string::npos)
					response->header[trimmed(line.substr(0, colon))] = trimmed(line.substr(colon + 1));
			}
			return size * count;
		}

		int reportProgress(void* target, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t uploadTotal, curl_off_t uploadNow)
		{
			const auto& progress = *static_cast<const ProgressCallback*>(target);
			return progress(downloadTotal, downloadNow, uploadTotal, uploadNow) ? 0 : 1;
		}

		/// One line of libcurl's cookie list (Netscape format): domain, subdomains flag, path,
		/// secure flag, expiry (seconds since the epoch, 0 for a session cookie), name, value;
		/// separated by tabs, the domain prefixed "#HttpOnly_" for an HTTP-only cookie.
		std::optional<Cookie> parseStoredCookie(const std::string& line)
		{
			std::vector<std::string> fields;
			std::size_t start = 0;
			while (fields.size() < 6)
			{
				const auto tab = line.find('\t', start);
				if (tab == std::string::npos)
					return std::nullopt;
				fields.push_back(line.substr(start, tab - start));
				start = tab + 1;
			}
			fields.push_back(line.substr(start));
			std::string domain = fields[0];
			const std::string httpOnly = "#HttpOnly_";
			if (domain.compare(0, httpOnly.size(), httpOnly) == 0)
				domain.erase(0, httpOnly.size());
			const auto expires = std::chrono::system_clock::from_time_t(static_cast<std::time_t>(std::strtoll(fields[4].c_str(), nullptr, 10)));
			return Cookie(fields[5], fields[6], domain, fields[1] == "TRUE", fields[2], fields[3] == "TRUE", expires);
		}

		enum class Method
		{
			Get,
			Post,
			Delete
		};
	}

	namespace
	{
		/// Scheme, host and port of an absolute URL (the port filled in from the scheme), ASCII
		/// case folded; empty when libcurl cannot parse it.
		struct Origin
		{
			std::string scheme;
			std::string host;
			std::string port;
			bool operator==(const Origin& other) const { return scheme == other.scheme && host == other.host && port == other.port; }
		};

		std::string lowered(std::string text)
		{
			for (char& c : text)
				c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
			return text;
		}

		std::optional<Origin> originOf(const std::string& url)
		{
			CURLU* parsed = curl_url();
			std::optional<Origin> origin;
			if (parsed && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK)
			{
				char* scheme = nullptr;
				char* host = nullptr;
				char* port = nullptr;
				if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
					curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
					origin = Origin{lowered(scheme), lowered(host), port};
				curl_free(scheme);
				curl_free(host);
				curl_free(port);
			}
			curl_url_cleanup(parsed);
			return origin;
		}

		bool isRedirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

		/// One transfer of a request: the first, or one redirect hop.
		struct Hop
		{
			std::string url;
			Method method;
			/// Whether a body goes with it (an empty one still sends Content-Length: 0).
			bool withBody;
			/// Whether it goes to the origin of the request's URL: only then do the session's
			/// cookies and header set go along.
			bool home;
		};
	}

	class Session::Impl
	{
	public:
		Impl()
		{
			initialiseCurlOnce();
			curl = curl_easy_init();
			if (!curl)
				throw std::runtime_error("libcurl could not create a transfer handle");
			// An empty file name starts libcurl's cookie engine without reading a file: cookies
			// the server sets are kept on the handle and sent with the session's later requests.
			curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
			// Redirects are followed here, hop by hop, so that each hop is checked before
			// anything is sent there.
			curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
			curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
		}
		~Impl()
		{
			curl_easy_cleanup(curl);
			if (foreign)
				curl_easy_cleanup(foreign);
		}

		Response perform(Method method)
		{
			Response response;
			const auto start = std::chrono::steady_clock::now();
			const std::optional<Origin> home = originOf(url.str());
			Hop hop{url.str(), method, method == Method::Post || hasBody, true};
			long followed = 0;
			double elapsed = 0.0;
			for (;;)
			{
				long limit = timeout;
				if (timeout > 0)
				{
					const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
					// The limit is the whole request's: a later hop gets what is left (at least
					// a millisecond, as 0 would mean none).
					limit = std::max<long>(1, timeout - static_cast<long>(spent));
				}
				const CURLcode result = transfer(hop, limit, response);
				elapsed += response.elapsed;
				response.elapsed = elapsed;
				if (result != CURLE_OK || !redirect.follow || !isRedirect(response.status_code))
					break;
				const std::optional<std::string> next = redirectTarget(hop);
				if (!next)
					break;
				if (redirect.maximum >= 0 && followed >= redirect.maximum)
				{
					response.error = Error(CURLE_TOO_MANY_REDIRECTS, "Maximum (" + std::to_string(redirect.maximum) + ") redirects followed");
					break;
				}
				const std::optional<Hop> following = nextHop(hop, response.status_code, *next, home);
				if (!following)
					break; // the redirect answer is the response
				hop = *following;
				++followed;
				response.text.clear();
			}
			response.redirect_count = followed;
			response.cookies = storedCookies();
			return response;
		}

		/// Where the last answer points, resolved against its URL; empty when it names no
		/// place.
		std::optional<std::string> redirectTarget(const Hop& hop) const
		{
			CURL* handle = hop.home ? curl : foreign;
			char* location = nullptr;
			if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || location == nullptr || *location == '\0')
				return std::nullopt;
			return std::string(location);
		}

		/// The hop a redirect with `status` to `target` makes of `hop`; empty when it is not to
		/// be followed.
		std::optional<Hop> nextHop(const Hop& hop, long status, const std::string& target, const std::optional<Origin>& home) const
		{
			const std::optional<Origin> from = originOf(hop.url);
			const std::optional<Origin> to = originOf(target);
			if (!from || !to || (to->scheme != "http" && to->scheme != "https") || (from->scheme == "https" && to->scheme == "http"))
				return std::nullopt;
			Hop next{target, hop.method, hop.withBody, home && *to == *home};
			const bool post = hop.method == Method::Post;
			const bool keepsPost = (status == 301 && any(redirect.post_flags & PostRedirectFlags::POST_301)) ||
				(status == 302 && any(redirect.post_flags & PostRedirectFlags::POST_302)) || (status == 303 && any(redirect.post_flags & PostRedirectFlags::POST_303));
			const bool toGet = (status == 303 && !(post && keepsPost)) || ((status == 301 || status == 302) && post && !keepsPost);
			if (toGet)
			{
				next.method = Method::Get;
				next.withBody = false;
			}
			// A body never leaves the request's origin; an empty one carries nothing.
			if (!next.home && next.withBody && !body.empty())
				return std::nullopt;
			return next;
		}

		/// Sends one hop on the session's handle (home) or on a handle of its own that knows no
		/// cookie and no header of the session (another origin). Fills the response's status,
		/// headers, body, URL, time and error.
		CURLcode transfer(const Hop& hop, long limit, Response& response)
		{
			if (!hop.home)
			{
				if (foreign)
					curl_easy_cleanup(foreign);
				foreign = curl_easy_init();
				if (!foreign)
				{
					response.error = Error(CURLE_FAILED_INIT, "libcurl could not create a transfer handle");
					return CURLE_FAILED_INIT;
				}
			}
			CURL* handle = hop.home ? curl : foreign;
			std::string errorText(CURL_ERROR_SIZE, '\0');
			curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText.data());
			// Threads other than the main one may run transfers: no signals for time-outs.
			curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
			curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
			curl_easy_setopt(handle, CURLOPT_URL, hop.url.c_str());
			const std::string agent = std::string("curl/") + curl_version_info(CURLVERSION_NOW)->version;
			curl_easy_setopt(handle, CURLOPT_USERAGENT, agent.c_str()); // libcurl copies it
			// By default every encoding libcurl can decode is offered and answers arrive
			// decoded; disabled, none is offered and nothing is decoded.
			const std::string encodings = acceptEncoding.empty() || acceptEncoding.disabled() ? std::string() : acceptEncoding.getString();
			curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, acceptEncoding.disabled() ? nullptr : encodings.c_str());

			curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, ssl.verify_peer ? 1L : 0L);
			curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, ssl.verify_host ? 2L : 0L);
			curl_easy_setopt(handle, CURLOPT_CAINFO, ssl.ca_info.empty() ? nullptr : ssl.ca_info.c_str());

			curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, limit);
			curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, connectTimeout);

			const std::string cookieText = hop.home ? cookies.GetEncoded() : std::string();
			curl_easy_setopt(handle, CURLOPT_COOKIE, cookieText.empty() ? nullptr : cookieText.c_str());

			curl_slist* headerList = nullptr;
			if (hop.home)
			{
				for (const auto& [name, value] : header)
					headerList = curl_slist_append(headerList, (value.empty() ? name + ";" : name + ": " + value).c_str());
			}
			// A name with nothing after its colon removes libcurl's own header of that name.
			if (!hop.home || header.find("Expect") == header.end())
				headerList = curl_slist_append(headerList, "Expect:");
			curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList);

			// Once a body is set, every request carries it (a GET as a GET with a body); a POST
			// without one sends an empty body.
			if (hop.withBody)
			{
				const std::string& sent = hasBody ? body.str() : noBody;
				curl_easy_setopt(handle, CURLOPT_POST, 1L);
				curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sent.size()));
				curl_easy_setopt(handle, CURLOPT_POSTFIELDS, sent.c_str());
			}
			else
				curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
			curl_easy_setopt(handle, CURLOPT_NOBODY, 0L);
			const char* customMethod = hop.method == Method::Delete ? "DELETE" : (hop.method == Method::Get && hop.withBody ? "GET" : nullptr);
			curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, customMethod);

			curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendBody);
			curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response.text);
			curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, appendHeader);
			curl_easy_setopt(handle, CURLOPT_HEADERDATA, &response);
			if (progress.callback)
			{
				curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, reportProgress);
				curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &progress);
				curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
			}
			else
				curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);

			const CURLcode result = curl_easy_perform(handle);

			long status = 0;
			curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
			response.status_code = status;
			double elapsed = 0.0;
			curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME, &elapsed);
			response.elapsed = elapsed;
			char* effectiveUrl = nullptr;
			curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effectiveUrl);
			response.url = Url{effectiveUrl != nullptr ? effectiveUrl : hop.url};
			if (result != CURLE_OK)
			{
				std::string message = errorText.c_str();
				response.error = Error(result, message.empty() ? std::string(curl_easy_strerror(result)) : std::move(message));
			}

			// Nothing set for this transfer may point at memory that is gone by the next one.
			curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
			curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
			curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
			curl_easy_setopt(handle, CURLOPT_HEADERDATA, nullptr);
			curl_easy_setopt(handle, CURLOPT_XFERINFODATA, nullptr);
			curl_slist_free_all(headerList);
			return result;
		}

		/// The cookies of libcurl's engine: those the server set and are still valid.
		Cookies storedCookies() const
		{
			Cookies stored;
			curl_slist* list = nullptr;
			if (curl_easy_getinfo(curl, CURLINFO_COOKIELIST, &list) != CURLE_OK)
				return stored;
			for (const curl_slist* line = list; line != nullptr; line = line->next)
			{
				if (const std::optional<Cookie> cookie = parseStoredCookie(line->data))
					stored.push_back(*cookie);
			}
			curl_slist_free_all(list);
			return stored;
		}

		CURL* curl = nullptr;
		/// The handle of the last hop to another origin; it has no cookie engine.
		CURL* foreign = nullptr;
		Url url;
		Header header;
		Body body;
		bool hasBody = false;
		const std::string noBody;
		Cookies cookies;
		long timeout = 0;
		long connectTimeout = 0;
		SslOptions ssl;
		ProgressCallback progress;
		Redirect redirect;
		AcceptEncoding acceptEncoding;
	};

	Session::Session() : m_impl(std::make_unique<Impl>()) {}
	Session::~Session() = default;
	Session::Session(Session&& other) noexcept = default;
	Session& Session::operator=(Session&& other) noexcept = default;

	void Session::SetUrl(const Url& url) { m_impl->url = url; }
	void Session::SetHeader(const Header& header) { m_impl->header = header; }
	void Session::UpdateHeader(const Header& header)
	{
		for (const auto& [name, value] : header)
			m_impl->header[name] = value;
	}
	void Session::SetBody(Body&& body)
	{
		m_impl->body = std::move(body);
		m_impl->hasBody = true;
	}
	void Session::SetBody(const Body& body)
	{
		m_impl->body = body;
		m_impl->hasBody = true;
	}
	void Session::SetCookies(const Cookies& cookies)
	{
		// The given list replaces every cookie, those the server set included.
		curl_easy_setopt(m_impl->curl, CURLOPT_COOKIELIST, "ALL");
		m_impl->cookies = cookies;
	}
	// libcurl refuses a negative limit and keeps the one it had.
	void Session::SetTimeout(const Timeout& timeout)
	{
		if (timeout.Milliseconds() >= 0)
			m_impl->timeout = timeout.Milliseconds();
	}
	void Session::SetConnectTimeout(const ConnectTimeout& timeout)
	{
		if (timeout.Milliseconds() >= 0)
			m_impl->connectTimeout = timeout.Milliseconds();
	}
	void Session::SetSslOptions(const SslOptions& options) { m_impl->ssl = options; }
	void Session::SetProgressCallback(const ProgressCallback& progress) { m_impl->progress = progress; }
	void Session::SetRedirect(const Redirect& redirect) { m_impl->redirect = redirect; }
	void Session::SetAcceptEncoding(const AcceptEncoding& accept_encoding)
	{
		(void)accept_encoding.disabled(); // refuses "disabled" together with others now, not later
		m_impl->acceptEncoding = accept_encoding;
	}
	void Session::SetAcceptEncoding(AcceptEncoding&& accept_encoding)
	{
		(void)accept_encoding.disabled();
		m_impl->acceptEncoding = std::move(accept_encoding);
	}

	Response Session::Get() { return m_impl->perform(Method::Get); }
	Response Session::Post() { return m_impl->perform(Method::Post); }
	Response Session::Delete() { return m_impl->perform(Method::Delete); }
}
