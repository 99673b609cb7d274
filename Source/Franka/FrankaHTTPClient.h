#pragma once
// A client of a Panda's web interface (HTTPS with JSON bodies): login, the control token, the
// FCI, the brakes, gripper homing, shutdown and the status questions that go with them.

#include <Core/NotCopyable.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Vantorel::Robotics
{
	/// The suffix the robot's web interface appends to "password#user" before hashing a login.
	inline constexpr const char* FRANKA_WEB_LOGIN_SUFFIX = "@franka";

	/// How a `FrankaHTTPClient` reaches the robot, fixed at construction.
	/// The largest answer the client reads; a larger one is cancelled and the request fails.
	constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;
	/// The longest login answer taken as the session cookie.
	constexpr std::size_t kMaxCookieBytes = 4096;

	struct FrankaHTTPClientSettings
	{
		/// A PEM file with the CA that issued the robot's certificate, or the certificate itself.
		/// The robot's certificate and its name for the address are always verified against it;
		/// while it is empty, the client sends nothing and every request fails as unanswered.
		std::string trustAnchor;
		/// The login hash's suffix: "@" and six lower-case letters.
		std::string loginSuffix = FRANKA_WEB_LOGIN_SUFFIX;
		/// The limit on establishing a connection (TCP and TLS handshakes).
		std::chrono::milliseconds connectTimeout{5000};
		/// The limit on every request but the shutdown, connection included, so that a robot that
		/// accepts and never answers does not block the caller for ever.
		std::chrono::milliseconds requestTimeout{10000};
		/// The limit on the shutdown request: the robot may stop answering as it goes down.
		std::chrono::milliseconds shutdownTimeout{100};
	};

	/// One session with the web interface of the robot at `address` (a host name or IPv4
	/// address, optionally with ":port"; no scheme, no path), as `user`. Every operation is one
	/// synchronous request (or none, when its precondition does not hold); status 200 is the
	/// only success; a transport failure (the transport's own reason, such as a certificate that
	/// does not verify), an answer larger than kMaxAnswerBytes (counted as kept: no encoding is
	/// asked for or decoded) and a redirect (never followed; the failure names where it
	/// pointed) are logged with the method and path as well, and count as no answer. Failures are logged under "FrankaHTTPClient" and reported as false or as
	/// an empty result; no exception leaves an operation because of an answer or a transport
	/// failure, and the session stays usable. No log line holds the password, the login hash,
	/// the authorization cookie or the control token.
	///
	/// Threads: any thread may call any operation; one mutex serialises the requests. The owner
	/// destroys the client only while no other thread is inside one of its operations.
	/// Destruction gives the token back and logs out, one request each, when they are held.
	class FrankaHTTPClient : public Utils::NotCopyable
	{
	public:
		/// Sends nothing; sets up certificate verification and the time-outs.
		FrankaHTTPClient(std::string address, std::string user, std::string password, FrankaHTTPClientSettings settings = {});
		~FrankaHTTPClient();

		/// Logs in unless `isLoggedIn` already; read `isLoggedIn` afterwards.
		void login();
		/// Logs out if logged in; read `isLoggedIn` afterwards.
		void logout();
		/// Logged in and no shutdown sent since. Sends nothing.
		bool isLoggedIn() const;
		/// Why the last `login` got no answer from the robot: the transport's reason (no
		/// certificate configured, no connection, TLS, a redirect, an answer over the limit).
		/// Empty when the robot answered, whatever it answered, and before the first login.
		std::optional<std::string> lastLoginTransportFailure() const;

		/// Asks for the control token; with `force`, also while another holds it (the robot then
		/// waits for the user's confirmation before the new token becomes the active one). True
		/// at once, without a request, while a token is held and `force` is false.
		bool requestControlToken(bool force);
		/// Gives the held token back; true without a request when none is held or the robot is
		/// shutting down.
		bool releaseControlToken();

		/// The id of the token the robot treats as active; empty when the query failed.
		std::optional<std::uint64_t> activeControlTokenId();
		/// Whether the held token is the active one; always has a value, false when the query
		/// failed or no token is held.
		std::optional<bool> hasControl();
		/// Whether the FCI is on; false without a request when not logged in, empty when the
		/// query failed.
		std::optional<bool> isFciActive();
		/// Whether all seven joint brakes are closed; empty when not logged in or the query failed.
		std::optional<bool> isLocked();
		/// Whether a gripper is configured; empty when not logged in or the query failed.
		std::optional<bool> hasGripper();

		/// The token operations: false without a request when no token is held.
		bool activateFci();
		bool deactivateFci();
		bool closeBrakes(bool force);
		bool openBrakes(bool force);
		bool homeGripper();
		/// Asks the robot to shut down, within the shutdown time limit. The client counts as
		/// shutting down afterwards whatever the answer, until the next `login`.
		bool shutdown();

		/// The login hash: SHA-256 of password, "#", user and the login suffix; its 32 bytes as
		/// decimal numbers joined by ","; that text in Base64 without line breaks.
		std::string encodePassword(const std::string& user, const std::string& password) const;

	private:
		struct SessionState;
		struct Request;
		struct Answer;

		/// Sends one request of the table; the caller holds the session mutex.
		Answer send(const Request& request);
		/// activateFci, deactivateFci, the brake requests and homeGripper: the held token goes
		/// in the body, or for the brakes in a header.
		bool tokenOperation(const Request& request, const char* failure, bool tokenInHeader);

		const std::string m_address;
		const std::string m_user;
		const std::string m_password;
		const FrankaHTTPClientSettings m_settings;
		std::unique_ptr<SessionState> m_state;
	};
}
