#pragma once
// Display settings of the pose manipulator drawn for a robot.

#include <Core/Configurable.h>
#include <Core/Parameter.h>

namespace Vantorel::Robotics
{
	/// How the visualisation draws a robot's pose manipulator: the axis it sits on, its offsets
	/// along and about that axis and the radii of its rings. A robot model reads them from the
	/// "properties.xml" beside its description; the robot panel makes its own. Belongs to one
	/// thread at a time, like every Configurable.
	class RobotGUIProperties : public Configurable
	{
	public:
		~RobotGUIProperties() override;

		Parameter<int> axis{"axis", 2, this};
		Parameter<int> transOffset{"transOffset", 0, this};
		Parameter<int> transAxialOffset{"transAxialOffset", 30, this};
		Parameter<int> rotOffset{"rotOffset", 0, this};
		Parameter<int> radius{"radius", 30, this};
		Parameter<int> radiusDelta{"radiusDelta", 15, this};
	};
}
