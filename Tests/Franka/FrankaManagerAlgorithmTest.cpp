// The Franka manager algorithm against the loopback fake of the robot's web interface: its
// parameters and the password kept out of configurations and the log, connecting and
// disconnecting in every state the robot can be in, the brake, FCI, gripper and shutdown
// actions and the requests each one costs, the client made anew after a corrected setting, the
// login suffix from the global settings, and polls racing a replaced client.

#include "Franka/FrankaManagerAlgorithm.h"

#include "Franka/FrankaHTTPClient.h"
#include "RoboticsPluginSettings.h"

#include <Core/Configurable.h>
#include <Core/Parameter.h>
#include <Core/Properties.h>
#include <Core/PropertiesIO.h>
#include <Lib/GlobalSettings.h>
#include <Support/CapturingLogSink.h>
#include <Support/ClosedLoopbackPort.h>
#include <Support/FakeFrankaWebInterface.h>
#include <Support/PassiveRobotStream.h>
#include <Support/WaitUntil.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

using namespace Vantorel;
using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;
using Vantorel::Testing::ClosedLoopbackPort;
using Vantorel::Testing::FakeFrankaWebInterface;
using namespace std::chrono_literals;

namespace
{
	// managerLines() keeps only lines of this category, so exact comparisons are not disturbed by
	// what other categories log.
	const char* const kCategory = "FrankaManagerAlgorithm";
	const char* const kUser = "admin";
	const char* const kPassword = "secret";
	const char* const kEmptyCredentials = "Username or password is empty, can't login";
	// Ends in a space because the tests append the robot's address directly to it.
	const char* const kLoginFailed = "Login failed; check the credentials and that the robot is reachable at the given IP address ";
	/// The start of the line of a login that got no answer: the reason follows, no guess.
	const char* const kLoginUnanswered = "Login failed; no answer from the robot's web interface at ";

	/// `lines` is the single line of a login that got no answer from `address`, with a reason.
	void expectUnansweredLogin(const std::vector<std::string>& lines, const std::string& address, const std::string& reasonPart)
	{
		// Rebuilds the format of managerLines(), level first, so callers pass its result in
		// unchanged.
		const std::string prefix = "4 " + std::string(kLoginUnanswered) + address + ": ";
		// A failed assertion returns from this helper only; the calling test carries on. It is
		// needed here because lines[0] is read next.
		ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
		// With a start position of 0, rfind can match only at the beginning, so this is a
		// starts-with check: 0 on a match, npos otherwise.
		EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
		// The search begins behind the prefix, so text in the fixed wording or in the address
		// cannot pass for the reason.
		EXPECT_NE(lines[0].find(reasonPart, prefix.size()), std::string::npos) << lines[0];
	}

	/// The requests the fake received, as "METHOD target".
	std::vector<std::string> requestLines(const FakeFrankaWebInterface& fake)
	{
		// The target keeps its query string, so a forced token request differs from a plain one by
		// its "?force" ending.
		std::vector<std::string> lines;
		for (const auto& request : fake.requests())
			lines.push_back(request.method + " " + request.target);
		return lines;
	}

	/// The manager's own lines, in order, as "<level> <text>".
	std::vector<std::string> managerLines(const CapturingLogSink& log)
	{
		std::vector<std::string> lines;
		for (const auto& m : log.messages())
			if (m.category == kCategory)
				lines.push_back(std::to_string(m.level) + " " + m.message);
		return lines;
	}

	/// Whether any log line, of any category, holds `text`.
	bool anyLineHolds(const CapturingLogSink& log, const std::string& text)
	{
		// The category is searched as well as the message, so a leak through either one is found.
		for (const auto& m : log.messages())
			if (m.message.find(text) != std::string::npos || m.category.find(text) != std::string::npos)
				return true;
		return false;
	}

	/// Points `algorithm` at `fake` with the fake's account.
	void aimAt(FrankaManagerAlgorithm& algorithm, const FakeFrankaWebInterface& fake)
	{
		// Sets the four connection settings and leaves forceRequestingControl alone, so a test may
		// choose that before or after aiming.
		algorithm.robotIp = fake.address();
		algorithm.certificateFile = fake.caFile();
		algorithm.username = kUser;
		algorithm.password = kPassword;
	}

	/// A fake with the account and a manager aimed at it.
	struct Robot
	{
		Robot() { fake.addAccount(kUser, kPassword); aimAt(manager, fake); }

		/// Connects and forgets the requests made to get there.
		void connect()
		{
			// A failure here ends only this helper, not the test that called it.
			ASSERT_TRUE(manager.connect());
			// Drops the login and token requests, so a test can compare the complete request list
			// of the action it is about.
			fake.clearRequests();
		}

		// Declared before the manager, so it is constructed first and destroyed last: the web
		// interface is still there while the manager is torn down.
		FakeFrankaWebInterface fake;
		FrankaManagerAlgorithm manager;
	};

	/// The login suffix stored in the global settings while alive.
	class StoredLoginSuffix
	{
	public:
		explicit StoredLoginSuffix(const std::string& suffix) { store(suffix); }
		// Overwrites the suffix at the end of the scope so that tests running later in the same
		// process do not pick it up.
		~StoredLoginSuffix() { store(std::string()); }

	private:
		static void store(const std::string& suffix)
		{
			// Must exist before the parameter, which registers with it; the pair is then stored
			// under the plugin's settings name, with the key taken from LOGIN_SUFFIX_SETTING.
			Configurable settings;
			Parameter<std::string> stored{FrankaManagerAlgorithm::LOGIN_SUFFIX_SETTING, std::string(), settings};
			stored = suffix;
			GlobalSettings::store(RoboticsPluginSettings::settingsName(), settings);
		}
	};
}

TEST(FrankaManagerAlgorithm, ParametersCompatibilityAndCompute)
{
	FrankaManagerAlgorithm algorithm;
	Properties configuration;
	algorithm.configuration(&configuration);
	std::vector<std::string> keys;
	for (const auto& parameter : algorithm.parameters())
		keys.push_back(parameter->name());
	// Comparing whole vectors fixes the order of the parameters as well as their names.
	EXPECT_EQ(keys, (std::vector<std::string>{"robotIp", "username", "password", "forceRequestingControl", "certificateFile"}));
	EXPECT_EQ(algorithm.robotIp.value(), FrankaManagerAlgorithm::DEFAULT_ROBOT_IP);
	EXPECT_TRUE(algorithm.username->empty());
	EXPECT_FALSE(algorithm.forceRequestingControl.value());
	EXPECT_EQ(algorithm.password.attribute("masked"), "1");
	EXPECT_EQ(algorithm.certificateFile.label(), "Robot certificate");
	EXPECT_EQ(algorithm.certificateFile.type(), PropertiesDetail::Path);

	// The two-argument constructor sets the credentials only; the address keeps its default.
	const FrankaManagerAlgorithm withCredentials("operator", "pw");
	EXPECT_EQ(withCredentials.username.value(), "operator");
	EXPECT_EQ(withCredentials.password.value(), "pw");
	EXPECT_EQ(withCredentials.robotIp.value(), FrankaManagerAlgorithm::DEFAULT_ROBOT_IP);

	// Without an output pointer the call only answers whether the data fits. With one it also
	// creates the algorithm, which the caller then owns and must delete.
	EXPECT_TRUE(FrankaManagerAlgorithm::createCompatible(DataList()));
	Algorithm* created = nullptr;
	EXPECT_TRUE(FrankaManagerAlgorithm::createCompatible(DataList(), &created));
	ASSERT_NE(dynamic_cast<FrankaManagerAlgorithm*>(created), nullptr);
	delete created;
	// A single stream in the list is enough to make the data incompatible. The pointer is reset
	// first, so the null check below shows that a refusal creates nothing.
	Testing::PassiveRobotStream stream("Idle Robot", RobotStreamType::Simulated, "Idle Robot Stream");
	created = nullptr;
	EXPECT_FALSE(FrankaManagerAlgorithm::createCompatible(DataList({&stream}), &created));
	EXPECT_EQ(created, nullptr);

	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::StatusSuccess);
	EXPECT_FALSE(algorithm.hasClient()) << "computing makes no client";
}

TEST(FrankaManagerAlgorithm, ThePasswordReachesNoConfigurationAndNoLogLine)
{
	CapturingLogSink log(0);
	Robot robot;
	robot.manager.forceRequestingControl = true;

	Properties configuration;
	robot.manager.configuration(&configuration);
	const std::string saved = PropertiesIO::saveToString(configuration);
	// The whole saved text is searched, not just the password entry, so the value may not turn up
	// under another key or in an attribute either.
	EXPECT_EQ(saved.find(kPassword), std::string::npos) << saved;
	// The key itself stays in the configuration, with empty text. The check is an assertion
	// because the pointer is dereferenced next.
	ASSERT_NE(configuration.paramText("password"), nullptr);
	EXPECT_EQ(*configuration.paramText("password"), "");
	EXPECT_NE(saved.find(robot.fake.address()), std::string::npos) << "the other parameters are saved";

	// A configuration read back gives an algorithm without a password.
	FrankaManagerAlgorithm restored;
	restored.configure(&configuration);
	EXPECT_EQ(restored.robotIp.value(), robot.fake.address());
	EXPECT_TRUE(restored.password->empty());

	// Every kind of line the manager and its client write on the way.
	robot.fake.grantTokenElsewhere();
	// With the token held by another session, the forced request is sent but still awaits
	// confirmation, so connect() returns false while the client stays logged in. That is why
	// isConnected() turns true after the confirmation without a second connect().
	EXPECT_FALSE(robot.manager.connect());
	robot.fake.confirmForcedRequest();
	EXPECT_TRUE(robot.manager.isConnected());
	EXPECT_TRUE(robot.manager.unlock(false));
	EXPECT_TRUE(robot.manager.activateFci());
	EXPECT_TRUE(robot.manager.disconnect());
	// A changed password makes the next connect() log in with a new client, which adds the
	// failed-login line to the lines searched.
	robot.manager.password = "Wr0ng-pa55";
	EXPECT_FALSE(robot.manager.connect());
	EXPECT_FALSE(anyLineHolds(log, kPassword));
	EXPECT_FALSE(anyLineHolds(log, "Wr0ng-pa55"));
	// Guards the two searches above against passing on an empty log: at least six lines must have
	// been captured.
	EXPECT_GT(log.messages().size(), 5u);
}

TEST(FrankaManagerAlgorithm, ConnectWithoutCredentialsMakesNoClientAndSendsNothing)
{
	struct Case
	{
		const char* user;
		const char* password;
	};
	// One empty field is enough to stop the login, so each is tried alone and then both together.
	for (const Case& c : {Case{"", kPassword}, Case{kUser, ""}, Case{"", ""}})
	{
		SCOPED_TRACE(std::string(c.user) + "/" + c.password);
		// A new robot per case, so hasClient() cannot be true because of an earlier round.
		Robot robot;
		robot.manager.username = c.user;
		robot.manager.password = c.password;
		CapturingLogSink log;
		EXPECT_FALSE(robot.manager.connect());
		EXPECT_EQ(managerLines(log), (std::vector<std::string>{std::string("4 ") + kEmptyCredentials}));
		EXPECT_FALSE(robot.manager.hasClient());
		EXPECT_TRUE(robot.fake.requests().empty());
	}
}

TEST(FrankaManagerAlgorithm, ConnectLogsInTakesTheTokenAndThenOnlyChecksIt)
{
	Robot robot;
	CapturingLogSink log;
	EXPECT_FALSE(robot.manager.isConnected());
	EXPECT_TRUE(robot.manager.connect());
	EXPECT_EQ(managerLines(log), (std::vector<std::string>{"2 Logged in, requesting control", "2 Requesting control succeeded"}));
	// All three requests belong to connect(): it logs in, requests the token, then asks which
	// token is active to confirm that it holds control. The isConnected() call before it had no
	// client and sent nothing.
	EXPECT_EQ(requestLines(robot.fake), (std::vector<std::string>{"POST /admin/api/login", "POST /admin/api/control-token/request",
											 "GET /admin/api/control-token"}));
	EXPECT_TRUE(robot.manager.isConnected());
	EXPECT_FALSE(robot.fake.fciActive()) << "connecting leaves the FCI alone";

	robot.fake.clearRequests();
	log.clear();
	// While the token is still active, connect() returns after that one query. It does not log in
	// again and writes no line in any category.
	EXPECT_TRUE(robot.manager.connect());
	EXPECT_TRUE(log.messages().empty());
	EXPECT_EQ(requestLines(robot.fake), (std::vector<std::string>{"GET /admin/api/control-token"}));
}

TEST(FrankaManagerAlgorithm, ConnectAgainstAnotherSessionSaysWhatToDo)
{
	// Forced: the robot waits for the user's confirmation; once given, the manager is connected.
	{
		Robot robot;
		robot.manager.forceRequestingControl = true;
		robot.fake.grantTokenElsewhere();
		CapturingLogSink log;
		EXPECT_FALSE(robot.manager.connect());
		EXPECT_EQ(managerLines(log), (std::vector<std::string>{"2 Logged in, requesting control",
										 "3 Overriding other session; you must press the circle button within 30 seconds"}));
		// Index 0 is the login, so index 1 is the token request. The query string is where the
		// forced setting reaches the robot.
		EXPECT_EQ(robot.fake.requests().at(1).target, "/admin/api/control-token/request?force");
		EXPECT_FALSE(robot.manager.isConnected());
		robot.fake.confirmForcedRequest();
		EXPECT_TRUE(robot.manager.isConnected());
	}
	// Not forced, with a token that another session has taken over since.
	{
		Robot robot;
		// The manager must hold a token before the other session takes over; that separates this
		// case from the next one, where the request itself is refused and another line is logged.
		robot.connect();
		robot.fake.grantTokenElsewhere();
		// Created after the first connect so that only the lines of the second attempt are
		// compared.
		CapturingLogSink log;
		EXPECT_FALSE(robot.manager.connect());
		EXPECT_EQ(managerLines(log), (std::vector<std::string>{"2 Logged in, requesting control",
										 "3 Another session has control; you can try forcing the request"}));
	}
	// Not forced, without a token: the robot refuses the request.
	{
		Robot robot;
		robot.fake.grantTokenElsewhere();
		CapturingLogSink log;
		EXPECT_FALSE(robot.manager.connect());
		EXPECT_EQ(managerLines(log), (std::vector<std::string>{"2 Logged in, requesting control", "2 Requesting a control token failed"}));
	}
}

TEST(FrankaManagerAlgorithm, ConnectFailsAtAClosedPortAndWithoutACertificate)
{
	const ClosedLoopbackPort closed;
	Robot robot;
	robot.manager.robotIp = closed.address();
	CapturingLogSink log;
	EXPECT_FALSE(robot.manager.connect());
	// The first letter is left out so that the reason matches whether it is written "Connect" or
	// "connect".
	expectUnansweredLogin(managerLines(log), closed.address(), "onnect");
	EXPECT_FALSE(robot.manager.isConnected());

	// Without a trust anchor the client sends nothing at all.
	Robot uncertified;
	uncertified.manager.certificateFile = "";
	log.clear();
	EXPECT_FALSE(uncertified.manager.connect());
	// The same kind of line as for a closed port, but the reason comes from the client itself: the
	// request list checked next is empty.
	expectUnansweredLogin(managerLines(log), uncertified.fake.address(), "no certificate is configured");
	EXPECT_TRUE(uncertified.fake.requests().empty());

	// A robot that answers and refuses the login: then the credentials are worth a look.
	Robot refusing;
	// Only the password is wrong, so the robot can be reached and answers. The line then names the
	// credentials instead of a transport reason.
	refusing.manager.password = "wrong";
	log.clear();
	EXPECT_FALSE(refusing.manager.connect());
	EXPECT_EQ(managerLines(log), (std::vector<std::string>{"4 " + std::string(kLoginFailed) + refusing.fake.address()}));
}

TEST(FrankaManagerAlgorithm, DisconnectGivesBackOnlyTheActiveTokenAndLogsOut)
{
	{
		Robot robot;
		CapturingLogSink log;
		// Without a client there is nothing to undo, which counts as success.
		EXPECT_TRUE(robot.manager.disconnect());
		EXPECT_TRUE(robot.fake.requests().empty());
		EXPECT_TRUE(managerLines(log).empty());
	}
	{
		Robot robot;
		robot.connect();
		CapturingLogSink log;
		EXPECT_TRUE(robot.manager.disconnect());
		EXPECT_EQ(managerLines(log), (std::vector<std::string>{"2 Releasing control", "2 Disconnecting"}));
		// The order matters: the query finds out whether the client's token is the active one, the
		// token is given back while the session still exists, and the logout comes last.
		EXPECT_EQ(requestLines(robot.fake), (std::vector<std::string>{"GET /admin/api/control-token", "DELETE /admin/api/control-token",
												 "POST /admin/api/logout"}));
		EXPECT_FALSE(robot.fake.isLoggedIn());
		EXPECT_FALSE(robot.fake.activeTokenId());

		// The same client logs in again.
		robot.fake.clearRequests();
		EXPECT_TRUE(robot.manager.connect());
		// A login as the first request shows that the client knows its session is over; a client
		// that believed itself connected would start with the token query.
		EXPECT_EQ(robot.fake.requests().front().target, "/admin/api/login");
	}
	{
		// A forced request that the robot has not confirmed: the token is not the active one.
		Robot robot;
		robot.manager.forceRequestingControl = true;
		robot.fake.grantTokenElsewhere();
		EXPECT_FALSE(robot.manager.connect());
		robot.fake.clearRequests();
		CapturingLogSink log;
		EXPECT_TRUE(robot.manager.disconnect());
		EXPECT_EQ(managerLines(log), (std::vector<std::string>{"2 Disconnecting"}));
		// No DELETE appears, since the query shows that the active token belongs to the other
		// session. The logout is still sent because the login had succeeded.
		EXPECT_EQ(requestLines(robot.fake), (std::vector<std::string>{"GET /admin/api/control-token", "POST /admin/api/logout"}));
	}
	{
		// A login that failed left a client with nothing to give back or log out of.
		Robot robot;
		robot.manager.password = "Wr0ng-pa55";
		// The failed attempt leaves a client without a session, unlike the first block, where no
		// client was ever made.
		EXPECT_FALSE(robot.manager.connect());
		robot.fake.clearRequests();
		CapturingLogSink log;
		EXPECT_TRUE(robot.manager.disconnect());
		EXPECT_TRUE(robot.fake.requests().empty());
		// The streamed text is evaluated only when the expectation fails, which means there is at
		// least one line, so front() is valid there.
		EXPECT_TRUE(log.messages().empty()) << log.texts().front();
	}
}

TEST(FrankaManagerAlgorithm, ActionsThatFindTheRobotAsAskedSendOnlyTheirQuery)
{
	// `arrange` brings a connected robot into the wanted state, `act` runs the action, and `query`
	// is the single request it may send.
	struct Case
	{
		const char* name;
		std::function<void(Robot&)> arrange;
		std::function<bool(FrankaManagerAlgorithm&)> act;
		const char* query;
	};
	const auto unlockWithoutForce = [](FrankaManagerAlgorithm& m) { return m.unlock(false); };
	// The seven flags are the brakes of the arm's seven joints. One open brake out of seven
	// already counts as unlocked, even for a forced unlock, and so does an answer that lists no
	// brakes at all. The FCI state is read from the control-token resource, hence the different
	// query in the last two rows.
	const std::vector<Case> cases = {
		{"unlock with the brakes open", [](Robot& r) { r.fake.setBrakesOpen({true, true, true, true, true, true, true}); }, unlockWithoutForce,
			"GET /desk/api/system/status"},
		{"forced unlock with one brake open", [](Robot& r) { r.fake.setBrakesOpen({false, false, true, false, false, false, false}); },
			[](FrankaManagerAlgorithm& m) { return m.unlock(true); }, "GET /desk/api/system/status"},
		{"unlock with an empty brake answer", [](Robot& r) { r.fake.script("GET", "/desk/api/system/status", {200, "{}", 0ms, false}); },
			unlockWithoutForce, "GET /desk/api/system/status"},
		{"activateFci with the FCI active", [](Robot& r) { ASSERT_TRUE(r.manager.activateFci()); },
			[](FrankaManagerAlgorithm& m) { return m.activateFci(); }, "GET /admin/api/control-token"},
		{"deactivateFci with the FCI inactive", [](Robot&) {}, [](FrankaManagerAlgorithm& m) { return m.deactivateFci(); },
			"GET /admin/api/control-token"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Robot robot;
		robot.connect();
		c.arrange(robot);
		// Cleared after arranging, because arranging can send requests of its own, as activating
		// the FCI does.
		robot.fake.clearRequests();
		// Finding the robot already in the requested state counts as success.
		EXPECT_TRUE(c.act(robot.manager));
		EXPECT_EQ(requestLines(robot.fake), std::vector<std::string>{c.query});
	}
}

TEST(FrankaManagerAlgorithm, ActionsChangeTheRobotWhileConnected)
{
	Robot robot;
	robot.connect();
	EXPECT_TRUE(robot.manager.isLocked()) << "a new robot stands with its brakes closed";
	robot.fake.clearRequests();
	EXPECT_TRUE(robot.manager.unlock(false));
	// Compare with the table test above: the same status query comes first, and the request that
	// opens the brakes follows only because they were found closed.
	EXPECT_EQ(requestLines(robot.fake), (std::vector<std::string>{"GET /desk/api/system/status", "POST /desk/api/robot/open-brakes"}));
	EXPECT_FALSE(robot.manager.isLocked());
	EXPECT_TRUE(robot.manager.lock());
	EXPECT_TRUE(robot.manager.isLocked());

	EXPECT_TRUE(robot.manager.activateFci());
	EXPECT_TRUE(robot.fake.fciActive());
	// Asks the robot through the manager, while the line before reads the fake directly, so both
	// views of the FCI have to agree.
	EXPECT_TRUE(robot.manager.isFciActive());
	EXPECT_TRUE(robot.manager.deactivateFci());
	EXPECT_FALSE(robot.fake.fciActive());

	EXPECT_TRUE(robot.manager.isGripperHomed());
	// Changing the selected end effector is what makes the gripper count as not homed; the homing
	// request is still accepted and counted once.
	robot.fake.setSelection("ee-no-gripper");
	EXPECT_FALSE(robot.manager.isGripperHomed());
	EXPECT_TRUE(robot.manager.homeGripper());
	EXPECT_EQ(robot.fake.gripperHomings(), 1);

	// Kept for last, since the session is gone afterwards and no further action could be tried on
	// this robot.
	EXPECT_TRUE(robot.manager.shutdown());
	EXPECT_TRUE(robot.fake.isShutDown());
	EXPECT_FALSE(robot.manager.isConnected()) << "a shut-down robot leaves the client logged out";
}

TEST(FrankaManagerAlgorithm, WithoutAClientNothingIsSent)
{
	Robot robot;
	// The results differ by what was asked. Activating, locking, homing and shutting down need a
	// robot to act on and fail, while deactivating, unlocking and disconnecting succeed because
	// there is nothing left to undo.
	EXPECT_FALSE(robot.manager.activateFci());
	EXPECT_FALSE(robot.manager.lock());
	EXPECT_FALSE(robot.manager.homeGripper());
	EXPECT_FALSE(robot.manager.shutdown());
	EXPECT_TRUE(robot.manager.deactivateFci());
	EXPECT_TRUE(robot.manager.unlock(true));
	EXPECT_TRUE(robot.manager.disconnect());
	EXPECT_FALSE(robot.manager.isConnected());
	EXPECT_FALSE(robot.manager.isFciActive());
	EXPECT_FALSE(robot.manager.isGripperHomed());
	EXPECT_FALSE(robot.manager.isLocked());
	// A poll without a client returns a state with these three flags false instead of failing.
	const auto state = robot.manager.pollState();
	EXPECT_FALSE(state.connected || state.locked || state.fciActive);
	// Checked once at the end, so it covers all the calls above together.
	EXPECT_TRUE(robot.fake.requests().empty());
}

TEST(FrankaManagerAlgorithm, APollCostsNoneOneOrThreeRequests)
{
	Robot robot;
	// Forcing lets connect() stop halfway, logged in but without control, which is the state that
	// costs one request. The later confirmation turns the same client into a connected one.
	robot.manager.forceRequestingControl = true;
	EXPECT_TRUE(robot.fake.requests().empty());
	robot.manager.pollState();
	EXPECT_EQ(robot.fake.requests().size(), 0u) << "without a client";

	robot.fake.grantTokenElsewhere();
	EXPECT_FALSE(robot.manager.connect());
	robot.fake.clearRequests();
	auto state = robot.manager.pollState();
	// The poll stops after the token query: without control it does not go on to ask for the
	// brakes or the FCI.
	EXPECT_EQ(requestLines(robot.fake), std::vector<std::string>{"GET /admin/api/control-token"}) << "logged in without control";
	EXPECT_FALSE(state.connected);

	robot.fake.confirmForcedRequest();
	robot.fake.clearRequests();
	state = robot.manager.pollState();
	// The first query settles whether the manager has control, the second reads the brakes, and
	// the third reads the token resource again for the FCI state.
	EXPECT_EQ(requestLines(robot.fake), (std::vector<std::string>{"GET /admin/api/control-token", "GET /desk/api/system/status",
											 "GET /admin/api/control-token"}))
		<< "connected";
	EXPECT_TRUE(state.connected);
	EXPECT_TRUE(state.locked);
	EXPECT_FALSE(state.fciActive);
}

// A corrected address, account or certificate takes effect at the next connect, and the failure
// line names the address that was actually used.
TEST(FrankaManagerAlgorithm, ACorrectedSettingTakesEffectAtTheNextConnect)
{
	const ClosedLoopbackPort closed;
	// `spoil` breaks exactly one setting; `other` is a second robot from which a certificate that
	// does not fit can be borrowed.
	struct Case
	{
		const char* name;
		std::function<void(FrankaManagerAlgorithm&, const FakeFrankaWebInterface& other)> spoil;
		/// Part of the transport's reason when the robot does not answer; null: it answers.
		const char* unanswered;
	};
	const std::vector<Case> cases = {
		{"robotIp", [&](FrankaManagerAlgorithm& m, const FakeFrankaWebInterface&) { m.robotIp = closed.address(); }, "onnect"},
		{"username", [](FrankaManagerAlgorithm& m, const FakeFrankaWebInterface&) { m.username = "nobody"; }, nullptr},
		{"password", [](FrankaManagerAlgorithm& m, const FakeFrankaWebInterface&) { m.password = "wrong"; }, nullptr},
		{"certificateFile", [](FrankaManagerAlgorithm& m, const FakeFrankaWebInterface& other) { m.certificateFile = other.caFile(); }, "certificate"},
	};
	// Shared by all cases, since only its certificate file is used; the manager is not pointed at
	// its address.
	const FakeFrankaWebInterface other;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Robot robot;
		// Runs after Robot has aimed the manager, so the other three settings are still right and
		// the failure comes from the spoilt one.
		c.spoil(robot.manager, other);
		CapturingLogSink log;
		EXPECT_FALSE(robot.manager.connect());
		// A bad address or certificate prevents an answer, so a transport reason is expected. A
		// bad user name or password is answered with a refusal, so the credentials line is
		// expected.
		if (c.unanswered)
			expectUnansweredLogin(managerLines(log), robot.manager.robotIp.value(), c.unanswered);
		else
			EXPECT_EQ(managerLines(log), (std::vector<std::string>{"4 " + std::string(kLoginFailed) + robot.manager.robotIp.value()}));

		// Restores all four settings, whichever was spoilt, on the same manager. The failed client
		// is still there, so success shows that connect() does not reuse it with the old values.
		aimAt(robot.manager, robot.fake);
		log.clear();
		EXPECT_TRUE(robot.manager.connect());
		EXPECT_TRUE(robot.manager.isConnected());
		EXPECT_TRUE(robot.fake.isLoggedIn());
	}
}

TEST(FrankaManagerAlgorithm, ReplacingAConnectedClientEndsItsSessionFirst)
{
	Robot first;
	first.connect();
	FakeFrankaWebInterface second;
	second.addAccount(kUser, kPassword);

	// Address and certificate change together because each fake is reached with its own
	// certificate file.
	first.manager.robotIp = second.address();
	first.manager.certificateFile = second.caFile();
	CapturingLogSink log;
	EXPECT_TRUE(first.manager.connect());
	// The order of the lines is the point: the old session is released and closed before the new
	// login begins, so the manager does not hold control of two robots at once.
	EXPECT_EQ(managerLines(log), (std::vector<std::string>{
									 "2 The robot's address, credentials or certificate changed; ending the previous session",
									 "2 Releasing control", "2 Disconnecting", "2 Logged in, requesting control", "2 Requesting control succeeded"}));
	// The old robot sees the same three requests as in a plain disconnect(), although the
	// manager's parameters already name the new one.
	EXPECT_EQ(requestLines(first.fake), (std::vector<std::string>{"GET /admin/api/control-token", "DELETE /admin/api/control-token",
											"POST /admin/api/logout"}));
	EXPECT_FALSE(first.fake.isLoggedIn());
	EXPECT_FALSE(first.fake.activeTokenId());
	EXPECT_TRUE(second.isLoggedIn());
	EXPECT_TRUE(second.activeTokenId());

	// Unchanged settings keep the client: the next connect only checks the token.
	second.clearRequests();
	EXPECT_TRUE(first.manager.connect());
	EXPECT_EQ(requestLines(second), std::vector<std::string>{"GET /admin/api/control-token"});
}

TEST(FrankaManagerAlgorithm, TheLoginSuffixComesFromTheGlobalSettingsWhenStored)
{
	FakeFrankaWebInterface fake;
	// This account accepts a login only when the client uses the given suffix, so user name and
	// password alone are not enough.
	fake.addAccount(kUser, kPassword, "@qwerty");
	{
		FrankaManagerAlgorithm manager;
		aimAt(manager, fake);
		EXPECT_FALSE(manager.connect()) << "the client's own suffix does not fit this robot";
	}
	{
		// Declared before the manager, so the setting is in place when the manager is made and
		// stays until the manager is gone.
		const StoredLoginSuffix stored("@qwerty");
		FrankaManagerAlgorithm manager;
		aimAt(manager, fake);
		EXPECT_TRUE(manager.connect());
	}
}

// The GUI thread replaces the client while polls run on another thread: each poll finishes on
// the client it started with, and the replaced clients end when their last poll has.
TEST(FrankaManagerAlgorithm, PollsRacingAReplacedClientFinishOnTheirOwn)
{
	Robot first;
	FakeFrankaWebInterface second;
	second.addAccount(kUser, kPassword);
	// Connected before the poller starts, so the polls have a client from the beginning.
	ASSERT_TRUE(first.manager.connect());

	// Both are shared between the two threads, hence atomic: the test thread sets `stop`, the
	// poller counts `polls`.
	std::atomic<bool> stop{false};
	std::atomic<int> polls{0};
	auto poller = std::async(std::launch::async, [&] {
		while (!stop)
		{
			first.manager.pollState();
			++polls;
		}
	});
	for (int round = 0; round < 6; ++round)
	{
		// Even rounds go to `second`, odd rounds back to `first`. Rounds 0 to 5 therefore end on
		// `first`, which is what the login checks after the loop rely on.
		const FakeFrankaWebInterface& target = round % 2 == 0 ? second : first.fake;
		first.manager.robotIp = target.address();
		first.manager.certificateFile = target.caFile();
		EXPECT_TRUE(first.manager.connect()) << "round " << round;
	}
	// Set before waiting, as the poller leaves its loop only when it sees this flag.
	stop = true;
	ASSERT_EQ(poller.wait_for(60s), std::future_status::ready);
	// Rethrows an exception that ended the polling thread, so it cannot go unnoticed.
	poller.get();
	// Shows that polls really ran; without them the loop above would have tested no race.
	EXPECT_GT(polls.load(), 0);
	EXPECT_TRUE(first.manager.isConnected());
	EXPECT_TRUE(first.fake.isLoggedIn());
	EXPECT_FALSE(second.isLoggedIn()) << "the replaced session ended";

	// A poll that waits for the robot while its client is replaced ends on that client.
	first.fake.script("GET", "/desk/api/system/status", {std::nullopt, "", 1500ms, false});
	// Empties the list before the poll starts, so the count awaited below is made up of that
	// poll's own requests.
	first.fake.clearRequests();
	auto waiting = std::async(std::launch::async, [&] { return first.manager.pollState(); });
	// The second request is the status query that the script delays by 1500 ms. Once it has
	// arrived, the poll is known to be under way on the old client, and the settings can be
	// changed under it.
	ASSERT_TRUE(Testing::waitUntil([&] { return first.fake.requests().size() >= 2; }));
	// Exactly two: the poll's third request has not been sent, so the replacement below happens in
	// the middle of the poll.
	ASSERT_EQ(requestLines(first.fake).size(), 2u);
	first.manager.robotIp = second.address();
	first.manager.certificateFile = second.caFile();
	EXPECT_TRUE(first.manager.connect());
	ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready);
	const auto state = waiting.get();
	// The poll reports what it learned from the first robot, although the manager has moved to the
	// second by now. The locked flag comes from the delayed answer, so that answer was still
	// received and used.
	EXPECT_TRUE(state.connected);
	EXPECT_TRUE(state.locked);
	EXPECT_TRUE(second.isLoggedIn());
	// The unfinished poll did not keep the old session open: the replaced client has logged out of
	// the first robot.
	EXPECT_FALSE(first.fake.isLoggedIn());
}
