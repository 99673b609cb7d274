#include "Support/Robotics/SimulatedPanda.h"

#include "Support/Robotics/SteppingLoopClock.h"

#include "Files/PathHandler.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Vantorel::Testing
{
	SimulatedPanda::SimulatedPanda()
	{
		// The built-in model is read from robres:// locations, which the plug-in's start-up makes
		// readable; registered once here for suites that start nothing else of the plug-in.
		static const bool registered = [] {
			Robotics::IO::registerDefaultPathHandlers();
			return true;
		}();
		(void)registered;
		setLoopClock(std::make_shared<SteppingLoopClock>());
	}

	SimulatedPanda::~SimulatedPanda() { shutDown(); }

	Eigen::VectorXd pandaReadyJoints()
	{
		Eigen::VectorXd q(7);
		q << 0.0, -M_PI / 4.0, 0.0, -3.0 * M_PI / 4.0, 0.0, M_PI / 2.0, M_PI / 4.0;
		return q;
	}

	std::unique_ptr<SimulatedPanda> makeReadyPanda()
	{
		auto panda = std::make_unique<SimulatedPanda>();
		if (!panda->init())
		{
			ADD_FAILURE() << "the simulated Panda could not be initialised";
			return nullptr;
		}
		panda->setJointPositions(pandaReadyJoints());
		return panda;
	}
}
