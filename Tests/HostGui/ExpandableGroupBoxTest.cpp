/*
 * Checks on an exposed window that folding the box hides its content, that the change signal fires
 * once per real change, and that replacing the content destroys the old widget at once.
 */
#include "HostGui/GuiTestSupport.h"

#include <Gui/ExpandableGroupBox.h>

#include <QtCore/QPointer>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

using namespace Vantorel;

TEST(ExpandableGroupBox, FoldsAndUnfoldsItsContent)
{
	ExpandableGroupBox box("Transforms");
	auto* content = new QLabel("matrices");
	box.setWidget(content);
	box.show();
	// A child counts as visible only while its window is shown, so the visibility checks below
	// need this first.
	ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
	EXPECT_EQ(box.title(), "Transforms");
	EXPECT_TRUE(box.isExpanded());
	EXPECT_TRUE(content->isVisible());

	QSignalSpy changes(&box, &ExpandableGroupBox::expandedChanged);
	box.setExpanded(false);
	box.setExpanded(false);
	EXPECT_FALSE(content->isVisible());
	ASSERT_EQ(changes.count(), 1) << "only real changes are signalled";
	EXPECT_FALSE(changes.at(0).at(0).toBool());

	// The title button is how a person unfolds it.
	auto* title = box.findChild<QToolButton*>();
	ASSERT_NE(title, nullptr);
	EXPECT_EQ(title->text(), "Transforms");
	QTest::mouseClick(title, Qt::LeftButton);
	EXPECT_TRUE(box.isExpanded());
	EXPECT_TRUE(content->isVisible());
	EXPECT_EQ(changes.count(), 2);
}

TEST(ExpandableGroupBox, ContentSetWhileCollapsedStaysHiddenAndReplacedContentEnds)
{
	ExpandableGroupBox box("Goal");
	box.setExpanded(false);
	QPointer<QLabel> first = new QLabel("first");
	box.setWidget(first);
	box.show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
	EXPECT_FALSE(first->isVisible());

	auto* second = new QLabel("second");
	box.setWidget(second);
	// No event loop runs between the two calls, so the old label must be deleted inside setWidget;
	// a deletion left for later would keep this pointer set.
	EXPECT_TRUE(first.isNull());
	EXPECT_EQ(box.widget(), second);
	box.setExpanded(true);
	EXPECT_TRUE(second->isVisible());
}
