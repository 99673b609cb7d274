// The socket testing algorithm against a loopback peer: escapes, ports, connecting again,
// receiving on its own thread and stopping.

#include "IO/GenericSocketTestingAlgorithm.h"
#include "IO/GenericSocketInterface.h"

#include <Core/Properties.h>
#include <Lib/Data.h>
#include <Lib/DataList.h>
#include <Support/CapturingLogSink.h>
#include <Support/LoopbackPeer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Vantorel;
using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;
using Vantorel::Testing::LoopbackPeer;
using namespace std::chrono_literals;

namespace
{
	/// The messages an algorithm emitted, for waiting on from the test thread.
	class Inbox
	{
	public:
		// Both handlers run on whichever thread emits the signal, so they take m_mutex before
		// touching what the test thread reads. The tests declare the Inbox after its algorithm, so
		// it is destroyed first and disconnects while the algorithm still exists.
		explicit Inbox(GenericSocketTestingAlgorithm& algorithm)
		{
			m_message = algorithm.messageReceived.connect([this](const std::string& m) {
				std::lock_guard<std::mutex> lock(m_mutex);
				m_messages.push_back(m);
				m_changed.notify_all();
			});
			m_closed = algorithm.connectionClosed.connect([this] {
				std::lock_guard<std::mutex> lock(m_mutex);
				m_closedCount++;
				m_changed.notify_all();
			});
		}
		// The handlers capture this. Disconnecting in the body happens before the members are
		// destroyed, so a later emission finds no handler pointing at a dead mutex or vector.
		~Inbox()
		{
			m_message->disconnect();
			m_closed->disconnect();
		}
		// The count is a total since construction, not a number of new messages: after three have
		// arrived, waiting for one more means passing 4. Messages that came before the call count
		// at once, and false means ten seconds went by without reaching the total.
		bool waitForMessages(std::size_t count)
		{
			std::unique_lock<std::mutex> lock(m_mutex);
			return m_changed.wait_for(lock, 10s, [&] { return m_messages.size() >= count; });
		}
		// The close count is not reset, so after a first close this returns at once. Waiting for a
		// second close on the same Inbox would need a count, as waitForMessages has.
		bool waitForClose()
		{
			std::unique_lock<std::mutex> lock(m_mutex);
			return m_changed.wait_for(lock, 10s, [&] { return m_closedCount > 0; });
		}
		// Returns a copy made under the lock, so the caller can index it while the receive thread
		// goes on appending.
		std::vector<std::string> messages()
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_messages;
		}

	private:
		std::shared_ptr<SignalConnection> m_message;
		std::shared_ptr<SignalConnection> m_closed;
		std::mutex m_mutex;
		std::condition_variable m_changed;
		std::vector<std::string> m_messages;
		int m_closedCount = 0;
	};

	void pointAt(GenericSocketTestingAlgorithm& algorithm, const LoopbackPeer& peer)
	{
		algorithm.ip = peer.address();
		algorithm.port = static_cast<int>(peer.port());
	}

	// The peer is destroyed on return, after its port has been read, so the number belongs to a
	// listener that is already gone and a connection to it fails.
	unsigned short closedPort()
	{
		LoopbackPeer peer;
		return peer.port();
	}
}

TEST(GenericSocketTestingAlgorithm, ResolvesTheEscapesOfItsTable)
{
	struct Case
	{
		std::string text;
		std::string result;
		std::vector<std::string> logged;
	};
	// The texts hold real backslashes. In \x41 the x is not in the table, so the backslash is
	// dropped and x41 stays as plain text. A backslash at the end has nothing to escape and is
	// dropped with a warning. Two backslashes followed by n are consumed from the left: the pair
	// gives one backslash, and the n stays a letter instead of becoming a line feed.
	const std::vector<Case> cases{
		{"\\r\\n", "\r\n", {}},
		{R"(\'\"\?\\\a\b\f\n\r\t\v)", "'\"?\\\a\b\f\n\r\t\v", {}},
		{"\\x41", "x41", {"Unrecognized escape sequence \\x"}},
		{"ab\\", "ab", {"Unrecognized escape sequence \\"}},
		{"\\\\n", "\\n", {}},
		{"\\q\\n", "q\n", {"Unrecognized escape sequence \\q"}},
		{"", "", {}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.text);
		CapturingLogSink log;
		EXPECT_EQ(GenericSocketTestingAlgorithm::unescape(c.text), c.result);
		std::vector<std::string> logged;
		for (const auto& m : log.messages())
		{
			EXPECT_EQ(m.level, 4);
			EXPECT_EQ(m.category, "");
			logged.push_back(m.message);
		}
		// Comparing whole lists makes a surplus warning fail as well as a missing one. The sink is
		// made anew for each case, so no warning carries over.
		EXPECT_EQ(logged, c.logged);
	}
}

TEST(GenericSocketTestingAlgorithm, FitsTheEmptySelectionOnlyWithItsFourParameters)
{
	// Starts as null so that the refused call can be seen to leave it alone.
	Algorithm* created = nullptr;
	Data item("anything");
	EXPECT_FALSE(GenericSocketTestingAlgorithm::createCompatible(DataList{&item}, &created));
	EXPECT_EQ(created, nullptr);
	EXPECT_TRUE(GenericSocketTestingAlgorithm::createCompatible(DataList()));
	ASSERT_TRUE(GenericSocketTestingAlgorithm::createCompatible(DataList(), &created));
	// The caller owns what createCompatible hands out. Ownership is taken before the next ASSERT,
	// which would leave the function early and leak the object.
	std::unique_ptr<Algorithm> owned(created);
	ASSERT_NE(dynamic_cast<GenericSocketTestingAlgorithm*>(created), nullptr);

	Properties configuration;
	created->configuration(&configuration);
	// Both start values differ from the expected defaults, so a param() that returned true without
	// writing would be noticed.
	std::string text = "unset";
	int port = 0;
	EXPECT_TRUE(configuration.param("IP", text));
	EXPECT_EQ(text, "");
	EXPECT_TRUE(configuration.param("Port", port));
	EXPECT_EQ(port, -1);
	for (const char* key : {"Send Separator Sequence", "Receive Separator Sequence"})
	{
		text = "unset";
		EXPECT_TRUE(configuration.param(key, text)) << key;
		EXPECT_EQ(text, "") << key;
	}
	EXPECT_TRUE(created->takeOutput().empty());
}

TEST(GenericSocketTestingAlgorithm, RefusesPortsOutsideTheirRange)
{
	LoopbackPeer peer;
	// The last value is the peer's port plus 65536. With a peer on 40000 it is 105536, whose low
	// 16 bits are 40000 again, so a check made after narrowing would let it connect to the peer.
	for (int port : {-1, 0, 70000, 65536 + static_cast<int>(peer.port())})
	{
		SCOPED_TRACE(port);
		GenericSocketTestingAlgorithm algorithm;
		algorithm.ip = peer.address();
		algorithm.port = port;
		CapturingLogSink log;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), 3);
		EXPECT_EQ(log.count("Port must be between 1 and 65535, not " + std::to_string(port)), 1);
		EXPECT_FALSE(algorithm.isConnected());
		EXPECT_FALSE(algorithm.sendCommand("x")) << "no interface was made";
	}
	EXPECT_EQ(peer.accepted(), 0) << "the low 16 bits would have reached this peer";
}

TEST(GenericSocketTestingAlgorithm, SendsCommandsWithTheSeparatorAndEmitsNonEmptyMessages)
{
	LoopbackPeer peer;
	GenericSocketTestingAlgorithm algorithm;
	Inbox inbox(algorithm);
	pointAt(algorithm, peer);
	algorithm.sendSeparatorSequence = std::string("\\r\\n");
	algorithm.receiveSeparatorSequence = std::string("|");
	EXPECT_FALSE(algorithm.sendCommand("early")) << "no interface before compute";

	algorithm.compute();
	ASSERT_EQ(algorithm.status(), 0);
	// Status 0 tells that the client side is connected; the peer may count the connection a moment
	// later, hence the wait.
	ASSERT_TRUE(peer.waitFor([](const LoopbackPeer& p) { return p.accepted() == 1; }));

	EXPECT_TRUE(algorithm.sendCommand("PING"));
	EXPECT_TRUE(algorithm.sendCommand("STATUS"));
	// TCP keeps no message boundaries, so the two commands may arrive in one piece or several. The
	// peer's accumulated bytes are compared, which also shows the escapes sent as real CR and LF.
	ASSERT_TRUE(peer.waitFor([](const LoopbackPeer& p) { return p.received() == "PING\r\nSTATUS\r\n"; })) << peer.received();

	// Splitting "a||b|" at the separator gives a, an empty part and b. The empty part is not
	// emitted, so together with c three messages arrive, not four.
	peer.send("a||b|");
	peer.send("c|", 20ms);
	ASSERT_TRUE(inbox.waitForMessages(3));
	EXPECT_EQ(inbox.messages(), (std::vector<std::string>{"a", "b", "c"}));

	// Running again while connected keeps the connection and its thread.
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), 0);
	peer.send("d|");
	ASSERT_TRUE(inbox.waitForMessages(4));
	EXPECT_EQ(peer.accepted(), 1);
}

TEST(GenericSocketTestingAlgorithm, APeerThatSpeaksFirstIsSplitFromTheFirstByte)
{
	// No command has been sent: the separators set before the run already cut what arrives,
	// and a message that outgrows what is kept is cut with the warning.
	LoopbackPeer peer;
	GenericSocketTestingAlgorithm algorithm;
	Inbox inbox(algorithm);
	pointAt(algorithm, peer);
	algorithm.receiveSeparatorSequence = std::string("\\r\\n");
	CapturingLogSink log;
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), 0);
	peer.send("hello\r\nworld\r\n");
	ASSERT_TRUE(inbox.waitForMessages(2));
	// The run of x is longer than MAX_PENDING_BYTES. Its first MAX_PENDING_BYTES characters come
	// out as one message, the rest up to the separator is dropped, and "last" is split normally
	// again.
	peer.send(std::string(120000, 'x') + "\r\nlast\r\n");
	ASSERT_TRUE(inbox.waitForMessages(4));
	const auto messages = inbox.messages();
	ASSERT_EQ(messages.size(), 4u);
	EXPECT_EQ(messages[0], "hello");
	EXPECT_EQ(messages[1], "world");
	// Compared inside EXPECT_TRUE so that a failure prints the size instead of two huge strings.
	EXPECT_TRUE(messages[2] == std::string(GenericSocketInterface::MAX_PENDING_BYTES, 'x')) << messages[2].size() << " bytes";
	EXPECT_EQ(messages[3], "last");
	EXPECT_EQ(log.countContaining("without the separator"), 1);
}

TEST(GenericSocketTestingAlgorithm, ConnectsAgainAfterAFailureOrAPeerThatClosed)
{
	GenericSocketTestingAlgorithm algorithm;
	Inbox inbox(algorithm);
	algorithm.ip = std::string("127.0.0.1");
	algorithm.port = static_cast<int>(closedPort());
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), 1);
	EXPECT_FALSE(algorithm.isConnected());

	// The user corrects the port and runs again.
	LoopbackPeer peer;
	pointAt(algorithm, peer);
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), 0);
	ASSERT_TRUE(peer.waitFor([](const LoopbackPeer& p) { return p.accepted() == 1; }));

	// The peer closes mid-message: the part comes, the receive thread ends, compute reconnects.
	algorithm.receiveSeparatorSequence = std::string("\\n");
	ASSERT_TRUE(algorithm.sendCommand(""));
	peer.send("half", 0ms, true);
	// The messages are read straight after the close signal, so the unfinished part must be
	// emitted before connectionClosed.
	ASSERT_TRUE(inbox.waitForClose());
	EXPECT_EQ(inbox.messages(), (std::vector<std::string>{"half"}));
	EXPECT_FALSE(algorithm.isConnected());
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), 0);
	EXPECT_TRUE(algorithm.isConnected());
	EXPECT_TRUE(peer.waitFor([](const LoopbackPeer& p) { return p.accepted() == 2; }));
}

TEST(GenericSocketTestingAlgorithm, AnAddressThatNeverAnswersFailsWithinTheTimeOut)
{
	LoopbackPeer::Options options;
	options.accepting = false;
	options.backlog = 0;
	LoopbackPeer peer(options);
	// With nobody accepting and the queue filled, a further connection attempt stays unanswered. A
	// closed port would be refused at once and would not exercise the time-out.
	peer.fillBacklog(4);
	GenericSocketTestingAlgorithm algorithm(200ms);
	pointAt(algorithm, peer);
	auto run = std::async(std::launch::async, [&] { algorithm.compute(); });
	// The 200 ms given to the constructor is the limit under test; 30 s is a generous outer bound.
	// The status is read after the future is ready, so compute() has finished writing it.
	ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
	EXPECT_EQ(algorithm.status(), 1);
}

TEST(GenericSocketTestingAlgorithm, StoppingAConnectedAlgorithmWaitsForOneReceiveAtMost)
{
	LoopbackPeer peer;
	auto algorithm = std::make_unique<GenericSocketTestingAlgorithm>();
	pointAt(*algorithm, peer);
	algorithm->compute();
	ASSERT_EQ(algorithm->status(), 0);

	// A deadline far above one receive call (50 ms): a loop that waited for the peer or for
	// the system would miss it.
	const auto start = std::chrono::steady_clock::now();
	EXPECT_TRUE(algorithm->stopReceiving());
	// Destruction is timed together with the stop, so a destructor that waited again for the peer
	// would also exceed the deadline.
	algorithm.reset();
	EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
	EXPECT_TRUE(peer.waitFor([](const LoopbackPeer& p) { return p.accepted() == 1; }));
}

TEST(GenericSocketTestingAlgorithm, AOneKilohertzSenderRacesTheReceiveThread)
{
	LoopbackPeer peer;
	peer.setEcho(true);
	GenericSocketTestingAlgorithm algorithm;
	Inbox inbox(algorithm);
	pointAt(algorithm, peer);
	algorithm.sendSeparatorSequence = std::string("\\n");
	algorithm.receiveSeparatorSequence = std::string("\\n");
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), 0);
	// At one command per millisecond this keeps sends and echoed receives overlapping for at least
	// half a second.
	constexpr int count = 500;
	for (int i = 0; i < count; ++i)
	{
		ASSERT_TRUE(algorithm.sendCommand("c" + std::to_string(i)));
		std::this_thread::sleep_for(1ms); // the sender's pace, not a wait for the other thread
	}
	ASSERT_TRUE(inbox.waitForMessages(count));
	// Message i must be command i, so a lost, doubled or reordered echo shifts the sequence and
	// shows up at its index.
	const auto messages = inbox.messages();
	for (int i = 0; i < count; ++i)
		EXPECT_EQ(messages[static_cast<std::size_t>(i)], "c" + std::to_string(i));
}
