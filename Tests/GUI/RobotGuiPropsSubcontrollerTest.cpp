// The manipulator-size editor: its form, silent filling and the record it makes.

#include "GUI/RobotGuiPropsSubcontroller.h"
#include "Model/RobotGUIProperties.h"

#include "HostGui/GuiTestSupport.h"
#include "Support/CapturingLogSink.h"

#include "ui_RobotGuiPropsSubcontroller.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <array>

using namespace Vantorel;
using namespace Vantorel::Robotics;

namespace
{
	// Lists the boxes in the field order that settings() and record() also use, so one expected
	// array can be compared with the form or with a record. Keep the order the same in these three
	// helpers, or the comparisons mix up fields.
	std::array<int, 6> boxes(const RobotGuiPropsSubcontroller& panel)
	{
		const auto& ui = panel.form();
		return {ui.spinBox_axis->value(), ui.spinBox_transOffset->value(), ui.spinBox_transAxialOffset->value(), ui.spinBox_rotOffset->value(),
			ui.spinBox_radius->value(), ui.spinBox_radiusDelta->value()};
	}

	std::array<int, 6> settings(const RobotGUIProperties& p)
	{
		return {p.axis, p.transOffset, p.transAxialOffset, p.rotOffset, p.radius, p.radiusDelta};
	}

	// Sets the six fields explicitly, so no default of RobotGUIProperties can slip into an
	// expected value.
	std::shared_ptr<const RobotGUIProperties> record(int axis, int transOffset, int transAxialOffset, int rotOffset, int radius, int radiusDelta)
	{
		auto p = std::make_shared<RobotGUIProperties>();
		p->axis = axis;
		p->transOffset = transOffset;
		p->transAxialOffset = transAxialOffset;
		p->rotOffset = rotOffset;
		p->radius = radius;
		p->radiusDelta = radiusDelta;
		return p;
	}
}

TEST(RobotGuiPropsSubcontroller, FormCarriesItsNamesTextsAndRangesAndStartsCollapsed)
{
	RobotGuiPropsSubcontroller panel;
	const auto& ui = panel.form();
	EXPECT_EQ(panel.objectName(), "RobotGuiPropsSubcontroller");
	EXPECT_EQ(panel.windowTitle(), "Form");
	EXPECT_EQ(panel.size(), QSize(400, 300));
	EXPECT_EQ(ui.verticalLayout->spacing(), 6);
	EXPECT_EQ(ui.verticalLayout->contentsMargins(), QMargins(6, 6, 6, 6));
	EXPECT_EQ(ui.groupBox_guiProps->title(), "Robot GUI Properties");
	// The position of a row in the table is also its row in the grid: the loop looks for the label
	// at (i, 0) and the box at (i, 1), so reordering the table fails the test.
	struct Row
	{
		QLabel* label;
		const char* text;
		QSpinBox* box;
		int minimum, maximum;
	};
	const Row rows[] = {
		{ui.label_3, "Axis:", ui.spinBox_axis, 0, 2},
		{ui.label_4, "Offset:", ui.spinBox_transOffset, 0, 999999999},
		{ui.label_5, "Arrows offset:", ui.spinBox_transAxialOffset, -999999999, 999999999},
		{ui.label_6, "Rings offset:", ui.spinBox_rotOffset, -999999999, 999999999},
		{ui.label_7, "Rings radius:", ui.spinBox_radius, 0, 999999999},
		{ui.label_8, "Rings width:", ui.spinBox_radiusDelta, 0, 999999999},
	};
	for (int i = 0; i < 6; ++i)
	{
		SCOPED_TRACE(rows[i].text);
		EXPECT_EQ(rows[i].label->text(), rows[i].text);
		EXPECT_EQ(ui.gridLayout_2->itemAtPosition(i, 0)->widget(), rows[i].label);
		EXPECT_EQ(ui.gridLayout_2->itemAtPosition(i, 1)->widget(), rows[i].box);
		EXPECT_EQ(rows[i].box->minimum(), rows[i].minimum);
		EXPECT_EQ(rows[i].box->maximum(), rows[i].maximum);
	}

	// Collapsed: a checkable, unchecked box whose rows are out of sight until it is opened.
	panel.show();
	// isVisible() is false for children of a window that is not shown, so the panel must be on
	// screen before the collapsed and opened states can be told apart.
	ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
	EXPECT_TRUE(ui.groupBox_guiProps->isCheckable());
	EXPECT_FALSE(ui.groupBox_guiProps->isChecked());
	EXPECT_FALSE(ui.spinBox_radius->isVisible());
	ui.groupBox_guiProps->setChecked(true);
	EXPECT_TRUE(ui.spinBox_radius->isVisible());
}

TEST(RobotGuiPropsSubcontroller, SetGuiPropertiesShowsTheValuesSilently)
{
	RobotGuiPropsSubcontroller panel;
	// Attached before the first fill, so the count of 0 below covers both fills.
	QSignalSpy changes(&panel, &RobotGuiPropsSubcontroller::guiPropsChanged);
	panel.setGuiProperties(record(1, 5, -10, 3, 40, 20));
	EXPECT_EQ(boxes(panel), (std::array<int, 6>{1, 5, -10, 3, 40, 20}));
	// Values beyond a box's range are limited by it.
	panel.setGuiProperties(record(3, -7, -10, 3, 40, 20));
	// Axis 3 is cut to the maximum 2 and the offset -7 is raised to the minimum 0, while -10 stays
	// because the arrows offset may be negative.
	EXPECT_EQ(boxes(panel), (std::array<int, 6>{2, 0, -10, 3, 40, 20}));
	EXPECT_EQ(changes.count(), 0);

	Testing::CapturingLogSink log;
	// A null record leaves the boxes as the previous fill set them and is reported once in the
	// log.
	panel.setGuiProperties(nullptr);
	EXPECT_EQ(boxes(panel), (std::array<int, 6>{2, 0, -10, 3, 40, 20}));
	EXPECT_EQ(log.count("No GUI properties to show"), 1);
}

TEST(RobotGuiPropsSubcontroller, AUserChangeEmitsOnceAndTheRecordEqualsTheBoxes)
{
	RobotGuiPropsSubcontroller panel;
	// Never filled: zeros, not the record's defaults.
	EXPECT_EQ(settings(*panel.guiProperties()), (std::array<int, 6>{0, 0, 0, 0, 0, 0}));

	panel.setGuiProperties(record(1, 5, -10, 3, 40, 20));
	// The spin box has to be visible to take the keyboard focus, so the group is opened and the
	// panel shown before the key press.
	panel.form().groupBox_guiProps->setChecked(true);
	panel.show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
	panel.activateWindow();
	// Created after the fill and the opening of the group, so counting starts at the key press.
	QSignalSpy changes(&panel, &RobotGuiPropsSubcontroller::guiPropsChanged);
	QSpinBox* radius = panel.form().spinBox_radius;
	radius->setFocus();
	// One step up takes the radius from 40 to 41, which is one value change and therefore one
	// signal.
	QTest::keyClick(radius, Qt::Key_Up);
	EXPECT_EQ(changes.count(), 1);
	const auto made = panel.guiProperties();
	EXPECT_EQ(settings(*made), (std::array<int, 6>{1, 5, -10, 3, 41, 20}));
	EXPECT_NE(made, panel.guiProperties()) << "every call makes a new record";

	// Each of the six boxes is connected.
	for (QSpinBox* box : panel.findChildren<QSpinBox*>())
		box->setValue(box->value() == 0 ? 1 : 0);
	// One signal came from the key press and six from the loop. No box held 0 at that point, so
	// each is set to 0, a real change that lies within its range; setting an equal value would
	// emit nothing.
	EXPECT_EQ(changes.count(), 7);
}
