#pragma once
// How the torque controllers present their reference-frame parameters to a user interface.

#include "Constants.h"
#include "RobotEnumerations.h"

#include <Core/Parameter.h>
#include <Core/Properties.h>

#include <string>

namespace Vantorel::Robotics
{
	/// Labels `parameter` "Reference Frame" and marks it as an enumeration whose attribute
	/// "values" lists the frames' display names in enumeration order ("World, Base, Flange,
	/// Effector").
	inline void presentAsReferenceFrame(Vantorel::Parameter<ReferenceFrame>& parameter)
	{
		std::string names;
		for (const auto& [frame, name] : REFERENCE_FRAME_NAMES)
			names += (names.empty() ? "" : ", ") + name;
		parameter.setLabel("Reference Frame");
		parameter.setType(Vantorel::PropertiesDetail::Enumeration);
		parameter.setAttribute("values", names);
	}
}
