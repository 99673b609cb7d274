#include "Franka/FrankaHTTPClient.h"

#include <Core/Log.h>

#include <cpr/cpr.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/sha.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Vantorel::Robotics
{
	namespace
	{
		using nlohmann::json;

		const char* const kCategory = "FrankaHTTPClient";
		const char* const kMalformedTokenAnswer = "Could not get ID of active control token, malformed response";

		/// Compact, keys in lexicographic order (nlohmann's object keeps its keys sorted); text
		/// that is not UTF-8 is replaced rather than thrown over.
		std::string compact(const json& value)
		{
			return value.dump(-1, ' ', false, json::error_handler_t::replace);
		}

		/// The answer's JSON object, or null when it is not JSON or not an object.
		json objectOf(const std::string& text)
		{
			json parsed = json::parse(text, nullptr, false);
			return parsed.is_object() ? parsed : json();
		}

		/// A JSON number as an unsigned 64-bit integer: integers as they are, floating-point
		/// numbers truncated; empty for anything else or out of range.
		std::optional<std::uint64_t> unsignedOf(const json& value)
		{
			if (value.is_number_unsigned())
				return value.get<std::uint64_t>();
			if (value.is_number_integer())
			{
				const auto number = value.get<std::int64_t>();
				return number >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(number)) : std::nullopt;
			}
			if (value.is_number_float())
			{
				const double number = std::trunc(value.get<double>());
				if (std::isfinite(number) && number >= 0.0 && number < 18446744073709551616.0)
					return static_cast<std::uint64_t>(number);
			}
			return std::nullopt;
		}
	}

	enum class HttpMethod
	{
		Get,
		Post,
		Delete
	};

	/// One row of the request table as sent: the method, the path (with its query), the complete
	/// header set of the request and its body (empty: none).
	struct FrankaHTTPClient::Request
	{
		HttpMethod method;
		std::string path;
		cpr::Header headers;
		std::string body;
		/// The log level of a transport failure: a note where one is expected (the shutdown).
		int transportFailureLevel = 3;
	};

	/// The outcome of a request: the status, 0 when no complete answer arrived, and the answer.
	struct FrankaHTTPClient::Answer
	{
		long status = 0;
		cpr::Response response;
	};

	struct FrankaHTTPClient::SessionState
	{
		cpr::Session session;
		std::mutex mutex;
		bool loggedIn = false;
		bool shuttingDown = false;
		std::optional<std::string> token;
		std::optional<std::uint64_t> tokenId;
		bool toldNoTrustAnchor = false;
		/// Why the last login got no answer from the robot; empty when it got one.
		std::optional<std::string> loginTransportFailure;
	};

	namespace
	{
		const cpr::Header kJsonHeader{{"Content-Type", "application/json"}};

		const char* methodName(HttpMethod method)
		{
			switch (method)
			{
			case HttpMethod::Get:
				return "GET";
			case HttpMethod::Post:
				return "POST";
			case HttpMethod::Delete:
				return "DELETE";
			}
			return "?";
		}

		/// Where a redirect answer points, as far as the log should show it: its Location, cut
		/// short when long, or a note that it names none.
		std::string redirectTarget(const cpr::Response& response)
		{
			constexpr std::size_t kShown = 200;
			const auto location = response.header.find("Location");
			if (location == response.header.end() || location->second.empty())
				return "no location";
			const std::string& text = location->second;
			return text.size() <= kShown ? text : text.substr(0, kShown) + "… (" + std::to_string(text.size()) + " characters)";
		}

		/// Why `value` cannot be the session cookie, or nothing: a cookie longer than browsers
		/// keep, or with control characters that would end the request's header line.
		std::optional<std::string> notACookie(const std::string& value)
		{
			if (value.size() > kMaxCookieBytes)
				return "the login answer is " + std::to_string(value.size()) + " bytes long, more than the " + std::to_string(kMaxCookieBytes) +
					" bytes of a session cookie";
			for (const char c : value)
			{
				if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
					return std::string("the login answer holds control characters");
			}
			return std::nullopt;
		}
	}

	FrankaHTTPClient::FrankaHTTPClient(std::string address, std::string user, std::string password, FrankaHTTPClientSettings settings)
		: m_address(std::move(address)), m_user(std::move(user)), m_password(std::move(password)), m_settings(std::move(settings)),
		  m_state(std::make_unique<SessionState>())
	{
		// Verification stays on whatever the anchor; without one nothing is sent at all (see
		// `send`), so libcurl's own trust store never stands in for the robot's certificate.
		m_state->session.SetSslOptions(cpr::Ssl(cpr::ssl::CaInfo{m_settings.trustAnchor}, cpr::ssl::VerifyHost{true}, cpr::ssl::VerifyPeer{true}));
		m_state->session.SetConnectTimeout(cpr::ConnectTimeout{m_settings.connectTimeout});
		m_state->session.SetTimeout(cpr::Timeout{m_settings.requestTimeout});
		// The robot's interface does not redirect: a redirect is a failure, and nothing (the
		// login, the cookie, a token, a body) is sent where it points.
		m_state->session.SetRedirect(cpr::Redirect(false));
		// No encoding is asked for and none decoded, so that the limit below counts the bytes
		// that are kept: a small compressed answer cannot grow into a large body.
		m_state->session.SetAcceptEncoding(cpr::AcceptEncoding{cpr::AcceptEncodingMethods::disabled});
		// An answer larger than any the robot gives is cancelled as soon as it is announced or
		// has grown past the limit, so that it never fills the memory.
		m_state->session.SetProgressCallback(cpr::ProgressCallback{[](cpr::cpr_off_t downloadTotal, cpr::cpr_off_t downloadNow, cpr::cpr_off_t, cpr::cpr_off_t, intptr_t) {
			return downloadTotal <= static_cast<cpr::cpr_off_t>(kMaxAnswerBytes) && downloadNow <= static_cast<cpr::cpr_off_t>(kMaxAnswerBytes);
		}});
	}

	FrankaHTTPClient::~FrankaHTTPClient()
	{
		bool holdsToken = false;
		bool loggedIn = false;
		{
			std::lock_guard<std::mutex> lock(m_state->mutex);
			holdsToken = m_state->token || m_state->tokenId;
		}
		if (holdsToken)
			releaseControlToken();
		{
			std::lock_guard<std::mutex> lock(m_state->mutex);
			loggedIn = m_state->loggedIn;
		}
		if (loggedIn)
			logout();
	}

	FrankaHTTPClient::Answer FrankaHTTPClient::send(const Request& request)
	{
		Answer answer;
		if (m_settings.trustAnchor.empty())
		{
			if (!m_state->toldNoTrustAnchor)
				VANTOREL_LOG(3, kCategory, "No certificate is configured for the robot's web interface; nothing is sent to " << m_address);
			m_state->toldNoTrustAnchor = true;
			answer.response.error.code = cpr::ErrorCode::SSL_CACERT_ERROR;
			answer.response.error.message = "no certificate is configured for the robot's web interface";
			return answer;
		}
		cpr::Session& session = m_state->session;
		session.SetUrl(cpr::Url{"https://" + m_address + request.path});
		session.SetHeader(request.headers);
		// Every request sets its body, so that a body never rides along on a later request.
		session.SetBody(cpr::Body{request.body});
		switch (request.method)
		{
		case HttpMethod::Get:
			answer.response = session.Get();
			break;
		case HttpMethod::Post:
			answer.response = session.Post();
			break;
		case HttpMethod::Delete:
			answer.response = session.Delete();
			break;
		}
		// An answer cut short is no answer: its status alone must not count as a success.
		answer.status = answer.response.error ? 0 : answer.response.status_code;
		if (answer.response.error)
		{
			// The progress callback cancels only answers past the limit.
			if (answer.response.error.code == cpr::ErrorCode::REQUEST_CANCELLED)
			{
				answer.response.error.message = "the answer is larger than " + std::to_string(kMaxAnswerBytes / (1024 * 1024)) + " MB and is refused";
				answer.response.text.clear();
			}
		}
		else if (answer.status >= 300 && answer.status < 400)
		{
			// Not the robot's answer: whatever the robot would say is elsewhere, and nothing
			// went there.
			answer.response.error.code = cpr::ErrorCode::UNKNOWN_ERROR;
			answer.response.error.message = "the answer is a redirect (" + std::to_string(answer.status) + ") to " + redirectTarget(answer.response) +
				", which is not followed";
			answer.response.text.clear();
			answer.status = 0;
		}
		if (answer.response.error)
		{
			// The transport's own reason (certificate, host name, connection), which the
			// operation's lines cannot give.
			VANTOREL_LOG(request.transportFailureLevel, kCategory,
				methodName(request.method) << " " << request.path << " at " << m_address << " failed: " << answer.response.error.message);
		}
		return answer;
	}

	std::string FrankaHTTPClient::encodePassword(const std::string& user, const std::string& password) const
	{
		const std::string text = password + "#" + user + m_settings.loginSuffix;
		CryptoPP::byte digest[CryptoPP::SHA256::DIGESTSIZE];
		CryptoPP::SHA256().CalculateDigest(digest, reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size());
		std::string joined;
		for (std::size_t i = 0; i < sizeof(digest); ++i)
			joined += (i ? "," : "") + std::to_string(static_cast<unsigned>(digest[i]));
		std::string encoded;
		CryptoPP::StringSource source(joined, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(encoded), false));
		return encoded;
	}

	void FrankaHTTPClient::login()
	{
		std::lock_guard<std::mutex> lock(m_state->mutex);
		// After a shutdown request the client is no longer logged in for its callers even when
		// the robot did not confirm it; a new login must then go out and end the shutting down.
		if (m_state->loggedIn && !m_state->shuttingDown)
		{
			VANTOREL_LOG(1, kCategory, "Already logged in");
			return;
		}
		m_state->shuttingDown = false;
		const Answer answer = send({HttpMethod::Post, "/admin/api/login", kJsonHeader,
			compact(json{{"login", m_user}, {"password", encodePassword(m_user, m_password)}})});
		m_state->loginTransportFailure = answer.status == 0 ? std::optional<std::string>(answer.response.error.message) : std::nullopt;
		const auto refusal = answer.status == 200 ? notACookie(answer.response.text) : std::nullopt;
		if (answer.status == 200 && !refusal)
		{
			m_state->session.SetCookies(cpr::Cookies{cpr::Cookie("authorization", answer.response.text, "", false, "/")});
			m_state->loggedIn = true;
			return;
		}
		VANTOREL_LOG(3, kCategory, "Could not log in");
		if (refusal)
		{
			VANTOREL_LOG(3, kCategory, "The answer is no session: " << *refusal);
			return;
		}
		// Without an answer the transport's reason has been logged already; a guess at the
		// cause (a robot switched off, wrong credentials) would only mislead.
		if (answer.status != 0)
		{
			VANTOREL_LOG(3, kCategory, "Error code: \n" << answer.status << " - " << answer.response.status_line);
			VANTOREL_LOG(3, kCategory, "Error text: \n" << answer.response.text);
		}
	}

	std::optional<std::string> FrankaHTTPClient::lastLoginTransportFailure() const
	{
		std::lock_guard<std::mutex> lock(m_state->mutex);
		return m_state->loginTransportFailure;
	}

	void FrankaHTTPClient::logout()
	{
		std::lock_guard<std::mutex> lock(m_state->mutex);
		if (!m_state->loggedIn)
		{
			VANTOREL_LOG(1, kCategory, "Already logged out");
			return;
		}
		const Answer answer = send({HttpMethod::Post, "/admin/api/logout", {}, {}});
		if (answer.status != 200)
		{
			VANTOREL_LOG(1, kCategory, "Could not log out");
			return;
		}
		m_state->session.SetCookies(cpr::Cookies{});
		m_state->loggedIn = false;
	}

	bool FrankaHTTPClient::isLoggedIn() const
	{
		std::lock_guard<std::mutex> lock(m_state->mutex);
		return m_state->loggedIn && !m_state->shuttingDown;
	}

	bool FrankaHTTPClient::requestControlToken(bool force)
	{
		std::lock_guard<std::mutex> lock(m_state->mutex);
		if (m_state->token && m_state->tokenId && !force)
		{
			VANTOREL_LOG(1, kCategory, "We already have a token");
			return true;
		}
		const Answer answer = send({HttpMethod::Post, force ? "/admin/api/control-token/request?force" : "/admin/api/control-token/request", kJsonHeader,
			compact(json{{"requestedBy", m_user}})});
		if (answer.status != 200)
		{
			VANTOREL_LOG(1, kCategory, "Could not request control token");
			return false;
		}
		// The answer holds the token: the error lines name what is wrong, never the text.
		const json parsed = json::parse(answer.response.text, nullptr, false);
		const char* problem = nullptr;
		std::optional<std::uint64_t> id;
		if (parsed.is_discarded())
			problem = "The answer is not JSON";
		else if (!parsed.is_object())
			problem = "The answer is not a JSON object";
		else if (!parsed.contains("token") || !parsed["token"].is_string())
			problem = "The answer's \"token\" is missing or not a string";
		else if (!parsed.contains("id") || !(id = unsignedOf(parsed["id"])))
			problem = "The answer's \"id\" is missing or not an unsigned number";
		if (problem)
		{
			VANTOREL_LOG(4, kCategory, kMalformedTokenAnswer);
			VANTOREL_LOG(4, kCategory, problem);
			return false;
		}
		m_state->token = parsed["token"].get<std::string>();
		m_state->tokenId = id;
		return true;
	}

	bool FrankaHTTPClient::releaseControlToken()
	{
		std::lock_guard<std::mutex> lock(m_state->mutex);
		if (!m_state->token)
		{
			VANTOREL_LOG(1, kCategory, "We have no token to release");
			return true;
		}
		if (m_state->shuttingDown)
		{
			VANTOREL_LOG(1, kCategory, "Robot is shutting down, we would hang trying to release the token");
			return true;
		}
		const Answer answer = send({HttpMethod::Delete, "/admin/api/control-token", kJsonHeader, compact(json{{"token", *m_state->token}})});
		if (answer.status != 200)
		{
			VANTOREL_LOG(1, kCategory, "Could not release control token");
			return false;
		}
		m_state->token.reset();
		m_state->tokenId.reset();
		return true;
	}

	std::optional<std::uint64_t> FrankaHTTPClient::activeControlTokenId()
	{
		std::lock_guard<std::mutex> lock(m_state->mutex);
		if (m_state->shuttingDown)
			return std::nullopt;
		const Answer answer = send({HttpMethod::Get, "/admin/api/control-token", {}, {}});
		if (answer.status != 200)
		{
			VANTOREL_LOG(1, kCategory, "Could not get ID of active control token");
			return std::nullopt;
		}
		const json parsed = objectOf(answer.response.text);
		std::optional<std::uint64_t> id;
		if (parsed.contains("activeToken") && parsed["activeToken"].is_object() && parsed["activeToken"].contains("id"))
			id = unsignedOf(parsed["activeToken"]["id"]);
		if (!id)
			VANTOREL_LOG(1, kCategory, kMalformedTokenAnswer);
		return id;
	}

	std::optional<bool> FrankaHTTPClient::hasControl()
	{
		// The query takes the mutex itself; the comparison follows once it is released. A failed
		// query proves nothing: it never counts as control.
		const std::optional<std::uint64_t> active = activeControlTokenId();
		std::lock_guard<std::mutex> lock(m_state->mutex);
		return active.has_value() && m_state->tokenId.has_value() && *m_state->tokenId == *active;
	}

	std::optional<bool> FrankaHTTPClient::isFciActive()
	{
		std::lock_guard<std::mutex> lock(m_state->mutex);
		if (!m_state->loggedIn)
			return false;
		const Answer answer = send({HttpMethod::Get, "/admin/api/control-token", {}, {}});
		if (answer.status != 200)
		{
			VANTOREL_LOG(1, kCategory, "Could not get ID of active control token");
			return std::nullopt;
		}
		const json parsed = objectOf(answer.response.text);
		if (!parsed.contains("fciActive") || !parsed["fciActive"].is_boolean())
		{
			VANTOREL_LOG(1, kCategory, kMalformedTokenAnswer);
			return std::nullopt;
		}
		return parsed["fciActive"].get<bool>();
	}

	std::optional<bool> FrankaHTTPClient::isLocked()
	{
		std::lock_guard<std::mutex> lock(m_state->mutex);
		if (!m_state->loggedIn)
			return std::nullopt;
		const Answer answer = send({HttpMethod::Get, "/desk/api/system/status", {}, {}});
		if (answer.status != 200)
		{
			VANTOREL_LOG(1, kCategory, "Could not get system status");
			return std::nullopt;
		}
		const json parsed = objectOf(answer.response.text);
		constexpr std::size_t kJoints = 7;
		bool wellFormed = parsed.contains("brakesOpen") && parsed["brakesOpen"].is_array() && parsed["brakesOpen"].size() >= kJoints;
		bool anyOpen = false;
		for (std::size_t joint = 0; wellFormed && joint < kJoints; ++joint)
		{
			const json& open = parsed["brakesOpen"][joint];
			wellFormed = open.is_boolean();
			anyOpen = anyOpen || (wellFormed && open.get<bool>());
		}
		if (!wellFormed)
		{
			VANTOREL_LOG(1, kCategory, "Could not get system status, malformed response");
			return std::nullopt;
		}
		return !anyOpen;
	}

	std::optional<bool> FrankaHTTPClient::hasGripper()
	{
		std::lock_guard<std::mutex> lock(m_state->mutex);
		if (!m_state->loggedIn)
			return std::nullopt;
		const Answer answer = send({HttpMethod::Get, "/admin/api/end-effector", {}, {}});
		if (answer.status != 200)
		{
			VANTOREL_LOG(1, kCategory, "Could not get robot status");
			return std::nullopt;
		}
		const json parsed = objectOf(answer.response.text);
		if (!parsed.contains("selection") || !parsed["selection"].is_string())
		{
			VANTOREL_LOG(1, kCategory, "Could not get the end-effector selection, malformed response");
			return std::nullopt;
		}
		return parsed["selection"].get<std::string>() != "ee-no-gripper";
	}

	bool FrankaHTTPClient::tokenOperation(const Request& row, const char* failure, bool tokenInHeader)
	{
		std::lock_guard<std::mutex> lock(m_state->mutex);
		if (!m_state->token)
		{
			VANTOREL_LOG(1, kCategory, "We have no token");
			return false;
		}
		Request request = row;
		if (tokenInHeader)
			request.headers["X-Control-Token"] = *m_state->token;
		else
			request.body = compact(json{{"token", *m_state->token}});
		const Answer answer = send(request);
		if (answer.status == 200)
			return true;
		VANTOREL_LOG(1, kCategory, failure);
		if (row.path == "/desk/api/robot/open-brakes")
		{
			VANTOREL_LOG(1, kCategory, "Error code:\n" << answer.status);
			VANTOREL_LOG(1, kCategory, "Response:\n" << answer.response.text);
		}
		return false;
	}

	bool FrankaHTTPClient::activateFci()
	{
		return tokenOperation({HttpMethod::Post, "/admin/api/control-token/fci", kJsonHeader, {}}, "Could not activate FCI", false);
	}

	bool FrankaHTTPClient::deactivateFci()
	{
		return tokenOperation({HttpMethod::Delete, "/admin/api/control-token/fci", kJsonHeader, {}}, "Could not deactivate FCI", false);
	}

	bool FrankaHTTPClient::closeBrakes(bool force)
	{
		return tokenOperation({HttpMethod::Post, "/desk/api/robot/close-brakes", kJsonHeader, compact(json{{"force", force}})},
			"Could not lock the robot brakes!", true);
	}

	bool FrankaHTTPClient::openBrakes(bool force)
	{
		return tokenOperation({HttpMethod::Post, "/desk/api/robot/open-brakes", kJsonHeader, compact(json{{"force", force}})},
			"Could not unlock the robot brakes!", true);
	}

	bool FrankaHTTPClient::homeGripper()
	{
		return tokenOperation({HttpMethod::Post, "/desk/api/gripper/homing", kJsonHeader, {}}, "Could not home the gripper", false);
	}

	bool FrankaHTTPClient::shutdown()
	{
		std::lock_guard<std::mutex> lock(m_state->mutex);
		if (!m_state->token)
		{
			VANTOREL_LOG(1, kCategory, "We have no token");
			return false;
		}
		VANTOREL_LOG(2, kCategory, "Shutting down robot");
		// Only this request is limited this tightly; every later one has the usual limit again.
		m_state->session.SetTimeout(cpr::Timeout{m_settings.shutdownTimeout});
		// The robot may stop answering as it goes down: no answer is no warning.
		const Answer answer = send({HttpMethod::Post, "/admin/api/shutdown", kJsonHeader, compact(json{{"token", *m_state->token}}), 1});
		m_state->session.SetTimeout(cpr::Timeout{m_settings.requestTimeout});
		// The robot may stop answering as it goes down: shutting down whatever the answer.
		m_state->shuttingDown = true;
		if (answer.status != 200)
		{
			VANTOREL_LOG(1, kCategory, "Could not shutdown the robot");
			return false;
		}
		VANTOREL_LOG(2, kCategory, "Robot shut down");
		m_state->loggedIn = false;
		return true;
	}
}
