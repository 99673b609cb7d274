#include "GUI/ClampingDoubleSpinBox.h"

#include <QtCore/QLocale>

#include <cmath>

namespace Vantorel::Robotics
{
	ClampingDoubleSpinBox::ClampingDoubleSpinBox(QWidget* parent) : QDoubleSpinBox(parent) {}

	std::optional<double> ClampingDoubleSpinBox::typedNumber(const QString& text) const
	{
		QString number = text;
		if (!prefix().isEmpty() && number.startsWith(prefix()))
			number.remove(0, prefix().size());
		if (!suffix().isEmpty() && number.endsWith(suffix()))
			number.chop(suffix().size());
		bool ok = false;
		const double value = locale().toDouble(number.trimmed(), &ok);
		if (!ok || !std::isfinite(value))
			return std::nullopt;
		return value;
	}

	QValidator::State ClampingDoubleSpinBox::validate(QString& text, int& position) const
	{
		const QValidator::State state = QDoubleSpinBox::validate(text, position);
		if (state != QValidator::Invalid)
			return state;
		// Too large, not malformed: keep the keystroke; `fixup` brings it down at the end.
		const std::optional<double> value = typedNumber(text);
		return value && *value > maximum() ? QValidator::Intermediate : state;
	}

	void ClampingDoubleSpinBox::fixup(QString& text) const
	{
		const std::optional<double> value = typedNumber(text);
		if (value && *value > maximum())
		{
			text = prefix() + textFromValue(maximum()) + suffix();
			return;
		}
		QDoubleSpinBox::fixup(text);
	}
}
