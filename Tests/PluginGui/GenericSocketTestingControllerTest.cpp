// "IO;Raw Socket Testing" in the main window, talking to a loopback peer.

#include "IO/GenericSocketTestingAlgorithm.h"
#include "IO/GenericSocketTestingController.h"
#include "Plugin/RoboticsAlgorithmControllerFactory.h"
#include "Plugin/RoboticsAlgorithmFactory.h"

#include "HostGui/GuiTestSupport.h"

#include <Core/Properties.h>
#include <Gui/MainWindow.h>
#include <Gui/QtHelpers.h>
#include <Lib/DataModel.h>
#include <Lib/FactoryRegistry.h>
#include <Support/CapturingLogSink.h>
#include <Support/LoopbackPeer.h>

#include <QtTest/QTest>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

using namespace Vantorel;
using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;
using Vantorel::Testing::LoopbackPeer;
using Vantorel::Testing::processEventsUntil;

namespace
{
	class RawSocketTestingInTheWindow : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			FactoryRegistry::get().addAlgorithmControllerFactory(std::make_unique<RoboticsAlgorithmControllerFactory>(), this);
			FactoryRegistry::get().addAlgorithmFactory(std::make_unique<RoboticsAlgorithmFactory>(), this);
			window = std::make_unique<MainWindow>(model);
			window->refreshAlgorithmMenu();
			algorithm = dynamic_cast<GenericSocketTestingAlgorithm*>(window->openAlgorithm("Robotics.RawSocketTesting"));
			ASSERT_NE(algorithm, nullptr);
			panel = dynamic_cast<GenericSocketTestingController*>(window->controllerOf(algorithm));
			ASSERT_NE(panel, nullptr);
		}
		void TearDown() override
		{
			window.reset();
			Testing::flushEvents();
			FactoryRegistry::get().removeFactoriesOf(this);
		}

		/// The user enters `value` for `key` in the panel's parameter editor.
		template <typename T>
		void enter(const std::string& key, const T& value)
		{
			Properties edit;
			edit.setParam(key, value);
			algorithm->configure(&edit);
			panel->updatePropertiesWidget();
			panel->onParameterChanged(key);
		}

		void compute() { QTest::mouseClick(panel->computeButton(), Qt::LeftButton); }

		/// Connects the panel to `peer` with lines as the messages it receives, and sends "GO" so
		/// that the peer knows the connection is up before it speaks.
		void connectForLines(LoopbackPeer& peer)
		{
			enter("IP", peer.address());
			enter("Port", static_cast<int>(peer.port()));
			enter("Receive Separator Sequence", std::string("\\n"));
			compute();
			ASSERT_EQ(algorithm->status(), 0);
			panel->commandField()->setText("GO");
			QTest::mouseClick(panel->sendButton(), Qt::LeftButton);
			ASSERT_TRUE(peer.waitFor([](const LoopbackPeer& p) { return p.received() == "GO"; }));
		}

		DataModel model;
		std::unique_ptr<MainWindow> window;
		GenericSocketTestingAlgorithm* algorithm = nullptr;
		GenericSocketTestingController* panel = nullptr;
	};

	unsigned short closedPort()
	{
		LoopbackPeer peer;
		return peer.port();
	}
}

TEST_F(RawSocketTestingInTheWindow, SendsACommandAndShowsTheReply)
{
	EXPECT_EQ(window->dockOf(algorithm)->windowTitle(), "Raw Socket Testing");
	LoopbackPeer peer;
	enter("IP", peer.address());
	enter("Port", static_cast<int>(peer.port()));
	enter("Send Separator Sequence", std::string("\\n"));
	enter("Receive Separator Sequence", std::string("\\n"));
	EXPECT_FALSE(panel->sendButton()->isEnabled());
	EXPECT_FALSE(panel->receivedField()->isEnabled()) << "display only";

	compute();
	EXPECT_EQ(algorithm->status(), 0);
	EXPECT_TRUE(panel->sendButton()->isEnabled());

	CapturingLogSink log;
	panel->commandField()->setText("PING");
	QTest::mouseClick(panel->sendButton(), Qt::LeftButton);
	ASSERT_TRUE(peer.waitFor([](const LoopbackPeer& p) { return p.received() == "PING\n"; })) << peer.received();
	peer.send("PONG\n");
	ASSERT_TRUE(processEventsUntil([&] { return panel->receivedField()->text() == "PONG"; }));
	int received = 0;
	for (const auto& m : log.messages())
		received += m.level == 2 && m.category.empty() && m.message == "Received: PONG" ? 1 : 0;
	EXPECT_EQ(received, 1);

	// Bytes that are no text show harmlessly.
	peer.send(std::string("a\0b\xff\n", 5));
	ASSERT_TRUE(processEventsUntil([&] { return panel->receivedField()->text() != "PONG"; }));
	EXPECT_EQ(panel->receivedField()->text(), QString::fromUtf8("a\u2400b\uFFFD"));

	// The peer goes away: the button follows, and Compute connects again.
	peer.closeConnection();
	ASSERT_TRUE(processEventsUntil([&] { return !panel->sendButton()->isEnabled(); }));
	compute();
	EXPECT_EQ(algorithm->status(), 0);
	EXPECT_TRUE(panel->sendButton()->isEnabled());
	EXPECT_TRUE(peer.waitFor([](const LoopbackPeer& p) { return p.accepted() == 2; }));
}

namespace
{
	/// The resident memory of this process, from the kernel's accounting.
	std::size_t residentBytes()
	{
		std::size_t pages = 0, resident = 0;
		if (FILE* statm = std::fopen("/proc/self/statm", "r"))
		{
			if (std::fscanf(statm, "%zu %zu", &pages, &resident) != 2)
				resident = 0;
			std::fclose(statm);
		}
		return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
	}

	// Under the sanitizers resident memory says nothing (shadow memory, the address
	// sanitizer's quarantine), and their slowness gets a smaller flood.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	constexpr bool kResidentMemoryTells = false;
	constexpr int kFloodMegabytes = 20;
#else
	constexpr bool kResidentMemoryTells = true;
	constexpr int kFloodMegabytes = 100;
#endif

	/// Counts the functions queued for the main thread on an object's behalf (the updates the
	/// receive thread posts for the panel); installed on the application.
	class QueuedCallCounter : public QObject
	{
	public:
		explicit QueuedCallCounter(const QObject* context) : m_context(context) {}
		bool eventFilter(QObject*, QEvent* event) override
		{
			if (QtHelpers::isQueuedFunctionFor(event, m_context))
				++count;
			return false;
		}
		int count = 0;

	private:
		const QObject* m_context;
	};
}

TEST_F(RawSocketTestingInTheWindow, AFloodingPeerNeitherBlocksTheWindowNorFillsTheMemory)
{
	LoopbackPeer peer;
	ASSERT_NO_FATAL_FAILURE(connectForLines(peer));

	// 100 MB of short lines, written 1 MB at a time as fast as the panel's side reads them.
	std::string chunk;
	for (int line = 0; chunk.size() < (1u << 20); ++line)
		chunk += "line " + std::to_string(line) + "\n";
	const std::string last = "the last line";
	const std::size_t before = residentBytes();
	std::atomic<bool> done{false};
	std::thread flood([&] {
		for (int k = 0; k < kFloodMegabytes; ++k)
		{
			peer.send(chunk);
			peer.waitFor([](const LoopbackPeer& p) { return p.sendQueueEmpty(); }, std::chrono::seconds(120));
		}
		peer.send(last + "\n");
		done.store(true);
	});
	// The GUI thread runs its event loop meanwhile: each turn finds at most one update to do
	// (and perhaps the end of the connection), however many messages came.
	QueuedCallCounter calls(panel);
	QCoreApplication::instance()->installEventFilter(&calls);
	int mostPerTurn = 0;
	int updates = 0;
	std::size_t peak = before;
	const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(10);
	while ((!done.load() || panel->receivedField()->text() != QString::fromStdString(last)) && std::chrono::steady_clock::now() < giveUp)
	{
		calls.count = 0;
		QCoreApplication::processEvents(QEventLoop::AllEvents);
		mostPerTurn = std::max(mostPerTurn, calls.count);
		updates += calls.count;
		peak = std::max(peak, residentBytes());
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	flood.join();
	QCoreApplication::instance()->removeEventFilter(&calls);
	EXPECT_EQ(panel->receivedField()->text(), QString::fromStdString(last)) << "the newest message is shown";
	EXPECT_GT(updates, 0) << "the counter sees the panel's updates";
	EXPECT_LE(mostPerTurn, 2) << "updates are not queued up for the GUI thread";
	if (kResidentMemoryTells)
		EXPECT_LT(peak - before, std::size_t{50} << 20) << (peak - before) / 1024 << " KiB more";
}

TEST_F(RawSocketTestingInTheWindow, ALongMessageIsShownCut)
{
	LoopbackPeer peer;
	ASSERT_NO_FATAL_FAILURE(connectForLines(peer));
	peer.send(std::string(50000, 'x') + "\n");
	ASSERT_TRUE(processEventsUntil([&] { return !panel->receivedField()->text().isEmpty(); }));
	const QString shown = panel->receivedField()->text();
	EXPECT_EQ(shown.size(), GenericSocketTestingController::MAX_SHOWN_CHARACTERS + 1);
	EXPECT_TRUE(shown == QString(GenericSocketTestingController::MAX_SHOWN_CHARACTERS, QChar('x')) + QChar(0x2026));
}

TEST_F(RawSocketTestingInTheWindow, AClosedPortFailsUntilTheUserCorrectsIt)
{
	LoopbackPeer peer;
	enter("IP", peer.address());
	enter("Port", static_cast<int>(closedPort()));
	compute();
	EXPECT_EQ(algorithm->status(), 1);
	EXPECT_FALSE(panel->sendButton()->isEnabled());

	enter("Port", 70000);
	compute();
	EXPECT_EQ(algorithm->status(), 3);
	EXPECT_FALSE(panel->sendButton()->isEnabled());

	enter("Port", static_cast<int>(peer.port()));
	compute();
	EXPECT_EQ(algorithm->status(), 0);
	EXPECT_TRUE(panel->sendButton()->isEnabled());
}

TEST(GenericSocketTestingController, AMessageForAPanelThatIsGoneIsDropped)
{
	GenericSocketTestingAlgorithm algorithm;
	auto panel = std::make_unique<GenericSocketTestingController>(&algorithm);
	panel->init();
	// Posted from another thread, as the receive thread does, then the panel goes first.
	std::thread([&] { algorithm.messageReceived.emitSignal("late"); }).join();
	panel.reset();
	Testing::flushEvents();
	EXPECT_EQ(algorithm.messageReceived.connectionCount(), 0u);
	std::thread([&] { algorithm.messageReceived.emitSignal("later"); }).join();
	Testing::flushEvents();
}
