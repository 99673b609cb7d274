#pragma once
// The small enumerations shared by streams, blueprints, control interfaces and panels.
// Their numeric values are stored in configurations and used as list indices: keep them.

namespace Vantorel::Robotics
{
	/// What kind of robot stream a blueprint creates.
	enum class RobotStreamType : int
	{
		Simulated = 0, ///< a simulated robot; no hardware involved
		State = 1,     ///< reads and publishes a real robot's state, cannot move it
		Control = 2    ///< reads the state of a real robot and moves it
	};

	/// The frames in which poses and displacements can be expressed. Display names are in
	/// `REFERENCE_FRAME_NAMES` (Constants.h).
	enum class ReferenceFrame : int
	{
		World = 0,   ///< the host's world frame
		Base = 1,    ///< the robot's base
		Flange = 2,  ///< the robot's mounting flange
		Effector = 3 ///< the tool centre point
	};

	/// Collision-detection sensitivity of a robot that supports it.
	enum class CollisionDetectionPreset : int
	{
		Off = 0,      ///< collision detection disabled (thresholds at their maximum)
		Careful = 1,  ///< low thresholds: stops at light contact
		Compliant = 2 ///< higher thresholds: tolerates deliberate contact
	};
}
