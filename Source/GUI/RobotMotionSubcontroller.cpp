/*
 * Runs the panel that starts, stops and watches the motions of one robot stream. The constructor
 * asks the stream for its control interfaces and shows or enables the controls that fit. "Go!"
 * runs `onExecute`, which clears the old failure, arms the log catcher and lets `startGoalMotion`
 * check the input and choose an interface; `keepResult` stores the future of the outcome.
 * `updateStatus`, called by a timer, by user actions and after motion signals, collects that
 * outcome and refreshes the widgets. Signals from the motion thread are posted to the GUI thread
 * before any widget is touched.
 */
#include "GUI/RobotMotionSubcontroller.h"

#include "CartesianInterpolationJointMotionGenerator.h"
#include "CartesianInterpolationMotionGenerator.h"
#include "FakeRobotControlStream.h"
#include "GUI/ControllerParameterCheck.h"
#include "GUI/FocusedWheel.h"
#include "GUI/GoalStateVisualization.h"
#include "GUI/RobotGoalSubcontroller.h"
#include "HoldJointPositionMotionGenerator.h"
#include "JointPositionMotionGenerator.h"
#include "Model/RobotGroup.h"
#include "RobotControlInterfaces.h"
#include "RoboticsPluginSettings.h"
#include "RobotInstance.h"
#include "RobotState.h"
#include "RobotStateStream.h"
#include "ui_RobotMotionSubcontroller.h"

#include <Core/Log.h>
#include <Core/LogCatcher.h>
#include <Core/Properties.h>
#include <Gui/PropertiesWidget.h>
#include <Gui/QtHelpers.h>

#include <QtCore/QTimer>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <array>
#include <chrono>
#include <utility>
#include <cmath>
#include <mutex>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kCategory = "RobotMotionSubcontroller";
		constexpr int kStatusPollMs = 500;
		// Has to match the tab order in the form: any other index is treated as the joint tab.
		constexpr int kCartesianTab = 0;

		double radiansOf(double degrees) { return degrees * M_PI / 180.0; }

		/// White text on a background dark enough for a contrast of at least 4.5 : 1.
		void setStatusLabel(QLabel* label, const char* text, const char* background)
		{
			const QString shown = QCoreApplication::translate("RobotMotionSubcontroller", text);
			const QString style = QString("QLabel { background-color : %1; color : white; font-weight : bold; }").arg(background);
			// The status is polled twice a second: an unchanged label is not restyled and repainted.
			if (label->text() == shown && label->styleSheet() == style)
				return;
			label->setText(shown);
			label->setStyleSheet(style);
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
		, m_reasons(Vantorel::Log::ProblemCatcher::create(Vantorel::Log::Error))
	{
		ui->setupUi(this);
		// Needs the form's widgets, so it follows `setupUi`. Property widgets created later in
		// `addControllerTabs` get their own call.
		takeWheelOnlyWhenFocused(this);
		// Taken once at construction: the flags decide what is shown, while the start methods ask
		// for the interfaces again. Either kind of Cartesian interface is enough here.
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
		// A first state that `updateStatus` refines. Without a status interface that method
		// returns before it reaches these buttons, so they stay disabled.
		ui->pushButton_execute->setEnabled(offers.status);
		ui->pushButton_stop->setEnabled(offers.status);

		followStatus(hardLimits);

		// Fills in label and buttons at once instead of leaving them as the form has them until
		// the first timer tick, half a second later.
		updateStatus();
		statusTimer = new QTimer(this);
		connect(statusTimer, &QTimer::timeout, this, &RobotMotionSubcontroller::updateStatus);
		statusTimer->start(kStatusPollMs);
	}

	RobotMotionSubcontroller::~RobotMotionSubcontroller()
	{
		// Waits for a report being delivered on the motion thread; none arrives afterwards.
		disconnectAll();
		// Follows the disconnecting, so a report still being delivered finds the catcher in place.
		Vantorel::Log::removeSink(m_reasons);
		if (lockConnection)
			lockConnection->disconnect();
		lockConnection.reset();
		m_lastMotionResult.reset();
	}

	void RobotMotionSubcontroller::setUpSimulationControls()
	{
		// Connected for every robot, but the controls are hidden unless the stream is a simulated
		// one; the slot checks the stream's type again.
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
		// The maxima have to be set before the loop below, which reads them back from the boxes to
		// build the labels.
		ui->doubleSpinBox_cart_acc_mmPerSecSq->setMaximum(hardLimits.maxTranslationalAcceleration);
		ui->doubleSpinBox_cart_speed_degPerSec->setMaximum(maxVelDegPerSec);
		ui->doubleSpinBox_joint_speed_degPerSec->setMaximum(maxVelDegPerSec);
		ui->doubleSpinBox_cart_acc_degPerSecSq->setMaximum(maxAccDegPerSecSq);
		ui->doubleSpinBox_joint_acc_degPerSecSq->setMaximum(maxAccDegPerSecSq);

		// A typed value above a maximum becomes the maximum: the maximum is shown beside the unit.
		const std::pair<QDoubleSpinBox*, QLabel*> boxes[] = {
			{ui->doubleSpinBox_cart_acc_mmPerSecSq, ui->label_acc_transl},
			{ui->doubleSpinBox_cart_acc_degPerSecSq, ui->label_acc_rot},
			{ui->doubleSpinBox_cart_speed_mmPerSec, ui->label_speed_mmPerSecUnit},
			{ui->doubleSpinBox_cart_speed_degPerSec, ui->label_speed_degPerSecUnit},
			{ui->doubleSpinBox_joint_acc_mmPerSecSq, ui->label},
			{ui->doubleSpinBox_joint_acc_degPerSecSq, ui->label_acc_rot_2},
			{ui->doubleSpinBox_joint_speed_mmPerSec, ui->label_2},
			{ui->doubleSpinBox_joint_speed_degPerSec, ui->label_speed_degPerSecUnit_2},
		};
		for (const auto& [box, unit] : boxes)
		{
			// Six significant digits without trailing zeros: 250 is shown as "250", 114.591559 as
			// "114.592".
			const QString maximum = QString::number(box->maximum(), 'g', 6);
			// Appends to the text the form gave the label, so this method may run once per panel;
			// a second run would add a second "(max ...)".
			unit->setText(QCoreApplication::translate("RobotMotionSubcontroller", "%1 (max %2)").arg(unit->text(), maximum));
			// The label already carries the suffix at this point, so the unit is its first word:
			// "mm/s (max 250)" gives "mm/s", and the tooltip reads "At most 250 mm/s".
			box->setToolTip(QCoreApplication::translate("RobotMotionSubcontroller", "At most %1 %2").arg(maximum, unit->text().section(' ', 0, 0)));
		}
	}

	std::shared_ptr<const RobotInstance> RobotMotionSubcontroller::goalRobot() const
	{
		// Null when there is no goal panel, no visualization in it or no robot in that; callers
		// treat all three alike.
		const GoalStateVisualization* ghost = goalSubcontroller ? goalSubcontroller->goalStateVisualization() : nullptr;
		return ghost ? ghost->robotInstance() : nullptr;
	}

	void RobotMotionSubcontroller::followGoalRobotGroup()
	{
		// The robot is handed out as const; the cast is needed to connect to its signal. The tab
		// is also updated once directly, since the signal reports later changes and not the
		// current group.
		if (const auto robot = goalRobot())
			const_cast<RobotInstance&>(*robot).activeGroupChanged.connect(this, [this] { updateCartesianTab(); });
		updateCartesianTab();
	}

	void RobotMotionSubcontroller::updateCartesianTab()
	{
		const auto robot = goalRobot();
		const auto group = robot ? robot->activeGroup() : nullptr;
		const auto endEffectors = group ? group->endEffectors() : std::nullopt;
		// No goal robot, no active group, an absent list and an empty list all count as having no
		// end effectors.
		const bool hasEndEffectors = endEffectors && endEffectors->size() > 0;
		// Joint streaming is enough for the tab because `startCartesianMotion` can fall back on a
		// generator that drives the joints along the line.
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
		// One tab per controller. Qt's parent relations own the raw pointers: the layout and the
		// property widget belong to the tab, and the tab to the tab widget.
		for (const ControllerConfiguration& configuration : configurations->controllers())
		{
			auto* tab = new QWidget();
			auto* layout = new QVBoxLayout(tab);
			auto* properties = new Vantorel::PropertiesWidget();
			properties->setProperties(configuration.parameters);
			layout->addWidget(properties);
			takeWheelOnlyWhenFocused(properties);
			// The title doubles as the key: `activateSelectedController` finds the configuration
			// by comparing this text with the names, so a changed or translated title would no
			// longer match.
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
		// The panel's own signal is emitted on the thread that reports the start, so whoever
		// listens to it must not touch widgets directly.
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
				// The lock is a mere test for existence. Since `this` is captured as a plain
				// pointer, nothing of the panel may be used before the test.
				if (panelAlive.lock())
					updateStatus();
			},
			0);
	}

	void RobotMotionSubcontroller::updateStatus()
	{
		if (!stream)
			return;
		// While the current position is locked to the goal, each goal change already sets the
		// joints, so the manual button is disabled.
		Vantorel::QtHelpers::setEnabledKeepingFocus(ui->pushButton_setJointPosition, !lockConnection);

		auto* status = interfaces->controlInterface<StatusInterface>();
		if (!status)
			return;
		// Comes first because it may set `m_failure`, which decides the button states and the
		// label below.
		checkMotionResult();
		const bool error = status->isError();
		const bool moving = status->isMoving();
		const bool ready = status->canStartNewMotion();
		// A failure of the last motion is held back while the robot moves, so that the label does
		// not contradict a running motion.
		const bool failed = m_failure.has_value() && !moving;
		// "Go!" disables itself while it has the focus: the focus must not move on to a field.
		Vantorel::QtHelpers::setEnabledKeepingFocus(ui->pushButton_clearErrors, error || failed);
		Vantorel::QtHelpers::setEnabledKeepingFocus(ui->pushButton_stop, moving);
		Vantorel::QtHelpers::setEnabledKeepingFocus(ui->pushButton_execute, ready);

		// The order sets the priority. After a failed motion the robot can be ready again: the
		// label then says "Error" with the reason as its tooltip, while "Go!" is enabled for
		// another try.
		if (failed)
			setStatusLabel(ui->label_status, "Error", "rgb(200, 0, 0)");
		else if (ready)
			setStatusLabel(ui->label_status, "Ready", "rgb(0, 100, 0)");
		else if (moving)
			setStatusLabel(ui->label_status, "Moving", "rgb(0, 0, 255)");
		else if (error)
			setStatusLabel(ui->label_status, "Error", "rgb(200, 0, 0)");
		else
			setStatusLabel(ui->label_status, "Not Enabled", "rgb(90, 90, 90)");
		ui->label_status->setToolTip(failed ? QString::fromStdString(*m_failure) : QString());
	}

	void RobotMotionSubcontroller::checkMotionResult()
	{
		// Nothing to collect when no motion was started or its outcome has been taken already.
		if (!m_resultPending || !m_lastMotionResult || !m_lastMotionResult->future)
			return;
		const std::shared_future<bool>& future = *m_lastMotionResult->future;
		// A wait of zero seconds just asks for the state, so the GUI thread is not blocked by a
		// running motion.
		if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
		{
			// A stream reports the end of a motion just before it fulfils the result: look again soon.
			auto* status = interfaces->controlInterface<StatusInterface>();
			// While the robot still moves, the regular poll is frequent enough; the 20 ms retry
			// covers the short gap between the end report and the result.
			if (status && !status->isMoving())
				QTimer::singleShot(20, this, &RobotMotionSubcontroller::updateStatus);
			return;
		}
		// Cleared before the result is read, so each outcome is handled once, even when `get`
		// throws.
		m_resultPending = false;
		bool endedWell = false;
		try
		{
			endedWell = future.get();
		}
		catch (const std::exception&)
		{
			// A broken promise: the motion's loop ended by an exception.
		}
		// Covers both a result of false and an exception. The reasons are read here, before the
		// catcher is disarmed below.
		if (!endedWell)
			setFailure("The motion did not end well");
		m_reasons->disarm();
	}

	void RobotMotionSubcontroller::setFailure(const std::string& fallback)
	{
		// What was logged explains more than the general sentence, so it wins. `m_failure` is set
		// in any case, even to an empty text, so a caller without a fallback has to check the log
		// text first.
		const std::string reason = m_reasons->text();
		m_failure = reason.empty() ? fallback : reason;
	}

	void RobotMotionSubcontroller::onExecute()
	{
		m_failure.reset();
		m_resultPending = false;
		// Armed before the start, because checks on the way log their errors. On success it stays
		// armed until `checkMotionResult` has the outcome.
		m_reasons->arm();
		startGoalMotion();
		// `keepResult` raises this flag when the robot accepted the motion, which makes it the
		// answer to whether anything is running.
		const bool started = m_resultPending;
		// The motion thread's report that the motion started locks the goal panel too, but only
		// after a trip through the event queue, and the label below says "Moving" at once.
		if (started && goalSubcontroller)
			goalSubcontroller->lockForMotion();
		// A refused motion has its failure from `keepResult` already: with log text the same
		// reason is set again, without it the general sentence stays.
		if (!started)
		{
			// Nothing runs: an error logged on the way is why; without one nothing was asked.
			if (!m_reasons->text().empty())
				setFailure(std::string());
			m_reasons->disarm();
		}
		updateStatus();
	}

	void RobotMotionSubcontroller::keepResult(MotionResult result)
	{
		m_lastMotionResult = std::move(result);
		// A result without a future means that the motion was refused, so there is no outcome to
		// wait for and the failure is set at once.
		m_resultPending = m_lastMotionResult->future.has_value();
		if (!m_resultPending)
			setFailure("The robot refused to start the motion");
	}

	void RobotMotionSubcontroller::startGoalMotion()
	{
		// Before every other check: choosing a controller is worth doing even when no motion
		// follows; values it cannot use stop the motion here, before the robot sees them.
		if (!activateSelectedController())
			return;

		// A number still being typed counts as typed (a value above the maximum as the maximum).
		for (QDoubleSpinBox* box : {ui->doubleSpinBox_cart_speed_mmPerSec, ui->doubleSpinBox_cart_speed_degPerSec, ui->doubleSpinBox_cart_acc_mmPerSecSq,
				 ui->doubleSpinBox_cart_acc_degPerSecSq, ui->doubleSpinBox_joint_speed_mmPerSec, ui->doubleSpinBox_joint_speed_degPerSec,
				 ui->doubleSpinBox_joint_acc_mmPerSecSq, ui->doubleSpinBox_joint_acc_degPerSecSq})
			box->interpretText();

		// Read after the pending input above has been interpreted, otherwise a number still being
		// typed would be missed.
		const RateLimits cartesian = cartesianLimits();
		const RateLimits joint = jointLimits();

		const auto record = stream->lastData();
		if (!record || !record->robotState())
		{
			VANTOREL_LOG(4, kCategory, "No robot state available");
			return;
		}

		const std::unique_ptr<RobotGoalSubcontroller::Goal> goal = goalSubcontroller ? goalSubcontroller->currentGoal() : nullptr;
		// A hold goal leaves before the rate check because it uses none of the speed or
		// acceleration boxes. With no goal the cast gives null.
		if (const auto* hold = dynamic_cast<const RobotGoalSubcontroller::HoldPositionGoal*>(goal.get()))
		{
			startHold(hold->duration);
			return;
		}
		const auto* motion = dynamic_cast<const RobotGoalSubcontroller::MotionGoal*>(goal.get());
		// No goal, or one of another kind: this returns without a log entry, so `onExecute`
		// reports no failure for it.
		if (!motion)
			return;
		// Checks the fields of the tab in use, so a zero in the Cartesian tab does not stop a
		// joint motion.
		if (!ratesUsable(ui->tabWidget_interp->currentIndex() == kCartesianTab))
			return;
		if (ui->tabWidget_interp->currentIndex() != kCartesianTab)
			startJointMotion(motion->jointPos, joint);
		else
			startCartesianMotion(motion->world_T_endpoint, cartesian);
	}

	bool RobotMotionSubcontroller::ratesUsable(bool cartesian) const
	{
		// A rate of 0 lets no motion start or end: the generator would only report an error
		// that names no cause.
		struct Field
		{
			QDoubleSpinBox* box;
			const char* name;
			const char* unit;
		};
		const std::array<Field, 4> cartesianFields{{
			{ui->doubleSpinBox_cart_speed_mmPerSec, "Cartesian speed", "mm/s"},
			{ui->doubleSpinBox_cart_speed_degPerSec, "Cartesian rotation speed", "deg/s"},
			{ui->doubleSpinBox_cart_acc_mmPerSecSq, "Cartesian acceleration", "mm/s^2"},
			{ui->doubleSpinBox_cart_acc_degPerSecSq, "Cartesian rotation acceleration", "deg/s^2"},
		}};
		const std::array<Field, 4> jointFields{{
			{ui->doubleSpinBox_joint_speed_degPerSec, "Joint speed", "deg/s"},
			{ui->doubleSpinBox_joint_speed_mmPerSec, "Joint speed", "mm/s"},
			{ui->doubleSpinBox_joint_acc_degPerSecSq, "Joint acceleration", "deg/s^2"},
			{ui->doubleSpinBox_joint_acc_mmPerSecSq, "Joint acceleration", "mm/s^2"},
		}};
		// All four boxes of the chosen tab must be above zero, whichever joints the robot has. The
		// first one that is not ends the check, so one message appears at a time.
		for (const Field& field : cartesian ? cartesianFields : jointFields)
		{
			if (field.box->value() > 0)
				continue;
			VANTOREL_LOG(4, kCategory, field.name << " must be above 0 and at most " << QString::number(field.box->maximum(), 'g', 6).toStdString() << " "
												  << field.unit << "; the motion was not started");
			return false;
		}
		return true;
	}

	// True means the motion may go on, which includes having nothing to choose from; false is
	// returned only for parameter values that were refused, after logging why.
	bool RobotMotionSubcontroller::activateSelectedController()
	{
		auto* configurations = interfaces->controlInterface<ControllerConfigurationInterface>();
		if (!configurations)
			return true;
		const std::string title = ui->tabWidget_controlMethod->tabText(ui->tabWidget_controlMethod->currentIndex()).toStdString();
		// Held in a local copy, so that both iterators come from the same container and `chosen`
		// stays valid to the end of the method.
		const auto offered = configurations->controllers();
		const auto chosen = std::find_if(offered.begin(), offered.end(), [&](const ControllerConfiguration& c) { return c.name == title; });
		if (chosen == offered.end())
			return true;
		// The offered configuration stays untouched. Its own parameters apply when the tab holds
		// no property widget.
		ControllerConfiguration copy = *chosen;
		if (QWidget* tab = ui->tabWidget_controlMethod->currentWidget())
		{
			if (auto* edited = tab->findChild<Vantorel::PropertiesWidget*>())
			{
				Vantorel::Properties values;
				edited->configuration(&values);
				// The edited values are compared with the offered parameters and taken over only
				// if no problem is found, so a refused value does not reach `activateController`.
				if (const std::optional<std::string> problem = controllerParameterProblem(chosen->parameters, values))
				{
					VANTOREL_LOG(4, kCategory, title << ": " << *problem << "; the motion was not started");
					return false;
				}
				copy.parameters = values;
			}
		}
		configurations->activateController(copy);
		return true;
	}

	RateLimits RobotMotionSubcontroller::cartesianLimits() const
	{
		// Millimetre values pass unchanged and degrees become radians: 90 deg/s is handed on as
		// about 1.571 rad/s. The list is positional: translational and rotational speed first,
		// then the two accelerations in the same order.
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
		// Holding needs a streaming interface; unlike `startJointMotion` there is no
		// point-to-point fallback.
		auto* streaming = interfaces->controlInterface<JointStreamingControlInterface>();
		if (!streaming)
		{
			VANTOREL_LOG(4, kCategory, "This robot can't hold its position without a joint streaming interface");
			return;
		}
		HoldJointPositionMotionGenerator::Parameters parameters;
		parameters.duration = duration;
		keepResult(streaming->startMotion(std::make_unique<HoldJointPositionMotionGenerator>(parameters.clone())));
	}

	void RobotMotionSubcontroller::startJointMotion(const Eigen::VectorXd& target, const RateLimits& limits)
	{
		// Streaming first: the generator keeps the motion within the limits cycle by cycle.
		if (auto* streaming = interfaces->controlInterface<JointStreamingControlInterface>())
		{
			JointPositionMotionGenerator::Parameters parameters;
			parameters.target = target;
			parameters.rateLimits = limits;
			keepResult(streaming->startMotion(std::make_unique<JointPositionMotionGenerator>(parameters.clone())));
			return;
		}
		// Without streaming the target and the limits go to the robot's own planner, and no
		// generator is involved.
		if (auto* ptp = interfaces->controlInterface<JointPTPControlInterface>())
		{
			keepResult(ptp->startMotion(target, limits));
			return;
		}
		// `keepResult` is not called here, so `onExecute` sees no pending result and takes the
		// caught log text as the reason.
		VANTOREL_LOG(4, kCategory, "This robot doesn't support joint motions");
	}

	void RobotMotionSubcontroller::startCartesianMotion(const Eigen::Isometry3d& target, const RateLimits& limits)
	{
		// The robot's own straight-line planner first, then ours.
		if (auto* ptp = interfaces->controlInterface<CartesianPTPControlInterface>())
		{
			keepResult(ptp->startMotion(target, limits));
			return;
		}
		// Shared by both fallbacks below: target and limits are the same, and only the kind of
		// interface decides which generator is built.
		CartesianInterpolationMotionGenerator::Parameters parameters;
		parameters.target = target;
		parameters.rateLimits = limits;
		if (auto* streaming = interfaces->controlInterface<CartesianStreamingControlInterface>())
		{
			keepResult(streaming->startMotion(std::make_unique<CartesianInterpolationMotionGenerator>(parameters.clone())));
			return;
		}
		// Last choice: the Cartesian target is followed through joint commands, for robots that
		// stream nothing but joints.
		if (auto* jointStreaming = interfaces->controlInterface<JointStreamingControlInterface>())
		{
			keepResult(jointStreaming->startMotion(std::make_unique<CartesianInterpolationJointMotionGenerator>(parameters.clone())));
			return;
		}
		VANTOREL_LOG(4, kCategory, "This robot doesn't support Cartesian linear motions");
	}

	void RobotMotionSubcontroller::onStop()
	{
		// The pending result is left alone: the stopped motion's outcome is still collected by
		// `checkMotionResult`, and may then show up as a failure.
		if (auto* status = interfaces->controlInterface<StatusInterface>())
			status->stopMotion();
		updateStatus();
	}

	void RobotMotionSubcontroller::onClearError()
	{
		// Two things can be cleared: the failure this panel remembers and the error of the robot
		// itself. Either one enables the button, so both are handled here.
		m_failure.reset();
		if (auto* status = interfaces->controlInterface<StatusInterface>())
			status->tryRecoverFromError();
		updateStatus();
	}

	void RobotMotionSubcontroller::onSetJointPositions()
	{
		// Checked again although the controls are hidden for real robots, since the goal's change
		// signal also leads here.
		auto* simulated = dynamic_cast<FakeRobotControlStream*>(stream);
		if (!simulated)
		{
			VANTOREL_LOG(4, kCategory, "This is not a simulated stream, can't set joint positions");
			return;
		}
		// Asks for a motion goal specifically, because a hold goal has no joint positions to set.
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
			// Applies the present goal at once; the connection below reports later changes only.
			onSetJointPositions();
			// An existing connection is kept, so that a goal change does not set the joints twice.
			if (!lockConnection && goalSubcontroller)
				lockConnection = goalSubcontroller->goalChanged.connect(this, [this] { onSetJointPositions(); });
		}
		else if (lockConnection)
		{
			lockConnection->disconnect();
			lockConnection.reset();
		}
		// Switches the manual button right away instead of at the next poll.
		updateStatus();
	}
}
