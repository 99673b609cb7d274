#pragma once
// The settings the Panda runner writes to the robot: its native controller, collision
// thresholds and load.

#include "RobotControlInterfaces.h"

#include <franka/control_types.h>

#include <Eigen/Core>

namespace franka
{
	class Robot;
}

namespace Vantorel::Robotics
{
	/// Applies a native controller configuration to the robot and returns the controller mode
	/// to run the motion with: "Native Cartesian Impedance" sets the Cartesian impedance from
	/// "Translational Stiffness" and "Rotational Stiffness", "Native Joint Impedance" the same
	/// "Stiffness" for all seven joints; any other name is logged and runs in Cartesian
	/// impedance without changing it. Unreadable parameters throw `std::runtime_error`
	/// "Could not set Cartesian impedance parameters". Called by the runner's control thread,
	/// which holds the robot mutex.
	franka::ControllerMode applyNativeController(franka::Robot& robot, const ControllerConfiguration& configuration);

	/// Sets the robot's collision thresholds of a preset: Off and Compliant the same thresholds of
	/// 100 in both phases; Careful 20 while accelerating, 10 otherwise. False for an unknown
	/// preset; what the robot library throws passes on.
	bool applyCollisionPreset(franka::Robot& robot, CollisionDetectionPreset preset);

	/// Sets the load the robot carries: mass (kg), centre of mass in the flange frame (m), inertia
	/// about it (kg·m²), passed on unchanged; what the robot library throws passes on.
	void applyLoad(franka::Robot& robot, double mass, const Eigen::Vector3d& centreOfMass, const Eigen::Matrix3d& inertia);
}
