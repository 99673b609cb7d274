#pragma once
// The configurations of a robot's own impedance controllers, with the settings they start with.

#include "RobotControlInterfaces.h"

#include <vector>

namespace Vantorel::Robotics
{
	/// "Native Cartesian Impedance" ("Translational Stiffness" 1000 1000 1000, "Rotational
	/// Stiffness" 100 100 100) and "Native Joint Impedance" ("Stiffness" 100), both native, in
	/// that order: what a runner of an arm with its own impedance controllers offers, and what
	/// the simulated robot offers in their place.
	std::vector<ControllerConfiguration> nativeImpedanceControllers();
}
