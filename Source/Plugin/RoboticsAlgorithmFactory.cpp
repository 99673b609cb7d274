#include "Plugin/RoboticsAlgorithmFactory.h"

#include "Plugin/TrackingStreamAlgorithms.h"

namespace Vantorel::Robotics
{
	RoboticsAlgorithmFactory::RoboticsAlgorithmFactory() : AlgorithmFactory(NAME)
	{
		// The order below is the order of the host's algorithm menus, and the identifiers are
		// what other code and saved workspaces open the algorithms by: change neither.
		registerAlgorithm<CreateRobotTrackingStreamAlgorithm>("CreateRobotTrackingStream", "Robotics;Create Robot Tracking Stream", 0);
	}

	RoboticsAlgorithmFactory::~RoboticsAlgorithmFactory() = default;
}
