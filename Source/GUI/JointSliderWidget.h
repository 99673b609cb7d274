#pragma once
// One joint's row in the joint goal panel: its name and unit, a slider and a spin box.

#include <QtWidgets/QWidget>

#include <memory>

namespace Ui
{
	class JointSliderWidget;
}

namespace Vantorel::Robotics
{
	class RobotJoint;

	/// Shows and edits one joint's goal value: degrees for a rotational joint, millimetres for
	/// every other type, with the slider in whole units and the spin box to two decimals.
	///
	/// The widget keeps the value it was last given (`setValue`) or the user chose, exactly:
	/// `value()` returns it unrounded, whatever the controls show. A value the user chooses is
	/// limited to the joint's limits before it is kept and emitted (the slider's whole-unit
	/// ends lie just outside them). A joint that mimics another gets no connections: its
	/// controls follow only `setValue`.
	///
	/// Threads: GUI thread only.
	class JointSliderWidget : public QWidget
	{
		Q_OBJECT

	public:
		/// `jointID` is the widget's index in its panel, carried by `valueChanged`.
		JointSliderWidget(std::shared_ptr<const RobotJoint> joint, int jointID, QWidget* parent = nullptr);
		~JointSliderWidget() override;

		/// Shows a joint value (radians, or millimetres) without emitting anything and keeps it
		/// as given. A value that is not finite is ignored.
		void setValue(double value);
		/// The value kept: radians for a rotational joint, else millimetres.
		double value() const { return m_value; }
		/// `value` limited to the limits of `joint`; limits that make no interval (NaN,
		/// crossed) limit nothing.
		static double limitedTo(const RobotJoint& joint, double value);
		std::shared_ptr<const RobotJoint> joint() const { return m_joint; }
		int jointID() const { return m_jointID; }

		/// The form, for callers that inspect the controls.
		const Ui::JointSliderWidget& form() const { return *m_ui; }

	Q_SIGNALS:
		/// The user moved the slider or changed the spin box; the joint value in radians
		/// (millimetres), within the joint's limits.
		void valueChanged(int jointID, double valueRad);

	private Q_SLOTS:
		/// From either control, with the value as displayed (degrees or millimetres).
		void onValueChanged(double valueShown);

	private:
		bool isRotational() const;
		double shownOf(double value) const;
		double valueOf(double shown) const;
		/// Puts `value` on both controls without signals.
		void show(double value);

		std::shared_ptr<const RobotJoint> m_joint;
		std::unique_ptr<Ui::JointSliderWidget> m_ui;
		int m_jointID;
		double m_value = 0.0;
	};
}
