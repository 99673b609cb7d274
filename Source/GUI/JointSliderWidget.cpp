/*
 * Holds one joint value in radians or millimetres and mirrors it on an integer slider and a spin
 * box. The kept value leads and the controls are written from it without signals, so adjusting one
 * control after an edit in the other starts no second edit. An edit is converted to joint units,
 * limited, shown on both controls and then emitted; `setValue` skips the limiting and the signal.
 */
#include "GUI/JointSliderWidget.h"

#include "GUI/FocusedWheel.h"
#include "Model/RobotJoint.h"

#include "ui_JointSliderWidget.h"

#include <Gui/QtHelpers.h>

#include <algorithm>
#include <cmath>

namespace Vantorel::Robotics
{
	namespace
	{
		constexpr double kDegreesPerRadian = 180.0 / M_PI;
		/// Slider positions stay well inside an int, however wide a description's limits are.
		constexpr double kSliderBound = 1e9;

		int sliderPosition(double shown)
		{
			// Converting NaN to an int is undefined in C++, and `std::clamp` would pass it
			// through.
			if (std::isnan(shown))
				return 0;
			// std::round takes halves away from zero.
			return static_cast<int>(std::round(std::clamp(shown, -kSliderBound, kSliderBound)));
		}
	}

	JointSliderWidget::JointSliderWidget(std::shared_ptr<const RobotJoint> joint, int jointID, QWidget* parent)
		: QWidget(parent)
		, m_joint(std::move(joint))
		, m_ui(std::make_unique<Ui::JointSliderWidget>())
		, m_jointID(jointID)
	{
		m_ui->setupUi(this);
		takeWheelOnlyWhenFocused(this);
		const QString unit = isRotational() ? QStringLiteral("deg") : QStringLiteral("mm");
		m_ui->label_jointName->setText(QString::fromStdString(m_joint->name()) + QStringLiteral(" (") + unit + QStringLiteral(")"));

		const double lower = shownOf(m_joint->limits().first);
		const double upper = shownOf(m_joint->limits().second);
		// Rounding outwards keeps the whole joint range reachable: limits of ±1.5 rad are ±85.9437
		// degrees and give a slider from -86 to 86.
		m_ui->horizontalSlider->setRange(static_cast<int>(std::floor(std::clamp(lower, -kSliderBound, kSliderBound))),
			static_cast<int>(std::ceil(std::clamp(upper, -kSliderBound, kSliderBound))));
		// The spin box rounds its range to its two decimals: 85.9437 shows as 85.94.
		m_ui->doubleSpinBox->setRange(lower, upper);
		// Zero may lie outside the limits; a joint limited to 0.5 to 2.0 starts at 0.5.
		m_value = limitedTo(*m_joint, 0.0);
		show(m_value);

		// Connected last, because setting the ranges above can move a control and make it signal,
		// which would count as a user edit.
		if (!m_joint->mimics())
		{
			connect(m_ui->horizontalSlider, &QSlider::valueChanged, this, [this](int position) { onValueChanged(position); });
			connect(m_ui->doubleSpinBox, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &JointSliderWidget::onValueChanged);
		}
	}

	JointSliderWidget::~JointSliderWidget() = default;

	bool JointSliderWidget::isRotational() const { return m_joint->type() == RobotJoint::Rotational; }

	double JointSliderWidget::shownOf(double value) const { return isRotational() ? value * kDegreesPerRadian : value; }

	double JointSliderWidget::valueOf(double shown) const { return isRotational() ? shown / kDegreesPerRadian : shown; }

	double JointSliderWidget::limitedTo(const RobotJoint& joint, double value)
	{
		const auto [lower, upper] = joint.limits();
		// The negated comparison is also true when either limit is NaN; `std::clamp` needs ordered
		// bounds.
		if (!(lower <= upper))
			return value;
		return std::clamp(value, lower, upper);
	}

	void JointSliderWidget::show(double value)
	{
		const double shown = shownOf(value);
		// A spin box that already shows the value is left alone: rewriting its text while the
		// user types into it would disturb the typing.
		const double step = std::pow(10.0, -m_ui->doubleSpinBox->decimals());
		// With two decimals the tolerance is 0.005: a box at 85.94 already stands for 85.9437, as
		// they differ by 0.0037.
		if (!(std::abs(m_ui->doubleSpinBox->value() - shown) < 0.5 * step))
			QtHelpers::setSilent(m_ui->doubleSpinBox, shown);
		QtHelpers::setSilent(m_ui->horizontalSlider, sliderPosition(shown));
	}

	void JointSliderWidget::setValue(double value)
	{
		if (!std::isfinite(value))
			return;
		// Kept without limiting, so a value beyond the limits survives here even though the
		// controls stop at their range ends.
		m_value = value;
		show(value);
	}

	void JointSliderWidget::onValueChanged(double valueShown)
	{
		// Dragging the slider to 86 with a limit of 1.5 rad gives about 1.501, which is cut to
		// 1.5; the spin box then shows 85.94 and 1.5 is emitted.
		m_value = limitedTo(*m_joint, valueOf(valueShown));
		show(m_value);
		Q_EMIT valueChanged(m_jointID, m_value);
	}
}
