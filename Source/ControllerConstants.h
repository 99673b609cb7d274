#pragma once
// Names of the built-in controller configurations and of their parameters, shared by the
// simulated robot and the Franka runner so that the panel shows one vocabulary for both.
// See Constants.h for why these are `inline const`.

#include <string>

namespace Vantorel::Robotics
{
	/// Controller configuration names.
	inline const std::string CONTROLLER_NATIVE_CARTESIAN_IMPEDANCE = "Native Cartesian Impedance";
	inline const std::string CONTROLLER_NATIVE_JOINT_IMPEDANCE = "Native Joint Impedance";
	inline const std::string CONTROLLER_CONSTANT_FORCE = "Constant Force";

	/// Parameter keys of those configurations.
	inline const std::string PARAMETER_TRANSLATIONAL_STIFFNESS = "Translational Stiffness";
	inline const std::string PARAMETER_ROTATIONAL_STIFFNESS = "Rotational Stiffness";
	inline const std::string PARAMETER_STIFFNESS = "Stiffness";
	inline const std::string PARAMETER_PLANAR_STIFFNESS = "Planar Stiffness";
	inline const std::string PARAMETER_AXIS = "Axis";
	inline const std::string PARAMETER_FORCE = "Force";
}

namespace Vantorel::Robotics
{
	/// The controller configurations of a UR arm (see URRunner). The force parameter is named
	/// apart from `PARAMETER_FORCE` above: the UR arm's carries its unit in its text.
	inline const std::string CONTROLLER_NAME_POSITION_CONTROL = "Position Control";
	inline const std::string CONTROLLER_NAME_FORCE_CONTROL = "Force Control";
	/// Force magnitude in newtons (double).
	inline const std::string PARAMETER_NAME_FORCE = "Force (N)";
	/// The base axis along which the force acts: "X", "Y" or "Z" (string).
	inline const std::string PARAMETER_NAME_FORCE_AXIS = "Axis (Base Frame)";
}
