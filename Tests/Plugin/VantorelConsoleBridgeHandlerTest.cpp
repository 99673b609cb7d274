// console_bridge output in the host log.

#include "Plugin/VantorelConsoleBridgeHandler.h"

#include "Support/CapturingLogSink.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Vantorel;
using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	// A console_bridge level with the host level it must arrive at. An empty hostLevel means the
	// handler must forward nothing.
	struct LevelCase
	{
		console_bridge::LogLevel level;
		std::optional<int> hostLevel;
	};
}

TEST(VantorelConsoleBridgeHandlerTest, WarningsAndErrorsArriveUnchangedWithoutSourceLocation)
{
	const LevelCase cases[] = {
		{console_bridge::CONSOLE_BRIDGE_LOG_DEBUG, std::nullopt},
		{console_bridge::CONSOLE_BRIDGE_LOG_INFO, std::nullopt},
		{console_bridge::CONSOLE_BRIDGE_LOG_WARN, 3},
		{console_bridge::CONSOLE_BRIDGE_LOG_ERROR, 4},
		{console_bridge::CONSOLE_BRIDGE_LOG_NONE, std::nullopt},
		// A level the handler does not know: the highest value the enumeration can hold (its
		// values 0 to 4 take three bits); a value beyond that would be undefined behaviour.
		{static_cast<console_bridge::LogLevel>(7), std::nullopt},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(static_cast<int>(c.level));
		CapturingLogSink sink(0);
		// The two trailing spaces show that the text is not trimmed. A real file name and line go
		// in, so that the empty file and -1 below prove the handler drops the location.
		VantorelConsoleBridgeHandler::instance().log("joint 'j1' has no limits  ", c.level, "urdf_parser.cpp", 123);
		const auto messages = sink.messages();
		if (!c.hostLevel)
		{
			EXPECT_TRUE(messages.empty());
			continue;
		}
		// Stops the test here on a wrong count, because messages[0] on an empty list would be
		// undefined behaviour.
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_EQ(messages[0].level, *c.hostLevel);
		EXPECT_EQ(messages[0].category, "Kestrumon.console_bridge");
		EXPECT_EQ(messages[0].message, "joint 'j1' has no limits  ");
		EXPECT_EQ(messages[0].file, "");
		EXPECT_EQ(messages[0].line, -1);
	}
}

TEST(VantorelConsoleBridgeHandlerTest, HostGlobalLevelAboveTheMappedLevelDropsTheMessage)
{
	{
		// A threshold of 4 lets an equal level through: the warning maps to 3 and is dropped, the
		// error maps to 4 and stays.
		CapturingLogSink sink(4);
		VantorelConsoleBridgeHandler::instance().log("warning", console_bridge::CONSOLE_BRIDGE_LOG_WARN, "f", 1);
		VantorelConsoleBridgeHandler::instance().log("error", console_bridge::CONSOLE_BRIDGE_LOG_ERROR, "f", 1);
		EXPECT_EQ(sink.texts(), std::vector<std::string>{"error"});
	}
	{
		// One above the error's 4, so even the highest mapped level is dropped.
		CapturingLogSink sink(5);
		VantorelConsoleBridgeHandler::instance().log("error", console_bridge::CONSOLE_BRIDGE_LOG_ERROR, "f", 1);
		EXPECT_TRUE(sink.messages().empty());
	}
}

TEST(VantorelConsoleBridgeHandlerTest, InstalledHandlerReceivesConsoleBridgeOutput)
{
	VantorelConsoleBridgeHandler::install();
	// Installing again must be harmless: the same single instance stays the output handler.
	VantorelConsoleBridgeHandler::install();
	EXPECT_EQ(console_bridge::getOutputHandler(), &VantorelConsoleBridgeHandler::instance());

	CapturingLogSink sink(0);
	// The macro formats the text and adds this source file and line before the handler is called,
	// so the -1 below again shows the location being left out.
	CONSOLE_BRIDGE_logWarn("link '%s' has no inertia", "base");
	CONSOLE_BRIDGE_logError("no root link");
	const auto messages = sink.messages();
	ASSERT_EQ(messages.size(), 2u);
	EXPECT_EQ(messages[0].level, 3);
	EXPECT_EQ(messages[0].message, "link 'base' has no inertia");
	EXPECT_EQ(messages[0].line, -1);
	EXPECT_EQ(messages[1].level, 4);
	EXPECT_EQ(messages[1].message, "no root link");
}
