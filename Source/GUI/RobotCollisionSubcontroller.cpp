/*
 * Lets a user pick one of three collision presets and hands it to the robot only when "Apply" is
 * clicked. The choice travels as text: the combo box holds display names, a click passes the
 * current one to `onChooseCollisionSetting`, and the name table turns it back into a preset, just
 * as it turns the robot's active preset into a name at construction. The strings in the combo box
 * and the table must therefore match letter for letter.
 */
#include "GUI/RobotCollisionSubcontroller.h"

#include "RobotControlInterfaces.h"

#include <Core/Log.h>

#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <array>
#include <utility>

namespace Vantorel::Robotics
{
	namespace
	{
		/// Preset and display name. Look-ups scan from the front, so the first entry
		/// ("Careful") is also what an unknown preset or name falls back to.
		const std::array<std::pair<CollisionDetectionPreset, const char*>, 3> kPresetNames{{
			{CollisionDetectionPreset::Careful, "Careful"},
			{CollisionDetectionPreset::Compliant, "Compliant"},
			{CollisionDetectionPreset::Off, "Off"},
		}};

		QString nameOf(CollisionDetectionPreset preset)
		{
			for (const auto& [value, name] : kPresetNames)
				if (value == preset)
					return QString::fromLatin1(name);
			return QStringLiteral("Careful");
		}

		CollisionDetectionPreset presetNamed(const QString& text)
		{
			for (const auto& [value, name] : kPresetNames)
				if (text == QLatin1String(name))
					return value;
			return CollisionDetectionPreset::Careful;
		}
	}

	RobotCollisionSubcontroller::RobotCollisionSubcontroller(CollisionDetectionPresetInterface* presetInterface, QWidget* parent)
		: QWidget(parent)
		, m_interface(presetInterface)
	{
		auto* layout = new QVBoxLayout(this);
		layout->addWidget(new QLabel(QStringLiteral("Collision Detection Preset"), this));
		m_comboBox = new QComboBox(this);
		// The row order differs from the table's, which has no effect because names, not indices,
		// link the two. "Off" is row 0 and so stays selected when there is no interface to ask.
		m_comboBox->addItems({QStringLiteral("Off"), QStringLiteral("Careful"), QStringLiteral("Compliant")});
		layout->addWidget(m_comboBox);
		m_applyButton = new QPushButton(QStringLiteral("Apply"), this);
		layout->addWidget(m_applyButton);

		if (m_interface)
			m_comboBox->setCurrentText(nameOf(m_interface->activeCollisionSetting()));
		connect(m_applyButton, &QPushButton::clicked, this, [this] { onChooseCollisionSetting(m_comboBox->currentText()); });
	}

	RobotCollisionSubcontroller::~RobotCollisionSubcontroller() { disconnectAll(); }

	void RobotCollisionSubcontroller::onChooseCollisionSetting(const QString& text)
	{
		if (!m_interface)
		{
			VANTOREL_LOG(4, "", "No collision interface provided");
			return;
		}
		const CollisionDetectionPreset preset = presetNamed(text);
		// A refused preset leaves `m_appliedPreset` at the last one that was accepted.
		if (m_interface->activateCollisionPreset(preset))
			m_appliedPreset = preset;
		else
			VANTOREL_LOG(4, "", "Could not set chosen collision preset " << text.toStdString());
	}
}
