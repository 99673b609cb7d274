#pragma once
// A loopback HTTPS fake of a Panda's web interface for the web-client tests. It listens on
// 127.0.0.1 on an ephemeral port with a server certificate from a throw-away CA made at test
// time, and keeps the robot's side of the conversation: accounts checked by their login hash,
// the authorization cookie of the current login, token grants with ids, the active token, a
// forced request that waits for the user's confirmation at the robot, the FCI, the seven joint
// brakes, the end-effector selection and the shutdown. It records every request and takes
// scripted faults. All its threads end when it is destroyed.
//
// The robot's behaviour beyond the requests the client makes is this fake's own model: an
// unauthorised request gets 401, a token that is not the active one 403, a request for the token
// while another holds it 409 unless forced, and an unknown path 404.

#include "Support/LoopbackHttpsServer.h"
#include "Support/TemporaryFolder.h"
#include "Support/TestCertificates.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Vantorel::Testing
{
	class FakeFrankaWebInterface
	{
	public:
		/// The login suffix this fake's accounts expect unless told otherwise.
		static constexpr const char* kLoginSuffix = "@franka";

		/// Which certificate the fake presents; `caFile` is always the trusted CA's.
		enum class ServerCertificate
		{
			/// Issued by the trusted CA for 127.0.0.1 and localhost.
			Trusted,
			/// Issued for 127.0.0.1 and localhost by a CA that the CA file does not hold.
			FromOtherAuthority,
			/// Issued by the trusted CA for "localhost" only.
			LocalhostOnly,
		};

		/// A scripted answer to the next `times` requests of a method and path (query ignored).
		struct Fault
		{
			/// The status to answer with, leaving the robot's state alone; empty: the robot
			/// handles the request as usual and its own answer goes out.
			std::optional<int> status;
			/// The body sent with `status`.
			std::string body;
			/// How long to wait before answering or dropping.
			std::chrono::milliseconds delay{0};
			/// Close the connection without an answer (the robot's state is left alone).
			bool drop = false;
			/// Headers added to the answer ("Location" of a redirect, "Content-Encoding").
			std::vector<std::pair<std::string, std::string>> headers{};
		};

		explicit FakeFrankaWebInterface(ServerCertificate certificate = ServerCertificate::Trusted);
		~FakeFrankaWebInterface();
		FakeFrankaWebInterface(const FakeFrankaWebInterface&) = delete;
		FakeFrankaWebInterface& operator=(const FakeFrankaWebInterface&) = delete;

		/// "127.0.0.1:<port>": the address to give the client.
		std::string address() const { return m_server->address(); }
		/// The PEM file of the trusted CA.
		const std::string& caFile() const { return m_caFile; }

		/// Accepts `user` with the login hash of `password` and `suffix`, computed here with
		/// OpenSSL's SHA-256 and Base64.
		void addAccount(const std::string& user, const std::string& password, const std::string& suffix = kLoginSuffix);
		/// The login hash the fake expects: independent of the client's own computation.
		static std::string loginHash(const std::string& user, const std::string& password, const std::string& suffix);

		/// The body of the next successful login answers, i.e. the authorization cookie's value.
		void setAuthorizationValue(const std::string& value);
		void script(const std::string& method, const std::string& path, const Fault& fault, int times = 1);

		/// Another user takes the control token (e.g. in the robot's own browser interface).
		void grantTokenElsewhere();
		/// The user confirms a forced token request at the robot: the pending token becomes active.
		void confirmForcedRequest();
		void setSelection(const std::string& selection);
		void setBrakesOpen(const std::array<bool, 7>& open);

		std::vector<HttpRequest> requests() const { return m_server->requests(); }
		void clearRequests() { m_server->clearRequests(); }
		int maxRequestsInFlight() const { return m_server->maxRequestsInFlight(); }
		int failedHandshakes() const { return m_server->failedHandshakes(); }

		bool isLoggedIn() const;
		std::optional<std::uint64_t> activeTokenId() const;
		std::optional<std::string> activeToken() const;
		std::optional<std::uint64_t> pendingTokenId() const;
		/// Every token granted so far, in order.
		std::vector<std::string> grantedTokens() const;
		bool fciActive() const;
		std::array<bool, 7> brakesOpen() const;
		int gripperHomings() const;
		bool isShutDown() const;

	private:
		struct Grant
		{
			std::uint64_t id;
			std::string token;
		};

		HttpReply handle(const HttpRequest& request);
		HttpReply handleAsRobot(const HttpRequest& request);
		bool isAuthorised(const HttpRequest& request) const;
		Grant newGrant();

		TemporaryFolder m_folder;
		std::string m_caFile;

		mutable std::mutex m_mutex;
		std::map<std::string, std::string> m_accounts;
		std::string m_nextAuthorization = "sess/ion+value=";
		std::optional<std::string> m_authorization;
		struct ScriptedFault
		{
			std::string method;
			std::string path;
			Fault fault;
			int remaining;
		};
		std::vector<ScriptedFault> m_faults;
		std::uint64_t m_nextId = 1;
		std::optional<Grant> m_active;
		std::optional<Grant> m_pending;
		std::vector<std::string> m_granted;
		bool m_fciActive = false;
		std::array<bool, 7> m_brakesOpen{};
		std::string m_selection = "ee-franka-hand";
		int m_homings = 0;
		bool m_shutDown = false;

		// Last: its threads call `handle` and must end before the state above goes.
		std::unique_ptr<LoopbackHttpsServer> m_server;
	};
}
