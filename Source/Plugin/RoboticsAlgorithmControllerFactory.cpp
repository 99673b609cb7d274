#include "Plugin/RoboticsAlgorithmControllerFactory.h"

#include <Lib/Algorithm.h>

namespace Vantorel::Robotics
{
	RoboticsAlgorithmControllerFactory::RoboticsAlgorithmControllerFactory() : AlgorithmControllerFactory(NAME) {}

	RoboticsAlgorithmControllerFactory::~RoboticsAlgorithmControllerFactory() = default;

	std::unique_ptr<AlgorithmController> RoboticsAlgorithmControllerFactory::create(Algorithm* algorithm) const
	{
		if (!algorithm)
			return nullptr;
		// Tested in this order, first match wins: a class derived from a later one must come
		// before it. Each algorithm with a panel takes its place here as it is added.
		return nullptr;
	}
}
