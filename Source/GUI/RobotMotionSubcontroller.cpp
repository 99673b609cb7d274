#include "GUI/RobotMotionSubcontroller.h"

#include "CartesianInterpolationJointMotionGenerator.h"
#include "CartesianInterpolationMotionGenerator.h"
#include "FakeRobotControlStream.h"
#include "GUI/GoalStateVisualization.h"
#include "GUI/RobotGoalSubcontroller.h"
#include "HoldJointPositionMotionGenerator.h"
#include "JointPositionMotionGenerator.h"
#include "Model/RobotGroup.h"
#include "Plugin/RoboticsPluginSettings.h"
#include "RobotControlInterfaces.h"
#include "RobotInstance.h"
#include "RobotState.h"
#include "RobotStateStream.h"
#include "ui_RobotMotionSubcontroller.h"

#include <Core/Log.h>
#include <Core/Properties.h>
#include <Gui/PropertiesWidget.h>
#include <Gui/QtHelpers.h>

#include <QtCore/QTimer>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kCategory = "RobotMotionSubcontroller";
		constexpr int kStatusPollMs = 500;
		constexpr int kCartesianTab = 0;

		double radiansOf(double degrees) { return degrees * M_PI / 180.0; }

		void setStatusLabel(QLabel* label, const char* text, const char* colour)
		{
			label->setText(QCoreApplication::translate("RobotMotionSubcontroller", text));
			label->setStyleSheet(QString("QLabel { background-color : %1; }").arg(colour));
		}
	}

	RobotMotionSubcontroller::RobotMotionSubcontroller(
		RobotStateStream* stream, RobotGoalSubcontroller* goalSubcontroller, QWidget* collisionWidget, QWidget* parent)
		: QWidget(parent)
		, stream(stream)
		, goalSubcontroller(goalSubcontroller)
		, collisionWidget(collisionWidget)
		, interfaces(stream)
		, ui(std::make_unique<Ui::RobotMotionSubcontroller>())
	{
		ui->setupUi(this);
		offers.cartesian = interfaces->controlInterface<CartesianStreamingControlInterface>()
			|| interfaces->controlInterface<CartesianPTPControlInterface>();
		offers.jointStreaming = interfaces->controlInterface<JointStreamingControlInterface>() != nullptr;
		offers.controllerConfigurations = interfaces->controlInterface<ControllerConfigurationInterface>() != nullptr;
		offers.status = interfaces->controlInterface<StatusInterface>() != nullptr;
		offers.simulated = dynamic_cast<FakeRobotControlStream*>(stream) != nullptr;

		connect(ui->tabWidget_interp, &QTabWidget::currentChanged, this, [this] { updateStatus(); });
		setUpSimulationControls();

		// A local settings object: it reads the current limits now and is gone when the panel
		// is built, so that changes made in the settings dialog reach the next panel.
		RateLimits hardLimits;
		{
			RoboticsPluginSettings settings;
			hardLimits = settings.hardRateLimits();
			applyHardLimitsToSpinBoxes(hardLimits, settings.maxVelDegPerSec, settings.maxAccDegPerSecSq);
		}

		followGoalRobotGroup();
		addControllerTabs();
		if (collisionWidget)
			collisionWidget->setVisible(interfaces->controlInterface<CollisionDetectionPresetInterface>() != nullptr);

		connect(ui->pushButton_clearErrors, &QPushButton::clicked, this, &RobotMotionSubcontroller::onClearError);
		connect(ui->pushButton_execute, &QPushButton::clicked, this, &RobotMotionSubcontroller::onExecute);
		connect(ui->pushButton_stop, &QPushButton::clicked, this, &RobotMotionSubcontroller::onStop);
		ui->pushButton_execute->setEnabled(offers.status);
		ui->pushButton_stop->setEnabled(offers.status);

		followStatus(hardLimits);

		updateStatus();
		statusTimer = new QTimer(this);
		connect(statusTimer, &QTimer::timeout, this, &RobotMotionSubcontroller::updateStatus);
		statusTimer->start(kStatusPollMs);
	}

	RobotMotionSubcontroller::~RobotMotionSubcontroller()
	{
		// Waits for a report being delivered on the motion thread; none arrives afterwards.
		disconnectAll();
		if (lockConnection)
			lockConnection->disconnect();
		lockConnection.reset();
		m_lastMotionResult.reset();
	}

	void RobotMotionSubcontroller::setUpSimulationControls()
	{
		connect(ui->pushButton_setJointPosition, &QPushButton::clicked, this, &RobotMotionSubcontroller::onSetJointPositions);
		ui->pushButton_setJointPosition->setVisible(offers.simulated);
		connect(ui->checkBox_lockCurrentToGoal, &QCheckBox::toggled, this, &RobotMotionSubcontroller::onToggleLockCurrentToGoal);
		ui->checkBox_lockCurrentToGoal->setVisible(offers.simulated);
	}

	void RobotMotionSubcontroller::applyHardLimitsToSpinBoxes(const RateLimits& hardLimits, double maxVelDegPerSec, double maxAccDegPerSecSq)
	{
		// The degree boxes take the settings in degrees, not the radians of the limits, so that
		// no round trip through π changes the figure the user set. The joint tab's millimetre
		// boxes (prismatic joints) keep their form maximum.
		ui->doubleSpinBox_cart_speed_mmPerSec->setMaximum(hardLimits.maxTranslationalVelocity);
		ui->doubleSpinBox_cart_acc_mmPerSecSq->setMaximum(hardLimits.maxTranslationalAcceleration);
		ui->doubleSpinBox_cart_speed_degPerSec->setMaximum(maxVelDegPerSec);
		ui->doubleSpinBox_joint_speed_degPerSec->setMaximum(maxVelDegPerSec);
		ui->doubleSpinBox_cart_acc_degPerSecSq->setMaximum(maxAccDegPerSecSq);
		ui->doubleSpinBox_joint_acc_degPerSecSq->setMaximum(maxAccDegPerSecSq);
	}

	std::shared_ptr<const RobotInstance> RobotMotionSubcontroller::goalRobot() const
	{
		const GoalStateVisualization* ghost = goalSubcontroller ? goalSubcontroller->goalStateVisualization() : nullptr;
		return ghost ? ghost->robotInstance() : nullptr;
	}

	void RobotMotionSubcontroller::followGoalRobotGroup()
	{
		if (const auto robot = goalRobot())
			const_cast<RobotInstance&>(*robot).activeGroupChanged.connect(this, [this] { updateCartesianTab(); });
		updateCartesianTab();
	}

	void RobotMotionSubcontroller::updateCartesianTab()
	{
		const auto robot = goalRobot();
		const auto group = robot ? robot->activeGroup() : nullptr;
		const auto endEffectors = group ? group->endEffectors() : std::nullopt;
		const bool hasEndEffectors = endEffectors && endEffectors->size() > 0;
		ui->tabWidget_interp->setTabEnabled(kCartesianTab, !hasEndEffectors && (offers.cartesian || offers.jointStreaming));
	}

	void RobotMotionSubcontroller::addControllerTabs()
	{
		auto* configurations = interfaces->controlInterface<ControllerConfigurationInterface>();
		if (!configurations)
		{
			ui->groupBox_controlMethod->hide();
			return;
		}
		ui->tabWidget_controlMethod->setVisible(true);
		for (const ControllerConfiguration& configuration : configurations->controllers())
		{
			auto* tab = new QWidget();
			auto* layout = new QVBoxLayout(tab);
			auto* properties = new Vantorel::PropertiesWidget();
			properties->setProperties(configuration.parameters);
			layout->addWidget(properties);
			ui->tabWidget_controlMethod->addTab(tab, QString::fromStdString(configuration.name));
		}
	}

	void RobotMotionSubcontroller::followStatus(const RateLimits& hardLimits)
	{
		auto* status = interfaces->controlInterface<StatusInterface>();
		if (!status)
			return;
		// Every new panel pushes the current hard limits to the stream.
		status->setRateLimits(hardLimits);
		status->motionStarted.connect(this, [this] {
			motionStartedSignal.emitSignal();
			postStatusUpdate();
		});
		status->motionFinished.connect(this, [this] {
			motionFinishedSignal.emitSignal();
			postStatusUpdate();
		});
	}

	void RobotMotionSubcontroller::postStatusUpdate()
	{
		// The handlers run on the motion thread: hand the widgets' refresh to the GUI thread,
		// which also destroys the panel, so the weak hold tells there whether it still exists.
		std::weak_ptr<int> panelAlive = alive;
		Vantorel::QtHelpers::runOnMainThread(
			[this, panelAlive] {
				if (panelAlive.lock())
					updateStatus();
			},
			0);
	}

	void RobotMotionSubcontroller::updateStatus()
	{
		if (!stream)
			return;
		ui->pushButton_setJointPosition->setEnabled(!lockConnection);

		auto* status = interfaces->controlInterface<StatusInterface>();
		if (!status)
			return;
		const bool error = status->isError();
		const bool moving = status->isMoving();
		const bool ready = status->canStartNewMotion();
		ui->pushButton_clearErrors->setEnabled(error);
		ui->pushButton_stop->setEnabled(moving);
		ui->pushButton_execute->setEnabled(ready);

		if (ready)
			setStatusLabel(ui->label_status, "Ready", "green");
		else if (moving)
			setStatusLabel(ui->label_status, "Moving", "blue");
		else if (error)
			setStatusLabel(ui->label_status, "Error", "red");
		else
			setStatusLabel(ui->label_status, "Not Enabled", "gray");
	}

	void RobotMotionSubcontroller::onExecute()
	{
		// Before every check: choosing a controller is worth doing even when no motion follows.
		activateSelectedController();

		const RateLimits cartesian = cartesianLimits();
		const RateLimits joint = jointLimits();

		const auto record = stream->lastData();
		if (!record || !record->robotState())
		{
			VANTOREL_LOG(4, kCategory, "No robot state available");
			return;
		}

		const std::unique_ptr<RobotGoalSubcontroller::Goal> goal = goalSubcontroller ? goalSubcontroller->currentGoal() : nullptr;
		if (const auto* hold = dynamic_cast<const RobotGoalSubcontroller::HoldPositionGoal*>(goal.get()))
		{
			startHold(hold->duration);
			return;
		}
		const auto* motion = dynamic_cast<const RobotGoalSubcontroller::MotionGoal*>(goal.get());
		if (!motion)
			return;
		if (ui->tabWidget_interp->currentIndex() != kCartesianTab)
			startJointMotion(motion->jointPos, joint);
		else
			startCartesianMotion(motion->world_T_endpoint, cartesian);
	}

	void RobotMotionSubcontroller::activateSelectedController()
	{
		auto* configurations = interfaces->controlInterface<ControllerConfigurationInterface>();
		if (!configurations)
			return;
		const std::string title = ui->tabWidget_controlMethod->tabText(ui->tabWidget_controlMethod->currentIndex()).toStdString();
		const auto offered = configurations->controllers();
		const auto chosen = std::find_if(offered.begin(), offered.end(), [&](const ControllerConfiguration& c) { return c.name == title; });
		if (chosen == offered.end())
			return;
		ControllerConfiguration copy = *chosen;
		if (QWidget* tab = ui->tabWidget_controlMethod->currentWidget())
		{
			if (auto* edited = tab->findChild<Vantorel::PropertiesWidget*>())
			{
				Vantorel::Properties values;
				edited->configuration(&values);
				copy.parameters = values;
			}
		}
		configurations->activateController(copy);
	}

	RateLimits RobotMotionSubcontroller::cartesianLimits() const
	{
		return {ui->doubleSpinBox_cart_speed_mmPerSec->value(), radiansOf(ui->doubleSpinBox_cart_speed_degPerSec->value()),
			ui->doubleSpinBox_cart_acc_mmPerSecSq->value(), radiansOf(ui->doubleSpinBox_cart_acc_degPerSecSq->value())};
	}

	RateLimits RobotMotionSubcontroller::jointLimits() const
	{
		return {ui->doubleSpinBox_joint_speed_mmPerSec->value(), radiansOf(ui->doubleSpinBox_joint_speed_degPerSec->value()),
			ui->doubleSpinBox_joint_acc_mmPerSecSq->value(), radiansOf(ui->doubleSpinBox_joint_acc_degPerSecSq->value())};
	}

	void RobotMotionSubcontroller::startHold(std::optional<double> duration)
	{
		auto* streaming = interfaces->controlInterface<JointStreamingControlInterface>();
		if (!streaming)
		{
			VANTOREL_LOG(4, kCategory, "This robot can't hold its position without a joint streaming interface");
			return;
		}
		HoldJointPositionMotionGenerator::Parameters parameters;
		parameters.duration = duration;
		m_lastMotionResult = streaming->startMotion(std::make_unique<HoldJointPositionMotionGenerator>(parameters.clone()));
	}

	void RobotMotionSubcontroller::startJointMotion(const Eigen::VectorXd& target, const RateLimits& limits)
	{
		// Streaming first: the generator keeps the motion within the limits cycle by cycle.
		if (auto* streaming = interfaces->controlInterface<JointStreamingControlInterface>())
		{
			JointPositionMotionGenerator::Parameters parameters;
			parameters.target = target;
			parameters.rateLimits = limits;
			m_lastMotionResult = streaming->startMotion(std::make_unique<JointPositionMotionGenerator>(parameters.clone()));
			return;
		}
		if (auto* ptp = interfaces->controlInterface<JointPTPControlInterface>())
		{
			m_lastMotionResult = ptp->startMotion(target, limits);
			return;
		}
		VANTOREL_LOG(4, kCategory, "This robot doesn't support joint motions");
	}

	void RobotMotionSubcontroller::startCartesianMotion(const Eigen::Isometry3d& target, const RateLimits& limits)
	{
		// The robot's own straight-line planner first, then ours.
		if (auto* ptp = interfaces->controlInterface<CartesianPTPControlInterface>())
		{
			m_lastMotionResult = ptp->startMotion(target, limits);
			return;
		}
		CartesianInterpolationMotionGenerator::Parameters parameters;
		parameters.target = target;
		parameters.rateLimits = limits;
		if (auto* streaming = interfaces->controlInterface<CartesianStreamingControlInterface>())
		{
			m_lastMotionResult = streaming->startMotion(std::make_unique<CartesianInterpolationMotionGenerator>(parameters.clone()));
			return;
		}
		if (auto* jointStreaming = interfaces->controlInterface<JointStreamingControlInterface>())
		{
			m_lastMotionResult = jointStreaming->startMotion(std::make_unique<CartesianInterpolationJointMotionGenerator>(parameters.clone()));
			return;
		}
		VANTOREL_LOG(4, kCategory, "This robot doesn't support Cartesian linear motions");
	}

	void RobotMotionSubcontroller::onStop()
	{
		if (auto* status = interfaces->controlInterface<StatusInterface>())
			status->stopMotion();
		updateStatus();
	}

	void RobotMotionSubcontroller::onClearError()
	{
		if (auto* status = interfaces->controlInterface<StatusInterface>())
			status->tryRecoverFromError();
		updateStatus();
	}

	void RobotMotionSubcontroller::onSetJointPositions()
	{
		auto* simulated = dynamic_cast<FakeRobotControlStream*>(stream);
		if (!simulated)
		{
			VANTOREL_LOG(4, kCategory, "This is not a simulated stream, can't set joint positions");
			return;
		}
		const auto goal = goalSubcontroller ? goalSubcontroller->currentMotionGoal() : nullptr;
		if (!goal)
		{
			VANTOREL_LOG(4, kCategory, "No pose to set");
			return;
		}
		// The simulated robot refuses a vector of the wrong size itself.
		simulated->setJointPositions(goal->jointPos);
	}

	void RobotMotionSubcontroller::onToggleLockCurrentToGoal(bool checked)
	{
		if (checked)
		{
			onSetJointPositions();
			if (!lockConnection && goalSubcontroller)
				lockConnection = goalSubcontroller->goalChanged.connect(this, [this] { onSetJointPositions(); });
		}
		else if (lockConnection)
		{
			lockConnection->disconnect();
			lockConnection.reset();
		}
		updateStatus();
	}
}
