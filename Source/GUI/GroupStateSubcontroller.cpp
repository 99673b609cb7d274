/*
 * Turns a named joint configuration of the active group into a whole joint goal. Binding stores
 * the visualisation, subscribes to group changes of its instance and fills the combo box once;
 * later changes refill it. The button looks the shown name up again in the group active at that
 * moment, lays that state's values over a copy of the current goal and emits the result. The
 * visualisation's own goal is not touched here.
 */
#include "GUI/GroupStateSubcontroller.h"

#include "GUI/FocusedWheel.h"
#include "Model/RobotModel.h"
#include "Model/RobotTree.h"
#include "RobotInstance.h"
#include "RobotState.h"

#include "ui_GroupStateSubcontroller.h"

#include <Core/Log.h>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kCategory = "GroupStateSubcontroller";
	}

	GroupStateSubcontroller::GroupStateSubcontroller(QWidget* parent)
		: QWidget(parent)
		, ui(std::make_unique<Ui::GroupStateSubcontroller>())
	{
		ui->setupUi(this);
		takeWheelOnlyWhenFocused(this);
		connect(ui->pushButton, &QPushButton::clicked, this, &GroupStateSubcontroller::goToGroupState);
	}

	GroupStateSubcontroller::~GroupStateSubcontroller()
	{
		// Ends the connections while the form still exists; the slot they call writes to the combo
		// box.
		disconnectAll();
	}

	bool GroupStateSubcontroller::bind(GoalStateSource source)
	{
		const std::shared_ptr<const RobotInstance> instance = instanceToBind(goalStateVisualization, source, kCategory);
		if (!instance)
			return false;
		// Stored before the first fill, because `onGroupChanged` reads the instance through this
		// member and returns at once while it is empty.
		goalStateVisualization = std::move(source);
		// Listening changes nothing of the instance; its signals are members of a shared const object.
		const_cast<RobotInstance&>(*instance).activeGroupChanged.connect(this, [this] { onGroupChanged(); });
		onGroupChanged();
		return true;
	}

	void GroupStateSubcontroller::onGroupChanged()
	{
		if (!goalStateVisualization)
			return;
		const std::shared_ptr<const RobotInstance> instance = goalStateVisualization.robotInstance();
		const std::shared_ptr<const RobotGroup> group = instance ? instance->activeGroup() : nullptr;
		if (!group)
			return;
		// A group without a state map returns before the clear, whereas a map with no entries
		// empties the list.
		const std::optional<RobotGroupStateMap> states = group->states();
		if (!states)
			return;
		ui->comboBox->clear();
		for (const auto& state : states->items())
			ui->comboBox->addItem(QString::fromStdString(state->name()));
	}

	void GroupStateSubcontroller::goToGroupState()
	{
		if (!goalStateVisualization)
			return;
		const std::shared_ptr<const RobotInstance> instance = goalStateVisualization.robotInstance();
		const RobotModel* model = instance ? instance->robotModelRef() : nullptr;
		if (!model)
			return;
		const std::string name = ui->comboBox->currentText().toStdString();
		const std::shared_ptr<const RobotGroup> group = instance->activeGroup();
		if (!group)
		{
			VANTOREL_LOG(4, kCategory, "Invalid group selected");
			return;
		}
		const std::optional<RobotGroupStateMap> states = group->states();
		// The list may still hold names of an earlier group, so the name is resolved against the
		// active group's states; a missing map and an unknown name both end in the error below.
		const std::optional<std::shared_ptr<const RobotGroupState>> state = states ? states->item(name) : std::nullopt;
		if (!state || !*state)
		{
			VANTOREL_LOG(4, kCategory, "Invalid state selected");
			return;
		}
		const std::optional<RobotState> goal = goalStateVisualization.currentGoalState();
		if (!goal)
		{
			// Nothing to start from: the visualisation of a robot always has a goal state.
			VANTOREL_LOG(4, kCategory, "Invalid goal");
			return;
		}
		// Starting from the goal keeps joints the state does not name: a goal of (0.1, 0.2, 0.3)
		// and a state that sets only the second joint to 1.0 give (0.1, 1.0, 0.3).
		Eigen::VectorXd q = goal->jointState().position.measured;
		const std::map<std::string, std::vector<double>> values = (*state)->jointPos();
		const auto joints = model->robotTreeRef()->segments()->joints(true);
		// Entry i of `q` belongs to joint i of this list; the loop stops at the shorter of the
		// two, so a goal of another length is never indexed past its end.
		for (std::size_t i = 0; i < joints.size() && static_cast<Eigen::Index>(i) < q.size(); ++i)
		{
			const auto entry = values.find(joints[i]->name());
			// A joint listed without a value leaves the goal's value.
			if (entry != values.end() && !entry->second.empty())
				q[static_cast<Eigen::Index>(i)] = entry->second.front();
		}
		groupStateGoalSelected.emitSignal(q);
	}
}
