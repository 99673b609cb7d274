#pragma once
// The goal panel's "Joint Position" page: one slider per active joint of the robot.

#include "GUI/GoalStateSource.h"
#include "GUI/GoalTypes.h"

#include <Core/Signal.h>

#include <Eigen/Core>

#include <QtWidgets/QWidget>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Vantorel::Robotics
{
	class JointSliderWidget;

	/// Edits a joint goal: one `JointSliderWidget` per active joint of the model's main group,
	/// in model order, built once by `init`. Any slider the user moves emits the whole goal
	/// (`jointGoalChanged`, one value per slider in radians or millimetres, each within its
	/// joint's limits); goals pushed in through `setJointGoal` emit nothing. Only the sliders
	/// of joints in the robot's active planning group that mimic no other joint can be moved;
	/// the others still contribute their values, a mimicking joint its master's.
	///
	/// Threads: GUI thread only; the robot instance's active-group signal must come on it too.
	class JointGoalSubcontroller : public QWidget, public Vantorel::SignalReceiver
	{
		Q_OBJECT

	public:
		explicit JointGoalSubcontroller(QWidget* parent = nullptr);
		~JointGoalSubcontroller() override;

		/// Binds the panel, once, to the goal-state visualisation (`GoalStateVisualization`, or
		/// any object with its `robotInstance()` and `currentGoalState()`), builds the sliders
		/// from its instance and starting goal and follows the instance's active group. False,
		/// with an error logged, when the panel is bound already ("Already initialized") or
		/// the visualisation is null or has no instance ("Invalid goal").
		template <class Visualization>
		bool init(Visualization* visualization)
		{
			return bind(GoalStateSource::of(visualization));
		}
		bool init(std::nullptr_t) { return bind({}); }

		/// The sliders in joint order; empty before `init`.
		const std::vector<std::shared_ptr<JointSliderWidget>>& jointSliders() const { return sliders; }

		/// The user's joint goal, one value per slider.
		Vantorel::Signal<Eigen::VectorXd> jointGoalChanged;

	public Q_SLOTS:
		/// Shows the goal on the sliders without emitting: entries beyond the sliders are
		/// ignored, sliders beyond the goal keep their values.
		void setJointGoal(JointPosition goal);

	private Q_SLOTS:
		/// A slider changed: emits the whole goal (the arguments are not needed).
		void onValueChanged(int jointPosition, double valueRad);
		/// Enables the sliders of the active group's independent joints, disables the others.
		void onGroupChanged();

	private:
		bool bind(GoalStateSource source);
		void buildSliders();

		std::vector<std::shared_ptr<JointSliderWidget>> sliders;
		GoalStateSource goalStateVisualization;
		/// Joint name to slider index; the first slider of a name wins.
		std::map<std::string, int> jointIndex;
	};
}
