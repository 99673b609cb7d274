/*
 * Plays the robot's side of the HTTPS conversation from state held in memory. The server passes
 * each request to handle, which first looks for a scripted fault and otherwise lets handleAsRobot
 * answer: login first, then the cookie check, then the routes, several of which also demand the
 * active control token. One mutex guards the state between the server's threads and the test's
 * calls. handle holds it for the whole request, so the private helpers rely on it being held and
 * must not lock it again.
 */
#include "Support/FakeFrankaWebInterface.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cctype>
#include <stdexcept>

namespace Vantorel::Testing
{
	namespace
	{
		using nlohmann::json;

		HttpReply answer(int status, const std::string& body = std::string())
		{
			HttpReply reply;
			reply.status = status;
			reply.body = body;
			if (!body.empty())
				reply.headers.emplace_back("Content-Type", "application/json");
			return reply;
		}

		std::string percentDecoded(const std::string& text)
		{
			std::string out;
			for (std::size_t i = 0; i < text.size(); ++i)
			{
				// An escape needs both hex digits inside the text, so a cut-off or malformed one
				// such as "%2" or "%zz" is copied unchanged. "%2F" becomes "/", and the extra step
				// of 2 skips its digits. A plus sign stays a plus sign.
				if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
					std::isxdigit(static_cast<unsigned char>(text[i + 2])))
				{
					out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
					i += 2;
				}
				else
					out += text[i];
			}
			return out;
		}

		/// The body's JSON object, or null when it is not one.
		json objectOf(const std::string& body)
		{
			// With exceptions turned off, malformed text yields a discarded value instead of a
			// throw, and that is no object either. A route that needs a field then gives its own
			// 4xx answer.
			json parsed = json::parse(body, nullptr, false);
			return parsed.is_object() ? parsed : json();
		}

		std::optional<std::string> stringField(const json& object, const char* key)
		{
			if (object.is_object() && object.contains(key) && object[key].is_string())
				return object[key].get<std::string>();
			return std::nullopt;
		}
	}

	FakeFrankaWebInterface::FakeFrankaWebInterface(ServerCertificate certificate)
	{
		const ThrowAwayCertificateAuthority trusted("Vantorel test CA");
		m_caFile = m_folder.write("robot-ca.pem", trusted.certificatePem());
		PemIdentity identity;
		switch (certificate)
		{
		case ServerCertificate::Trusted:
			identity = trusted.issueServerCertificate({"127.0.0.1"}, {"localhost"});
			break;
		// Carries the same names as the trusted certificate, so only the issuer differs.
		case ServerCertificate::FromOtherAuthority:
			identity = ThrowAwayCertificateAuthority("Vantorel other CA").issueServerCertificate({"127.0.0.1"}, {"localhost"});
			break;
		case ServerCertificate::LocalhostOnly:
			identity = trusted.issueServerCertificate({}, {"localhost"});
			break;
		}
		m_server = std::make_unique<LoopbackHttpsServer>(identity, [this](const HttpRequest& request) { return handle(request); });
	}

	FakeFrankaWebInterface::~FakeFrankaWebInterface()
	{
		m_server->stop();
	}

	std::string FakeFrankaWebInterface::loginHash(const std::string& user, const std::string& password, const std::string& suffix)
	{
		// The digest bytes are written as decimal numbers with commas between them, and the Base64
		// covers this text, not the raw bytes. A digest starting 0x0A 0xFF gives a text starting
		// "10,255".
		const std::string text = password + "#" + user + suffix;
		unsigned char digest[SHA256_DIGEST_LENGTH];
		unsigned int length = 0;
		EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
		std::string joined;
		for (unsigned int i = 0; i < length; ++i)
			joined += (i ? "," : "") + std::to_string(digest[i]);
		// Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
		// NUL: 100 characters need 4 * 34 + 1 = 137 bytes. The returned length leaves the NUL out,
		// so the resize to 136 drops it.
		std::string encoded(4 * ((joined.size() + 2) / 3) + 1, '\0');
		const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), reinterpret_cast<const unsigned char*>(joined.data()),
			static_cast<int>(joined.size()));
		encoded.resize(static_cast<std::size_t>(written));
		return encoded;
	}

	void FakeFrankaWebInterface::addAccount(const std::string& user, const std::string& password, const std::string& suffix)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_accounts[user] = loginHash(user, password, suffix);
	}

	void FakeFrankaWebInterface::setAuthorizationValue(const std::string& value)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_nextAuthorization = value;
	}

	void FakeFrankaWebInterface::script(const std::string& method, const std::string& path, const Fault& fault, int times)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_faults.push_back({method, path, fault, times});
	}

	FakeFrankaWebInterface::Grant FakeFrankaWebInterface::newGrant()
	{
		// The caller holds m_mutex. Ids start at 1 and are not reused, and a grant is recorded
		// even if it stays pending or is replaced.
		Grant grant{m_nextId, "tok-" + std::to_string(m_nextId) + "-Zq8+w/e="};
		++m_nextId;
		m_granted.push_back(grant.token);
		return grant;
	}

	void FakeFrankaWebInterface::grantTokenElsewhere()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_active = newGrant();
		// A change of holder switches the FCI off, so the new holder has to activate it again. A
		// pending request stays pending.
		m_fciActive = false;
	}

	void FakeFrankaWebInterface::confirmForcedRequest()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		if (m_pending)
		{
			m_active = m_pending;
			m_pending.reset();
			m_fciActive = false;
		}
	}

	void FakeFrankaWebInterface::setSelection(const std::string& selection)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_selection = selection;
	}

	void FakeFrankaWebInterface::setBrakesOpen(const std::array<bool, 7>& open)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_brakesOpen = open;
	}

	bool FakeFrankaWebInterface::isLoggedIn() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_authorization.has_value();
	}

	std::optional<std::uint64_t> FakeFrankaWebInterface::activeTokenId() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_active ? std::optional<std::uint64_t>(m_active->id) : std::nullopt;
	}

	std::optional<std::string> FakeFrankaWebInterface::activeToken() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_active ? std::optional<std::string>(m_active->token) : std::nullopt;
	}

	std::optional<std::uint64_t> FakeFrankaWebInterface::pendingTokenId() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_pending ? std::optional<std::uint64_t>(m_pending->id) : std::nullopt;
	}

	std::vector<std::string> FakeFrankaWebInterface::grantedTokens() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_granted;
	}

	bool FakeFrankaWebInterface::fciActive() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_fciActive;
	}

	std::array<bool, 7> FakeFrankaWebInterface::brakesOpen() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_brakesOpen;
	}

	int FakeFrankaWebInterface::gripperHomings() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_homings;
	}

	bool FakeFrankaWebInterface::isShutDown() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_shutDown;
	}

	HttpReply FakeFrankaWebInterface::handle(const HttpRequest& request)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		// The first match wins, so faults scripted for the same method and path are used up in the
		// order they were added.
		for (auto it = m_faults.begin(); it != m_faults.end(); ++it)
		{
			if (it->method != request.method || it->path != request.path())
				continue;
			// Copied because erase destroys the entry while the fault is still needed below. With
			// times 2, the first match leaves 1 and keeps the entry; the second leaves 0 and
			// removes it.
			const Fault fault = it->fault;
			if (--it->remaining <= 0)
				m_faults.erase(it);
			HttpReply reply = fault.drop || !fault.status ? handleAsRobot(request) : answer(*fault.status, fault.body);
			if (fault.drop)
				reply = HttpReply{};
			reply.delay = fault.delay;
			reply.drop = fault.drop;
			reply.headers.insert(reply.headers.end(), fault.headers.begin(), fault.headers.end());
			return reply;
		}
		return handleAsRobot(request);
	}

	bool FakeFrankaWebInterface::isAuthorised(const HttpRequest& request) const
	{
		const std::optional<std::string> cookie = request.header("Cookie");
		const std::string prefix = "authorization=";
		// The authorization cookie has to come first in the header, and all text after its prefix
		// counts as the value, so a second cookie behind it prevents a match.
		if (!m_authorization || !cookie || cookie->compare(0, prefix.size(), prefix) != 0)
			return false;
		const std::string sent = cookie->substr(prefix.size());
		const bool quoted = sent.size() >= 2 && sent.front() == '"' && sent.back() == '"';
		// A value in double quotes is compared as sent, quotes included; any other is
		// percent-decoded first. For the login value "a/b=", the cookie values "a%2Fb%3D" and
		// "a/b=" both match.
		return (quoted ? sent : percentDecoded(sent)) == *m_authorization;
	}

	HttpReply FakeFrankaWebInterface::handleAsRobot(const HttpRequest& request)
	{
		const std::string path = request.path();
		const std::string& method = request.method;
		const json body = objectOf(request.body);

		if (method == "POST" && path == "/admin/api/login")
		{
			const auto user = stringField(body, "login");
			const auto hash = stringField(body, "password");
			const auto account = user ? m_accounts.find(*user) : m_accounts.end();
			if (account == m_accounts.end() || !hash || account->second != *hash)
				return answer(401, R"({"error":"wrong user name or password"})");
			m_authorization = m_nextAuthorization;
			HttpReply reply;
			reply.body = *m_authorization;
			reply.headers.emplace_back("Content-Type", "text/plain");
			return reply;
		}
		if (!isAuthorised(request))
			return answer(401, R"({"error":"not logged in"})");

		const auto holdsActive = [this](const std::optional<std::string>& token) { return token && m_active && m_active->token == *token; };

		if (method == "POST" && path == "/admin/api/logout")
		{
			// Ends the session only; the control token, a pending request and the FCI stay as they
			// are.
			m_authorization.reset();
			return answer(200);
		}
		if (method == "POST" && path == "/admin/api/control-token/request")
		{
			if (!stringField(body, "requestedBy"))
				return answer(400, R"({"error":"requestedBy missing"})");
			const bool force = request.target.find("?force") != std::string::npos;
			if (m_active && !force)
				return answer(409, R"({"error":"the control token is held"})");
			// A free token is granted at once, forced or not. With a holder and force, the new
			// grant waits in m_pending and overwrites an earlier waiting one, whose token is then
			// no longer accepted.
			const Grant grant = newGrant();
			if (m_active)
				m_pending = grant; // waits for the user's confirmation at the robot
			else
				m_active = grant;
			return answer(200, json{{"id", grant.id}, {"token", grant.token}}.dump());
		}
		if (method == "DELETE" && path == "/admin/api/control-token")
		{
			const auto token = stringField(body, "token");
			if (holdsActive(token))
			{
				m_active.reset();
				m_fciActive = false;
				return answer(200);
			}
			if (token && m_pending && m_pending->token == *token)
			{
				m_pending.reset();
				return answer(200);
			}
			return answer(403, R"({"error":"not the token"})");
		}
		if (method == "GET" && path == "/admin/api/control-token")
		{
			json state{{"fciActive", m_fciActive}};
			// Gives the id but not the token text, so a client can tell by the id it was granted
			// whether it is the holder. With no holder the field is an explicit null.
			state["activeToken"] = m_active ? json{{"id", m_active->id}, {"ownedBy", "someone"}} : json();
			return answer(200, state.dump());
		}
		if (path == "/admin/api/control-token/fci" && (method == "POST" || method == "DELETE"))
		{
			if (!holdsActive(stringField(body, "token")))
				return answer(403, R"({"error":"not the active token"})");
			m_fciActive = method == "POST";
			return answer(200);
		}
		if (method == "GET" && path == "/admin/api/end-effector")
			return answer(200, json{{"selection", m_selection}}.dump());
		if (method == "GET" && path == "/desk/api/system/status")
			return answer(200, json{{"brakesOpen", m_brakesOpen}}.dump());
		if (method == "POST" && (path == "/desk/api/robot/close-brakes" || path == "/desk/api/robot/open-brakes"))
		{
			if (!holdsActive(request.header("X-Control-Token")))
				return answer(403, R"({"error":"not the active token"})");
			// force must be present and boolean, but its value has no effect here: all seven
			// brakes follow the path.
			if (!body.is_object() || !body.contains("force") || !body["force"].is_boolean())
				return answer(400, R"({"error":"force missing"})");
			m_brakesOpen.fill(path == "/desk/api/robot/open-brakes");
			return answer(200);
		}
		if (method == "POST" && path == "/desk/api/gripper/homing")
		{
			if (!holdsActive(stringField(body, "token")))
				return answer(403, R"({"error":"not the active token"})");
			++m_homings;
			return answer(200);
		}
		if (method == "POST" && path == "/admin/api/shutdown")
		{
			if (!holdsActive(stringField(body, "token")))
				return answer(403, R"({"error":"not the active token"})");
			m_shutDown = true;
			return answer(200);
		}
		// A known path with a method it does not take also ends here, and so gets 404.
		return answer(404, R"({"error":"no such resource"})");
	}
}
