/*
 * Decides whether a sub-panel may bind to a goal-state source; the existing binding is tested
 * first, so a bound panel never queries the new source.
 */
#include "GUI/GoalStateSource.h"

#include "RobotInstance.h"

#include <Core/Log.h>

namespace Vantorel::Robotics
{
	std::shared_ptr<const RobotInstance> instanceToBind(const GoalStateSource& bound, const GoalStateSource& source, const char* category)
	{
		if (bound)
		{
			VANTOREL_LOG(4, category, "Already initialized");
			return nullptr;
		}
		std::shared_ptr<const RobotInstance> instance = source ? source.robotInstance() : nullptr;
		if (!instance)
			VANTOREL_LOG(4, category, "Invalid goal");
		return instance;
	}
}
