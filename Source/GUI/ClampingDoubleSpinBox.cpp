#include "GUI/ClampingDoubleSpinBox.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLocale>
#include <QtGui/QHelpEvent>
#include <QtWidgets/QToolTip>

#include <cmath>
#include <optional>

namespace Vantorel::Robotics
{
	namespace
	{
		/// The number in `text` once `prefix` and `suffix` are taken off; empty when none.
		std::optional<double> numberIn(const QAbstractSpinBox& box, QString text, const QString& prefix, const QString& suffix)
		{
			if (!prefix.isEmpty() && text.startsWith(prefix))
				text.remove(0, prefix.size());
			if (!suffix.isEmpty() && text.endsWith(suffix))
				text.chop(suffix.size());
			bool ok = false;
			const double value = box.locale().toDouble(text.trimmed(), &ok);
			if (!ok || !std::isfinite(value))
				return std::nullopt;
			return value;
		}

		/// Qt refuses a well-formed number outside the range, and a minus sign where the range
		/// has no negative numbers (so "-40" would become "40"); keep them while typing, the end
		/// of the edit brings the number into the range.
		QValidator::State keepOutOfRange(const QAbstractSpinBox& box, QValidator::State qtState, const QString& text, const QString& prefix,
			const QString& suffix, double minimum, double maximum)
		{
			if (qtState != QValidator::Invalid)
				return qtState;
			QString bare = text;
			if (!prefix.isEmpty() && bare.startsWith(prefix))
				bare.remove(0, prefix.size());
			if (!suffix.isEmpty() && bare.endsWith(suffix))
				bare.chop(suffix.size());
			bare = bare.trimmed();
			if (bare == QStringLiteral("-") || bare == box.locale().negativeSign())
				return QValidator::Intermediate;
			const std::optional<double> value = numberIn(box, text, prefix, suffix);
			return value && (*value > maximum || *value < minimum) ? QValidator::Intermediate : qtState;
		}

		/// The end of the range nearest to a typed value outside it; empty inside the range.
		std::optional<double> nearestEnd(const std::optional<double>& value, double minimum, double maximum)
		{
			if (!value)
				return std::nullopt;
			if (*value > maximum)
				return maximum;
			if (*value < minimum)
				return minimum;
			return std::nullopt;
		}

		QString rangeTextOf(const QString& minimum, const QString& maximum)
		{
			return QCoreApplication::translate("ClampingSpinBox", "From %1 to %2").arg(minimum, maximum);
		}

		/// Shows the range as the tool tip when the owner gave the box none.
		bool showRangeTip(QWidget& box, QEvent* event, const QString& range)
		{
			if (event->type() != QEvent::ToolTip || !box.toolTip().isEmpty())
				return false;
			QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), range, &box);
			return true;
		}
	}

	template <typename QtSpinBox>
	QValidator::State ClampingSpinBoxBase<QtSpinBox>::validate(QString& text, int& position) const
	{
		const QValidator::State qtState = QtSpinBox::validate(text, position);
		return keepOutOfRange(*this, qtState, text, this->prefix(), this->suffix(), this->minimum(), this->maximum());
	}

	template <typename QtSpinBox>
	void ClampingSpinBoxBase<QtSpinBox>::fixup(QString& text) const
	{
		const std::optional<double> typed = numberIn(*this, text, this->prefix(), this->suffix());
		if (const std::optional<double> end = nearestEnd(typed, this->minimum(), this->maximum()))
		{
			// The end of the range is a value of the box's own type: a whole number for QSpinBox.
			using Value = decltype(this->minimum());
			text = this->prefix() + this->textFromValue(static_cast<Value>(*end)) + this->suffix();
			return;
		}
		QtSpinBox::fixup(text);
	}

	template <typename QtSpinBox>
	QString ClampingSpinBoxBase<QtSpinBox>::rangeText() const
	{
		return rangeTextOf(this->textFromValue(this->minimum()), this->textFromValue(this->maximum()));
	}

	template <typename QtSpinBox>
	bool ClampingSpinBoxBase<QtSpinBox>::event(QEvent* event)
	{
		return showRangeTip(*this, event, rangeText()) || QtSpinBox::event(event);
	}

	template class ClampingSpinBoxBase<QDoubleSpinBox>;
	template class ClampingSpinBoxBase<QSpinBox>;
}
