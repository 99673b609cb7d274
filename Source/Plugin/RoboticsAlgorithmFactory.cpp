#include "Plugin/RoboticsAlgorithmFactory.h"

namespace Vantorel::Robotics
{
	RoboticsAlgorithmFactory::RoboticsAlgorithmFactory() : AlgorithmFactory(NAME)
	{
		// The order below is the order of the host's algorithm menus, and the identifiers are
		// what other code and saved workspaces open the algorithms by: change neither.
		// Each algorithm class takes its place here as it is added to the plug-in.
	}

	RoboticsAlgorithmFactory::~RoboticsAlgorithmFactory() = default;
}
