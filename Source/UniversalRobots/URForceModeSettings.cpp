/*
 * Translates a controller configuration into the arguments of a force-mode call. The controller
 * name picks the action; for force control, the force and then the axis are checked and the first
 * failure returns an error. Only after these checks are the selection, wrench and speed limit
 * filled in, at the same axis index.
 */
#include "UniversalRobots/URForceModeSettings.h"

#include "ControllerConstants.h"
#include "Errors.h"

#include <Core/Properties.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

namespace Vantorel::Robotics
{
	namespace
	{
		std::string trimmed(const std::string& text)
		{
			const char* const whitespace = " \t\f\v\r\n";
			const auto begin = text.find_first_not_of(whitespace);
			// Blank text has no character to keep; without this return, begin would be npos and
			// substr would throw.
			if (begin == std::string::npos)
				return std::string();
			return text.substr(begin, text.find_last_not_of(whitespace) - begin + 1);
		}

		Utils::Unexpected<ErrorFrontEnd> refused(const std::string& message)
		{
			return makeError(SimpleErrorMessage(message, __FILE__, __LINE__));
		}
	}

	Utils::Expected<URForceModeSettings, ErrorFrontEnd> URForceModeSettings::fromConfiguration(
		const ControllerConfiguration& configuration, const RateLimits& limits)
	{
		URForceModeSettings settings;
		if (configuration.name == CONTROLLER_NAME_POSITION_CONTROL)
		{
			settings.action = Action::End;
			return settings;
		}
		if (configuration.name != CONTROLLER_NAME_FORCE_CONTROL)
			return settings;

		double force = 0.0;
		if (!configuration.parameters.param(PARAMETER_NAME_FORCE, force))
			return refused("The 'Force Control' controller was not provided the 'Force' parameter");
		// Needed ahead of the magnitude check: a NaN compares false there and would get through.
		if (!std::isfinite(force))
			return refused("The 'Force Control' controller was provided a 'Force' that is not a finite number");
		if (std::abs(force) > FORCE_CONTROL_MAX_FORCE)
		{
			std::ostringstream message;
			message << "The 'Force Control' controller was provided a 'Force' of " << force << " N, beyond the largest of "
					<< FORCE_CONTROL_MAX_FORCE << " N either way";
			return refused(message.str());
		}
		std::string axisText;
		if (!configuration.parameters.param(PARAMETER_NAME_FORCE_AXIS, axisText))
			return refused("The 'Force Control' controller was not provided the 'Axis' parameter");
		const std::string axis = trimmed(axisText);
		// The position in XYZ is also the index into the six-element vectors, so Y gives 1. The
		// length test keeps XY from passing as X.
		const std::string::size_type index = axis.size() == 1 ? std::string("XYZ").find(axis[0]) : std::string::npos;
		if (index == std::string::npos)
			return refused(
				"The 'Force Control' controller was not provided an unsupported value for the 'Axis' parameter (expected 'X', 'Y', or 'Z'): '" + axis + "'");

		settings.action = Action::Start;
		settings.selection[index] = 1;
		settings.wrench[index] = -force;
		// Without contact the compliant axis speeds up to its limit: no faster than the motion
		// itself may go.
		const double motionSpeed = limits.maxTranslationalVelocity / 1000.0;
		// At 250 mm/s the axis gets min(2.0, 0.25) = 0.25 m/s; at 3000 mm/s it keeps 2.0. A zero,
		// negative, NaN or infinite speed gives 0.
		settings.limits[index] = std::isfinite(motionSpeed) && motionSpeed > 0.0 ? std::min(settings.limits[index], motionSpeed) : 0.0;
		return settings;
	}
}
