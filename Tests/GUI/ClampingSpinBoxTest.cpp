// Number fields that take a typed value beyond their range as the nearest end of the range.

#include "GUI/ClampingDoubleSpinBox.h"

#include "HostGui/GuiTestSupport.h"

#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <string>

using namespace Vantorel::Robotics;

namespace
{
	/// Types `text` over the whole content of `box` and confirms it with Return.
	void type(QAbstractSpinBox& box, const QString& text)
	{
		box.setFocus();
		box.selectAll();
		QTest::keyClicks(&box, text);
		QTest::keyClick(&box, Qt::Key_Return);
	}

	struct Typed
	{
		const char* text;
		double shown;
	};
}

TEST(ClampingSpinBox, ATypedValueBeyondTheRangeBecomesItsNearestEndWhenTheEditEnds)
{
	// A range like a joint's (−166 … 166 degrees) and one that lies above 0 (a speed).
	ClampingDoubleSpinBox joint;
	joint.setRange(-166.0, 166.0);
	ClampingDoubleSpinBox speed;
	speed.setRange(0.5, 30.0);
	speed.setValue(10.0);
	struct Case
	{
		ClampingDoubleSpinBox* box;
		Typed typed;
	};
	for (const Case& c : {Case{&joint, {"170", 166.0}}, Case{&joint, {"-3000", -166.0}}, Case{&joint, {"-12.25", -12.25}}, Case{&joint, {"166", 166.0}},
			 Case{&speed, {"50", 30.0}}, Case{&speed, {"0", 0.5}}, Case{&speed, {"0.25", 0.5}}, Case{&speed, {"7", 7.0}}})
	{
		type(*c.box, c.typed.text);
		EXPECT_DOUBLE_EQ(c.box->value(), c.typed.shown) << c.typed.text;
	}
	// A number still being typed when the program reads the box (as Go! does) counts as typed.
	joint.selectAll();
	QTest::keyClicks(&joint, "999");
	joint.interpretText();
	EXPECT_DOUBLE_EQ(joint.value(), 166.0);
	// What is no number stays refused keystroke by keystroke.
	type(joint, "12x");
	EXPECT_DOUBLE_EQ(joint.value(), 12.0);
}

TEST(ClampingSpinBox, WholeNumbersClampTooAndBothBoxesNameTheirRange)
{
	ClampingSpinBox points;
	points.setRange(2, 500);
	for (const Typed& typed : {Typed{"9000", 500}, Typed{"1", 2}, Typed{"-40", 2}, Typed{"37", 37}})
	{
		type(points, typed.text);
		EXPECT_EQ(points.value(), typed.shown) << typed.text;
	}
	EXPECT_EQ(points.rangeText().toStdString(), "From 2 to 500");
	ClampingDoubleSpinBox amount;
	amount.setRange(-999.0, 999.99);
	EXPECT_EQ(amount.rangeText().toStdString(), "From -999.00 to 999.99");
}
