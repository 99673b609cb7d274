// The TCP text client against a loopback peer: frames, connecting, receiving, and peers that
// misbehave.

#include "IO/GenericSocketInterface.h"

#include <Support/CapturingLogSink.h>
#include <Support/LoopbackPeer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;
using Vantorel::Testing::LoopbackPeer;
using namespace std::chrono_literals;

namespace
{
	// Counts messages whose level, category and whole text match, so a changed wording or category
	// counts as missing.
	int countAt(const CapturingLogSink& log, int level, const std::string& category, const std::string& text)
	{
		int count = 0;
		for (const auto& m : log.messages())
			count += m.level == level && m.category == category && m.message == text ? 1 : 0;
		return count;
	}

	// For messages whose ending varies, such as an error text or a byte count: rfind with position
	// 0 matches at the very start only.
	int countStartingWith(const CapturingLogSink& log, int level, const std::string& category, const std::string& prefix)
	{
		int count = 0;
		for (const auto& m : log.messages())
			count += m.level == level && m.category == category && m.message.rfind(prefix, 0) == 0 ? 1 : 0;
		return count;
	}

	/// Receives until `count` messages came or the deadline passed.
	std::vector<std::string> receiveMessages(GenericSocketInterface& socket, std::size_t count, std::chrono::seconds deadline = 10s)
	{
		std::vector<std::string> all;
		const auto end = std::chrono::steady_clock::now() + deadline;
		// A call may return nothing or several messages. The result can therefore hold more than
		// `count`, and fewer after the deadline, so callers check the size or the contents. The
		// time is looked at only between calls.
		while (all.size() < count && std::chrono::steady_clock::now() < end)
			for (auto& m : socket.receiveSomething())
				all.push_back(std::move(m));
		return all;
	}

	/// A port on which nothing listens (a peer's, closed again).
	unsigned short closedPort()
	{
		LoopbackPeer peer;
		return peer.port();
	}

	// A client already connected to its own peer. The peer is declared first because members are
	// built in that order and the socket needs its address and port; on destruction the socket
	// goes first, while the peer still exists.
	struct Connected
	{
		explicit Connected(LoopbackPeer::Options options = {}) : peer(options), socket(peer.address(), peer.port())
		{
			// EXPECT is used because ASSERT returns from the function, which a constructor does
			// not allow. A failed connection is thus reported, but the test goes on.
			EXPECT_TRUE(socket.connect());
			EXPECT_TRUE(peer.waitFor([](const LoopbackPeer& p) { return p.accepted() == 1; }));
		}
		void separators(const std::string& send, const std::string& receive)
		{
			// The separators are plain members that sending and receiving use, possibly on
			// different threads, so both are changed under the socket's mutex.
			std::lock_guard<std::mutex> lock(socket.separatorMutex);
			socket.sendSeparator = send;
			socket.receiveSeparator = receive;
		}
		LoopbackPeer peer;
		GenericSocketInterface socket;
	};
}

TEST(GenericSocketInterface, SendsFramesOfAtMost127BytesWhole)
{
	struct Case
	{
		std::string message;
		std::string separator;
		bool sent;
		std::string arrives;
	};
	// The limit counts the message and its separator together: 125 + 2 = 127 bytes go out, while
	// 126 + 2 = 128 are refused. An empty frame counts as sent although no byte arrives.
	const std::vector<Case> cases{
		{std::string(125, 'a'), "\r\n", true, std::string(125, 'a') + "\r\n"},
		{std::string(127, 'b'), "", true, std::string(127, 'b')},
		{std::string(126, 'c'), "\r\n", false, ""},
		{std::string(128, 'd'), "", false, ""},
		{"", "", true, ""},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.message.size() + c.separator.size());
		// A new connection for each case, so that received() starts empty. It is made before the
		// log sink, which keeps the messages of connecting out of the count.
		Connected link;
		link.separators(c.separator, "");
		CapturingLogSink log;
		EXPECT_EQ(link.socket.sendSomething(c.message), c.sent);
		if (c.sent)
			EXPECT_EQ(log.messages().size(), 0u);
		else
			EXPECT_EQ(countAt(log, 2, "", "Large message skip" + c.message + c.separator), 1);
		// A marker frame after it shows what arrived before.
		link.separators("", "");
		ASSERT_TRUE(link.socket.sendSomething("#"));
		// TCP keeps the order of bytes, so once the marker is the last byte received, whatever was
		// sent before it has arrived too. For a refused frame the marker stands alone.
		ASSERT_TRUE(link.peer.waitFor([](const LoopbackPeer& p) { return !p.received().empty() && p.received().back() == '#'; }));
		EXPECT_EQ(link.peer.received(), c.arrives + "#");
	}
}

TEST(GenericSocketInterface, ConnectsToAddressLiteralsOnly)
{
	for (auto family : {LoopbackPeer::Family::V4, LoopbackPeer::Family::V6})
	{
		LoopbackPeer peer(LoopbackPeer::Options{family});
		GenericSocketInterface socket(peer.address(), peer.port());
		EXPECT_TRUE(socket.connect()) << peer.address();
		EXPECT_TRUE(socket.isConnected());
		EXPECT_TRUE(peer.waitFor([](const LoopbackPeer& p) { return p.accepted() == 1; }));
	}

	// This peer is listening on the port, so a resolved "localhost" could reach it; accepted()
	// staying at 0 shows that no such connection was made.
	LoopbackPeer peer;
	CapturingLogSink log;
	GenericSocketInterface named("localhost", peer.port());
	EXPECT_FALSE(named.connect());
	EXPECT_FALSE(named.isConnected());
	// The prefix ends with a space after the port, so a longer port number with the same first
	// digits would not match.
	const std::string failure = "Failed connection to localhost:" + std::to_string(peer.port()) + " ";
	EXPECT_EQ(countStartingWith(log, 4, "MecaSocket", failure), 1) << "a name is never resolved";
	EXPECT_EQ(countAt(log, 2, "", "Cannot establish connection"), 1);
	EXPECT_EQ(peer.accepted(), 0);
}

TEST(GenericSocketInterface, ConnectsOnceAfterSuccessAndTriesAgainAfterFailure)
{
	LoopbackPeer peer;
	GenericSocketInterface socket(peer.address(), peer.port());
	{
		// This sink lives only for the first attempt, so the sink created after it starts without
		// that attempt's "Waiting done".
		CapturingLogSink connecting;
		ASSERT_TRUE(socket.connect());
		EXPECT_EQ(countAt(connecting, Vantorel::Log::Info, "", "Waiting done"), 1) << "a connection that succeeds is information";
		for (const auto& m : connecting.messages())
			EXPECT_LT(m.level, 3) << m.message;
	}
	CapturingLogSink log;
	// Connecting while connected reports success without a new attempt: nothing is logged about
	// waiting, and the peer still counts one connection.
	EXPECT_TRUE(socket.connect());
	EXPECT_EQ(log.count("Waiting done"), 0) << "no second attempt";
	EXPECT_TRUE(peer.waitFor([](const LoopbackPeer& p) { return p.accepted() == 1; }));

	const unsigned short port = closedPort();
	GenericSocketInterface refused("127.0.0.1", port);
	EXPECT_FALSE(refused.connect());
	EXPECT_FALSE(refused.connect());
	// Two failures are logged for two calls, so a failed attempt is not remembered and the next
	// call really tries again.
	EXPECT_EQ(countStartingWith(log, 4, "MecaSocket", "Failed connection to 127.0.0.1:" + std::to_string(port) + " "), 2);
	EXPECT_EQ(log.count("Cannot establish connection"), 2);
}

TEST(GenericSocketInterface, ClosesWithAndWithoutAConnection)
{
	CapturingLogSink log;
	// Never connected, so the port number is not used. Closing still succeeds and logs just the
	// one message.
	GenericSocketInterface idle("127.0.0.1", 1);
	EXPECT_TRUE(idle.closeConnection());
	EXPECT_EQ(countAt(log, 2, "", "Closing Socket Connection"), 1);
	EXPECT_EQ(log.messages().size(), 1u);

	Connected link;
	EXPECT_TRUE(link.socket.closeConnection());
	EXPECT_FALSE(link.socket.isConnected());
	// The idle socket logged only its closing line, so this message can come only from the
	// connected one.
	EXPECT_EQ(countAt(log, 2, "Base Socket", "Connection Correctly closed"), 1);
	EXPECT_FALSE(link.socket.sendSomething("late")) << "no connection any more";
	EXPECT_TRUE(link.socket.receiveSomething().empty());
}

TEST(GenericSocketInterface, GivesBackCompleteMessagesOnly)
{
	Connected link;
	link.separators("", "\n");
	{
		CapturingLogSink log;
		EXPECT_TRUE(link.socket.receiveSomething().empty());
		EXPECT_TRUE(log.messages().empty()) << "nothing pending, nothing logged";
	}

	// Sent before the call: back in that call, cut at every separator, empty pieces skipped.
	link.peer.send("one\ntwo\n\nthree\n");
	// Waits until the peer has handed its bytes over, because the next check allows a single call
	// and does not poll.
	ASSERT_TRUE(link.peer.waitFor([](const LoopbackPeer& p) { return p.sendQueueEmpty(); }));
	EXPECT_EQ(link.socket.receiveSomething(), (std::vector<std::string>{"one", "two", "three"}));

	// Written in two parts 50 ms apart: one message, whole.
	link.peer.send("PO");
	// The newline completes "PONG"; "rest" has no separator yet and stays pending in the socket
	// for the next step.
	link.peer.send("NG\nrest", 50ms);
	EXPECT_EQ(receiveMessages(link.socket, 1), (std::vector<std::string>{"PONG"}));
	// A separator of two bytes that straddles two writes.
	link.separators("", "\r\n");
	link.peer.send(" and more\r");
	link.peer.send("\nnext\r\n", 30ms);
	EXPECT_EQ(receiveMessages(link.socket, 2), (std::vector<std::string>{"rest and more", "next"}));

	// Binary bytes pass as they are.
	const std::string binary("a\0b\xff\xfe\xc3", 6);
	link.peer.send(binary + "\r\n");
	EXPECT_EQ(receiveMessages(link.socket, 1), (std::vector<std::string>{binary}));
}

TEST(GenericSocketInterface, WithoutAReceiveSeparatorEachReadComesWhole)
{
	Connected link;
	link.peer.send("a\nb\n");
	// With an empty receive separator the newlines are ordinary bytes, so both lines come back as
	// one message.
	EXPECT_EQ(receiveMessages(link.socket, 1), (std::vector<std::string>{"a\nb\n"}));
}

TEST(GenericSocketInterface, KeepsAtMost64KiBWaitingForASeparator)
{
	Connected link;
	link.separators("", "\n");
	CapturingLogSink log(3);
	// 1 << 20 is 1048576 bytes, sixteen times the limit. The first 65536 are kept and the rest is
	// dropped up to the separator, including the "y", so that "after" starts cleanly as a message
	// of its own.
	link.peer.send(std::string(1 << 20, 'x'));
	link.peer.send("y\nafter\n");
	const auto messages = receiveMessages(link.socket, 2, 30s);
	ASSERT_EQ(messages.size(), 2u);
	EXPECT_EQ(messages[0], std::string(GenericSocketInterface::MAX_PENDING_BYTES, 'x')) << "the message is cut to what was kept";
	EXPECT_EQ(messages[1], "after");
	// One warning covers the whole overlong message, however many reads it took.
	EXPECT_EQ(countStartingWith(log, 3, "MecaSocket", "Received more than 65536 bytes without the separator"), 1);
}

TEST(GenericSocketInterface, AMessageWhoseSeparatorComesWithItsRestIsCutAt64KiBToo)
{
	Connected link;
	link.separators("", "\r\n");
	CapturingLogSink log(3);
	// The first part is kept waiting; the second part and the separator arrive in one read.
	link.peer.send(std::string(60000, 'a'));
	ASSERT_TRUE(link.peer.waitFor([](const LoopbackPeer& p) { return p.sendQueueEmpty(); }));
	// These calls let the socket take in the 60000 bytes. That is below the limit and there is no
	// separator yet, so each call returns nothing.
	for (int i = 0; i < 4; ++i)
		EXPECT_TRUE(link.socket.receiveSomething().empty());
	link.peer.send(std::string(60000, 'b') + "\r\nnext\r\n");
	const auto messages = receiveMessages(link.socket, 2, 30s);
	ASSERT_EQ(messages.size(), 2u);
	EXPECT_EQ(messages[0].size(), GenericSocketInterface::MAX_PENDING_BYTES);
	// Of the 120000 bytes the first 65536 remain: 60000 times "a" and 65536 - 60000 = 5536 times
	// "b". The limit thus also holds when the separator arrives together with the excess.
	EXPECT_TRUE(messages[0] == std::string(60000, 'a') + std::string(GenericSocketInterface::MAX_PENDING_BYTES - 60000, 'b'));
	EXPECT_EQ(messages[1], "next");
	EXPECT_EQ(countStartingWith(log, 3, "MecaSocket", "Received more than 65536 bytes without the separator"), 1);

	// A whole message of more than 64 KiB in one read of less than that cannot happen; one of
	// exactly 64 KiB passes uncut and unwarned.
	link.peer.send(std::string(GenericSocketInterface::MAX_PENDING_BYTES, 'c') + "\r\n");
	const auto exact = receiveMessages(link.socket, 1, 30s);
	ASSERT_EQ(exact.size(), 1u);
	EXPECT_TRUE(exact[0] == std::string(GenericSocketInterface::MAX_PENDING_BYTES, 'c'));
	// The count is still the one from the cut message above, so the message of exactly 65536 bytes
	// added no warning; its separator does not count towards the limit.
	EXPECT_EQ(countStartingWith(log, 3, "MecaSocket", "Received more than 65536 bytes without the separator"), 1);
}

TEST(GenericSocketInterface, APeerThatClosesMidMessageEndsTheConnection)
{
	Connected link;
	link.separators("", "\n");
	CapturingLogSink log(3);
	// "part" has no separator, but the peer closes after it, so it can never be completed. It is
	// handed back as a last message instead of being lost.
	link.peer.send("done\npart", 0ms, true);
	const auto messages = receiveMessages(link.socket, 2);
	EXPECT_EQ(messages, (std::vector<std::string>{"done", "part"}));
	EXPECT_FALSE(link.socket.isConnected());
	EXPECT_EQ(countAt(log, 3, "MecaSocket", "Connection closed by the peer"), 1);
	// Receiving again on the closed connection gives nothing and does not repeat the warning.
	EXPECT_TRUE(link.socket.receiveSomething().empty());
	EXPECT_EQ(countAt(log, 3, "MecaSocket", "Connection closed by the peer"), 1) << "said once";
	EXPECT_FALSE(link.socket.sendSomething("x"));

	// A new connection to the same peer.
	EXPECT_TRUE(link.socket.connect());
	// The peer's count runs on over its lifetime, so 2 means one new connection after the first.
	EXPECT_TRUE(link.peer.waitFor([](const LoopbackPeer& p) { return p.accepted() == 2; }));
}

TEST(GenericSocketInterface, APeerThatNeverReadsMakesSendingFail)
{
	LoopbackPeer::Options options;
	// A small receive buffer at the peer, together with its not reading, makes the sender run out
	// of room sooner.
	options.receiveBuffer = 4096;
	Connected link(options);
	link.peer.setReading(false);
	CapturingLogSink log(3);
	const std::string frame(120, 'z');
	bool failed = false;
	// The kernel's buffers hold a few megabytes at most.
	for (int i = 0; i < 200000 && !failed; ++i)
		failed = !link.socket.sendSomething(frame);
	EXPECT_TRUE(failed);
	EXPECT_EQ(countStartingWith(log, 3, "MecaSocket", "Sending timed out after 100 ms with "), 1);
}

TEST(GenericSocketInterface, AFrameIsSentWholeOrTheConnectionIsClosed)
{
	// Frames of several lengths against a peer that stops reading: sooner or later a send
	// finds room for only the start of a frame. Whatever happens, the peer must read whole
	// frames, then at most the start of one where the connection ended.
	int partial = 0;
	// Whether a frame is torn depends on how much room is left when the buffers fill up, so rounds
	// are repeated until two torn frames were seen, or twelve rounds at most.
	for (int round = 0; round < 12 && partial < 2; ++round)
	{
		SCOPED_TRACE(round);
		LoopbackPeer::Options options;
		options.receiveBuffer = 4096;
		Connected link(options);
		link.separators("\n", "");
		link.peer.setReading(false);
		CapturingLogSink log(3);
		// Lengths run from 40 to 119 bytes, so with the newline a frame stays within 127. The
		// first ones are 40, 77 and 114 bytes of "a", "b" and "c"; changing lengths and letters
		// make a missing, torn or misplaced frame visible.
		const auto frameOf = [](int i) { return std::string(static_cast<std::size_t>(40 + (i * 37) % 80), static_cast<char>('a' + i % 26)); };
		std::string sent;
		// Declared outside the loop because afterwards it names the frame whose sending failed,
		// which the check of the torn bytes builds again.
		int i = 0;
		for (; i < 200000; ++i)
		{
			if (!link.socket.sendSomething(frameOf(i)))
				break;
			sent += frameOf(i) + "\n";
		}
		// Reaching the bound would mean that no send failed, and `i` would then name a frame that
		// was never tried.
		ASSERT_LT(i, 200000);
		const bool closed = !link.socket.isConnected();
		// A time-out "with 0 of" its bytes means that nothing of the frame went out and the stream
		// is still intact. When that message is missing, part of the frame was written.
		const bool wasPartial = countStartingWith(log, 3, "MecaSocket", "Sending timed out after 100 ms with 0 of ") == 0;
		partial += wasPartial ? 1 : 0;
		EXPECT_EQ(closed, wasPartial) << "closed exactly when a frame went out in part";
		if (closed)
			EXPECT_EQ(countAt(log, 4, "MecaSocket", "A frame was sent in part; the connection is closed"), 1);
		// One more frame: sent whole on an intact connection, refused on a closed one.
		const bool next = link.socket.sendSomething("NEXT");
		EXPECT_NE(next, closed);
		if (next)
			sent += "NEXT\n";
		link.peer.setReading(true);
		// Counts the frames reported as sent, including "NEXT" if it was accepted; bytes of a torn
		// frame come on top of it.
		const std::size_t whole = sent.size();
		ASSERT_TRUE(link.peer.waitFor([&](const LoopbackPeer& p) { return p.received().size() >= whole; }, 30s));
		if (!closed)
		{
			// Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of frames.
			EXPECT_TRUE(link.peer.received() == sent);
			continue;
		}
		// The peer got every whole frame and the start of the torn one; nothing follows it.
		ASSERT_TRUE(link.peer.waitFor([&](const LoopbackPeer& p) { return p.received().size() > whole; }, 30s));
		const std::string received = link.peer.received();
		EXPECT_TRUE(received.substr(0, whole) == sent);
		const std::string torn = received.substr(whole);
		// The torn piece may hold at most the frame's letters; with the newline as well, the frame
		// would be whole.
		EXPECT_LT(torn.size(), frameOf(i).size() + 1);
		EXPECT_EQ(torn, (frameOf(i) + "\n").substr(0, torn.size())) << "no later frame glued on";
	}
	// Without at least one torn frame the checks above would have passed without testing the case
	// they are for.
	EXPECT_GT(partial, 0) << "no round produced a frame written in part";
}

TEST(GenericSocketInterface, AConnectionAttemptEndsWithItsTimeOut)
{
	LoopbackPeer::Options options;
	options.accepting = false;
	options.backlog = 0;
	LoopbackPeer peer(options);
	// Other connections take up the queue of a peer that accepts none, so the attempt is left
	// waiting instead of being accepted.
	peer.fillBacklog(4);
	CapturingLogSink log;
	GenericSocketInterface socket(peer.address(), peer.port(), 300ms);
	// Runs on its own thread so that the test can bound the wait. The future's destructor still
	// waits for the attempt, so the captured socket outlives it even when the assertion below
	// fails.
	auto attempt = std::async(std::launch::async, [&] { return socket.connect(); });
	ASSERT_EQ(attempt.wait_for(30s), std::future_status::ready) << "bounded by the time-out, not the system's minutes";
	EXPECT_FALSE(attempt.get());
	EXPECT_EQ(countStartingWith(log, 4, "MecaSocket", "Failed connection to 127.0.0.1:" + std::to_string(peer.port()) + " "), 1);
}

TEST(GenericSocketInterface, OneThreadSendsWhileAnotherReceives)
{
	Connected link;
	link.peer.setEcho(true);
	link.separators("\n", "\n");
	constexpr int count = 300;
	// Atomic because the sender thread increments it; it is read after the join.
	std::atomic<int> failures{0};
	std::thread sender([&] {
		for (int i = 0; i < count; ++i)
		{
			if (!link.socket.sendSomething("m" + std::to_string(i)))
				++failures;
			std::this_thread::sleep_for(1ms); // a 1 kHz sender
			// Writes the same value again under the lock, so the separators are written on this
			// thread while the other one is receiving, without changing how messages are cut.
			std::lock_guard<std::mutex> lock(link.socket.separatorMutex);
			link.socket.sendSeparator = "\n";
		}
	});
	const auto messages = receiveMessages(link.socket, count, 30s);
	// Joined before the first ASSERT: returning from the test with a thread that is still joinable
	// would terminate the program.
	sender.join();
	EXPECT_EQ(failures.load(), 0);
	ASSERT_EQ(messages.size(), static_cast<std::size_t>(count));
	// The peer echoes one byte stream, so the messages must come back in sending order, with none
	// lost, doubled or merged.
	for (int i = 0; i < count; ++i)
		EXPECT_EQ(messages[static_cast<std::size_t>(i)], "m" + std::to_string(i));
}
