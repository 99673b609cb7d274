#pragma once
// The editor of one analog input of a UR tool: its type and its value.

#include "UniversalRobots/URRobotState.h"

#include <QtCore/QMetaType>
#include <QtWidgets/QWidget>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace Ui
{
	class ToolAnalogInputWidget;
}

namespace Vantorel::Robotics
{
	/// The labels of the input types, in the order the type list shows them.
	inline const std::map<ToolAnalogType, std::string> TOOL_ANALOG_TYPE_NAMES = {
		{ToolAnalogType::Current, "Current (mA)"},
		{ToolAnalogType::Voltage, "Voltage (V)"},
	};

	/// The values an input of a type can take, in the type's unit: current 4 to 20 mA,
	/// voltage 0 to 10 V; any other type number 0 to 0.
	struct ToolAnalogRange
	{
		double lower = 0.0;
		double upper = 0.0;
	};
	ToolAnalogRange toolAnalogRange(ToolAnalogType type);

	/// One tool analog input: a type list, a slider and a spin box kept in step. The slider
	/// counts hundredths of the unit (position floor(value × 100)); the spin box holds the
	/// value with two decimals. User edits leave as `typeChanged` (after the controls moved to
	/// the new type's lower limit; no `valueChanged` then) and `valueChanged`; states from the
	/// robot come in through `setInputState`, which emits nothing.
	///
	/// Threads: GUI thread only.
	class ToolAnalogInputWidget : public QWidget
	{
		Q_OBJECT

	public:
		/// An editor titled `name`, showing "Current (mA)" with the controls' default ranges
		/// until a type is chosen or a state is set.
		explicit ToolAnalogInputWidget(const std::string& name, QWidget* parent = nullptr);
		~ToolAnalogInputWidget() override;

		/// Shows `input` without emitting anything: selects its type (kept when the list has no
		/// such type), sets the type's ranges and the value, which the controls limit to them.
		void setInputState(const URRobotState::AnalogIoState::Input& input);

		/// The form, for callers that inspect the controls.
		const Ui::ToolAnalogInputWidget& form() const { return *m_ui; }
		/// The state last given to `setInputState`, unlimited; empty before the first.
		const std::optional<URRobotState::AnalogIoState::Input>& lastInputState() const { return m_lastInputState; }

	Q_SIGNALS:
		/// The user changed the value (in the unit of the shown type).
		void valueChanged(double value);
		/// The user chose another type.
		void typeChanged(URRobotState::AnalogIoState::Type type);

	private Q_SLOTS:
		/// From the spin box.
		void onValueChanged(double value);
		/// From the slider, in hundredths.
		void onValueChanged(int position);
		/// From the type list.
		void onTypeChanged(int index);

	private:
		/// The type of list item `index`; `Current` when its data holds no type.
		ToolAnalogType typeOfItem(int index) const;

		std::unique_ptr<Ui::ToolAnalogInputWidget> m_ui;
		std::optional<URRobotState::AnalogIoState::Input> m_lastInputState;
	};
}

Q_DECLARE_METATYPE(Vantorel::Robotics::ToolAnalogType)
