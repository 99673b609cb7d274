/*
 * Drives a main window through its menu entries, buttons, docks and closing, using the algorithms
 * of the test plug-in. The fixture builds the window over an empty model, loads the plug-in and
 * refreshes the menu; the tests then open algorithms by triggering menu entries. Clicking a
 * panel's compute button puts a stream into the model, and the tests call refreshDataList before
 * they read the list. The last tests check what ends with a dock, a panel or the whole window, and
 * what stays in the model.
 */
#include "HostGui/GuiTestSupport.h"

#include <Gui/DefaultAlgorithmController.h>
#include <Gui/DisplayWidget.h>
#include <Gui/MainWindow.h>
#include <Gui/PropertiesWidget.h>
#include <Lib/Algorithm.h>
#include <Lib/DataModel.h>
#include <Lib/PluginBase.h>
#include <Lib/PluginLoader.h>
#include <Stream/Stream.h>

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStatusBar>

#include <gtest/gtest.h>

#include <memory>

using namespace Vantorel;

namespace
{
	/// The action at `path` ("Test/Sum of Two") in `menu`; null when there is none.
	QAction* findAction(QMenu* menu, const QStringList& path)
	{
		// Each level matches one element of the path: for {"Test", "Sum of Two"} the entry "Test"
		// is found first, then its submenu is searched for {"Sum of Two"}. The path must not be
		// empty, because front() is read without a check.
		for (QAction* action : menu->actions())
		{
			if (action->text() != path.front())
				continue;
			if (path.size() == 1)
				return action;
			// The first matching submenu decides the result, even when it is null; a later submenu
			// of the same title is not searched. A matching entry without a submenu is passed
			// over.
			if (action->menu())
				return findAction(action->menu(), path.mid(1));
		}
		return nullptr;
	}

	/// A main window over its own data model, with the test plug-in loaded and handed the
	/// window as its application.
	class MainWindowWithTestPlugin : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// A skip here leaves SetUp and keeps the test body from running, but TearDown still
			// runs, so it has to cope with a window that was never made.
			if (Testing::testPluginFile().empty())
				GTEST_SKIP() << "This build has no test plug-in.";
			window = std::make_unique<MainWindow>(model);
			loader.setApplicationController(window.get());
			ASSERT_TRUE(loader.load(Testing::testPluginFile()));
			// The window was built before the plug-in was loaded, so its menu has to be filled
			// again to offer the new algorithms.
			window->refreshAlgorithmMenu();
		}

		void TearDown() override
		{
			// The order of a program's end: panels and algorithms, then data, then the plug-ins
			// whose code they run.
			window.reset();
			model.clear();
			loader.unloadAll();
			Testing::flushEvents();
		}

		QAction* action(const QString& category, const QString& name) const { return findAction(window->algorithmsMenu(), {category, name}); }

		// Triggering an action returns nothing, so the new algorithm is recognised by the open
		// list growing by exactly one and is taken from its end: with one open before and two
		// after, the second is returned. Null means that the entry is absent or that the list did
		// not grow by one.
		Algorithm* open(const QString& category, const QString& name)
		{
			QAction* entry = action(category, name);
			if (!entry)
				return nullptr;
			const auto before = window->openAlgorithms().size();
			entry->trigger();
			const auto after = window->openAlgorithms();
			return after.size() == before + 1 ? after.back() : nullptr;
		}

		// Members are destroyed in reverse order, so window, model and loader also end in the
		// order that TearDown uses. Keep the loader first.
		PluginLoader loader;
		DataModel model;
		std::unique_ptr<MainWindow> window;
	};
}

TEST_F(MainWindowWithTestPlugin, ListsThePluginsAlgorithmsUnderTheirCategory)
{
	QAction* sum = action("Test", "Sum of Two");
	QAction* counter = action("Test", "Counter Stream");
	ASSERT_NE(sum, nullptr);
	ASSERT_NE(counter, nullptr);
	// The entry's data carries the identifier that openAlgorithm takes, while its text is only the
	// label.
	EXPECT_EQ(sum->data().toString(), "Test.Sum");
	EXPECT_EQ(counter->data().toString(), "Test.CounterStream");
	EXPECT_TRUE(sum->isEnabled()) << "with nothing selected, algorithms for an empty selection fit";

	auto* plugin = dynamic_cast<VantorelLibPlugin*>(loader.plugins().at(0).plugin);
	ASSERT_NE(plugin, nullptr);
	EXPECT_EQ(plugin->applicationController(), window.get());
}

TEST_F(MainWindowWithTestPlugin, OpensEachAlgorithmsControllerInADockBesideTheDisplay)
{
	window->show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

	// No factory builds a controller for the counter-stream algorithm: the host's default panel.
	Algorithm* counter = open("Test", "Counter Stream");
	ASSERT_NE(counter, nullptr);
	auto* panel = dynamic_cast<DefaultAlgorithmController*>(window->controllerOf(counter));
	ASSERT_NE(panel, nullptr);
	EXPECT_EQ(panel->algorithm(), counter);
	EXPECT_EQ(panel->application(), window.get());
	EXPECT_EQ(panel->display(), window->display());
	EXPECT_EQ(panel->propertiesWidget()->paths(), (std::vector<std::string>{"intervalMs", "start", "asyncStart", "failOpen", "closeAfterMs"}));
	QDockWidget* dock = window->dockOf(counter);
	ASSERT_NE(dock, nullptr);
	EXPECT_EQ(dock->windowTitle(), "Counter Stream");
	EXPECT_EQ(window->dockWidgetArea(dock), Qt::RightDockWidgetArea);
	EXPECT_TRUE(panel->isVisible());
	EXPECT_TRUE(dock->isAncestorOf(panel));

	// The plug-in's own controller of "Sum of Two" has no widgets.
	Algorithm* sum = open("Test", "Sum of Two");
	ASSERT_NE(sum, nullptr);
	AlgorithmController* controller = window->controllerOf(sum);
	ASSERT_NE(controller, nullptr);
	// A controller need not be a widget. The window still gives such an algorithm a dock, with a
	// single label in place of a panel.
	EXPECT_EQ(dynamic_cast<QWidget*>(controller), nullptr);
	EXPECT_EQ(controller->application(), window.get());
	const auto labels = window->dockOf(sum)->findChildren<QLabel*>();
	ASSERT_EQ(labels.size(), 1);
	EXPECT_EQ(labels[0]->text(), "Sum of Two has no panel.");
	EXPECT_EQ(window->openAlgorithms(), (std::vector<Algorithm*>{counter, sum}));
	// Both docks share the right-hand area, where the second becomes a tab over the first instead
	// of splitting the space.
	EXPECT_EQ(window->tabifiedDockWidgets(dock), QList<QDockWidget*>{window->dockOf(sum)});
}

TEST_F(MainWindowWithTestPlugin, ComputedStreamIsListedAndTheSelectionDecidesWhichAlgorithmsFit)
{
	Algorithm* counter = open("Test", "Counter Stream");
	ASSERT_NE(counter, nullptr);
	auto* panel = dynamic_cast<DefaultAlgorithmController*>(window->controllerOf(counter));
	ASSERT_NE(panel, nullptr);
	QTest::mouseClick(panel->computeButton(), Qt::LeftButton);
	ASSERT_EQ(model.size(), 1u);
	auto* stream = dynamic_cast<Stream*>(model.topLevelData().get(0));
	ASSERT_NE(stream, nullptr);

	window->refreshDataList();
	QListWidget* list = window->dataList();
	ASSERT_EQ(list->count(), 1);
	EXPECT_EQ(list->item(0)->text(), "Counter Stream");
	EXPECT_EQ(list->item(0)->toolTip(), "Counter Stream: stream");

	list->item(0)->setSelected(true);
	EXPECT_EQ(window->selectedData().items(), std::vector<Data*>{stream});
	EXPECT_FALSE(action("Test", "Sum of Two")->isEnabled()) << "the sum fits only an empty selection";
	// This call goes past the disabled menu entry, so the window must check the selection itself:
	// it opens nothing and names the algorithm in the status bar.
	EXPECT_EQ(window->openAlgorithm("Test.Sum"), nullptr);
	EXPECT_TRUE(window->statusBar()->currentMessage().contains("Test.Sum"));
	list->item(0)->setSelected(false);
	EXPECT_TRUE(action("Test", "Sum of Two")->isEnabled());

	// Data the model lost is neither listed nor offered.
	auto removed = model.remove(stream);
	// The data is released before the refresh, so the list still has a row for it at the moment it
	// is rebuilt.
	removed.reset();
	window->refreshDataList();
	EXPECT_EQ(list->count(), 0);
}

TEST_F(MainWindowWithTestPlugin, DataOfOneNameAreNumberedInTheListAfterTheFirst)
{
	Algorithm* counter = open("Test", "Counter Stream");
	ASSERT_NE(counter, nullptr);
	auto* panel = dynamic_cast<DefaultAlgorithmController*>(window->controllerOf(counter));
	ASSERT_NE(panel, nullptr);
	for (int i = 0; i < 3; ++i)
		QTest::mouseClick(panel->computeButton(), Qt::LeftButton);
	ASSERT_EQ(model.size(), 3u);
	window->refreshDataList();
	QListWidget* list = window->dataList();
	ASSERT_EQ(list->count(), 3);
	const char* expected[] = {"Counter Stream", "Counter Stream (2)", "Counter Stream (3)"};
	for (int row = 0; row < 3; ++row)
	{
		EXPECT_EQ(list->item(row)->text(), expected[row]);
		// The name the window gives for a piece of data must agree with its row, so that both tell
		// equal names apart in the same way.
		EXPECT_EQ(window->listedName(model.topLevelData().get(static_cast<std::size_t>(row))), expected[row]);
	}
	// The first one gone, the next one is the first of its name.
	auto removed = model.remove(model.topLevelData().get(0));
	removed.reset();
	window->refreshDataList();
	// The numbers follow the position among data of equal name and are not kept: the former "(2)"
	// loses its number and the former "(3)" becomes "(2)".
	ASSERT_EQ(list->count(), 2);
	EXPECT_EQ(list->item(0)->text(), "Counter Stream");
	EXPECT_EQ(list->item(1)->text(), "Counter Stream (2)");
}

TEST_F(MainWindowWithTestPlugin, ClosingADockOrAskingFromTheControllerClosesTheAlgorithm)
{
	Algorithm* first = open("Test", "Counter Stream");
	Algorithm* second = open("Test", "Counter Stream");
	ASSERT_NE(first, nullptr);
	ASSERT_NE(second, nullptr);
	// These pointers turn null when the widgets are destroyed, which is what the waits below look
	// for.
	QPointer<QDockWidget> firstDock = window->dockOf(first);
	QPointer<QWidget> secondPanel = dynamic_cast<QWidget*>(window->controllerOf(second));

	firstDock->close();
	// The algorithm has to be off the open list as soon as close() returns, while its dock may be
	// deleted later by the event loop; hence the wait.
	EXPECT_EQ(window->openAlgorithms(), std::vector<Algorithm*>{second});
	EXPECT_EQ(window->controllerOf(first), nullptr);
	ASSERT_TRUE(Testing::processEventsUntil([&] { return firstDock.isNull(); }));

	// A controller may close its own algorithm from inside its handlers.
	auto* panel = dynamic_cast<DefaultAlgorithmController*>(secondPanel.data());
	ASSERT_NE(panel, nullptr);
	// The panel is also the context object, so the connection ends with it. The close is asked for
	// while the button's click is still being handled, so the panel may only be destroyed after
	// that handler has returned.
	QObject::connect(panel->computeButton(), &QPushButton::clicked, panel, [panel] { panel->closeAlgorithm(true); });
	QTest::mouseClick(panel->computeButton(), Qt::LeftButton);
	ASSERT_TRUE(Testing::processEventsUntil([&] { return secondPanel.isNull(); }));
	EXPECT_TRUE(window->openAlgorithms().empty());
	EXPECT_EQ(model.size(), 1u) << "what the algorithm made stays in the model";
}

TEST_F(MainWindowWithTestPlugin, ClosingTheWindowClosesEveryAlgorithmAndEndsTheEventLoop)
{
	ASSERT_NE(open("Test", "Counter Stream"), nullptr);
	ASSERT_NE(open("Test", "Sum of Two"), nullptr);
	QPointer<QWidget> panel = dynamic_cast<QWidget*>(window->controllerOf(window->openAlgorithms().front()));
	window->show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

	bool closedByWindow = false;
	// The zero timer puts the close inside the event loop started below; closing before exec()
	// would leave no running loop to end.
	QTimer::singleShot(0, window.get(), [&] { closedByWindow = window->close(); });
	QTimer safety;
	safety.setSingleShot(true);
	QObject::connect(&safety, &QTimer::timeout, qApp, &QCoreApplication::quit);
	safety.start(20000);
	QApplication::exec();
	EXPECT_TRUE(closedByWindow);
	// A single-shot timer turns inactive once it fires, so one still active shows that the 20
	// seconds did not run out.
	EXPECT_TRUE(safety.isActive()) << "the event loop ended by the window's close, not by the safety timer";
	EXPECT_TRUE(window->openAlgorithms().empty());
	// Nothing is flushed or waited for after exec(), so the panel must be gone by the time the
	// loop returns.
	EXPECT_TRUE(panel.isNull()) << "controllers end when the window closes";
}
