// The web-interface client against a loopback HTTPS fake of the robot's web interface: the login
// hash, what each request puts on the wire, how answers, faults and TLS failures come back, the
// shutdown's own time limit, serialised requests, and that no secret reaches the log.

#include "Franka/FrankaHTTPClient.h"

#include <Support/CapturingLogSink.h>
#include <Support/FakeFrankaWebInterface.h>
#include <Support/Gzip.h>
#include <Support/LoopbackHttpsServer.h>
#include <Support/TestCertificates.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;
using Vantorel::Testing::FakeFrankaWebInterface;
using Vantorel::Testing::HttpReply;
using Vantorel::Testing::HttpRequest;
using Vantorel::Testing::LoopbackHttpsServer;
using Vantorel::Testing::ThrowAwayCertificateAuthority;
using Vantorel::Testing::gzipBomb;
using namespace std::chrono_literals;

namespace
{
	// The tests capture whatever is logged while a sink lives; `clientLines` keeps this category
	// only, so lines from elsewhere cannot upset the exact comparisons.
	const char* const kCategory = "FrankaHTTPClient";
	const char* const kUser = "admin";
	// The last test searches every logged message for this text, so it must be one that ordinary
	// messages do not contain. The user name would not do: it is part of paths such as
	// /admin/api/login.
	const char* const kPassword = "pa55-W0rd!x";
	// Left out when a request's headers are compared, so that the expected lists hold only what an
	// operation adds itself. The cookie is among them because its value is checked separately.
	const std::vector<std::string> kTransportHeaders{"Host", "Accept", "Accept-Encoding", "User-Agent", "Content-Length", "Cookie"};
	const std::vector<std::string> kJsonHeader{"Content-Type: application/json"};
	/// libcurl's content type of a body; every request has one (an empty one where the request
	/// sends nothing), since a session that once sent a body sends one with every request.
	const std::vector<std::string> kFormType{"Content-Type: application/x-www-form-urlencoded"};

	FrankaHTTPClientSettings settingsFor(const FakeFrankaWebInterface& fake)
	{
		// Apart from the trust anchor the settings stay at their defaults, including the login
		// suffix and the time limits. A test that needs another value changes the returned copy.
		FrankaHTTPClientSettings settings;
		settings.trustAnchor = fake.caFile();
		return settings;
	}

	std::unique_ptr<FrankaHTTPClient> clientFor(const FakeFrankaWebInterface& fake, const std::string& password = kPassword)
	{
		return std::make_unique<FrankaHTTPClient>(fake.address(), kUser, password, settingsFor(fake));
	}

	/// The client's lines, in order, as "<level> <text>".
	std::vector<std::string> clientLines(const CapturingLogSink& log)
	{
		// Level and text are joined so that one comparison with a list of strings checks severity,
		// wording, order and the absence of further lines.
		std::vector<std::string> lines;
		for (const auto& m : log.messages())
			if (m.category == kCategory)
				lines.push_back(std::to_string(m.level) + " " + m.message);
		return lines;
	}

	/// The line `send` logs for a transport failure of `method` `path`, up to the reason.
	std::string transportFailure(const FakeFrankaWebInterface& fake, const std::string& method, const std::string& path)
	{
		// The leading 3 is the level of an ordinary transport failure. The shutdown's expected
		// timeout is logged at level 1, so that test builds its own prefix.
		return "3 " + method + " " + path + " at " + fake.address() + " failed: ";
	}

	/// `lines` is one transport failure of the login, with a reason, then "Could not log in" and
	/// nothing else: no guess at a cause the reason already names. Gives the reason.
	std::string expectUnansweredLogin(const FakeFrankaWebInterface& fake, const std::vector<std::string>& lines)
	{
		const std::string prefix = transportFailure(fake, "POST", "/admin/api/login");
		EXPECT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
		// `EXPECT_EQ` does not stop the function, and the fatal `ASSERT` macros cannot be used in
		// one that returns a value. The size is therefore tested again before `lines[0]` is read.
		// A line equal to the prefix alone counts as having no reason.
		if (lines.size() != 2u || lines[0].rfind(prefix, 0) != 0 || lines[0].size() == prefix.size())
		{
			ADD_FAILURE() << "no transport reason: " << ::testing::PrintToString(lines);
			return std::string();
		}
		EXPECT_EQ(lines[1], "3 Could not log in");
		return lines[0].substr(prefix.size());
	}

	// The overloads bring the differing result types of the client to one string, so the request
	// table can hold them in a single column. An optional without a value becomes "empty", which
	// keeps "no answer" apart from "false".
	std::string show(bool value) { return value ? "true" : "false"; }
	std::string show(const std::optional<bool>& value) { return value ? show(*value) : "empty"; }
	std::string show(const std::optional<std::uint64_t>& value) { return value ? std::to_string(*value) : "empty"; }

	/// A fake with the client's account, and a client of it.
	struct Robot
	{
		explicit Robot(FakeFrankaWebInterface::ServerCertificate certificate = FakeFrankaWebInterface::ServerCertificate::Trusted) : fake(certificate)
		{
			// The account has to exist before a test logs in. The client is made here, not in the
			// initialiser list, and takes its address and trust anchor from the running fake.
			fake.addAccount(kUser, kPassword);
			client = clientFor(fake);
		}
		/// Logs in and takes the control token; forgets the requests made to get there.
		void loginWithToken()
		{
			client->login();
			// A failed `ASSERT` leaves only this helper; the calling test goes on. Callers that
			// read the token afterwards rely on both steps having worked.
			ASSERT_TRUE(client->isLoggedIn());
			ASSERT_TRUE(client->requestControlToken(false));
			// Tests count requests exactly and index into them, so the login and the token request
			// must not be in the list.
			fake.clearRequests();
		}

		// Must stay declared before `client`: members are destroyed in reverse order, and the
		// client's destructor still sends the token release and the logout to this server.
		FakeFrankaWebInterface fake;
		std::unique_ptr<FrankaHTTPClient> client;
	};
}

TEST(FrankaHTTPClient, LoginHashMatchesAnIndependentComputation)
{
	FrankaHTTPClientSettings settings;
	// The suffix is set explicitly so that the literal below does not depend on the default
	// suffix.
	settings.loginSuffix = "@abcdef";
	const FrankaHTTPClient client("127.0.0.1", "admin", "secret", settings);
	// The expected text is a fixed literal and not the fake's own `loginHash`. An error that
	// client and fake had in common would pass the comparisons in the loop below, but not this
	// one.
	EXPECT_EQ(client.encodePassword("admin", "secret"),
		"MjMyLDU0LDU0LDEzMCw2OSwyMDEsMjQ2LDEwOCwxMiwxNTQsMjUzLDEwNCwyMzcsNjMsMjE0LDE1OSwyMTQsODMsMTIzLDE5LDkwLDE4Myw2Miw4LDEyMSwxNzYsMjAwLDQzLDEwLDUzLDksMTM1");

	// Built without settings, to show that the default suffix is FRANKA_WEB_LOGIN_SUFFIX.
	const FrankaHTTPClient byDefault("127.0.0.1", "admin", "secret");
	struct Case
	{
		const char* user;
		const char* password;
	};
	// Both clients were constructed for "admin" and "secret", so the other cases also show that
	// the hash depends on the arguments and not on the stored credentials. They cover empty input,
	// characters beyond ASCII, a tab and quotes.
	for (const Case& c : {Case{"admin", "secret"}, Case{"", ""}, Case{"operator", "p#ss@word"}, Case{"Jürgen", "ü\t\"quoted\""}})
	{
		SCOPED_TRACE(c.user);
		const std::string hash = client.encodePassword(c.user, c.password);
		EXPECT_EQ(hash, FakeFrankaWebInterface::loginHash(c.user, c.password, "@abcdef"));
		// The hash is placed inside a JSON string in the login body, where a raw line break would
		// be invalid.
		EXPECT_EQ(hash.find('\n'), std::string::npos);
		EXPECT_EQ(byDefault.encodePassword(c.user, c.password), FakeFrankaWebInterface::loginHash(c.user, c.password, FRANKA_WEB_LOGIN_SUFFIX));
	}
}

TEST(FrankaHTTPClient, LoginSendsTheHashAndEveryLaterRequestCarriesTheCookie)
{
	struct Case
	{
		const char* cookie;
		const char* sent;
	};
	// A plain session value is percent-encoded before it goes into the cookie: "/" becomes %2F,
	// "+" becomes %2B, "=" becomes %3D and the space %20. A value already enclosed in double
	// quotes is sent as it is, with its "/", "+" and "=" untouched.
	for (const Case& c : {Case{"sess/ion+value= 1", "authorization=sess%2Fion%2Bvalue%3D%201"}, Case{"\"quoted/+=\"", "authorization=\"quoted/+=\""}})
	{
		SCOPED_TRACE(c.cookie);
		Robot robot;
		robot.fake.setAuthorizationValue(c.cookie);
		CapturingLogSink log;
		robot.client->login();
		EXPECT_TRUE(robot.client->isLoggedIn());
		robot.client->login();
		// This one line comes from the second call, so a successful first login logs nothing.
		EXPECT_EQ(clientLines(log), std::vector<std::string>{"1 Already logged in"});
		EXPECT_EQ(robot.client->isLocked(), std::optional<bool>(true)); // authorised by the fake

		const auto requests = robot.fake.requests();
		ASSERT_EQ(requests.size(), 2u); // the second login sent nothing
		EXPECT_EQ(requests[0].method, "POST");
		EXPECT_EQ(requests[0].target, "/admin/api/login");
		// The settings leave the suffix at its default, which has to come out as "@franka" here.
		// The body is compared as text, so the order of the two fields and the lack of blanks
		// count as well.
		EXPECT_EQ(requests[0].body, std::string(R"({"login":"admin","password":")") + FakeFrankaWebInterface::loginHash(kUser, kPassword, "@franka") + "\"}");
		EXPECT_EQ(requests[0].headerLines(kTransportHeaders), kJsonHeader);
		// There is no session before the login is answered, so the first request must not carry a
		// cookie.
		EXPECT_FALSE(requests[0].header("Cookie"));
		EXPECT_EQ(requests[1].header("Cookie"), std::optional<std::string>(c.sent));
	}
}

TEST(FrankaHTTPClient, EachRequestOfTheTableOnSuccessOnAnotherStatusAndOnAMalformedAnswer)
{
	// How far the client is brought before the operation under test. The requests of that
	// preparation are cleared, so the operation's own request is the only one left to check.
	enum Setup
	{
		None,
		LoggedIn,
		WithToken
	};
	// One operation: the request it must put on the wire, and its result and log lines for each
	// kind of answer. `call` turns the result into text with `show`, so operations giving a bool
	// and operations giving an optional share the same columns.
	struct Row
	{
		const char* name;
		Setup setup;
		std::function<std::string(FrankaHTTPClient&)> call;
		const char* method;
		const char* target;
		std::vector<std::string> headers; // beyond kTransportHeaders; "TOKEN" stands for the held token
		std::string body;                  // "TOKEN" as above
		const char* on200;
		const char* onOtherStatus;
		std::vector<std::string> otherStatusLines;
		const char* onMalformed; // nullptr: the answer is not read
		std::vector<std::string> malformedLines;
	};
	// The status queries that read the control-token answer log this at level 1.
	// `requestControlToken` logs the same words at level 4 and adds a second line with the reason,
	// so its rows spell both lines out.
	const std::string malformedToken = "1 Could not get ID of active control token, malformed response";
	// For the same failed answer `activeControlTokenId` gives "empty" but `hasControl` gives
	// "false". A logout answered with 500 leaves the client logged in, hence "true". The id "1"
	// expected of `activeControlTokenId` is that of the first token a fresh fake grants, so it
	// holds only while each pass has its own robot.
	const std::vector<Row> rows{
		{"login", None, [](FrankaHTTPClient& c) { c.login(); return show(c.isLoggedIn()); }, "POST", "/admin/api/login", kJsonHeader,
			std::string(R"({"login":"admin","password":")") + FakeFrankaWebInterface::loginHash(kUser, kPassword, "@franka") + "\"}", "true", "false",
			{"3 Could not log in", "3 Error code: \n500 - HTTP/1.1 500 Internal Server Error", "3 Error text: \n{oops"}, nullptr, {}},
		{"logout", LoggedIn, [](FrankaHTTPClient& c) { c.logout(); return show(c.isLoggedIn()); }, "POST", "/admin/api/logout", kFormType, "", "false", "true",
			{"1 Could not log out"}, nullptr, {}},
		{"requestControlToken", LoggedIn, [](FrankaHTTPClient& c) { return show(c.requestControlToken(false)); }, "POST",
			"/admin/api/control-token/request", kJsonHeader, R"({"requestedBy":"admin"})", "true", "false", {"1 Could not request control token"},
			"false", {"4 Could not get ID of active control token, malformed response", "4 The answer is not JSON"}},
		{"requestControlToken forced", LoggedIn, [](FrankaHTTPClient& c) { return show(c.requestControlToken(true)); }, "POST",
			"/admin/api/control-token/request?force", kJsonHeader, R"({"requestedBy":"admin"})", "true", "false", {"1 Could not request control token"},
			"false", {"4 Could not get ID of active control token, malformed response", "4 The answer is not JSON"}},
		{"releaseControlToken", WithToken, [](FrankaHTTPClient& c) { return show(c.releaseControlToken()); }, "DELETE", "/admin/api/control-token",
			kJsonHeader, R"({"token":"TOKEN"})", "true", "false", {"1 Could not release control token"}, nullptr, {}},
		{"activeControlTokenId", WithToken, [](FrankaHTTPClient& c) { return show(c.activeControlTokenId()); }, "GET", "/admin/api/control-token", kFormType,
			"", "1", "empty", {"1 Could not get ID of active control token"}, "empty", {malformedToken}},
		{"hasControl", WithToken, [](FrankaHTTPClient& c) { return show(c.hasControl()); }, "GET", "/admin/api/control-token", kFormType, "", "true",
			"false", {"1 Could not get ID of active control token"}, "false", {malformedToken}},
		{"isFciActive", LoggedIn, [](FrankaHTTPClient& c) { return show(c.isFciActive()); }, "GET", "/admin/api/control-token", kFormType, "", "false",
			"empty", {"1 Could not get ID of active control token"}, "empty", {malformedToken}},
		{"activateFci", WithToken, [](FrankaHTTPClient& c) { return show(c.activateFci()); }, "POST", "/admin/api/control-token/fci", kJsonHeader,
			R"({"token":"TOKEN"})", "true", "false", {"1 Could not activate FCI"}, nullptr, {}},
		{"deactivateFci", WithToken, [](FrankaHTTPClient& c) { return show(c.deactivateFci()); }, "DELETE", "/admin/api/control-token/fci",
			kJsonHeader, R"({"token":"TOKEN"})", "true", "false", {"1 Could not deactivate FCI"}, nullptr, {}},
		{"hasGripper", LoggedIn, [](FrankaHTTPClient& c) { return show(c.hasGripper()); }, "GET", "/admin/api/end-effector", kFormType, "", "true", "empty",
			{"1 Could not get robot status"}, "empty", {"1 Could not get the end-effector selection, malformed response"}},
		{"isLocked", LoggedIn, [](FrankaHTTPClient& c) { return show(c.isLocked()); }, "GET", "/desk/api/system/status", kFormType, "", "true", "empty",
			{"1 Could not get system status"}, "empty", {"1 Could not get system status, malformed response"}},
		{"closeBrakes", WithToken, [](FrankaHTTPClient& c) { return show(c.closeBrakes(true)); }, "POST", "/desk/api/robot/close-brakes",
			{"Content-Type: application/json", "X-Control-Token: TOKEN"}, R"({"force":true})", "true", "false", {"1 Could not lock the robot brakes!"},
			nullptr, {}},
		{"openBrakes", WithToken, [](FrankaHTTPClient& c) { return show(c.openBrakes(false)); }, "POST", "/desk/api/robot/open-brakes",
			{"Content-Type: application/json", "X-Control-Token: TOKEN"}, R"({"force":false})", "true", "false",
			{"1 Could not unlock the robot brakes!", "1 Error code:\n500", "1 Response:\n{oops"}, nullptr, {}},
		{"homeGripper", WithToken, [](FrankaHTTPClient& c) { return show(c.homeGripper()); }, "POST", "/desk/api/gripper/homing", kJsonHeader,
			R"({"token":"TOKEN"})", "true", "false", {"1 Could not home the gripper"}, nullptr, {}},
		{"shutdown", WithToken, [](FrankaHTTPClient& c) { return show(c.shutdown()); }, "POST", "/admin/api/shutdown", kJsonHeader,
			R"({"token":"TOKEN"})", "true", "false", {"2 Shutting down robot", "1 Could not shutdown the robot"}, nullptr, {}},
	};
	// Replaces the first "TOKEN" with the real token; text without it is returned unchanged. The
	// search is case-sensitive: with the token abc, {"token":"TOKEN"} becomes {"token":"abc"}, and
	// in "X-Control-Token: TOKEN" the header name is kept. The 5 is the length of the placeholder.
	const auto withToken = [](std::string text, const std::string& token) {
		const auto at = text.find("TOKEN");
		return at == std::string::npos ? text : text.replace(at, 5, token);
	};

	enum Mode
	{
		Success,
		OtherStatus,
		Malformed
	};
	for (const Row& row : rows)
		for (const Mode mode : {Success, OtherStatus, Malformed})
		{
			// Such a row has no expected result for this mode, and comparing a string with a null
			// pointer further down would be undefined behaviour.
			if (mode == Malformed && !row.onMalformed)
				continue;
			SCOPED_TRACE(std::string(row.name) + (mode == Success ? " on 200" : mode == OtherStatus ? " on 500" : " on a malformed answer"));
			// Each pass needs its own robot: operations such as logout, release and shutdown
			// change the state that a following pass would start from.
			Robot robot;
			if (row.setup == LoggedIn)
			{
				robot.client->login();
				robot.fake.clearRequests();
			}
			if (row.setup == WithToken)
				robot.loginWithToken();
			// Read before the call, because releasing the token or shutting down may leave the
			// fake without an active one. Rows that hold no token get an empty string, which goes
			// unused as they contain no placeholder.
			const std::string token = robot.fake.activeToken().value_or("");
			// Faults are scripted by path alone, without the query:
			// "/admin/api/control-token/request?force" is cut to
			// "/admin/api/control-token/request". Without a "?", `find` gives `npos` and `substr`
			// keeps the whole target.
			const std::string path = std::string(row.target).substr(0, std::string(row.target).find('?'));
			if (mode == OtherStatus)
				robot.fake.script(row.method, path, {500, "{oops"});
			if (mode == Malformed)
				robot.fake.script(row.method, path, {200, "{oops"});

			// Created after the preparation, so that only the lines of the call itself are
			// compared.
			CapturingLogSink log;
			const std::string result = row.call(*robot.client);
			EXPECT_EQ(result, mode == Success ? row.on200 : mode == OtherStatus ? row.onOtherStatus : row.onMalformed);
			std::vector<std::string> expectedLines = mode == Success ? std::vector<std::string>{} : mode == OtherStatus ? row.otherStatusLines : row.malformedLines;
			// The shutdown is the one operation in the table that logs on success, and a row has
			// no column for such lines.
			if (std::string(row.name) == "shutdown" && mode == Success)
				expectedLines = {"2 Shutting down robot", "2 Robot shut down"};
			EXPECT_EQ(clientLines(log), expectedLines);

			const auto requests = robot.fake.requests();
			// Fatal, because the checks below index into the list. It also shows that a failed or
			// malformed answer is not followed by a second attempt.
			ASSERT_EQ(requests.size(), 1u);
			EXPECT_EQ(requests[0].method, row.method);
			EXPECT_EQ(requests[0].target, row.target);
			std::vector<std::string> headers;
			for (const auto& header : row.headers)
				headers.push_back(withToken(header, token));
			// The lists are compared in order: the content type comes first, then the control
			// token header of the brake requests.
			EXPECT_EQ(requests[0].headerLines(kTransportHeaders), headers);
			EXPECT_EQ(requests[0].body, withToken(row.body, token));
			// Only the login row starts without a session; every other request must carry the
			// cookie.
			EXPECT_EQ(requests[0].header("Cookie").has_value(), row.setup != None);
		}
}

TEST(FrankaHTTPClient, OperationsWithoutTheirPreconditionSendNothing)
{
	Robot robot;
	CapturingLogSink log;
	// Before login: the status questions.
	EXPECT_EQ(robot.client->isFciActive(), std::optional<bool>(false));
	// Without a session these two stay empty, whereas `isFciActive` just above answers false. None
	// of the three logs anything: the only line expected below is the logout's.
	EXPECT_EQ(robot.client->isLocked(), std::nullopt);
	EXPECT_EQ(robot.client->hasGripper(), std::nullopt);
	robot.client->logout();
	EXPECT_TRUE(robot.fake.requests().empty());
	EXPECT_EQ(clientLines(log), std::vector<std::string>{"1 Already logged out"});

	// Logged in without a token: no token operation reports a success it never had.
	robot.client->login();
	robot.fake.clearRequests();
	log.clear();
	// The operations that need a held token. Each must return false, send nothing and log one
	// line; the 6 in the expected list below has to match the number of entries here.
	const std::vector<std::function<bool()>> tokenOperations{
		[&] { return robot.client->activateFci(); }, [&] { return robot.client->deactivateFci(); },
		[&] { return robot.client->closeBrakes(false); }, [&] { return robot.client->openBrakes(true); },
		[&] { return robot.client->homeGripper(); }, [&] { return robot.client->shutdown(); }};
	for (const auto& operation : tokenOperations)
		EXPECT_FALSE(operation());
	// With nothing to give back the release counts as done, so it returns true where the six
	// operations above return false.
	EXPECT_TRUE(robot.client->releaseControlToken());
	std::vector<std::string> expected(6, "1 We have no token");
	expected.push_back("1 We have no token to release");
	EXPECT_EQ(clientLines(log), expected);
	EXPECT_TRUE(robot.client->isLoggedIn()); // a shutdown without a token is no shutdown

	// With a token and no force, a second request is answered at once.
	ASSERT_TRUE(robot.client->requestControlToken(false));
	robot.fake.clearRequests();
	log.clear();
	// Answered from the held token without asking the robot, which is why the tests that need a
	// new request while holding a token pass `true`.
	EXPECT_TRUE(robot.client->requestControlToken(false));
	EXPECT_EQ(clientLines(log), std::vector<std::string>{"1 We already have a token"});
	EXPECT_TRUE(robot.fake.requests().empty());
}

TEST(FrankaHTTPClient, StatusAnswersAreReadStrictly)
{
	struct Case
	{
		const char* method;
		const char* path;
		const char* body;
		std::function<std::optional<bool>(FrankaHTTPClient&)> query;
		std::optional<bool> expected;
	};
	const auto locked = [](FrankaHTTPClient& c) { return c.isLocked(); };
	// The selection "ee-no-gripper" means no gripper, while an unfamiliar text such as
	// "ee-other-hand" counts as one. A selection that is a number or missing leaves the answer
	// empty.
	const auto gripper = [](FrankaHTTPClient& c) { return c.hasGripper(); };
	const auto fci = [](FrankaHTTPClient& c) { return c.isFciActive(); };
	// Locked means that the first seven entries of `brakesOpen` are all false. Six entries are too
	// few and give an empty result; with eight, the last is ignored, so its true still leaves the
	// robot locked. One true among the seven gives false. A 0 in place of a boolean, a text in
	// place of the array and a bare array at the top level are malformed, not "unlocked".
	const std::vector<Case> cases{
		{"GET", "/desk/api/system/status", R"({"brakesOpen":[false,false,false,false,false,false]})", locked, std::nullopt},
		{"GET", "/desk/api/system/status", R"({"brakesOpen":[false,false,false,false,false,false,false,true]})", locked, true},
		{"GET", "/desk/api/system/status", R"({"brakesOpen":[false,false,false,true,false,false,false]})", locked, false},
		{"GET", "/desk/api/system/status", R"({"brakesOpen":[true,true,true,true,true,true,true]})", locked, false},
		{"GET", "/desk/api/system/status", R"({"brakesOpen":[false,false,false,0,false,false,false]})", locked, std::nullopt},
		{"GET", "/desk/api/system/status", R"({"brakesOpen":"none"})", locked, std::nullopt},
		{"GET", "/desk/api/system/status", R"([false,false,false,false,false,false,false])", locked, std::nullopt},
		{"GET", "/admin/api/end-effector", R"({"selection":"ee-no-gripper"})", gripper, false},
		{"GET", "/admin/api/end-effector", R"({"selection":"ee-other-hand"})", gripper, true},
		{"GET", "/admin/api/end-effector", R"({"selection":3})", gripper, std::nullopt},
		{"GET", "/admin/api/end-effector", R"({})", gripper, std::nullopt},
		{"GET", "/admin/api/control-token", R"({"fciActive":true,"activeToken":null})", fci, true},
		{"GET", "/admin/api/control-token", R"({"fciActive":"yes"})", fci, std::nullopt},
	};
	Robot robot;
	robot.client->login();
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.body);
		// A scripted answer serves one request, so each case sets its own just before the query
		// that uses it. One login is enough for the whole table.
		robot.fake.script(c.method, c.path, {200, c.body});
		EXPECT_EQ(c.query(*robot.client), c.expected);
	}
	EXPECT_TRUE(robot.client->isLoggedIn()); // nothing of this ended the session
}

TEST(FrankaHTTPClient, ATokenAnswerIsTakenOnlyWhenTokenAndIdBothParse)
{
	Robot robot;
	robot.loginWithToken();
	// Taken from the fake before the scripted answers, to be compared later with what the client
	// sends.
	const std::string heldToken = *robot.fake.activeToken();
	struct Case
	{
		const char* body;
		const char* problem;
	};
	const std::vector<Case> malformed{
		{R"({"token":"leaked-token-1"})", "The answer's \"id\" is missing or not an unsigned number"},
		{R"({"token":"leaked-token-2","id":-3})", "The answer's \"id\" is missing or not an unsigned number"},
		{R"({"token":"leaked-token-3","id":"7"})", "The answer's \"id\" is missing or not an unsigned number"},
		{R"({"token":4,"id":7})", "The answer's \"token\" is missing or not a string"},
		{R"(["leaked-token-5",7])", "The answer is not a JSON object"},
		{R"({"token":"leaked-token-6","id":)", "The answer is not JSON"},
	};
	for (const Case& c : malformed)
	{
		SCOPED_TRACE(c.body);
		robot.fake.script("POST", "/admin/api/control-token/request", {200, c.body});
		CapturingLogSink log;
		// Forced, because the client already holds a token and would otherwise answer true without
		// sending anything, leaving the scripted body unread.
		EXPECT_FALSE(robot.client->requestControlToken(true));
		// The second line names the offending field but not its value. The check after it makes
		// sure that no part of the body's token is logged, even where the token itself parsed and
		// only the id was wrong.
		EXPECT_EQ(clientLines(log), (std::vector<std::string>{"4 Could not get ID of active control token, malformed response", std::string("4 ") + c.problem}));
		EXPECT_EQ(log.countContaining("leaked-token"), 0);
	}
	// The pair held before is untouched: it still opens the brakes and still has control.
	robot.fake.clearRequests();
	// This request is not scripted: the fake's own state still has the first token, so a client
	// that had taken over half of a malformed answer would show a different header here.
	EXPECT_TRUE(robot.client->openBrakes(false));
	EXPECT_EQ(robot.fake.requests().at(0).header("X-Control-Token"), heldToken);
	EXPECT_EQ(robot.client->hasControl(), std::optional<bool>(true));

	// A floating-point id is truncated.
	robot.fake.script("POST", "/admin/api/control-token/request", {200, R"({"id":42.9,"token":"t-42"})"});
	// The fake itself knows nothing of this scripted pair, so the query needs a scripted answer
	// too. 42.9 is stored as 42 and equals the active id 42; rounded to 43 it would not match, and
	// `hasControl` would be false.
	EXPECT_TRUE(robot.client->requestControlToken(true));
	robot.fake.script("GET", "/admin/api/control-token", {200, R"({"activeToken":{"id":42},"fciActive":false})"});
	EXPECT_EQ(robot.client->hasControl(), std::optional<bool>(true));
}

TEST(FrankaHTTPClient, HasControlOnlyWhenTheHeldTokenIsTheActiveOne)
{
	Robot robot;
	robot.client->login();
	// Both ids are absent here. Comparing two empty optionals would call them equal, so a missing
	// token must be ruled out as well.
	EXPECT_EQ(robot.client->hasControl(), std::optional<bool>(false)); // no token held, none active

	robot.fake.grantTokenElsewhere();
	EXPECT_FALSE(robot.client->requestControlToken(false)); // 409: held elsewhere
	// A forced request already returns true and a token while the other holder's token is still
	// the active one. Success here therefore does not mean control; `hasControl` turns true only
	// after the confirmation.
	ASSERT_TRUE(robot.client->requestControlToken(true));   // granted, waiting for the user
	EXPECT_EQ(robot.client->hasControl(), std::optional<bool>(false));
	robot.fake.confirmForcedRequest();
	EXPECT_EQ(robot.client->hasControl(), std::optional<bool>(true));

	// A failed query is no proof of control, not even for a held id 0.
	Robot zero;
	zero.client->login();
	zero.fake.script("POST", "/admin/api/control-token/request", {200, R"({"id":0,"token":"t-0"})"});
	ASSERT_TRUE(zero.client->requestControlToken(false));
	// An error status, a well-formed answer without the fields and a dropped connection. If one of
	// them were turned into the default id 0, it would equal the held id 0 and pass as control.
	for (const auto& fault : {FakeFrankaWebInterface::Fault{500, ""}, FakeFrankaWebInterface::Fault{200, "{}"},
			 FakeFrankaWebInterface::Fault{std::nullopt, "", 0ms, true}})
	{
		zero.fake.script("GET", "/admin/api/control-token", fault);
		EXPECT_EQ(zero.client->activeControlTokenId(), std::nullopt);
		// Scripted again, because the query above has used up the first one.
		zero.fake.script("GET", "/admin/api/control-token", fault);
		EXPECT_EQ(zero.client->hasControl(), std::optional<bool>(false));
	}
}

TEST(FrankaHTTPClient, DestructionGivesTheTokenBackBeforeLoggingOut)
{
	Robot robot;
	robot.loginWithToken();
	// Runs the destructor while the fake is still alive to record what it sends.
	robot.client.reset();
	const auto requests = robot.fake.requests();
	ASSERT_EQ(requests.size(), 2u);
	// The release is a request that carries the session cookie, so it has to come before the
	// logout that ends the session.
	EXPECT_EQ(requests[0].method + " " + requests[0].target, "DELETE /admin/api/control-token");
	EXPECT_EQ(requests[1].method + " " + requests[1].target, "POST /admin/api/logout");
	EXPECT_FALSE(robot.fake.activeTokenId());
	EXPECT_FALSE(robot.fake.isLoggedIn());
}

TEST(FrankaHTTPClient, ShutdownIsLimitedItselfAndLeavesLaterRequestsTheirUsualLimit)
{
	{
		Robot robot;
		robot.loginWithToken();
		CapturingLogSink log;
		EXPECT_TRUE(robot.client->shutdown());
		EXPECT_TRUE(robot.fake.isShutDown());
		// A shutdown ends the session on the client's side as well, without a logout request.
		EXPECT_FALSE(robot.client->isLoggedIn());
		robot.fake.clearRequests();
		// Nothing is sent to a robot that is going down, yet the release reports true, as it does
		// when no token is held. The id query below stays empty and logs nothing.
		EXPECT_TRUE(robot.client->releaseControlToken());
		EXPECT_EQ(robot.client->activeControlTokenId(), std::nullopt);
		EXPECT_EQ(robot.client->hasControl(), std::optional<bool>(false));
		EXPECT_TRUE(robot.fake.requests().empty());
		EXPECT_EQ(clientLines(log), (std::vector<std::string>{"2 Shutting down robot", "2 Robot shut down",
										"1 Robot is shutting down, we would hang trying to release the token"}));
	}
	{
		Robot robot;
		robot.loginWithToken();
		// No status means the fake gives its usual answer, only late. 150 ms is more than the
		// shutdown waits, while the 300 ms used further down must be within the limit of ordinary
		// requests; the two delays have to stay on either side of those limits.
		robot.fake.script("POST", "/admin/api/shutdown", {std::nullopt, "", 150ms});
		CapturingLogSink log;
		EXPECT_FALSE(robot.client->shutdown());
		// The timeout the shutdown expects is a note, with the transport's words.
		const auto lines = clientLines(log);
		ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
		EXPECT_EQ(lines[0], "2 Shutting down robot");
		// Level 1 instead of the usual 3, hence no use of `transportFailure`.
		EXPECT_EQ(lines[1].rfind("1 POST /admin/api/shutdown at " + robot.fake.address() + " failed: ", 0), 0u) << lines[1];
		EXPECT_NE(lines[1].find("timed out"), std::string::npos) << lines[1];
		EXPECT_EQ(lines[2], "1 Could not shutdown the robot");
		EXPECT_FALSE(robot.client->isLoggedIn()); // shutting down all the same

		// The robot did not go down after all: a login it answers slowly still gets through.
		robot.fake.script("POST", "/admin/api/login", {std::nullopt, "", 300ms});
		// If the shutdown's short limit stayed in force for later requests, this login would time
		// out at 300 ms. The delayed query after it checks the same for a request within the new
		// session.
		robot.client->login();
		EXPECT_TRUE(robot.client->isLoggedIn());
		robot.fake.script("GET", "/admin/api/control-token", {std::nullopt, "", 300ms});
		EXPECT_TRUE(robot.client->activeControlTokenId().has_value());
	}
}

TEST(FrankaHTTPClient, ARobotThatNeverAnswersOrDropsTheConnectionFailsTheRequestOnly)
{
	Robot robot;
	FrankaHTTPClientSettings settings = settingsFor(robot.fake);
	// Short enough to keep the test quick and far below the scripted minute. It belongs to a
	// second client, so `robot.client` keeps the default limit.
	settings.requestTimeout = 200ms;
	FrankaHTTPClient impatient(robot.fake.address(), kUser, kPassword, settings);
	robot.fake.script("POST", "/admin/api/login", {std::nullopt, "", 60s});
	CapturingLogSink log;
	impatient.login(); // the fake would wait a minute; the client's limit ends the request
	EXPECT_FALSE(impatient.isLoggedIn());
	EXPECT_NE(expectUnansweredLogin(robot.fake, clientLines(log)).find("timed out"), std::string::npos);

	// The last field makes the fake drop the connection instead of answering.
	robot.fake.script("POST", "/admin/api/login", {std::nullopt, "", 0ms, true});
	log.clear();
	robot.client->login();
	EXPECT_FALSE(robot.client->isLoggedIn());
	// The reason must be there, but its wording is left open for a dropped connection.
	expectUnansweredLogin(robot.fake, clientLines(log));
	// The same client object has to recover: after the lost connection the next login succeeds
	// without a new client.
	robot.client->login();
	EXPECT_TRUE(robot.client->isLoggedIn());
}

TEST(FrankaHTTPClient, NothingGoesToAServerTheTrustAnchorDoesNotVouchFor)
{
	using Certificate = FakeFrankaWebInterface::ServerCertificate;
	// Two different reasons to refuse: a certificate signed by an authority the trust anchor does
	// not contain, and one that is issued for localhost while the client connects to 127.0.0.1.
	for (const Certificate certificate : {Certificate::FromOtherAuthority, Certificate::LocalhostOnly})
	{
		SCOPED_TRACE(certificate == Certificate::FromOtherAuthority ? "other CA" : "localhost only");
		Robot robot(certificate);
		CapturingLogSink log;
		robot.client->login();
		EXPECT_FALSE(robot.client->isLoggedIn());
		// The transport's own reason, not only "no answer".
		const std::string reason = expectUnansweredLogin(robot.fake, clientLines(log));
		EXPECT_NE(reason.find(certificate == Certificate::FromOtherAuthority ? "certificate" : "127.0.0.1"), std::string::npos) << reason;
		// The handshake fails before any HTTP is sent, so the login body with the password hash
		// does not leave the client.
		EXPECT_TRUE(robot.fake.requests().empty());
	}
	{
		// A trust anchor that is not there: the file is named.
		Robot robot;
		FrankaHTTPClientSettings settings = settingsFor(robot.fake);
		settings.trustAnchor = robot.fake.caFile() + ".missing";
		FrankaHTTPClient misconfigured(robot.fake.address(), kUser, kPassword, settings);
		CapturingLogSink log;
		misconfigured.login();
		EXPECT_FALSE(misconfigured.isLoggedIn());
		const std::string reason = expectUnansweredLogin(robot.fake, clientLines(log));
		// The path has to appear in the reason, so that a wrong setting can be told apart from a
		// bad certificate.
		EXPECT_NE(reason.find(settings.trustAnchor), std::string::npos) << reason;
		EXPECT_TRUE(robot.fake.requests().empty());
	}

	Robot robot;
	// Default settings have no trust anchor. The client then refuses by itself before it opens a
	// connection, instead of connecting unverified.
	FrankaHTTPClient unanchored(robot.fake.address(), kUser, kPassword, FrankaHTTPClientSettings{});
	CapturingLogSink log;
	unanchored.login();
	EXPECT_EQ(unanchored.activeControlTokenId(), std::nullopt);
	EXPECT_FALSE(unanchored.isLoggedIn());
	EXPECT_TRUE(robot.fake.requests().empty());
	EXPECT_EQ(robot.fake.failedHandshakes(), 0); // not even a connection
	// Two calls were made but the certificate line appears once, for the login. The query that
	// follows adds only its own line.
	EXPECT_EQ(clientLines(log),
		(std::vector<std::string>{"3 No certificate is configured for the robot's web interface; nothing is sent to " + robot.fake.address(),
			"3 Could not log in", "1 Could not get ID of active control token"}));
	// The same cause without level and address, kept for a caller that wants to show it without
	// reading the log.
	EXPECT_EQ(unanchored.lastLoginTransportFailure(), std::optional<std::string>("no certificate is configured for the robot's web interface"));
}

TEST(FrankaHTTPClient, AnswersLargerThanTheLimitAndLoginAnswersThatAreNoCookieAreRefused)
{
	Robot robot;
	// 17 MB: refused, whatever its status, and the request fails as unanswered.
	robot.fake.script("GET", "/desk/api/system/status", {200, std::string(kMaxAnswerBytes + 1024 * 1024, 'x')});
	{
		CapturingLogSink log;
		robot.client->login();
		ASSERT_TRUE(robot.client->isLoggedIn());
		log.clear();
		EXPECT_FALSE(robot.client->isLocked().has_value());
		const auto lines = clientLines(log);
		ASSERT_FALSE(lines.empty());
		// Only the first line is compared: the transport's refusal has to come before whatever the
		// query logs about its missing answer.
		EXPECT_EQ(lines[0], transportFailure(robot.fake, "GET", "/desk/api/system/status") + "the answer is larger than 16 MB and is refused");
	}
	// Just below the limit is read.
	robot.fake.script("GET", "/desk/api/system/status", {200, R"({"brakesOpen":[true,true,true,true,true,true,true],"pad":")" + std::string(kMaxAnswerBytes - 1024, ' ') + "\"}"});
	// The padding is 1024 bytes short of the limit, which leaves room for the JSON around it.
	// Having a value at all shows that the whole answer was read and parsed.
	EXPECT_TRUE(robot.client->isLocked().has_value());
	// Needed for the logins below: a client that is still logged in would return at once and not
	// read the new answers.
	robot.client->logout();

	// A login answer of a megabyte, or with a line break, is not taken as the session cookie.
	for (const std::string& body : {std::string(1024 * 1024, 'c'), std::string("abc\r\nX-Injected: 1")})
	{
		SCOPED_TRACE(body.size());
		// The value is what the fake answers the next login with. Taken as a cookie, the one with
		// the line break would start a header line of its own in each later request.
		robot.fake.setAuthorizationValue(body);
		CapturingLogSink log;
		robot.client->login();
		EXPECT_FALSE(robot.client->isLoggedIn());
		const auto lines = clientLines(log);
		ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
		// Here the robot did answer, so "Could not log in" comes first and the reason after it,
		// the reverse of a transport failure.
		EXPECT_EQ(lines[0], "3 Could not log in");
		EXPECT_EQ(lines[1].rfind("3 The answer is no session: the login answer ", 0), 0u) << lines[1];
	}
	// A cookie of the largest size is taken.
	robot.fake.setAuthorizationValue(std::string(kMaxCookieBytes, 'c'));
	// The limit is inclusive: exactly `kMaxCookieBytes` is still accepted.
	robot.client->login();
	EXPECT_TRUE(robot.client->isLoggedIn());
}

TEST(FrankaHTTPClient, ARedirectIsAFailureNamingWhereItPointedAndNothingGoesThere)
{
	// Where a hostile answer may point: plain http on another loopback host, and https on
	// another port of the robot's own address.
	LoopbackHttpsServer plainElsewhere([](const HttpRequest&) { return HttpReply{}; }, "127.0.0.2");
	// Its certificate names the right address but comes from another authority. A client that
	// followed the redirect would show up as a failed handshake rather than as a request, so both
	// are checked below.
	LoopbackHttpsServer otherPort(ThrowAwayCertificateAuthority("other CA").issueServerCertificate({"127.0.0.1"}, {}), [](const HttpRequest&) { return HttpReply{}; });
	struct Mode
	{
		const char* name;
		const char* method;
		const char* path;
		/// Sets the client up (on a fresh robot) and runs the redirected operation; gives
		/// whether it reported success.
		std::function<bool(Robot&)> run;
	};
	// Each `run` prepares the client as far as its operation needs and returns true only if the
	// redirected step took effect. For the logout that means no longer being logged in.
	const std::vector<Mode> modes{
		{"login", "POST", "/admin/api/login",
			[](Robot& robot) {
				robot.client->login();
				return robot.client->isLoggedIn();
			}},
		{"token request", "POST", "/admin/api/control-token/request",
			[](Robot& robot) {
				robot.client->login();
				return robot.client->requestControlToken(false);
			}},
		{"token release", "DELETE", "/admin/api/control-token",
			[](Robot& robot) {
				robot.loginWithToken();
				return robot.client->releaseControlToken();
			}},
		{"logout", "POST", "/admin/api/logout",
			[](Robot& robot) {
				robot.client->login();
				robot.client->logout();
				return !robot.client->isLoggedIn();
			}},
	};
	// Every combination gets a fresh robot: 4 operations, 5 statuses and 2 targets make 40.
	// Clients commonly turn a POST into a GET on 301, 302 and 303 but repeat method and body on
	// 307 and 308, so both kinds are covered.
	for (const Mode& mode : modes)
		for (const int status : {301, 302, 303, 307, 308})
			for (const LoopbackHttpsServer* target : {&plainElsewhere, &otherPort})
			{
				// The target offers the same path on the other server, as a plausible redirect
				// would.
				const std::string location = target->origin() + mode.path;
				SCOPED_TRACE(std::string(mode.name) + " " + std::to_string(status) + " to " + location);
				Robot robot;
				robot.fake.script(mode.method, mode.path, {status, "", 0ms, false, {{"Location", location}}});
				CapturingLogSink log;
				EXPECT_FALSE(mode.run(robot));
				EXPECT_TRUE(plainElsewhere.requests().empty());
				EXPECT_TRUE(otherPort.requests().empty());
				EXPECT_EQ(otherPort.failedHandshakes(), 0); // not even a connection
				const std::string failure = transportFailure(robot.fake, mode.method, mode.path) + "the answer is a redirect (" + std::to_string(status) +
					") to " + location + ", which is not followed";
				// The sink counts bare messages, while `failure` starts with the level as
				// `clientLines` writes it; `substr(2)` cuts off "3 ". The count of 1 means the
				// redirect is reported, and reported once.
				EXPECT_EQ(log.count(failure.substr(2)), 1) << ::testing::PrintToString(clientLines(log));
				if (std::string(mode.name) == "login")
				{
					EXPECT_EQ(clientLines(log), (std::vector<std::string>{failure, "3 Could not log in"}));
					EXPECT_TRUE(robot.client->lastLoginTransportFailure());
				}
			}
}

TEST(FrankaHTTPClient, ACompressedAnswerIsKeptAsItTravelledAndNeverGrowsPastTheLimit)
{
	Robot robot;
	robot.client->login();
	ASSERT_TRUE(robot.client->isLoggedIn());
	// 64 MB of valid JSON (trailing blanks) in 64 kB of gzip, sent whether asked for or not.
	const std::string bomb = gzipBomb(R"({"fciActive":false})", ' ', 64 * 1024 * 1024);
	// The compressed form has to be far below the answer limit. Otherwise it would be refused for
	// its size, and the test would not show whether the client unpacks it.
	ASSERT_LT(bomb.size(), 1024u * 1024u);
	robot.fake.script("GET", "/admin/api/control-token", {200, bomb, 0ms, false, {{"Content-Encoding", "gzip"}}});
	robot.fake.clearRequests();
	CapturingLogSink log;
	// The compressed bytes are the answer, and they are no JSON: a failure, not "false".
	EXPECT_EQ(robot.client->isFciActive(), std::nullopt);
	// The malformed-answer line, and not the refusal for size, shows that the 64 MB were not
	// unpacked: the client saw a small answer that does not parse.
	EXPECT_EQ(clientLines(log), (std::vector<std::string>{"1 Could not get ID of active control token, malformed response"}));
	const auto requests = robot.fake.requests();
	ASSERT_EQ(requests.size(), 1u);
	EXPECT_FALSE(requests[0].header("Accept-Encoding")) << "no encoding is asked for";

	// Plain answers are read as before.
	EXPECT_EQ(robot.client->isFciActive(), std::optional<bool>(false));
}

TEST(FrankaHTTPClient, TwoQueryingThreadsNeverHaveTwoRequestsInFlight)
{
	Robot robot;
	robot.loginWithToken();
	// Counted from both threads, hence atomic. Without it the test could pass although no query
	// had ever been answered.
	std::atomic<int> answered{0};
	const auto deadline = std::chrono::steady_clock::now() + 1s;
	// The two threads ask different questions in a tight loop for one second, so that their
	// requests would overlap if the client did not serialise them. `&&` skips the second question
	// of a round when the first one fails.
	const auto query = [&](bool statusQueries) {
		while (std::chrono::steady_clock::now() < deadline)
		{
			const bool ok = statusQueries ? robot.client->isLocked().has_value() && robot.client->hasGripper().has_value()
										  : robot.client->hasControl() == std::optional<bool>(true) && robot.client->isFciActive().has_value();
			answered += ok ? 1 : 0;
		}
	};
	std::thread first(query, true);
	std::thread second(query, false);
	first.join();
	second.join();
	EXPECT_GT(answered.load(), 0);
	// The highest number of requests the fake was handling at one time; a single overlap during
	// the run would raise it to 2.
	EXPECT_EQ(robot.fake.maxRequestsInFlight(), 1);
	const auto requests = robot.fake.requests();
	ASSERT_FALSE(requests.empty());
	for (const HttpRequest& request : requests)
		EXPECT_EQ(request.connection, requests.front().connection); // one session, kept alive
}

TEST(FrankaHTTPClient, NoSecretReachesTheLog)
{
	Robot robot;
	robot.fake.setAuthorizationValue("cookie-Sekr3t/+=");
	CapturingLogSink log(0);
	{
		// The fake has no account with this password, so the failing login and its log lines are
		// part of what is searched. The scope destroys this client before the real one logs in.
		auto wrong = clientFor(robot.fake, "wrong-Passw0rd");
		wrong->login();
	}
	robot.client->login();
	ASSERT_TRUE(robot.client->requestControlToken(false));
	// Two ways for a token to arrive in an answer that is then rejected: valid JSON with a bad id,
	// and JSON cut off after the token. Both are forced, as a token is already held.
	robot.fake.script("POST", "/admin/api/control-token/request", {200, R"({"token":"tok-leak-A","id":"x"})"});
	robot.client->requestControlToken(true);
	robot.fake.script("POST", "/admin/api/control-token/request", {200, R"({"token":"tok-leak-B","id":)"});
	robot.client->requestControlToken(true);
	robot.fake.script("POST", "/desk/api/robot/open-brakes", {403, R"({"error":"no"})"});
	robot.client->openBrakes(true);
	robot.fake.script("POST", "/desk/api/robot/close-brakes", {500, ""});
	robot.client->closeBrakes(true);
	robot.client->activateFci();
	robot.client->homeGripper();
	robot.fake.script("POST", "/admin/api/shutdown", {500, ""});
	robot.client->shutdown();
	robot.client->login();
	// The sink is still alive, so whatever the destructor logs is searched as well.
	robot.client.reset();
	// Guards the search below against passing only because hardly anything was logged.
	ASSERT_GT(log.messages().size(), 5u);

	// Each secret is listed in the forms it takes on its way: the password and its hash, the
	// cookie as the robot gave it and percent-encoded, where "/+=" becomes %2F%2B%3D.
	std::vector<std::string> secrets{kPassword, "wrong-Passw0rd", FakeFrankaWebInterface::loginHash(kUser, kPassword, "@franka"),
		FakeFrankaWebInterface::loginHash(kUser, "wrong-Passw0rd", "@franka"), "cookie-Sekr3t", "cookie-Sekr3t%2F%2B%3D", "tok-leak-A", "tok-leak-B"};
	// The tokens the fake hands out are not known in advance, so they are read back from it.
	for (const auto& token : robot.fake.grantedTokens())
		secrets.push_back(token);
	// Searches the messages of every category, not only the client's own.
	for (const auto& secret : secrets)
		for (const auto& message : log.messages())
			EXPECT_EQ(message.message.find(secret), std::string::npos) << "\"" << secret << "\" in: " << message.message;
}
