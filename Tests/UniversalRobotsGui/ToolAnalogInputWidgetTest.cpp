/*
 * Checks a widget that edits one analog input through a type list, a spin box and a slider that
 * mirror each other. Edits made in the controls emit a type or a value signal, while
 * `setInputState` shows a given state without emitting, so a state from outside does not echo
 * back. The slider counts in hundredths of the spin box's unit, and both take their range from the
 * type. Each test builds its own `Rig`, which records what the widget and its slider emit.
 */
#include "UniversalRobots/ToolAnalogInputWidget.h"

#include "ui_ToolAnalogInputWidget.h"

#include <gtest/gtest.h>

#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>

#include <vector>

using namespace Vantorel::Robotics;
using Input = URRobotState::AnalogIoState::Input;

namespace
{
	/// A widget and every signal it and its slider emit.
	struct Rig
	{
		// The connections are made once the widget is complete, so anything emitted during its
		// construction is not recorded.
		Rig() : widget("Tool Analog Input 0")
		{
			QObject::connect(&widget, &ToolAnalogInputWidget::valueChanged, [this](double v) { values.push_back(v); });
			QObject::connect(&widget, &ToolAnalogInputWidget::typeChanged, [this](ToolAnalogType t) { types.push_back(t); });
			// Watches the slider itself, to tell whether the widget silences it when moving it
			// from code.
			QObject::connect(slider(), &QSlider::valueChanged, [this](int) { ++sliderSignals; });
		}
		QComboBox* combo() const { return widget.form().comboBox_type; }
		QDoubleSpinBox* spin() const { return widget.form().doubleSpinBox_value; }
		QSlider* slider() const { return widget.form().horizontalSlider_value; }
		// Counts only what the widget emits; the slider's own signals are left out.
		std::size_t signals() const { return values.size() + types.size(); }

		ToolAnalogInputWidget widget;
		std::vector<double> values;
		std::vector<ToolAnalogType> types;
		int sliderSignals = 0;
	};
}

TEST(ToolAnalogInputWidget, FormHasItsLayoutAndANewWidgetShowsCurrentAtZero)
{
	Rig rig;
	const Ui::ToolAnalogInputWidget& form = rig.widget.form();
	EXPECT_EQ(rig.widget.objectName(), "ToolAnalogInputWidget");
	EXPECT_EQ(rig.widget.size(), QSize(248, 119));
	EXPECT_EQ(rig.widget.windowTitle(), "Form");
	EXPECT_EQ(form.groupBox->title(), "Tool Analog Input 0");
	EXPECT_EQ(form.label->text(), "Type");
	EXPECT_EQ(form.label_2->text(), "Value");
	EXPECT_EQ(form.horizontalSlider_value->orientation(), Qt::Horizontal);
	struct Cell
	{
		QWidget* widget;
		int row;
		int column;
	};
	for (const Cell& c : {Cell{form.label, 0, 0}, Cell{form.comboBox_type, 0, 1}, Cell{form.label_2, 1, 0},
			 Cell{form.horizontalSlider_value, 1, 1}, Cell{form.doubleSpinBox_value, 1, 2}})
	{
		int row = -1, column = -1, rows = 0, columns = 0;
		// For a widget outside this grid `indexOf` gives -1 and the outputs keep their starting
		// values, which then fail the checks below.
		form.gridLayout->getItemPosition(form.gridLayout->indexOf(c.widget), &row, &column, &rows, &columns);
		EXPECT_EQ(row, c.row) << c.widget->objectName().toStdString();
		EXPECT_EQ(column, c.column) << c.widget->objectName().toStdString();
		// A product of 1 means that the item spans a single row and a single column.
		EXPECT_EQ(rows * columns, 1);
	}

	ASSERT_EQ(rig.combo()->count(), 2);
	EXPECT_EQ(rig.combo()->itemText(0), "Current (mA)");
	EXPECT_EQ(rig.combo()->itemText(1), "Voltage (V)");
	EXPECT_EQ(rig.combo()->currentIndex(), 0);
	EXPECT_EQ(rig.combo()->itemData(1, Qt::UserRole).userType(), QMetaType::type("Vantorel::Robotics::ToolAnalogType"));
	// Zero lies outside the 4 to 20 of a current: the type's range is applied only once a type is
	// chosen or a state is set.
	EXPECT_EQ(rig.spin()->textFromValue(rig.spin()->value()), "0.00");
	EXPECT_EQ(rig.slider()->value(), 0);
	EXPECT_FALSE(rig.widget.lastInputState().has_value());
	EXPECT_EQ(rig.signals(), 0u);
}

TEST(ToolAnalogInputWidget, ChoosingATypeSetsItsRangeAtTheLowerLimitAndTellsOnlyTheType)
{
	Rig rig;
	// Voltage has to come first: index 0 is already selected in a new widget, so choosing it again
	// would change nothing.
	rig.combo()->setCurrentIndex(1);
	EXPECT_DOUBLE_EQ(rig.spin()->minimum(), 0.0);
	EXPECT_DOUBLE_EQ(rig.spin()->maximum(), 10.0);
	EXPECT_EQ(rig.spin()->cleanText(), "0.00");
	EXPECT_EQ(rig.slider()->minimum(), 0);
	EXPECT_EQ(rig.slider()->maximum(), 1000);
	EXPECT_EQ(rig.slider()->value(), 0);
	EXPECT_EQ(rig.types, std::vector<ToolAnalogType>{ToolAnalogType::Voltage});
	EXPECT_TRUE(rig.values.empty());

	rig.combo()->setCurrentIndex(0);
	EXPECT_DOUBLE_EQ(rig.spin()->minimum(), 4.0);
	EXPECT_DOUBLE_EQ(rig.spin()->maximum(), 20.0);
	EXPECT_EQ(rig.spin()->cleanText(), "4.00");
	EXPECT_EQ(rig.slider()->minimum(), 400);
	EXPECT_EQ(rig.slider()->maximum(), 2000);
	EXPECT_EQ(rig.slider()->value(), 400);
	EXPECT_EQ(rig.types, (std::vector<ToolAnalogType>{ToolAnalogType::Voltage, ToolAnalogType::Current}));
	EXPECT_TRUE(rig.values.empty());
	// The slider moved from 0 to 400 above, so a count of zero shows that its signals were held
	// back.
	EXPECT_EQ(rig.sliderSignals, 0);
}

TEST(ToolAnalogInputWidget, EditingOneControlMovesTheOtherSilentlyAndTellsTheValueOnce)
{
	Rig rig;
	rig.combo()->setCurrentIndex(1);
	// Drops the type change recorded by the setup, so that the final check sees only what the
	// edits cause.
	rig.types.clear();

	// 7.5 becomes slider position 750. If the slider emitted here, the edit could come back as a
	// second value.
	rig.spin()->setValue(7.5);
	EXPECT_EQ(rig.slider()->value(), 750);
	EXPECT_EQ(rig.sliderSignals, 0);
	EXPECT_EQ(rig.values, std::vector<double>{7.5});

	// Slider positions are hundredths; the value it gives stays within the type's range.
	rig.slider()->setValue(1000);
	EXPECT_EQ(rig.spin()->cleanText(), "10.00");
	rig.slider()->setValue(333);
	EXPECT_EQ(rig.spin()->cleanText(), "3.33");
	// The comparison is exact: 333 divided by 100.0 gives the double nearest to 3.33, the same as
	// the literal.
	EXPECT_EQ(rig.values, (std::vector<double>{7.5, 10.0, 3.33}));
	EXPECT_TRUE(rig.types.empty());
}

TEST(ToolAnalogInputWidget, SetInputStateShowsTheStateWithoutAnySignal)
{
	struct Case
	{
		Input input;
		int comboIndex;
		const char* text;
		int slider;
		int sliderMin;
		int sliderMax;
	};
	// The spin box rounds to two decimals while the slider takes the floor of a hundred times the
	// value, so they can differ by one step: 12.349 reads 12.35 but sits at 1234.
	const std::vector<Case> cases = {
		{{ToolAnalogType::Current, 12.349}, 0, "12.35", 1234, 400, 2000},
		{{ToolAnalogType::Voltage, 3.999}, 1, "4.00", 399, 0, 1000},
		// 1.15 × 100 is just below 115 in doubles: the position is the floor, 114.
		{{ToolAnalogType::Voltage, 1.15}, 1, "1.15", 114, 0, 1000},
		{{ToolAnalogType::Voltage, 3.3}, 1, "3.30", 330, 0, 1000},
		// Limited by the controls; the last state keeps what was given.
		{{ToolAnalogType::Current, 25.0}, 0, "20.00", 2000, 400, 2000},
		// A type the list does not know keeps the selection and collapses the ranges.
		{{static_cast<ToolAnalogType>(7), 3.0}, 0, "0.00", 0, 0, 0},
	};
	for (const Case& c : cases)
	{
		// A fresh widget for each case keeps the selection and ranges of the previous one out; the
		// unknown type relies on index 0 still being selected.
		Rig rig;
		SCOPED_TRACE(c.text);
		rig.widget.setInputState(c.input);
		EXPECT_EQ(rig.combo()->currentIndex(), c.comboIndex);
		EXPECT_EQ(rig.spin()->cleanText(), c.text);
		EXPECT_EQ(rig.slider()->value(), c.slider);
		EXPECT_EQ(rig.slider()->minimum(), c.sliderMin);
		EXPECT_EQ(rig.slider()->maximum(), c.sliderMax);
		ASSERT_TRUE(rig.widget.lastInputState().has_value());
		EXPECT_EQ(rig.widget.lastInputState()->value, c.input.value);

		const QString text = rig.spin()->cleanText();
		// Showing the same state again must not drift, as it would if the rounded text were read
		// back: 3.999 stays at 399 and does not move to 400.
		rig.widget.setInputState(c.input);
		EXPECT_EQ(rig.spin()->cleanText(), text);
		EXPECT_EQ(rig.slider()->value(), c.slider);
		EXPECT_EQ(rig.signals(), 0u);
		EXPECT_EQ(rig.sliderSignals, 0);
	}
}

TEST(ToolAnalogInputWidget, AnItemWithoutATypeCountsAsCurrent)
{
	Rig rig;
	// The item's data is a string, not the enum, so it yields no type; its wording must not be
	// read as one.
	rig.combo()->addItem("Odd", QString("Voltage"));
	// Passing through voltage first makes the fallback visible, as the range then changes from 0
	// to 10 into 4 to 20.
	rig.combo()->setCurrentIndex(1);
	rig.types.clear();
	rig.combo()->setCurrentIndex(2);
	EXPECT_EQ(rig.types, std::vector<ToolAnalogType>{ToolAnalogType::Current});
	EXPECT_DOUBLE_EQ(rig.spin()->minimum(), 4.0);
	EXPECT_EQ(rig.slider()->maximum(), 2000);
}
