#pragma once
// The goal panel's "Group State" page: the named joint configurations of the active group.

#include "GUI/GoalStateSource.h"

#include <Core/Signal.h>

#include <Eigen/Core>

#include <QtWidgets/QWidget>

#include <cstddef>
#include <memory>

namespace Ui
{
	class GroupStateSubcontroller;
}

namespace Vantorel::Robotics
{
	/// Lists the group states of the robot's active planning group and, on "Set as Goal",
	/// emits the current goal with the joints the chosen state names set to its values (the
	/// state's first value per joint, as the description gives it). Follows changes of the
	/// active group; a group without a state map leaves the list as it was.
	///
	/// Threads: GUI thread only; the robot instance's active-group signal must come on it too.
	class GroupStateSubcontroller : public QWidget, public Vantorel::SignalReceiver
	{
		Q_OBJECT

	public:
		explicit GroupStateSubcontroller(QWidget* parent = nullptr);
		~GroupStateSubcontroller() override;

		/// Binds the panel, once, to the goal-state visualisation (`GoalStateVisualization`, or
		/// any object with its `robotInstance()` and `currentGoalState()`) and lists the
		/// active group's states. False, with an error logged, when the panel is bound already
		/// ("Already initialized") or the visualisation is null or has no instance ("Invalid goal").
		template <class Visualization>
		bool init(Visualization* visualization)
		{
			return bind(GoalStateSource::of(visualization));
		}
		bool init(std::nullptr_t) { return bind({}); }

		/// The joint goal built from the chosen state, in model joint order.
		Vantorel::Signal<Eigen::VectorXd> groupStateGoalSelected;

		/// The form, for callers that inspect the controls.
		const Ui::GroupStateSubcontroller& form() const { return *ui; }

	private Q_SLOTS:
		void goToGroupState();
		void onGroupChanged();

	private:
		bool bind(GoalStateSource source);

		std::unique_ptr<Ui::GroupStateSubcontroller> ui;
		GoalStateSource goalStateVisualization;
	};
}
