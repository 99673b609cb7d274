/*
 * Checks that the single 3D view starts hidden and can be toggled, and that update requests from
 * several threads merge into few repaints. Repaints are counted in a child widget and happen only
 * when the test's own thread processes events, after the publishers have been joined.
 */
#include "HostGui/GuiTestSupport.h"

#include <Gui/DisplayWidget.h>

#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Vantorel;

namespace
{
	/// Counts its own paint events.
	class CountingView : public QWidget
	{
	public:
		using QWidget::QWidget;
		int paints = 0;

	protected:
		// Paint events arrive on the GUI thread, so a plain int is enough.
		void paintEvent(QPaintEvent*) override { ++paints; }
	};
}

TEST(DisplayWidget, HandsOutOneThreeDViewThatStartsHidden)
{
	DisplayWidgetMulti display;
	ASSERT_NE(display.view3D(0), nullptr);
	EXPECT_EQ(display.view3D(), display.view3D(0));
	EXPECT_EQ(display.view3D(1), nullptr);
	// An index outside the range gives null, not the nearest view.
	EXPECT_EQ(display.view3D(-1), nullptr);
	display.show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(&display));
	EXPECT_FALSE(display.is3DViewShown());
	EXPECT_FALSE(display.view3D()->isVisible());
	display.show3DView(true);
	EXPECT_TRUE(display.view3D()->isVisible());
	display.view3D()->reset();
	display.show3DView(false);
	EXPECT_FALSE(display.view3D()->isVisible());
}

TEST(DisplayWidget, UpdatesFromManyThreadsMergeIntoFewRepaints)
{
	DisplayWidgetMulti display;
	auto* view = new CountingView(&display);
	view->resize(50, 50);
	display.show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(&display));
	// Lets the paints caused by showing the window finish, so they are not counted below.
	Testing::flushEvents();
	const int paintsBefore = view->paints;

	// Publishing threads call update far more often than the screen can change.
	std::vector<std::thread> publishers;
	for (int t = 0; t < 4; ++t)
		publishers.emplace_back([&display] {
			for (int i = 0; i < 1000; ++i)
				display.update();
		});
	for (auto& publisher : publishers)
		publisher.join();
	// Requests are counted one by one even though their repaints merge: 4 threads times 1000
	// calls.
	EXPECT_EQ(display.updateRequests(), 4000u);
	ASSERT_TRUE(Testing::processEventsUntil([&] { return view->paints > paintsBefore; }));
	Testing::flushEvents();
	EXPECT_LT(view->paints - paintsBefore, 100) << "thousands of requests must not become thousands of repaints";

	// A request after the merged repaint is served again.
	const int paintsAfter = view->paints;
	// Fails if merging leaves a request marked as pending after its repaint.
	display.update();
	ASSERT_TRUE(Testing::processEventsUntil([&] { return view->paints > paintsAfter; }));
}
