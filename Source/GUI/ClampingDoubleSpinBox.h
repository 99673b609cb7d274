#pragma once
// Number fields that take a typed value outside their range as the nearest end of the range.

#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QSpinBox>

namespace Vantorel::Robotics
{
	/// A Qt spin box (`QSpinBox` or `QDoubleSpinBox`) that lets the user type any number: Qt's
	/// own refuses the keystroke that would leave the range, so with a maximum of 30 typing "50"
	/// leaves 5, and with a limit of 166 typing "170" leaves 17. Here a typed value outside the
	/// range is kept while typing and becomes the nearer end of the range when the edit ends
	/// (Return, or leaving the field). The range is the box's tool tip unless the owner set one.
	/// Everything else is Qt's.
	///
	/// Threads: GUI thread only.
	template <typename QtSpinBox>
	class ClampingSpinBoxBase : public QtSpinBox
	{
	public:
		explicit ClampingSpinBoxBase(QWidget* parent = nullptr) : QtSpinBox(parent) {}

		QValidator::State validate(QString& text, int& position) const override;
		void fixup(QString& text) const override;

		/// "From <minimum> to <maximum>", as the box shows its numbers.
		QString rangeText() const;

	protected:
		bool event(QEvent* event) override;
	};

	extern template class ClampingSpinBoxBase<QDoubleSpinBox>;
	extern template class ClampingSpinBoxBase<QSpinBox>;

	/// The decimal field: typing "170" into a box of −166 … 166 gives 166.
	class ClampingDoubleSpinBox : public ClampingSpinBoxBase<QDoubleSpinBox>
	{
	public:
		using ClampingSpinBoxBase::ClampingSpinBoxBase;
	};

	/// The whole-number field with the same behaviour.
	class ClampingSpinBox : public ClampingSpinBoxBase<QSpinBox>
	{
	public:
		using ClampingSpinBoxBase::ClampingSpinBoxBase;
	};
}
