/*
 * Turns edits of the goal form into one goal state and keeps the ghost robot and the form showing
 * it. Joint goals are stored at once through `onNewGoalState`; Cartesian goals, dragged poses and
 * displacements pass `onNewRefCartesianGoal`, which asks the solver, and `onIKResult` settles the
 * answer on the solver's thread. Both end in `showNewGoalState`, which hands the ghost the stored
 * goal and schedules a refresh of the widgets. Refreshes are merged by `updateInGUIThread` and
 * reach the widgets through `postToGuiThread`. While the robot moves, the panel is disabled and
 * follows the stream.
 */
#include "GUI/RobotGoalSubcontroller.h"

#include "Constants.h"
#include "GUI/FocusedWheel.h"
#include "GUI/GoalStateVisualization.h"
#include "Model/RobotGUIProperties.h"
#include "Model/RobotGroup.h"
#include "Model/RobotModel.h"
#include "RobotControlInterfaces.h"
#include "RobotInstance.h"
#include "RobotState.h"
#include "RobotStateStream.h"
#include "ui_RobotGoalSubcontroller.h"

#include <Core/Log.h>
#include <Gui/QtHelpers.h>

#include <QtGui/QStandardItemModel>

#include <vector>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kCategory = "RobotGoalSubcontroller";

		/// The goal panel's own robot instance on the stream's model; null without one.
		std::shared_ptr<RobotInstance> goalInstanceFor(const RobotStateStream* stream)
		{
			const std::shared_ptr<const RobotModel> model = stream ? stream->robotModel() : nullptr;
			return model ? std::make_shared<RobotInstance>(model) : nullptr;
		}

		QString frameName(ReferenceFrame frame) { return QString::fromStdString(REFERENCE_FRAME_NAMES.at(frame)); }
	}

	/// Lets an inverse-kinematics answer find out whether its panel is still there; the panel
	/// clears it under the mutex before it ends, so an answer runs completely or not at all.
	struct RobotGoalSubcontroller::AnswerGuard
	{
		// Owned jointly by the panel and every open request, so the mutex still exists when an
		// answer arrives after the panel has ended.
		std::mutex mutex;
		RobotGoalSubcontroller* panel = nullptr;
	};

	RobotGoalSubcontroller::Goal::~Goal() = default;

	RobotGoalSubcontroller::RobotGoalSubcontroller(RobotStateStream* stream, Vantorel::ImageView3D* view, QWidget* parent, Vantorel::Progress* progress)
		: QWidget(parent)
		, goalModel(stream, goalInstanceFor(stream))
		, goalInstance(goalModel.goalInstance())
		, stream(stream)
		, self(this)
		, answerGuard(std::make_shared<AnswerGuard>())
	{
		answerGuard->panel = this;

		qRegisterMetaType<isom3>("isom3");
		qRegisterMetaType<std::vector<double>>("std::vector<double>");
		qRegisterMetaType<JointPosition>("Vantorel::Robotics::JointPosition");

		ui = std::make_unique<Ui::RobotGoalSubcontroller>();
		ui->setupUi(this);
		takeWheelOnlyWhenFocused(this);

		if (!goalInstance)
		{
			// Nothing to build goals on: an empty, disabled panel and a ghost that shows nothing.
			VANTOREL_LOG(4, kCategory, "The stream has no robot model: no goal can be edited");
			// Built here too, because `hideAll`, `showAll` and others use `visualization` without
			// a null check.
			visualization = std::make_unique<GoalStateVisualization>(nullptr, progress);
			visualization->init(view, true);
			ui->groupBox_trajectory->hide();
			setEnabled(false);
			return;
		}

		// The goal instance has its own active group but stands where the stream's robot stands
		// and carries the same tool.
		const std::shared_ptr<const RobotModel> model = goalInstance->robotModel();
		const RobotInstance* streamInstance = stream->robotInstanceRef();
		// The signals connected below report only later changes, so the present values are copied
		// first. The copy also precedes the connection of the tool handler, which needs
		// `visualization`, not built until further down.
		goalInstance->set_flange_T_effector_override(streamInstance->flange_T_effector_override());
		goalInstance->set_world_T_base(streamInstance->world_T_base());
		// The stream hands its instance out read-only; following its signals changes nothing of it.
		auto& followed = const_cast<RobotInstance&>(*streamInstance);
		followed.world_T_baseChanged.connect(this, [this](Eigen::Isometry3d world_T_base) { goalInstance->set_world_T_base(world_T_base); });
		followed.flange_T_effector_overrideChanged.connect(
			this, [this](std::optional<Eigen::Isometry3d> override_) { goalInstance->set_flange_T_effector_override(override_); });

		// A new tool moves the TCP: show the endpoint again. The signal may come on any thread.
		goalInstance->flange_T_effector_overrideChanged.connect(this, [this](std::optional<Eigen::Isometry3d>) {
			if (Vantorel::QtHelpers::isMainThread())
				onEndpointSelected(ui->comboBox_endpoint->currentText());
			else
				postToGuiThread([](RobotGoalSubcontroller& panel) { panel.onEndpointSelected(panel.ui->comboBox_endpoint->currentText()); });
		});
		goalInstance->world_T_baseChanged.connect(this, [this](Eigen::Isometry3d) { updateInGUIThread(false); });

		// Must exist before the joint and group-state pages, which are given a raw pointer to it.
		visualization = std::make_unique<GoalStateVisualization>(goalInstance, progress);
		visualization->init(view, true);
		// Dragged poses are world poses; the editor below gives its matrix in the selected frame,
		// hence the empty frame there.
		visualization->goalPoseDragged.connect(this, [this](Eigen::Isometry3d world_T_goal) { onNewRefCartesianGoal(world_T_goal, ReferenceFrame::World); });

		ui->widget_cartesian->goalMatrixChanged.connect(this, [this](Eigen::Isometry3d ref_T_goal) { onNewRefCartesianGoal(ref_T_goal, std::nullopt); });
		ui->widget_cartesian->setToCurrentRequested.connect(this, [this] { setGoalToCurrent(); });

		ui->widget_jointPosition->init(visualization.get());
		ui->widget_jointPosition->jointGoalChanged.connect(this, [this](Eigen::VectorXd q) { onNewJointGoal(std::move(q)); });

		ui->widget_trajectory->setStream(stream);
		ui->widget_trajectory->jointGoalChanged.connect(this, [this](Eigen::VectorXd q) { onNewJointGoal(std::move(q)); });
		Vantorel::QtHelpers::makeExpandable(ui->groupBox_trajectory);
		ui->groupBox_trajectory->hide();

		ui->widget_groupState->init(visualization.get());
		ui->widget_groupState->groupStateGoalSelected.connect(this, [this](Eigen::VectorXd q) { onNewJointGoal(std::move(q)); });

		ui->widget_displacement->displacementSignal.connect(
			this, [this](DisplacementGoalSubcontroller::Displacement d) { onDisplacementChanged(std::move(d)); });

		ui->widget_guiProps->setGuiProperties(model->guiProperties());
		connect(ui->widget_guiProps, &RobotGuiPropsSubcontroller::guiPropsChanged, this,
			[this] { visualization->setGuiProperties(ui->widget_guiProps->guiProperties()); });

		if (const RobotGroupMap* groups = model->groups())
			for (const std::string& name : groups->names())
				ui->comboBox_group->addItem(QString::fromStdString(name));
		// Set before the change signal is connected, so `onGroupSelected` does not run yet; the
		// constructor's last lines call it once the goal exists.
		if (const auto group = goalInstance->activeGroup())
			ui->comboBox_group->setCurrentText(QString::fromStdString(group->name()));
		connect(ui->comboBox_group, &QComboBox::currentTextChanged, this, &RobotGoalSubcontroller::onGroupSelected);
		// A refused goal is spoken of only while the page where it was asked is shown.
		connect(ui->tabWidget_goalType, &QTabWidget::currentChanged, this, [this](int) { forgetRefusal(); });

		// The row number is cast to `ReferenceFrame` below, so rows must be added in the order of
		// the enumerators.
		ui->comboBox_frame->addItem(frameName(ReferenceFrame::World));
		ui->comboBox_frame->addItem(frameName(ReferenceFrame::Base));
		if (const auto current = lastSrcState(Source::CurrentState))
		{
			auto* items = qobject_cast<QStandardItemModel*>(ui->comboBox_frame->model());
			for (const ReferenceFrame frame : {ReferenceFrame::Flange, ReferenceFrame::Effector})
			{
				ui->comboBox_frame->addItem(frameName(frame));
				if (!current->world_T_refFrame(frame) && items)
				{
					QStandardItem* item = items->item(ui->comboBox_frame->count() - 1);
					// Greyed out, not left out, so later rows keep their numbers.
					item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
				}
			}
		}
		connect(ui->comboBox_frame, qOverload<int>(&QComboBox::currentIndexChanged), this,
			[this](int index) { onReferenceFrameChanged(static_cast<ReferenceFrame>(index)); });

		connect(ui->comboBox_endpoint, &QComboBox::currentTextChanged, this, qOverload<const QString&>(&RobotGoalSubcontroller::onEndpointSelected));

		visualization->goalStateChanged.connect(this, [this](bool) { goalChanged.emitSignal(); });
		visualization->axisAlignmentChanged.connect(this, [this] { goalChanged.emitSignal(); });

		// A stream without a status interface has no motion lock.
		if (auto* status = stream->controlInterface<StatusInterface>())
		{
			status->motionStarted.connect(this, [this] { onMotionStarted(); });
			status->motionFinished.connect(this, [this] { onMotionFinished(); });
		}

		fitGoalTabsToTheirPage();

		// The goal comes first: selecting the group also selects an endpoint, whose pose is then
		// read from the goal state.
		setGoalToCurrent();
		if (const auto group = goalInstance->activeGroup())
			onGroupSelected(QString::fromStdString(group->name()));
	}

	void RobotGoalSubcontroller::fitGoalTabsToTheirPage()
	{
		// A tab widget is as tall as its tallest page (here the joint sliders), which pushed the
		// motion controls below out of view. The contents of the pages not shown give up their
		// height (an ignored vertical size policy), so the tabs take the height of the page shown.
		QTabWidget* tabs = ui->tabWidget_goalType;
		struct Content
		{
			QPointer<QWidget> widget;
			int page;
			// The policy the widget had before `fit` overwrote it, needed to restore it when its
			// page is shown again.
			QSizePolicy::Policy vertical;
		};
		// Shared with the lambda, whose copy in the connection outlives this call.
		auto contents = std::make_shared<std::vector<Content>>();
		for (int page = 0; page < tabs->count(); ++page)
			for (QWidget* content : tabs->widget(page)->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
				contents->push_back({content, page, content->sizePolicy().verticalPolicy()});
		const auto fit = [tabs, contents](int current) {
			for (const Content& content : *contents)
			{
				if (!content.widget)
					continue;
				QSizePolicy policy = content.widget->sizePolicy();
				// With page 1 of 0 to 2 shown, contents of page 1 get their recorded policy back
				// and those of 0 and 2 are ignored in height.
				policy.setVerticalPolicy(content.page == current ? content.vertical : QSizePolicy::Ignored);
				content.widget->setSizePolicy(policy);
			}
			tabs->updateGeometry();
		};
		connect(tabs, &QTabWidget::currentChanged, this, fit);
		fit(tabs->currentIndex());
	}

	RobotGoalSubcontroller::~RobotGoalSubcontroller()
	{
		{
			// Waits for an answer that is being handled; answers that come later find a null panel
			// and do nothing. Since an answer holds this mutex throughout, no handler it runs may
			// destroy the panel.
			std::lock_guard<std::mutex> lock(answerGuard->mutex);
			answerGuard->panel = nullptr;
		}
		disconnectAll();
		// The joint and group-state pages read the visualisation: they go before it.
		delete ui->widget_jointPosition;
		delete ui->widget_groupState;
	}

	// ---- Goals ----

	std::unique_ptr<RobotGoalSubcontroller::Goal> RobotGoalSubcontroller::currentGoal() const
	{
		// The page is recognised by its title, so renaming the "Hold" tab needs a change here.
		// Every other page yields a motion goal.
		if (ui->tabWidget_goalType->tabText(ui->tabWidget_goalType->currentIndex()) == "Hold")
		{
			auto goal = std::make_unique<HoldPositionGoal>();
			if (ui->checkBox_holdPositionLimitedDuration->isChecked())
				goal->duration = ui->doubleSpinBox_holdPositionDurationSec->value();
			return goal;
		}
		return currentMotionGoal();
	}

	std::unique_ptr<RobotGoalSubcontroller::MotionGoal> RobotGoalSubcontroller::currentMotionGoal() const
	{
		// Null is passed on when there is no goal state or an endpoint has no pose, so callers
		// must test the result.
		std::optional<RobotGoalModel::EndpointGoal> endpointGoal = goalModel.endpointGoal();
		if (!endpointGoal)
			return nullptr;
		auto goal = std::make_unique<MotionGoal>();
		goal->jointPos = std::move(endpointGoal->jointPos);
		goal->world_T_endpoint = endpointGoal->world_T_endpoint;
		return goal;
	}

	std::string RobotGoalSubcontroller::currentEndpoint() const
	{
		const std::string selected = ui->comboBox_endpoint->currentText().toStdString();
		if (!selected.empty() || !goalInstance)
			return selected;
		const std::vector<std::string> names = goalModel.endpointNames();
		return names.empty() ? std::string() : names.front();
	}

	void RobotGoalSubcontroller::setGoalToCurrent()
	{
		std::unique_ptr<RobotState> state;
		const auto data = stream ? stream->lastData() : nullptr;
		// A state of its own is made from the last sample; before the first one, the goal
		// instance's default stands in.
		if (data && data->robotState())
			state = std::make_unique<RobotState>(*data->robotState());
		else if (goalInstance)
			state = std::make_unique<RobotState>(goalInstance);
		else
		{
			VANTOREL_LOG(3, "RobotGoalSubController", "No state nor model available");
			return;
		}
		onNewGoalState(std::move(state));
	}

	void RobotGoalSubcontroller::onNewJointGoal(Eigen::VectorXd q)
	{
		if (!goalInstance)
			return;
		// Emitted while `q` still holds the values, since it is moved below. The goal is not
		// stored yet, so a listener asking for it during this signal reads the previous one.
		jointGoalChanged.emitSignal(q);
		JointState joints;
		joints.position.measured = std::move(q);
		onNewGoalState(std::make_unique<RobotState>(goalInstance, joints));
	}

	void RobotGoalSubcontroller::onNewCartesianGoal(const isom3& world_T_goal)
	{
		onNewRefCartesianGoal(world_T_goal, ReferenceFrame::World);
	}

	void RobotGoalSubcontroller::onNewCurrentState()
	{
		updateInGUIThread(false);
	}

	void RobotGoalSubcontroller::onNewRefCartesianGoal(const isom3& ref_T_goal, std::optional<ReferenceFrame> frame)
	{
		if (!goalInstance)
			return;
		// An empty frame means the selected one; the pose is converted once, so all that follows
		// works in world coordinates.
		const std::optional<isom3> world_T_goal = goalModel.worldGoal(ref_T_goal, frame.value_or(goalModel.selectedFrame()));
		if (!world_T_goal)
			return;
		// Announces the wanted pose before the solver is asked, so listeners also hear of poses
		// that are refused later.
		if (!cartesianGoalChanged.isBlocked())
			cartesianGoalChanged.emitSignal(*world_T_goal);

		const std::optional<isom3> target = goalModel.ikTarget(*world_T_goal, currentEndpoint());
		if (!target)
			return;
		// Drawn only once a target exists, so a goal that fails earlier uses no ticket and leaves
		// the standing goal alone.
		const RobotGoalModel::IkRequest request = goalModel.requestIk();
		// The answer comes on the solver thread; the guard keeps it from a panel that has gone.
		const std::shared_ptr<AnswerGuard> guard = answerGuard;
		goalInstance->inverseKinematicsAsync(
			[guard, ticket = request.ticket](const std::optional<RobotInstance::IkResult>& result) {
				// An empty answer is no answer: the instance could not ask its solver.
				if (!result)
					return;
				// Held through `onIKResult`, so the panel's destructor has to wait until the
				// answer is settled.
				std::lock_guard<std::mutex> lock(guard->mutex);
				if (guard->panel)
					guard->panel->onIKResult(ticket, *result);
			},
			*target, request.seed);
	}

	void RobotGoalSubcontroller::onIKResult(std::uint64_t ticket, Vantorel::Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> result)
	{
		// Read before `result` is moved into the model, because the log line needs it afterwards.
		const std::optional<std::string> reason = result ? std::nullopt : std::optional<std::string>(result.error().message());
		switch (goalModel.answerIk(ticket, std::move(result)))
		{
			case RobotGoalModel::Answer::Taken:
				showNewGoalState();
				return;
			case RobotGoalModel::Answer::Refused:
				// The goal that stands is kept; the panel says why the new one was not taken and
				// its pose editor shows the standing goal again instead of the refused numbers.
				VANTOREL_LOG(3, kCategory, "No inverse-kinematics solution for the goal: " << *reason);
				updateInGUIThread(false);
				return;
			case RobotGoalModel::Answer::Stale:
				return;
		}
	}

	void RobotGoalSubcontroller::forgetRefusal()
	{
		if (goalModel.forgetRefusal())
			updateInGUIThread(false);
	}

	void RobotGoalSubcontroller::onNewGoalState(std::unique_ptr<RobotState> state)
	{
		// The model would take null as "no goal"; through the panel a null state leaves the
		// standing goal.
		if (!state)
			return;
		setGoalSilent(std::move(state));
		showNewGoalState();
	}

	// Reads the goal back from the model instead of taking it as an argument, so when two goals
	// follow closely the newest stored one is shown.
	void RobotGoalSubcontroller::showNewGoalState()
	{
		// The goal is stored before the visualisation announces it, so that whoever hears
		// `goalChanged` and asks the panel for the goal reads the new one.
		if (const std::optional<RobotState> shown = lastSrcState(Source::GoalState))
			visualization->setGoalState(*shown);
		updateInGUIThread(true);
	}

	void RobotGoalSubcontroller::setGoalSilent(std::unique_ptr<RobotState> state)
	{
		goalModel.setGoal(std::move(state));
	}

	void RobotGoalSubcontroller::onDisplacementChanged(DisplacementGoalSubcontroller::Displacement d)
	{
		if (const std::optional<isom3> world_T_goal = goalModel.displacedGoal(d.transform, d.translationFrame, d.rotationFrame, currentEndpoint()))
			onNewRefCartesianGoal(*world_T_goal, ReferenceFrame::World);
	}

	// ---- Source states and frames ----

	std::optional<RobotState> RobotGoalSubcontroller::lastSrcState(Source src) const
	{
		return goalModel.lastSrcState(src);
	}

	std::optional<isom3> RobotGoalSubcontroller::world_T_srcLink(Source src, const std::string& link) const
	{
		return goalModel.world_T_srcLink(src, link);
	}

	std::optional<isom3> RobotGoalSubcontroller::world_T_srcEndpoint(Source src) const
	{
		return goalModel.world_T_srcEndpoint(src, currentEndpoint());
	}

	Eigen::VectorXd RobotGoalSubcontroller::goalJointPos() const
	{
		return goalModel.goalJointPos();
	}

	// ---- Form ----

	void RobotGoalSubcontroller::onGroupSelected(const QString& name)
	{
		if (!goalInstance)
			return;
		// An unknown name keeps the active group; the list below is that group's.
		goalInstance->setActiveGroup(name.toStdString(), nullptr);

		std::vector<std::string> endpoints = goalModel.endpointNames();
		if (goalInstance->robotModel()->flangeName())
			endpoints.push_back(TCP_ENDPOINT_NAME);
		{
			// Filling an emptied combo box selects its first item; unblocked, that would run
			// `onEndpointSelected` for an endpoint nobody chose.
			const QSignalBlocker blocker(ui->comboBox_endpoint);
			ui->comboBox_endpoint->clear();
			for (const std::string& endpoint : endpoints)
				ui->comboBox_endpoint->addItem(QString::fromStdString(endpoint));
		}
		// Outside the blocker, so that the change to the TCP reaches `onEndpointSelected`.
		ui->comboBox_endpoint->setCurrentText(QString::fromStdString(TCP_ENDPOINT_NAME));

		const auto group = goalInstance->activeGroup();
		// A group that reports end effectors loses the Cartesian page and the editing of the
		// ghost. Without an active group both stay on.
		const bool cartesian = !(group && group->endEffectors());
		ui->tab_endEffector->setEnabled(cartesian);
		visualization->setEditable(cartesian);
	}

	void RobotGoalSubcontroller::onEndpointSelected(const QString& name)
	{
		visualization->setEndpoint(name.toStdString());
		// Reads the endpoint from the combo box, not from `name`, so a call with an empty name
		// still shows the selected endpoint's pose.
		showGoalMatrix();
	}

	void RobotGoalSubcontroller::onEndpointSelected()
	{
		onEndpointSelected(QString());
	}

	void RobotGoalSubcontroller::onReferenceFrameChanged(ReferenceFrame frame)
	{
		// Selected first, because `showGoalMatrix` expresses the pose in the model's selected
		// frame.
		goalModel.selectFrame(frame);
		if (const std::optional<isom3> world_T_ref = goalModel.world_T_srcRef(Source::CurrentState, frame))
			visualization->setFramePos(*world_T_ref);
		showGoalMatrix();
	}

	void RobotGoalSubcontroller::showGoalMatrix()
	{
		// The frame comes from the current state and the endpoint from the goal: a base at x = 100
		// and a goal at x = 350, axes parallel, show x = 250.
		const std::optional<isom3> world_T_ref = goalModel.world_T_srcRef(Source::CurrentState, std::nullopt);
		const std::optional<isom3> world_T_endpoint = world_T_srcEndpoint(Source::GoalState);
		// Without either pose there is nothing true to show: the editor keeps what it shows.
		if (world_T_ref && world_T_endpoint)
			ui->widget_cartesian->setMatrix(world_T_ref->inverse() * *world_T_endpoint);
	}

	void RobotGoalSubcontroller::updateInGUIThread(bool updateJoints)
	{
		// Stored before the pending test, so a refresh already queued picks it up. Calls with true
		// and then false before it runs lead to one refresh, with the sliders.
		if (updateJoints)
			refreshJoints.store(true);
		// One refresh pending at a time: it draws whatever is latest when it runs.
		if (refreshPending.exchange(true))
			return;
		postToGuiThread([](RobotGoalSubcontroller& panel) {
			// Cleared before drawing: a change that comes while drawing then queues another
			// refresh. Cleared afterwards, that change would go unseen.
			panel.refreshPending.store(false);
			panel.refreshDisplays(panel.refreshJoints.exchange(false));
		});
	}

	void RobotGoalSubcontroller::refreshDisplays(bool updateJoints)
	{
		const std::optional<std::string> refusal = goalModel.refusal();
		ui->label_goalRefused->setVisible(refusal.has_value());
		ui->label_goalRefused->setToolTip(refusal ? QString::fromStdString(*refusal) : QString());
		showGoalMatrix();
		const Eigen::VectorXd q = goalJointPos();
		ui->widget_trajectory->setJointGoal(q);
		// A refresh caused by stream samples or a moved base leaves the sliders as they are.
		if (updateJoints)
			ui->widget_jointPosition->setJointGoal(q);
	}

	void RobotGoalSubcontroller::postToGuiThread(std::function<void(RobotGoalSubcontroller&)> command) const
	{
		// The pointer is tested on the GUI thread when the command runs, so a command whose panel
		// has ended is dropped.
		const QPointer<RobotGoalSubcontroller> panel = self;
		Vantorel::QtHelpers::runOnMainThread(
			[panel, command = std::move(command)] {
				if (panel)
					command(*panel);
			},
			0);
	}

	// ---- Motion lock, showing, editability ----

	void RobotGoalSubcontroller::onMotionStarted()
	{
		// The motion goes to the goal that stands, not to the one refused before.
		forgetRefusal();
		setEditable(false);
		visualization->hide(GoalStateVisualization::Components(GoalStateVisualization::ComponentsFlag::CoordinateSystem));
		std::lock_guard<std::mutex> lock(followMutex);
		// A second start without a finish between them keeps the one connection. Each sample then
		// refreshes the pose editor, since frames carried by the robot move with it.
		if (!followConnection)
			followConnection = stream->signalStreamData.connect(this, [this](std::shared_ptr<const Vantorel::StreamData>) { updateInGUIThread(false); });
	}

	void RobotGoalSubcontroller::onMotionFinished()
	{
		setEditable(true);
		visualization->show(GoalStateVisualization::Components(GoalStateVisualization::ComponentsFlag::CoordinateSystem));
		// The robot has moved, so the frame marker goes to where the selected frame is now.
		if (const std::optional<isom3> world_T_ref = goalModel.world_T_srcRef(Source::CurrentState, std::nullopt))
			visualization->setFramePos(*world_T_ref);
		std::shared_ptr<Vantorel::SignalConnection> connection;
		{
			std::lock_guard<std::mutex> lock(followMutex);
			// Taken out under the lock but disconnected after it, so `followMutex` is not held
			// during the call; a second finish finds null.
			connection.swap(followConnection);
		}
		if (connection)
			connection->disconnect();
	}

	void RobotGoalSubcontroller::setEditable(bool editable)
	{
		postToGuiThread([editable](RobotGoalSubcontroller& panel) {
			panel.visualization->setEditable(editable);
			panel.setEnabled(editable);
		});
	}

	void RobotGoalSubcontroller::lockForMotion()
	{
		// Works at once on the calling thread, which must be the GUI thread, whereas `setEditable`
		// hands the same two calls over to it.
		visualization->setEditable(false);
		setEnabled(false);
	}

	void RobotGoalSubcontroller::hideAll()
	{
		visualization->hide();
		hide();
	}

	void RobotGoalSubcontroller::showAll()
	{
		visualization->show();
		show();
	}

	// ---- Configuration ----

	void RobotGoalSubcontroller::configuration(Vantorel::Properties* properties) const
	{
		Configurable::configuration(properties);
		if (const auto guiProperties = ui->widget_guiProps->guiProperties())
			guiProperties->configuration(properties);
		ui->widget_trajectory->configuration(properties);
	}

	void RobotGoalSubcontroller::configure(const Vantorel::Properties* properties)
	{
		Configurable::configure(properties);
		// A fresh object is configured and then given to both the form and the ghost, so the two
		// share the same properties.
		auto guiProperties = std::make_shared<RobotGUIProperties>();
		guiProperties->configure(properties);
		ui->widget_guiProps->setGuiProperties(guiProperties);
		visualization->setGuiProperties(guiProperties);
		ui->widget_trajectory->configure(properties);
	}
}
