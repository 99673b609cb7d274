/*
 * Sets up the form of a settings panel whose stream, configuration and joint-goal functions have
 * empty bodies, so their arguments are ignored and the Properties passed to them stay as they
 * were.
 */
#include "GUI/RobotTrajectorySubcontroller.h"

#include "GUI/FocusedWheel.h"
#include "ui_RobotTrajectorySubcontroller.h"

namespace Vantorel::Robotics
{
	RobotTrajectorySubcontroller::RobotTrajectorySubcontroller(QWidget* parent)
		: QWidget(parent)
		, ui(std::make_unique<Ui::RobotTrajectorySubcontroller>())
	{
		ui->setupUi(this);
		takeWheelOnlyWhenFocused(this);
	}

	RobotTrajectorySubcontroller::~RobotTrajectorySubcontroller()
	{
		disconnectAll();
	}

	void RobotTrajectorySubcontroller::setStream(RobotStateStream*) {}

	void RobotTrajectorySubcontroller::configure(const Vantorel::Properties*) {}

	void RobotTrajectorySubcontroller::configuration(Vantorel::Properties*) const {}

	void RobotTrajectorySubcontroller::setJointGoal(Vantorel::Robotics::JointPosition) {}
}
