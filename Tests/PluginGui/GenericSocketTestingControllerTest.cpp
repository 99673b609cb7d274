// "IO;Raw Socket Testing" in the main window, talking to a loopback peer.

#include "IO/GenericSocketTestingAlgorithm.h"
#include "IO/GenericSocketTestingController.h"
#include "Plugin/RoboticsAlgorithmControllerFactory.h"
#include "Plugin/RoboticsAlgorithmFactory.h"

#include "HostGui/GuiTestSupport.h"

#include <Core/Properties.h>
#include <Gui/MainWindow.h>
#include <Lib/DataModel.h>
#include <Lib/FactoryRegistry.h>
#include <Support/CapturingLogSink.h>
#include <Support/LoopbackPeer.h>

#include <QtTest/QTest>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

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
