// The cpr stand-in against a loopback HTTPS server with a throw-away CA: what goes on the wire
// for each method, header set, body and cookie list, what comes back, TLS verification and the
// time limits.

#include <cpr/cpr.h>

#include <curl/curl.h>

#include <Support/Gzip.h>
#include <Support/LoopbackHttpsServer.h>
#include <Support/TemporaryFolder.h>
#include <Support/TestCertificates.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Vantorel::Testing;
using namespace std::chrono_literals;

namespace
{
	/// The headers of libcurl and of the session's defaults, which the caller does not choose.
	const std::vector<std::string> kTransportHeaders{"Host", "Accept", "Accept-Encoding", "User-Agent", "Content-Length", "Cookie"};

	/// A server whose answer each test scripts, with a CA file for the client.
	struct Fixture
	{
		// The CA file given to the client holds the certificate of `ca` in both cases. With
		// trustedLeaf false the leaf comes from a second, temporary CA, so its chain does not lead
		// to that file and verification has to fail. The names and addresses go into the leaf,
		// which lets a test also build one that is trusted but does not match.
		explicit Fixture(bool trustedLeaf = true, std::vector<std::string> ips = {"127.0.0.1"}, std::vector<std::string> names = {"localhost"})
			: ca("cpr test CA")
		{
			caFile = folder.write("ca.pem", ca.certificatePem());
			const PemIdentity leaf = trustedLeaf ? ca.issueServerCertificate(ips, names)
												 : ThrowAwayCertificateAuthority("untrusted CA").issueServerCertificate(ips, names);
			// Each request is answered with the current value of reply, so a test scripts the next
			// answer by assigning to that member first. The handler captures this, so the fixture
			// has to stay where it is while the server runs.
			server = std::make_unique<LoopbackHttpsServer>(leaf, [this](const HttpRequest&) { return reply; });
		}

		// Prepares a session but sends nothing. The address is read from the server at the time of
		// the call, so a test that swaps the server has to do so before asking for a session. The
		// ten seconds only keep a stuck transfer from hanging the run; tests of the limits set
		// their own.
		cpr::Session session(const std::string& path = "/") const
		{
			cpr::Session s;
			s.SetSslOptions(cpr::Ssl(cpr::ssl::CaInfo{caFile}));
			s.SetUrl(cpr::Url{"https://" + server->address() + path});
			s.SetTimeout(cpr::Timeout{10s});
			return s;
		}

		TemporaryFolder folder;
		ThrowAwayCertificateAuthority ca;
		std::string caFile;
		HttpReply reply;
		// Declared last and therefore destroyed first, while the reply its handler reads still
		// exists.
		std::unique_ptr<LoopbackHttpsServer> server;
	};

	/// A loopback port on which nothing listens (bound, then closed).
	std::uint16_t closedPort()
	{
		const int fd = socket(AF_INET, SOCK_STREAM, 0);
		// The zeroed port asks the system to pick a free one at bind; getsockname then reads back
		// which one it was. As listen is never called, a connection to that port finds nobody to
		// accept it.
		sockaddr_in address{};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		// getsockname reads this as the size of the buffer, so it needs its value before the call.
		socklen_t length = sizeof(address);
		bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
		getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
		close(fd);
		return ntohs(address.sin_port);
	}
}

// All cases run through one session, so each also shows that SetHeader and SetBody replace what
// the case before left. "get with a body" follows a POST with two headers and must send neither of
// them.
TEST(CprSession, SendsExactlyTheMethodTargetHeadersAndBodyItIsGiven)
{
	Fixture fixture;
	struct Case
	{
		const char* name;
		const char* method;
		cpr::Header header;
		std::string body;
		std::vector<std::string> expectedHeaders;
		const char* expectedBody;
		// Kept as text because it is compared with the header as sent; a null would mean that no
		// Content-Length is expected.
		const char* expectedLength;
	};
	// A body goes with libcurl's form content type unless the header set names another.
	const std::string form = "Content-Type: application/x-www-form-urlencoded";
	// The lengths are byte counts of the bodies: {"a":1} has 7 and {"left":"over"} has 15. A body
	// set to the empty string still counts as a body, so even a DELETE then sends length 0 and the
	// form content type.
	const std::vector<Case> cases{
		{"post with JSON", "POST", {{"Content-Type", "application/json"}}, R"({"a":1})", {"Content-Type: application/json"}, R"({"a":1})", "7"},
		{"post with an empty body and no headers", "POST", {}, "", {form}, "", "0"},
		{"post with two headers", "POST", {{"Content-Type", "application/json"}, {"X-Control-Token", "t0k"}}, "{}",
			{"Content-Type: application/json", "X-Control-Token: t0k"}, "{}", "2"},
		{"get with a body", "GET", {}, R"({"left":"over"})", {form}, R"({"left":"over"})", "15"},
		{"delete with body", "DELETE", {{"Content-Type", "application/json"}}, R"({"token":"x"})", {"Content-Type: application/json"}, R"({"token":"x"})", "13"},
		{"delete with an empty body", "DELETE", {}, "", {form}, "", "0"},
	};
	cpr::Session session = fixture.session("/some/path?force");
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		fixture.server->clearRequests();
		session.SetHeader(c.header);
		session.SetBody(cpr::Body{c.body});
		const std::string method = c.method;
		const cpr::Response response = method == "GET" ? session.Get() : method == "POST" ? session.Post() : session.Delete();
		EXPECT_EQ(response.status_code, 200);
		EXPECT_FALSE(response.error) << response.error.message;
		const auto requests = fixture.server->requests();
		// Stops the test here if the count is off, since the checks below index the first request.
		ASSERT_EQ(requests.size(), 1u);
		EXPECT_EQ(requests[0].method, c.method);
		EXPECT_EQ(requests[0].target, "/some/path?force");
		EXPECT_EQ(requests[0].headerLines(kTransportHeaders), c.expectedHeaders);
		EXPECT_EQ(requests[0].body, c.expectedBody);
		EXPECT_EQ(requests[0].header("Content-Length"), c.expectedLength ? std::optional<std::string>(c.expectedLength) : std::nullopt);
		EXPECT_EQ(requests[0].header("Host"), fixture.server->address());
		// The version is asked of the libcurl in use, so the check holds whichever one the test is
		// linked with.
		EXPECT_EQ(requests[0].header("User-Agent"), std::optional<std::string>(std::string("curl/") + curl_version_info(CURLVERSION_NOW)->version));
		EXPECT_TRUE(requests[0].header("Accept-Encoding"));
		EXPECT_FALSE(requests[0].header("Cookie"));
	}
}

TEST(CprSession, FollowsRedirectsKeepingAPostAndItsBody)
{
	Fixture fixture;
	std::unique_ptr<LoopbackHttpsServer>& server = fixture.server;
	// Replaces the fixture's server before a session is made. The leaf comes from the same CA, so
	// the client's CA file still fits. The handler uses the server's own address, which works
	// because it first runs on a request, after the assignment is complete.
	server = std::make_unique<LoopbackHttpsServer>(fixture.ca.issueServerCertificate({"127.0.0.1"}, {"localhost"}), [&](const HttpRequest& request) {
		HttpReply reply;
		if (request.target == "/old")
		{
			// libcurl by itself turns a POST into a GET on a 302. That the second request is still
			// a POST with its body shows that the session asks for the method to be kept by
			// default.
			reply.status = 302;
			reply.headers = {{"Location", "https://" + server->address() + "/new"}, {"Set-Cookie", "moved=yes; Path=/"}};
		}
		else
			reply.body = "arrived";
		return reply;
	});
	cpr::Session session = fixture.session("/old");
	session.SetHeader({{"Content-Type", "application/json"}});
	session.SetBody(cpr::Body{R"({"a":1})"});
	const cpr::Response response = session.Post();
	EXPECT_EQ(response.status_code, 200);
	EXPECT_EQ(response.text, "arrived");
	EXPECT_EQ(response.status_line, "HTTP/1.1 200 OK");
	// The response describes the last hop: its url, status line and text belong to /new, and only
	// redirect_count tells that there was another one before.
	EXPECT_EQ(response.url.str(), "https://" + server->address() + "/new");
	EXPECT_EQ(response.redirect_count, 1);
	const auto requests = server->requests();
	ASSERT_EQ(requests.size(), 2u);
	EXPECT_EQ(requests[1].method, "POST");
	EXPECT_EQ(requests[1].target, "/new");
	EXPECT_EQ(requests[1].body, R"({"a":1})");
	// The cookie was set by the redirect answer itself, so it has to be stored before the next hop
	// is sent.
	EXPECT_EQ(requests[1].header("Cookie"), std::optional<std::string>("moved=yes"));
}

// Never calling SetBody differs from setting an empty body: here GET and DELETE go out without
// Content-Length and Content-Type, while an empty cpr::Body makes them send both.
TEST(CprSession, RequestsOfASessionThatWasNeverGivenABodySendNone)
{
	Fixture fixture;
	cpr::Session session = fixture.session();
	session.Get();
	session.Delete();
	session.Post();
	const auto requests = fixture.server->requests();
	ASSERT_EQ(requests.size(), 3u);
	for (std::size_t i = 0; i < 2; ++i)
	{
		SCOPED_TRACE(requests[i].method);
		EXPECT_FALSE(requests[i].header("Content-Length"));
		EXPECT_FALSE(requests[i].header("Content-Type"));
		EXPECT_EQ(requests[i].body, "");
	}
	EXPECT_EQ(requests[1].method, "DELETE");
	// A POST always has a body, empty here.
	EXPECT_EQ(requests[2].header("Content-Length"), std::optional<std::string>("0"));
	EXPECT_EQ(requests[2].header("Content-Type"), std::optional<std::string>("application/x-www-form-urlencoded"));
}

TEST(CprCookies, CookiesTheServerSetsAreKeptUntilTheSessionsCookiesAreReplaced)
{
	Fixture fixture;
	cpr::Session session = fixture.session("/admin/api/login");
	// Two headers of the same name, one for each cookie; both have to reach the client.
	fixture.reply.headers = {{"Set-Cookie", "SESSIONID=s3ss-1; Path=/; Secure; HttpOnly"}, {"Set-Cookie", "theme=dark; Path=/"}};
	const cpr::Response first = session.Post();
	ASSERT_FALSE(first.error) << first.error.message;
	std::vector<std::string> kept;
	for (const cpr::Cookie& cookie : first.cookies)
	{
		// Flattens a cookie to one comparable text, such as "SESSIONID=s3ss-1 / secure" for name,
		// value, path and the Secure flag.
		kept.push_back(cookie.GetName() + "=" + cookie.GetValue() + " " + cookie.GetPath() + (cookie.IsHttpsOnly() ? " secure" : ""));
	}
	// Sorting frees the check from the order in which the cookies are listed; upper case sorts
	// before lower case, so SESSIONID comes first.
	std::sort(kept.begin(), kept.end());
	EXPECT_EQ(kept, (std::vector<std::string>{"SESSIONID=s3ss-1 / secure", "theme=dark /"}));

	// Later requests of the session carry them, also together with cookies of its own; a
	// fresh session does not.
	fixture.reply.headers.clear();
	session.SetUrl(cpr::Url{"https://" + fixture.server->address() + "/admin/api/control-token"});
	session.Get();
	// A second session to the same server shows that kept cookies belong to one session and are
	// not shared through the process.
	cpr::Session other = fixture.session();
	other.Get();
	auto requests = fixture.server->requests();
	ASSERT_EQ(requests.size(), 3u);
	ASSERT_TRUE(requests[1].header("Cookie"));
	const std::string sent = *requests[1].header("Cookie");
	// Looks for each cookie on its own, since their order within the one Cookie header is not part
	// of what is tested.
	EXPECT_NE(sent.find("SESSIONID=s3ss-1"), std::string::npos) << sent;
	EXPECT_NE(sent.find("theme=dark"), std::string::npos) << sent;
	EXPECT_FALSE(requests[2].header("Cookie"));

	// Setting the session's cookies drops the kept ones.
	fixture.server->clearRequests();
	session.SetCookies(cpr::Cookies{cpr::Cookie("authorization", "abc")});
	const cpr::Response withOwn = session.Get();
	// Replacing with an empty list also removes the authorization cookie set just before, so the
	// last request carries no cookie at all.
	session.SetCookies(cpr::Cookies{});
	session.Get();
	requests = fixture.server->requests();
	ASSERT_EQ(requests.size(), 2u);
	EXPECT_EQ(requests[0].header("Cookie"), std::optional<std::string>("authorization=abc"));
	// The answer set no cookie and the kept ones are gone. The session's own authorization cookie
	// was sent, yet it is not reported among the response's cookies.
	EXPECT_TRUE(withOwn.cookies.empty());
	EXPECT_FALSE(requests[1].header("Cookie"));
}

TEST(CprSession, ReusesOneConnectionAndReplacesOrClearsTheHeaderSet)
{
	Fixture fixture;
	cpr::Session session = fixture.session();
	session.SetHeader({{"Content-Type", "application/json"}});
	// Header names match without regard to case: content-type replaces the value of the existing
	// Content-Type, whose spelling stays, and X-Extra is added. SetHeader, in contrast, throws the
	// old set away, which the empty one below relies on.
	session.UpdateHeader({{"content-type", "text/plain"}, {"X-Extra", "1"}});
	session.Post();
	session.SetHeader({});
	session.Get();
	const auto requests = fixture.server->requests();
	ASSERT_EQ(requests.size(), 2u);
	EXPECT_EQ(requests[0].headerLines(kTransportHeaders), (std::vector<std::string>{"Content-Type: text/plain", "X-Extra: 1"}));
	// No body was ever given to this session, so the GET does not even get the form content type.
	EXPECT_TRUE(requests[1].headerLines(kTransportHeaders).empty());
	EXPECT_EQ(requests[0].connection, requests[1].connection); // kept alive
}

TEST(CprCookies, ValuesAreUrlEncodedUnlessQuoted)
{
	struct Case
	{
		cpr::Cookies cookies;
		const char* header;
	};
	// Encoding leaves letters, digits and - _ . ~ alone and writes the rest as percent codes, a
	// space as %20 and not as +. A value that begins and ends with a quote goes out as it is, but
	// a lone quote is not a quoted value and becomes %22. The false in the last case turns
	// encoding off for the whole list.
	const std::vector<Case> cases{
		{cpr::Cookies{cpr::Cookie("authorization", "plain-Value_1.2~")}, "authorization=plain-Value_1.2~"},
		{cpr::Cookies{cpr::Cookie("authorization", "a b/c+d=e;f\"")}, "authorization=a%20b%2Fc%2Bd%3De%3Bf%22"},
		{cpr::Cookies{cpr::Cookie("authorization", "\"quoted value/+\"")}, "authorization=\"quoted value/+\""},
		{cpr::Cookies{cpr::Cookie("authorization", "\"")}, "authorization=%22"},
		{cpr::Cookies{cpr::Cookie("a", "1"), cpr::Cookie("b", "x y")}, "a=1; b=x%20y"},
		{cpr::Cookies{{cpr::Cookie("raw", "x y")}, false}, "raw=x y"},
	};
	Fixture fixture;
	cpr::Session session = fixture.session();
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.header);
		// The same expected text is checked twice, first as the list renders itself and then as
		// the server receives it, so a second encoding on the way out would show.
		EXPECT_EQ(c.cookies.GetEncoded(), c.header);
		fixture.server->clearRequests();
		// The session is reused, so an authorization cookie left from the case before would show
		// up in the exact comparison below.
		session.SetCookies(c.cookies);
		session.Get();
		const auto requests = fixture.server->requests();
		ASSERT_EQ(requests.size(), 1u);
		EXPECT_EQ(requests[0].header("Cookie"), std::optional<std::string>(c.header));
	}
	fixture.server->clearRequests();
	session.SetCookies(cpr::Cookies{});
	session.Get();
	ASSERT_EQ(fixture.server->requests().size(), 1u);
	EXPECT_FALSE(fixture.server->requests()[0].header("Cookie")); // an empty list sends none
}

TEST(CprSession, AnswersCarryStatusLineBodyAndHeadersWhateverTheStatus)
{
	Fixture fixture;
	cpr::Session session = fixture.session();
	for (const int status : {200, 201, 401, 404, 500})
	{
		SCOPED_TRACE(status);
		// Starts from a fresh reply so that nothing from the previous status carries over.
		fixture.reply = HttpReply{};
		fixture.reply.status = status;
		// An unusual phrase for 401 shows that the reason is taken from the status line received
		// and not looked up by number.
		fixture.reply.reason = status == 401 ? "Not Today" : "";
		fixture.reply.body = "body of " + std::to_string(status);
		fixture.reply.headers = {{"X-Answer", "yes"}};
		const cpr::Response response = session.Get();
		EXPECT_EQ(response.status_code, status);
		// A 404 or 500 is a completed transfer; error is for transfers that fail, and callers have
		// to look at status_code for the rest.
		EXPECT_FALSE(response.error);
		EXPECT_EQ(response.text, "body of " + std::to_string(status));
		// Sent as X-Answer and found as x-answer: lookup in the response's headers ignores case.
		EXPECT_EQ(response.header.at("x-answer"), "yes");
		if (status == 401)
		{
			EXPECT_EQ(response.status_line, "HTTP/1.1 401 Not Today");
			EXPECT_EQ(response.reason, "Not Today");
		}
		if (status == 200)
		{
			EXPECT_EQ(response.status_line, "HTTP/1.1 200 OK");
		}
	}
}

TEST(CprSsl, VerificationIsOnByDefault)
{
	// Only the option values are looked at here; no request is made with them.
	const cpr::SslOptions defaults = cpr::Ssl(cpr::ssl::CaInfo{"ca.pem"});
	EXPECT_EQ(defaults.ca_info, "ca.pem");
	EXPECT_TRUE(defaults.verify_peer);
	EXPECT_TRUE(defaults.verify_host);
}

// The three cases fail for different reasons: a chain that does not reach the CA file, a trusted
// leaf that has no IP address although the URL names one, and a trusted leaf for the wrong
// address. The first depends on verify_peer, the other two on verify_host.
TEST(CprSsl, AServerTheTrustAnchorDoesNotVouchForGetsNoRequest)
{
	struct Case
	{
		const char* name;
		bool trustedLeaf;
		std::vector<std::string> ips;
		std::vector<std::string> names;
	};
	const std::vector<Case> cases{
		{"leaf of another CA", false, {"127.0.0.1"}, {"localhost"}},
		{"leaf for localhost reached as 127.0.0.1", true, {}, {"localhost"}},
		{"leaf for another address", true, {"127.0.0.2"}, {}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// The certificate is fixed when the server starts, so each case needs its own fixture.
		Fixture fixture(c.trustedLeaf, c.ips, c.names);
		cpr::Session session = fixture.session();
		session.SetBody(cpr::Body{"secret"});
		const cpr::Response response = session.Post();
		EXPECT_EQ(response.status_code, 0);
		EXPECT_TRUE(response.error);
		// The handshake fails before any HTTP is written, so the body never leaves the client.
		EXPECT_TRUE(fixture.server->requests().empty());
	}
}

TEST(CprSession, TransportFailuresGiveStatusZeroAndAnError)
{
	Fixture fixture;
	cpr::Session session = fixture.session();

	fixture.reply = HttpReply{};
	fixture.reply.drop = true;
	// The same session goes on to make the next requests, so a failed transfer must leave it
	// usable.
	cpr::Response dropped = session.Get();
	EXPECT_EQ(dropped.status_code, 0);
	EXPECT_TRUE(dropped.error);

	fixture.reply = HttpReply{};
	fixture.reply.delay = 300ms;
	// The answer takes 300 ms, three times this limit, so the timeout does not hinge on small
	// delays of the machine.
	session.SetTimeout(cpr::Timeout{100ms});
	cpr::Response late = session.Get();
	EXPECT_EQ(late.error.code, cpr::ErrorCode::OPERATION_TIMEDOUT);
	EXPECT_EQ(late.status_code, 0);

	session.SetTimeout(cpr::Timeout{-1}); // refused: the limit stays
	EXPECT_EQ(session.Get().error.code, cpr::ErrorCode::OPERATION_TIMEDOUT);
	session.SetTimeout(cpr::Timeout{0}); // none: the same late answer now arrives
	cpr::Response patient = session.Get();
	EXPECT_EQ(patient.status_code, 200);
	EXPECT_FALSE(patient.error);

	// A session of its own without SetTimeout. The connect limit only bounds the wait if the port
	// does not refuse at once; the expected code is the refusal and not a timeout.
	cpr::Session nowhere;
	nowhere.SetSslOptions(cpr::Ssl(cpr::ssl::CaInfo{fixture.caFile}));
	nowhere.SetConnectTimeout(cpr::ConnectTimeout{2s});
	nowhere.SetUrl(cpr::Url{"https://127.0.0.1:" + std::to_string(closedPort()) + "/"});
	const cpr::Response refused = nowhere.Get();
	EXPECT_EQ(refused.status_code, 0);
	EXPECT_EQ(refused.error.code, cpr::ErrorCode::CONNECTION_FAILURE);
}

TEST(CprSession, AProgressCallbackSeesTheBytesAndCancelsTheTransfer)
{
	Fixture fixture;
	fixture.reply = HttpReply{};
	fixture.reply.body = std::string(3 * 1024 * 1024, 'x');
	cpr::Session session = fixture.session();

	// Holds the highest count of downloaded bytes reported. The callback keeps a reference to it
	// and stays in the session until it is replaced further down.
	cpr::cpr_off_t largest = 0;
	// The second argument is the number of bytes downloaded so far; returning true lets the
	// transfer go on. The maximum is taken because progress is also reported before data arrives,
	// with zero.
	session.SetProgressCallback(cpr::ProgressCallback{[&largest](cpr::cpr_off_t, cpr::cpr_off_t now, cpr::cpr_off_t, cpr::cpr_off_t, intptr_t) {
		largest = std::max(largest, now);
		return true;
	}});
	const cpr::Response whole = session.Get();
	EXPECT_EQ(whole.status_code, 200);
	EXPECT_EQ(whole.text.size(), fixture.reply.body.size());
	EXPECT_EQ(largest, static_cast<cpr::cpr_off_t>(fixture.reply.body.size()));

	// Cancelled once a megabyte has come: the transfer ends there with its own error.
	session.SetProgressCallback(cpr::ProgressCallback{[](cpr::cpr_off_t, cpr::cpr_off_t now, cpr::cpr_off_t, cpr::cpr_off_t, intptr_t) { return now <= 1024 * 1024; }});
	const cpr::Response cancelled = session.Get();
	EXPECT_EQ(cancelled.error.code, cpr::ErrorCode::REQUEST_CANCELLED);
	EXPECT_FALSE(cancelled.error.message.empty());
	// The text may hold what arrived before the cancellation, so callers must check the error
	// before they use it.
	EXPECT_LT(cancelled.text.size(), fixture.reply.body.size());

	// An empty callback is none again.
	session.SetProgressCallback(cpr::ProgressCallback{});
	EXPECT_EQ(session.Get().text.size(), fixture.reply.body.size());
}

// A plain number means milliseconds, and other durations are converted, 5s to 5000. A negative
// value is kept here as given; it is the session's SetTimeout that refuses it.
TEST(CprTimeout, MillisecondsAreTheGivenLimit)
{
	EXPECT_EQ(cpr::Timeout{0}.Milliseconds(), 0);
	EXPECT_EQ(cpr::Timeout{-5}.Milliseconds(), -5);
	EXPECT_EQ(cpr::Timeout{1500ms}.Milliseconds(), 1500);
	EXPECT_EQ(cpr::ConnectTimeout{5s}.Milliseconds(), 5000);
}

namespace
{
	/// What a session carries that must stay with its own origin.
	const std::vector<std::string> kSecrets{"c00kie-s3cret", "engine-s3cret", "Bearer t0p-s3cret", "t0ken-s3cret", "b0dy-s3cret"};

	/// The secrets found in a request: in its header values or its body.
	std::vector<std::string> secretsIn(const HttpRequest& request)
	{
		// Filled in the order of kSecrets with each secret at most once, so the result can be
		// compared directly with that list.
		std::vector<std::string> found;
		for (const std::string& secret : kSecrets)
		{
			// A substring search, since a Cookie header joins several cookies in one value.
			bool seen = request.body.find(secret) != std::string::npos;
			for (const auto& [name, value] : request.headers)
				seen = seen || value.find(secret) != std::string::npos;
			if (seen)
				found.push_back(secret);
		}
		return found;
	}

	// Gives the same text as the home server's landing page, so one check of the response fits
	// every target.
	HttpReply landed(const HttpRequest&)
	{
		HttpReply reply;
		reply.body = "landed";
		return reply;
	}
}

TEST(CprRedirect, NoCookieHeaderOrBodyLeavesTheOriginAndNothingGoesFromHttpsToHttp)
{
	Fixture fixture;
	// Places a redirect may point to: the same host on another port, another host, and plain
	// http on another host and on the same one.
	LoopbackHttpsServer otherPort(fixture.ca.issueServerCertificate({"127.0.0.1"}, {"localhost"}), landed);
	// Its certificate is valid for its address and comes from the CA the client trusts. A redirect
	// here that is not followed is therefore stopped by the redirect rules and not by TLS.
	LoopbackHttpsServer otherHost(fixture.ca.issueServerCertificate({"127.0.0.2"}, {}), landed, "127.0.0.2");
	// Made without a certificate, this one speaks plain http.
	LoopbackHttpsServer plainOtherHost(landed, "127.0.0.2");
	LoopbackHttpsServer plainSameHost(landed, "127.0.0.1");

	struct Case
	{
		const char* name;
		int status;
		LoopbackHttpsServer* target; // null: the session's own server
		cpr::PostRedirectFlags postFlags;
		// When false, arrivedMethod and secretsAlong are not looked at.
		bool followed;
		const char* arrivedMethod;
		bool secretsAlong;
	};
	const auto all = cpr::PostRedirectFlags::POST_ALL;
	// Whether a body would travel decides the cases across origins. A 302 with POST_ALL stays a
	// POST, so it is not followed; with NONE it becomes a GET without a body and is followed,
	// stripped of cookies and headers. A 307 keeps its method whatever the flags. Plain http is
	// not followed even as a GET.
	const std::vector<Case> cases{
		{"307 at home keeps all", 307, nullptr, all, true, "POST", true},
		{"308 at home keeps all", 308, nullptr, all, true, "POST", true},
		{"303 at home as a GET", 303, nullptr, cpr::PostRedirectFlags::NONE, true, "GET", true},
		{"307 to another port would carry the body", 307, &otherPort, all, false, nullptr, false},
		{"302 to another host keeping the POST", 302, &otherHost, all, false, nullptr, false},
		{"303 to another host keeping the POST", 303, &otherHost, all, false, nullptr, false},
		{"303 to another host as a GET goes bare", 303, &otherHost, cpr::PostRedirectFlags::NONE, true, "GET", false},
		{"302 to another port as a GET goes bare", 302, &otherPort, cpr::PostRedirectFlags::NONE, true, "GET", false},
		{"307 to plain http elsewhere", 307, &plainOtherHost, all, false, nullptr, false},
		{"303 to plain http on the same host", 303, &plainSameHost, all, false, nullptr, false},
		{"301 to plain http elsewhere as a GET", 301, &plainOtherHost, cpr::PostRedirectFlags::NONE, false, nullptr, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::string target; // where /start points, known once the home server listens
		std::unique_ptr<LoopbackHttpsServer>& home = fixture.server;
		// A new home server for each case, because the handler reads this case's c and target by
		// reference.
		home = std::make_unique<LoopbackHttpsServer>(fixture.ca.issueServerCertificate({"127.0.0.1"}, {"localhost"}), [&](const HttpRequest& request) {
			HttpReply reply;
			if (request.path() == "/login")
				reply.headers = {{"Set-Cookie", "kept=engine-s3cret; Path=/"}};
			else if (request.path() == "/start")
			{
				reply.status = c.status;
				reply.headers = {{"Location", target}};
			}
			else
				reply.body = "landed";
			return reply;
		});
		target = (c.target ? c.target->origin() : home->origin()) + "/landing";
		for (LoopbackHttpsServer* server : {&otherPort, &otherHost, &plainOtherHost, &plainSameHost})
			server->clearRequests();

		cpr::Session session = fixture.session("/login");
		// The login carries just this cookie. The headers and the body are set after it, so that
		// the request to /start is the first to hold all five secrets.
		session.SetCookies(cpr::Cookies{cpr::Cookie("authorization", "c00kie-s3cret")});
		ASSERT_EQ(session.Get().status_code, 200); // the server's own cookie joins the session's
		session.SetUrl(cpr::Url{"https://" + home->address() + "/start"});
		session.SetHeader({{"Authorization", "Bearer t0p-s3cret"}, {"X-Control-Token", "t0ken-s3cret"}, {"Content-Type", "application/json"}});
		session.SetBody(cpr::Body{"b0dy-s3cret"});
		session.SetRedirect(cpr::Redirect(cpr::PostRedirectFlags(c.postFlags)));
		const cpr::Response response = session.Post();
		// A redirect that is not followed is not an error either; it is reported through the
		// status and the Location header.
		EXPECT_FALSE(response.error) << response.error.message;

		const std::vector<HttpRequest> homeRequests = home->requests();
		// The first two home requests are /login and /start, so the landing, if any, begins at the
		// third.
		std::vector<HttpRequest> arrived = c.target ? c.target->requests() : std::vector<HttpRequest>(homeRequests.begin() + 2, homeRequests.end());
		if (c.followed)
		{
			EXPECT_EQ(response.status_code, 200);
			EXPECT_EQ(response.text, "landed");
			EXPECT_EQ(response.redirect_count, 1);
			ASSERT_EQ(arrived.size(), 1u);
			EXPECT_EQ(arrived[0].method, c.arrivedMethod);
			EXPECT_EQ(arrived[0].target, "/landing");
			const std::vector<std::string> along = secretsIn(arrived[0]);
			if (c.secretsAlong)
			{
				// At home everything goes along; a GET made of the POST has no body.
				EXPECT_EQ(along, (std::string(c.arrivedMethod) == "POST" ? kSecrets : std::vector<std::string>(kSecrets.begin(), kSecrets.end() - 1)));
			}
			else
			{
				EXPECT_TRUE(along.empty()) << ::testing::PrintToString(along);
			}
		}
		else
		{
			// The redirect itself is the answer; nothing reached the place it named.
			EXPECT_EQ(response.status_code, c.status);
			// Tests for the header first because at() throws when it is missing.
			EXPECT_EQ(response.header.count("Location") ? response.header.at("Location") : std::string(), target);
			EXPECT_EQ(response.redirect_count, 0);
			EXPECT_TRUE(arrived.empty());
		}
		for (LoopbackHttpsServer* server : {&otherPort, &otherHost, &plainOtherHost, &plainSameHost})
		{
			// Also catches a request that strayed to a server the case did not name.
			if (server != c.target)
				EXPECT_TRUE(server->requests().empty());
		}
	}
}

TEST(CprRedirect, TheSettingDecidesWhetherAndHowOftenAndTheTimeLimitCoversEveryHop)
{
	Fixture fixture;
	// Every request is sent on to the next number, for ever, each answer a little late.
	std::chrono::milliseconds delay{0};
	std::unique_ptr<LoopbackHttpsServer>& server = fixture.server;
	server = std::make_unique<LoopbackHttpsServer>(fixture.ca.issueServerCertificate({"127.0.0.1"}, {"localhost"}), [&](const HttpRequest& request) {
		HttpReply reply;
		reply.status = 302;
		// Takes the number after the slash and adds one: /0 leads to /1, and so on. The Location
		// is relative, so every hop stays on this server.
		reply.headers = {{"Location", "/" + std::to_string(std::stoi(request.path().substr(1)) + 1)}};
		reply.delay = delay;
		return reply;
	});
	struct Case
	{
		const char* name;
		cpr::Redirect redirect;
		long status;
		cpr::ErrorCode error;
		std::size_t requests;
	};
	// The first request does not count as a redirect, so a maximum of n gives n + 1 requests: with
	// three allowed, /0 to /3 are asked and the fourth redirect is refused. The argument's type
	// matters: false turns following off and gives the 302 without an error, while 0L follows with
	// a limit of zero and reports too many.
	const std::vector<Case> cases{
		{"not followed", cpr::Redirect(false), 302, cpr::ErrorCode::OK, 1},
		{"none allowed", cpr::Redirect(0L), 302, cpr::ErrorCode::TOO_MANY_REDIRECTS, 1},
		{"three allowed", cpr::Redirect(3L), 302, cpr::ErrorCode::TOO_MANY_REDIRECTS, 4},
		{"the default fifty", cpr::Redirect(), 302, cpr::ErrorCode::TOO_MANY_REDIRECTS, 51},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		server->clearRequests();
		cpr::Session session = fixture.session("/0");
		session.SetRedirect(c.redirect);
		const cpr::Response response = session.Get();
		EXPECT_EQ(response.status_code, c.status);
		EXPECT_EQ(response.error.code, c.error) << response.error.message;
		EXPECT_EQ(server->requests().size(), c.requests);
	}

	// Without a maximum the loop ends at the request's time limit, not at each hop's.
	delay = 50ms;
	// At 50 ms an answer, about eight hops fit into the 400 ms. No single hop comes near the
	// limit, so if it started anew with each one, the loop would not end. Sixty is a generous
	// bound for the count.
	cpr::Session session = fixture.session("/0");
	session.SetRedirect(cpr::Redirect(-1L));
	session.SetTimeout(cpr::Timeout{400ms});
	const cpr::Response response = session.Get();
	EXPECT_EQ(response.error.code, cpr::ErrorCode::OPERATION_TIMEDOUT);
	EXPECT_LT(server->requests().size(), 60u);
}

TEST(CprSession, AsksForEveryEncodingByDefaultAndForNoneWhenDisabled)
{
	Fixture fixture;
	const std::string json = R"({"answer":42})";
	// The server encodes whether asked or not, as a hostile one would.
	fixture.reply.body = gzipped(json);
	// Says that the body is gzip, which is what makes a client that allows encodings unpack it.
	fixture.reply.headers = {{"Content-Encoding", "gzip"}};
	struct Case
	{
		const char* name;
		std::optional<cpr::AcceptEncoding> encoding;
		// Three states: no value for no header, an empty string for a list that must at least name
		// gzip, and other text for an exact match.
		std::optional<std::string> asked; // empty: no Accept-Encoding header
		bool decoded;
	};
	const std::vector<Case> cases{
		{"default", std::nullopt, std::string(), true},
		{"gzip named", cpr::AcceptEncoding{cpr::AcceptEncodingMethods::gzip}, std::string("gzip"), true},
		{"disabled", cpr::AcceptEncoding{cpr::AcceptEncodingMethods::disabled}, std::nullopt, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		fixture.server->clearRequests();
		// A new session each time, so that the default case is not affected by a setting from
		// another one.
		cpr::Session session = fixture.session();
		if (c.encoding)
			session.SetAcceptEncoding(*c.encoding);
		const cpr::Response response = session.Get();
		EXPECT_FALSE(response.error) << response.error.message;
		// With encodings disabled the compressed bytes come through untouched, although the
		// answer's header names gzip.
		EXPECT_EQ(response.text, c.decoded ? json : fixture.reply.body);
		ASSERT_EQ(fixture.server->requests().size(), 1u);
		const auto asked = fixture.server->requests()[0].header("Accept-Encoding");
		if (!c.asked)
			EXPECT_FALSE(asked);
		else if (c.asked->empty())
			EXPECT_NE(asked.value_or("").find("gzip"), std::string::npos); // libcurl's own list
		else
			EXPECT_EQ(asked, c.asked);
	}
	cpr::Session session = fixture.session();
	// Disabled contradicts any other method, so the combination is refused with an exception.
	EXPECT_THROW(session.SetAcceptEncoding(cpr::AcceptEncoding{cpr::AcceptEncodingMethods::disabled, cpr::AcceptEncodingMethods::gzip}), std::invalid_argument);
}
