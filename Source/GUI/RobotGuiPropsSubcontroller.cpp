/*
 * Binds six integer spin boxes to one settings record, in both directions. The constructor chains
 * each box's change signal to guiPropsChanged, which carries no values, so a listener calls
 * guiProperties to read all six together. setGuiProperties writes through silent setters, so
 * loading a record does not come back as an edit.
 */
#include "GUI/RobotGuiPropsSubcontroller.h"

#include "GUI/FocusedWheel.h"
#include "Model/RobotGUIProperties.h"

#include "ui_RobotGuiPropsSubcontroller.h"

#include <Core/Log.h>
#include <Gui/QtHelpers.h>

namespace Vantorel::Robotics
{
	RobotGuiPropsSubcontroller::RobotGuiPropsSubcontroller(QWidget* parent)
		: QWidget(parent)
		, ui(std::make_unique<Ui::RobotGuiPropsSubcontroller>())
	{
		ui->setupUi(this);
		// Runs after setupUi, because the child spin boxes do not exist before it.
		takeWheelOnlyWhenFocused(this);
		QtHelpers::makeExpandable(ui->groupBox_guiProps);
		ui->groupBox_guiProps->setChecked(false);
		// The overload is named because Qt 5 also has a QString valueChanged; the int argument is
		// dropped on forwarding.
		for (QSpinBox* box : {ui->spinBox_axis, ui->spinBox_transOffset, ui->spinBox_transAxialOffset, ui->spinBox_rotOffset,
				 ui->spinBox_radius, ui->spinBox_radiusDelta})
			connect(box, qOverload<int>(&QSpinBox::valueChanged), this, &RobotGuiPropsSubcontroller::guiPropsChanged);
	}

	// Defined here, where the Ui type is complete, as unique_ptr needs to delete it.
	RobotGuiPropsSubcontroller::~RobotGuiPropsSubcontroller() = default;

	std::shared_ptr<RobotGUIProperties> RobotGuiPropsSubcontroller::guiProperties() const
	{
		auto properties = std::make_shared<RobotGUIProperties>();
		properties->axis = ui->spinBox_axis->value();
		properties->transOffset = ui->spinBox_transOffset->value();
		properties->transAxialOffset = ui->spinBox_transAxialOffset->value();
		properties->rotOffset = ui->spinBox_rotOffset->value();
		properties->radius = ui->spinBox_radius->value();
		properties->radiusDelta = ui->spinBox_radiusDelta->value();
		return properties;
	}

	void RobotGuiPropsSubcontroller::setGuiProperties(const std::shared_ptr<const RobotGUIProperties>& properties)
	{
		if (!properties)
		{
			VANTOREL_LOG(4, "RobotGuiPropsSubcontroller", "No GUI properties to show");
			return;
		}
		// A box clamps what it is given: with a maximum of 99, 120 would read back as 99.
		QtHelpers::setSilent(ui->spinBox_axis, properties->axis);
		QtHelpers::setSilent(ui->spinBox_transOffset, properties->transOffset);
		QtHelpers::setSilent(ui->spinBox_transAxialOffset, properties->transAxialOffset);
		QtHelpers::setSilent(ui->spinBox_rotOffset, properties->rotOffset);
		QtHelpers::setSilent(ui->spinBox_radius, properties->radius);
		QtHelpers::setSilent(ui->spinBox_radiusDelta, properties->radiusDelta);
	}
}
