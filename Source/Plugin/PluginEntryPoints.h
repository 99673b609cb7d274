#pragma once
// The symbols through which the host finds, identifies and creates the plug-in.

#include <Lib/PluginBase.h>

#include <string>

namespace Vantorel::Robotics
{
	/// "Vantorel.Robotics": the identifier the library registers while it is loaded, the same
	/// as `vantorelPluginId`.
	std::string pluginAutoRegistrationId();
}

extern "C"
{
	/// A new `RoboticsPlugin`, owned by the caller.
	VANTOREL_PLUGIN_EXPORT Vantorel::PluginBase* vantorelCreatePlugin();
	/// "Vantorel.Robotics".
	VANTOREL_PLUGIN_EXPORT const char* vantorelPluginId();
	/// The descriptor the host reads from the library file before running any of its code;
	/// the plug-in declares no version of its own.
	VANTOREL_PLUGIN_EXPORT extern const char* vantorelPluginDescriptor;
}
