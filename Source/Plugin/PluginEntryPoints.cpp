/*
 * One identifier constant answers both the load-time registration and the exported C query, so the
 * two cannot differ.
 */
#include "Plugin/PluginEntryPoints.h"

#include "Plugin/RoboticsPlugin.h"

#include <Core/PluginAutoRegistrationGuard.h>

namespace Vantorel::Robotics
{
	namespace
	{
		// A compile-time constant, hence valid even while the library's static objects, such as
		// the guard below, are being constructed.
		constexpr const char* PLUGIN_ID = "Vantorel.Robotics";

		/// Announces the library to the host from load to unload.
		const PluginAutoRegistrationGuard g_autoRegistration(&pluginAutoRegistrationId);
	}

	std::string pluginAutoRegistrationId()
	{
		return PLUGIN_ID;
	}
}

extern "C"
{
	VANTOREL_PLUGIN_EXPORT Vantorel::PluginBase* vantorelCreatePlugin()
	{
		return new Vantorel::Robotics::RoboticsPlugin();
	}

	VANTOREL_PLUGIN_EXPORT const char* vantorelPluginId()
	{
		return Vantorel::Robotics::PLUGIN_ID;
	}

	VANTOREL_PLUGIN_EXPORT const char* vantorelPluginDescriptor = VANTOREL_PLUGIN_DESCRIPTOR;
}
