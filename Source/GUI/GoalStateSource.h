#pragma once
// What the joint and group-state panels read of the goal-state visualisation.

#include <functional>
#include <memory>
#include <optional>

namespace Vantorel::Robotics
{
	class RobotInstance;
	class RobotState;

	/// The goal-state visualisation as the goal sub-panels see it: the robot instance whose
	/// goal is edited and the goal state shown now. Made by `of` from any object offering the
	/// visualisation's two queries, `robotInstance()` and `currentGoalState()`, so that the
	/// panels depend on those and nothing else of it. Holds the object by plain pointer: the
	/// goal panel owns both the visualisation and the sub-panels and ends the sub-panels first.
	struct GoalStateSource
	{
		std::function<std::shared_ptr<const RobotInstance>()> robotInstance;
		std::function<std::optional<RobotState>()> currentGoalState;

		/// Empty for a null `visualization`.
		template <class Visualization>
		static GoalStateSource of(const Visualization* visualization)
		{
			if (!visualization)
				return {};
			return {[visualization] { return visualization->robotInstance(); }, [visualization] { return visualization->currentGoalState(); }};
		}

		/// Whether an object stands behind it.
		explicit operator bool() const { return static_cast<bool>(robotInstance); }
	};

	/// The robot instance behind `source`, for a sub-panel now bound to `bound` that is asked to
	/// bind to `source`; empty, after the panel's level-4 line in `category`, when the panel is
	/// bound already ("Already initialized") or `source` has no instance ("Invalid goal").
	std::shared_ptr<const RobotInstance> instanceToBind(const GoalStateSource& bound, const GoalStateSource& source, const char* category);
}
