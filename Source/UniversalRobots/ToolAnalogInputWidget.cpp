/*
 * Keeps a type list, a spin box and a slider in step for one analog input. A user edit enters
 * through one of the three slots, which adjusts the other controls and then emits a signal; states
 * from outside enter through setInputState, which emits none. Both paths take their limits from
 * toolAnalogRange and convert them to slider steps with the same helpers.
 */
#include "UniversalRobots/ToolAnalogInputWidget.h"

#include "ui_ToolAnalogInputWidget.h"

#include <Gui/QtHelpers.h>

#include <QtCore/QSignalBlocker>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Vantorel::Robotics
{
	namespace
	{
		/// The slider counts hundredths of the unit.
		constexpr double kSliderSteps = 100.0;

		/// floor(value × 100), held within what an int can hold (NaN: 0); the slider limits it
		/// to its range anyway.
		int sliderPositionOf(double value)
		{
			const double position = std::floor(value * kSliderSteps);
			if (std::isnan(position))
				return 0;
			// The clamp has to come before the cast, because converting a double beyond the int
			// range is undefined; infinities end at the int limits.
			return static_cast<int>(std::clamp(position, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
		}

		struct SliderRange
		{
			int minimum;
			int maximum;
		};
		SliderRange sliderRangeOf(const ToolAnalogRange& range)
		{
			// Rounds outward so that the slider covers the whole range: current 4 to 20 gives 400
			// to 2000, voltage 0 to 10 gives 0 to 1000.
			return {static_cast<int>(std::floor(range.lower * kSliderSteps)), static_cast<int>(std::ceil(range.upper * kSliderSteps))};
		}
	}

	ToolAnalogRange toolAnalogRange(ToolAnalogType type)
	{
		switch (type)
		{
		case ToolAnalogType::Current:
			return {4.0, 20.0};
		case ToolAnalogType::Voltage:
			return {0.0, 10.0};
		}
		return {0.0, 0.0};
	}

	ToolAnalogInputWidget::ToolAnalogInputWidget(const std::string& name, QWidget* parent)
		: QWidget(parent)
		, m_ui(std::make_unique<Ui::ToolAnalogInputWidget>())
	{
		m_ui->setupUi(this);
		m_ui->groupBox->setTitle(QString::fromStdString(name));
		for (const auto& [type, label] : TOOL_ANALOG_TYPE_NAMES)
			m_ui->comboBox_type->addItem(QString::fromStdString(label), QVariant::fromValue(type));

		// Connected after the list is filled, so that filling it calls no slot.
		connect(m_ui->comboBox_type, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
			QOverload<int>::of(&ToolAnalogInputWidget::onTypeChanged));
		connect(m_ui->doubleSpinBox_value, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
			QOverload<double>::of(&ToolAnalogInputWidget::onValueChanged));
		connect(m_ui->horizontalSlider_value, &QSlider::valueChanged, this, QOverload<int>::of(&ToolAnalogInputWidget::onValueChanged));
	}

	ToolAnalogInputWidget::~ToolAnalogInputWidget() = default;

	ToolAnalogType ToolAnalogInputWidget::typeOfItem(int index) const
	{
		const int typeId = qMetaTypeId<ToolAnalogType>();
		QVariant data = m_ui->comboBox_type->itemData(index, Qt::UserRole);
		if (data.userType() == typeId)
			return data.value<ToolAnalogType>();
		// Data stored under another type is converted in place; an invalid variant, as for index
		// -1, fails here and falls through to Current.
		if (data.convert(typeId))
			return data.value<ToolAnalogType>();
		return ToolAnalogType::Current;
	}

	void ToolAnalogInputWidget::onTypeChanged(int index)
	{
		const ToolAnalogType type = typeOfItem(index);
		const ToolAnalogRange range = toolAnalogRange(type);
		const SliderRange sliderRange = sliderRangeOf(range);
		{
			// Changing a range makes Qt clamp the present value and signal it: going from 20 mA to
			// voltage would report 10 before typeChanged. The blockers hold that back.
			const QSignalBlocker spinBlocker(m_ui->doubleSpinBox_value);
			const QSignalBlocker sliderBlocker(m_ui->horizontalSlider_value);
			m_ui->doubleSpinBox_value->setRange(range.lower, range.upper);
			m_ui->horizontalSlider_value->setRange(sliderRange.minimum, sliderRange.maximum);
		}
		QtHelpers::setSilent(m_ui->doubleSpinBox_value, range.lower);
		QtHelpers::setSilent(m_ui->horizontalSlider_value, sliderPositionOf(range.lower));
		// The receiver resets the value to the new type's lower limit itself.
		Q_EMIT typeChanged(type);
	}

	void ToolAnalogInputWidget::onValueChanged(int position)
	{
		const ToolAnalogRange range = toolAnalogRange(typeOfItem(m_ui->comboBox_type->currentIndex()));
		// Position 1234 gives 12.34 mA; with current shown, position 50 would give 0.5 and is
		// raised to 4.
		const double value = std::clamp(position / kSliderSteps, range.lower, range.upper);
		QtHelpers::setSilent(m_ui->doubleSpinBox_value, value);
		Q_EMIT valueChanged(value);
	}

	void ToolAnalogInputWidget::onValueChanged(double value)
	{
		QtHelpers::setSilent(m_ui->horizontalSlider_value, sliderPositionOf(value));
		Q_EMIT valueChanged(value);
	}

	void ToolAnalogInputWidget::setInputState(const URRobotState::AnalogIoState::Input& input)
	{
		// Stored before the controls round or limit it, so lastInputState returns the input as it
		// came.
		m_lastInputState = input;

		QComboBox* types = m_ui->comboBox_type;
		// If no item matches, the loop ends with the selection untouched, while the ranges below
		// still follow input.type.
		for (int index = 0; index < types->count(); ++index)
		{
			if (typeOfItem(index) != input.type)
				continue;
			if (index != types->currentIndex())
				QtHelpers::setSilent(types, index);
			break;
		}

		const ToolAnalogRange range = toolAnalogRange(input.type);
		QDoubleSpinBox* spin = m_ui->doubleSpinBox_value;
		// The range is set before the value, or the old limits would cut it: 15 mA arriving while
		// the box still has the voltage range would become 10.
		if (spin->minimum() != range.lower || spin->maximum() != range.upper)
		{
			const QSignalBlocker blocker(spin);
			spin->setRange(range.lower, range.upper);
		}
		if (spin->value() != input.value)
			QtHelpers::setSilent(spin, input.value);

		QSlider* slider = m_ui->horizontalSlider_value;
		const SliderRange sliderRange = sliderRangeOf(range);
		if (slider->minimum() != sliderRange.minimum || slider->maximum() != sliderRange.maximum)
		{
			const QSignalBlocker blocker(slider);
			slider->setRange(sliderRange.minimum, sliderRange.maximum);
		}
		const int position = sliderPositionOf(input.value);
		if (slider->value() != position)
			QtHelpers::setSilent(slider, position);
	}
}
