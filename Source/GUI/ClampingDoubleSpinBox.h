#pragma once
// A number field that takes a typed value above its maximum as the maximum.

#include <QtWidgets/QDoubleSpinBox>

#include <optional>

namespace Vantorel::Robotics
{
	/// A `QDoubleSpinBox` that lets the user type any number: Qt's own refuses the keystroke
	/// that would go past the maximum, so with a maximum of 30 typing "50" leaves 5. Here a
	/// typed value above the maximum is kept while typing and becomes the maximum when the
	/// edit ends (Return, or leaving the field). Everything else is Qt's.
	///
	/// Threads: GUI thread only.
	class ClampingDoubleSpinBox : public QDoubleSpinBox
	{
	public:
		explicit ClampingDoubleSpinBox(QWidget* parent = nullptr);

		QValidator::State validate(QString& text, int& position) const override;
		void fixup(QString& text) const override;

	private:
		/// The number in `text` without prefix and suffix; empty when it is none.
		std::optional<double> typedNumber(const QString& text) const;
	};
}
