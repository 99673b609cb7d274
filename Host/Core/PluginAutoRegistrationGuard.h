#pragma once
// Lets a plug-in library announce itself to the host while it is loaded: a plug-in defines one
// static guard, whose construction (when the library is loaded) registers the plug-in's
// identifier and whose destruction (when it is unloaded) removes it again.
//
//   static const char* pluginAutoRegistrationId() { return "Vantorel.Robotics"; }
//   static Vantorel::PluginAutoRegistrationGuard g_guard(&pluginAutoRegistrationId);
//
// The host's loader compares a library's registered identifier with the one its entry point
// reports. Thread-safe.

#include <Core/NotCopyable.h>

#include <functional>
#include <string>
#include <vector>

namespace Vantorel
{
	class PluginAutoRegistrationGuard : private Utils::NotCopyable
	{
	public:
		/// Registers the identifier that `pluginId` returns (called once, here). An empty
		/// function or identifier registers nothing.
		explicit PluginAutoRegistrationGuard(const std::function<std::string()>& pluginId);
		/// Removes this guard's registration.
		~PluginAutoRegistrationGuard();

		/// The identifier this guard registered; empty when it registered none.
		const std::string& pluginId() const { return m_id; }

		/// The identifiers of all guards alive now, in the order they were registered (an
		/// identifier registered by two guards appears twice).
		static std::vector<std::string> registeredPlugins();
		/// Whether a guard alive now registered `id`.
		static bool isRegistered(const std::string& id);

	private:
		std::string m_id;
	};
}
