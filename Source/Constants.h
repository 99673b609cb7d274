#pragma once
// Names shared by blueprints, streams, panels and tracking: robot types are identified and
// frames shown by these texts, so every user must take them from here.
//
// `inline const` gives one object per name for the whole library. Within a unit that
// includes this header they are initialised before any later static object of that unit,
// so static initialisers (blueprint registrations) may read them.

#include "RobotEnumerations.h"

#include <map>
#include <string>

namespace Vantorel::Robotics
{
	/// Robot type names: the blueprint names and the robot type of each stream.
	inline const std::string ROBOT_NAME_FRANKA_PANDA = "Franka Emika Panda";
	inline const std::string ROBOT_NAME_FRANKA_PANDA_HAND = "Franka Emika Panda + Hand";
	/// No blueprint carries this one.
	inline const std::string ROBOT_NAME_YUMI = "Orebro University Yumi";
	inline const std::string ROBOT_NAME_UR10 = "Universal Robots UR10";
	inline const std::string ROBOT_NAME_UR10E = "Universal Robots UR10e";
	inline const std::string ROBOT_NAME_UR5 = "Universal Robots UR5";
	inline const std::string ROBOT_NAME_UR5E = "Universal Robots UR5e";

	/// Display name of each reference frame; also the order of frame choices ("World, Base,
	/// Flange, Effector").
	inline const std::map<ReferenceFrame, std::string> REFERENCE_FRAME_NAMES = {
		{ReferenceFrame::World, "World"},
		{ReferenceFrame::Base, "Base"},
		{ReferenceFrame::Flange, "Flange"},
		{ReferenceFrame::Effector, "Effector"},
	};

	/// The endpoint name that selects the tool centre point: the flange pose of the goal state
	/// times the instance's flange-to-effector transform (override included). Every other
	/// endpoint name is the name of a link of the robot model.
	inline const std::string TCP_ENDPOINT_NAME = "TCP (Vantorel)";
}
