#pragma once
// The robot control panel's chooser of a robot's collision-detection preset.

#include "RobotEnumerations.h"

#include <Core/Configurable.h>
#include <Core/Signal.h>

#include <QtWidgets/QWidget>

class QComboBox;
class QPushButton;

namespace Vantorel::Robotics
{
	class CollisionDetectionPresetInterface;

	/// A label, a combo box with the presets "Off", "Careful" and "Compliant", and "Apply".
	/// The combo box opens on the preset in force at construction and does not follow later
	/// changes made elsewhere; only "Apply" (or a direct call of `onChooseCollisionSetting`)
	/// hands a preset to the robot, synchronously. Without an interface the panel shows "Off"
	/// and "Apply" only logs. Messages go to the host log at error level, no category.
	///
	/// Threads: GUI thread only.
	class RobotCollisionSubcontroller : public QWidget, public Vantorel::SignalReceiver, public Vantorel::Configurable
	{
		Q_OBJECT

	public:
		/// `presetInterface` is the stream's preset interface, null when it has none; not owned, it
		/// must outlive the panel.
		RobotCollisionSubcontroller(CollisionDetectionPresetInterface* presetInterface, QWidget* parent = nullptr);
		~RobotCollisionSubcontroller() override;

		/// The preset of the last successful application; Off before the first.
		CollisionDetectionPreset appliedPreset() const { return m_appliedPreset; }

		/// The controls, for callers that inspect or drive them.
		QComboBox* presetComboBox() const { return m_comboBox; }
		QPushButton* applyButton() const { return m_applyButton; }

	public Q_SLOTS:
		/// Applies the preset named `text` ("Off", "Careful", "Compliant"; any other text means
		/// Careful).
		void onChooseCollisionSetting(const QString& text);

	private:
		CollisionDetectionPresetInterface* m_interface = nullptr;
		CollisionDetectionPreset m_appliedPreset = CollisionDetectionPreset::Off;
		QComboBox* m_comboBox = nullptr;
		QPushButton* m_applyButton = nullptr;
	};
}
