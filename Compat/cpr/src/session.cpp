#include <cpr/session.h>

#include <curl/curl.h>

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
			const std::string agent = std::string("curl/") + curl_version_info(CURLVERSION_NOW)->version;
			curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str()); // libcurl copies it
			// Redirects are followed, at most 50, a POST staying a POST.
			curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
			curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 50L);
			curl_easy_setopt(curl, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
			curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
		}
		~Impl() { curl_easy_cleanup(curl); }

		Response perform(Method method)
		{
			Response response;
			std::string errorText(CURL_ERROR_SIZE, '\0');
			curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText.data());
			// Threads other than the main one may run transfers: no signals for time-outs.
			curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
			curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
			// Every encoding libcurl can decode is offered; answers arrive decoded.
			curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");

			curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, ssl.verify_peer ? 1L : 0L);
			curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, ssl.verify_host ? 2L : 0L);
			curl_easy_setopt(curl, CURLOPT_CAINFO, ssl.ca_info.empty() ? nullptr : ssl.ca_info.c_str());

			curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout);
			curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectTimeout);

			const std::string cookieText = cookies.GetEncoded();
			curl_easy_setopt(curl, CURLOPT_COOKIE, cookieText.empty() ? nullptr : cookieText.c_str());

			curl_slist* headerList = nullptr;
			for (const auto& [name, value] : header)
				headerList = curl_slist_append(headerList, (value.empty() ? name + ";" : name + ": " + value).c_str());
			// A name with nothing after its colon removes libcurl's own header of that name.
			if (header.find("Expect") == header.end())
				headerList = curl_slist_append(headerList, "Expect:");
			curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);

			// Once a body is set, every request carries it (a GET as a GET with a body); a POST
			// without one sends an empty body.
			const bool sendBody = method == Method::Post || hasBody;
			if (sendBody)
			{
				const std::string& sent = hasBody ? body.str() : noBody;
				curl_easy_setopt(curl, CURLOPT_POST, 1L);
				curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sent.size()));
				curl_easy_setopt(curl, CURLOPT_POSTFIELDS, sent.c_str());
			}
			else
				curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
			curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
			const char* customMethod = method == Method::Delete ? "DELETE" : (method == Method::Get && sendBody ? "GET" : nullptr);
			curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, customMethod);

			curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
			curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.text);
			curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, appendHeader);
			curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response);
			if (progress.callback)
			{
				curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, reportProgress);
				curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);
				curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
			}
			else
				curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);

			const CURLcode result = curl_easy_perform(curl);

			long status = 0;
			curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
			response.status_code = status;
			double elapsed = 0.0;
			curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME, &elapsed);
			response.elapsed = elapsed;
			char* effectiveUrl = nullptr;
			curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effectiveUrl);
			response.url = Url{effectiveUrl != nullptr ? effectiveUrl : url.str()};
			long redirects = 0;
			curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects);
			response.redirect_count = redirects;
			response.cookies = storedCookies();
			if (result != CURLE_OK)
			{
				std::string message = errorText.c_str();
				response.error = Error(result, message.empty() ? std::string(curl_easy_strerror(result)) : std::move(message));
			}

			// Nothing set for this transfer may point at memory that is gone by the next one.
			curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
			curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
			curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
			curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
			curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
			curl_slist_free_all(headerList);
			return response;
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

	Response Session::Get() { return m_impl->perform(Method::Get); }
	Response Session::Post() { return m_impl->perform(Method::Post); }
	Response Session::Delete() { return m_impl->perform(Method::Delete); }
}
