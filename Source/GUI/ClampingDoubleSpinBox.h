#pragma once
// Number fields that take a typed value outside their range as the nearest end of the range.

#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QSpinBox>

#include <optional>

namespace Vantorel::Robotics
{
	/// A `QDoubleSpinBox` that lets the user type any number: Qt's own refuses the keystroke
	/// that would leave the range, so with a maximum of 30 typing "50" leaves 5, and with a
	/// limit of 166 typing "170" leaves 17. Here a typed value outside the range is kept while
	/// typing and becomes the nearer end of the range when the edit ends (Return, or leaving
	/// the field). The range is the box's tool tip unless the owner set one. Everything else
	/// is Qt's.
	///
	/// Threads: GUI thread only.
	class ClampingDoubleSpinBox : public QDoubleSpinBox
	{
	public:
		explicit ClampingDoubleSpinBox(QWidget* parent = nullptr);

		QValidator::State validate(QString& text, int& position) const override;
		void fixup(QString& text) const override;

		/// "From <minimum> to <maximum>", as the box shows its numbers.
		QString rangeText() const;

	protected:
		bool event(QEvent* event) override;

	private:
		/// The number in `text` without prefix and suffix; empty when it is none.
		std::optional<double> typedNumber(const QString& text) const;
	};

	/// The whole-number field with the same behaviour as `ClampingDoubleSpinBox`.
	///
	/// Threads: GUI thread only.
	class ClampingSpinBox : public QSpinBox
	{
	public:
		explicit ClampingSpinBox(QWidget* parent = nullptr);

		QValidator::State validate(QString& text, int& position) const override;
		void fixup(QString& text) const override;

		/// "From <minimum> to <maximum>".
		QString rangeText() const;

	protected:
		bool event(QEvent* event) override;

	private:
		std::optional<double> typedNumber(const QString& text) const;
	};
}
