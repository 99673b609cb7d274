// The host's log in the main window: rows in logging order from any thread, the level filter,
// the bound on kept rows, and the status bar's note of the latest problem.

#include "HostGui/GuiTestSupport.h"

#include <Core/Log.h>
#include <Gui/LogWidget.h>
#include <Gui/MainWindow.h>
#include <Lib/DataModel.h>

#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDockWidget>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace Vantorel;
using Vantorel::Testing::processEventsUntil;

namespace
{
	/// The messages of the shown rows that start with `prefix`, in row order.
	std::vector<std::string> shownMessages(const LogWidget& widget, const std::string& prefix)
	{
		std::vector<std::string> messages;
		for (int row = 0; row < widget.shownRows(); ++row)
		{
			const std::string text = widget.shownText(row, 3).toStdString();
			if (text.rfind(prefix, 0) == 0)
				messages.push_back(text);
		}
		return messages;
	}
}

TEST(LogWidget, RowsFromRacingThreadsKeepEachThreadsOrderAndTheFilterHidesLowerLevels)
{
	LogWidget widget;
	constexpr int kThreads = 4;
	constexpr int kEach = 200;
	std::vector<std::thread> writers;
	for (int t = 0; t < kThreads; ++t)
		writers.emplace_back([t] {
			for (int i = 0; i < kEach; ++i)
				Log::log(i % 2 ? Log::Warning : Log::Info, "Racer", "race " + std::to_string(t) + " " + std::to_string(i));
		});
	for (std::thread& writer : writers)
		writer.join();
	ASSERT_TRUE(processEventsUntil([&] { return shownMessages(widget, "race ").size() == kThreads * kEach; }));

	// Newest last: every thread's messages in the order it logged them.
	std::vector<int> next(kThreads, 0);
	for (const std::string& message : shownMessages(widget, "race "))
	{
		const int t = std::stoi(message.substr(5, 1));
		EXPECT_EQ(message, "race " + std::to_string(t) + " " + std::to_string(next[t]));
		++next[t];
	}
	EXPECT_EQ(widget.shownText(widget.shownRows() - 1, 2).toStdString(), "Racer");
	EXPECT_EQ(widget.shownText(widget.shownRows() - 1, 1).toStdString(), "Warning");
	EXPECT_FALSE(widget.shownText(0, 0).isEmpty()) << "a time";

	// The level box: from "Warning" on only the odd ones stay.
	widget.levelBox()->setCurrentIndex(widget.levelBox()->findText("Warning"));
	const auto warnings = shownMessages(widget, "race ");
	EXPECT_EQ(warnings.size(), static_cast<std::size_t>(kThreads * kEach / 2));
	widget.setMinimumLevel(Log::Trace);
	EXPECT_EQ(shownMessages(widget, "race ").size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(LogWidget, KeepsOnlyTheNewestRowsOfItsCapacity)
{
	LogWidget widget(50);
	for (int i = 0; i < 120; ++i)
		Log::log(Log::Error, "Bound", "bounded " + std::to_string(i));
	ASSERT_TRUE(processEventsUntil([&] {
		const auto shown = shownMessages(widget, "bounded ");
		return !shown.empty() && shown.back() == "bounded 119";
	}));
	EXPECT_EQ(widget.keptRows(), 50);
	const auto shown = shownMessages(widget, "bounded ");
	ASSERT_EQ(shown.size(), 50u);
	EXPECT_EQ(shown.front(), "bounded 70");
}

TEST(LogWidget, TheMainWindowDocksTheLogAndItsStatusBarKeepsTheLatestProblem)
{
	DataModel model;
	MainWindow window(model);
	ASSERT_NE(window.logWidget(), nullptr);
	auto* dock = qobject_cast<QDockWidget*>(window.logWidget()->parentWidget());
	ASSERT_NE(dock, nullptr);
	EXPECT_EQ(dock->windowTitle(), "Log");
	EXPECT_EQ(window.dockWidgetArea(dock), Qt::BottomDockWidgetArea);
	EXPECT_TRUE(window.latestProblem().isEmpty());

	std::thread([] {
		Log::log(Log::Warning, "Stiffness", "The stiffness \"1000 x\" is no list of numbers");
		Log::log(Log::Info, "Chatter", "all fine");
	}).join();
	ASSERT_TRUE(processEventsUntil([&] { return !window.latestProblem().isEmpty(); }));
	EXPECT_EQ(window.latestProblem().toStdString(), "Warning (Stiffness): The stiffness \"1000 x\" is no list of numbers");

	// A later error replaces it; a later note does not; only the first line of a long one.
	Log::log(Log::Error, "Robot", "Control loop interrupted after 12 iterations\nReason: reflex");
	Log::log(Log::Info, "Chatter", "still fine");
	ASSERT_TRUE(processEventsUntil([&] { return shownMessages(*window.logWidget(), "still fine").size() == 1; }));
	EXPECT_EQ(window.latestProblem().toStdString(), "Error (Robot): Control loop interrupted after 12 iterations");
}
