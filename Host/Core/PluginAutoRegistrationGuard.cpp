/*
 * Keeps one process-wide list of live guards behind a mutex. Construction appends the guard's
 * address, destruction takes it out, and queries read the identifiers through those addresses.
 */
#include "Core/PluginAutoRegistrationGuard.h"

#include <algorithm>
#include <mutex>

namespace Vantorel
{
	namespace
	{
		struct Registry
		{
			std::mutex mutex;
			std::vector<const PluginAutoRegistrationGuard*> guards;
		};

		// Never destroyed: guards of libraries unloaded during process exit may end after the
		// host's own statics.
		Registry& registry()
		{
			static Registry* r = new Registry;
			return *r;
		}
	}

	PluginAutoRegistrationGuard::PluginAutoRegistrationGuard(const std::function<std::string()>& pluginId)
		: m_id(pluginId ? pluginId() : std::string())
	{
		if (m_id.empty())
			return;
		auto& r = registry();
		std::lock_guard<std::mutex> lock(r.mutex);
		r.guards.push_back(this);
	}

	PluginAutoRegistrationGuard::~PluginAutoRegistrationGuard()
	{
		auto& r = registry();
		std::lock_guard<std::mutex> lock(r.mutex);
		// A guard with an empty identifier was never listed, so nothing is erased for it.
		r.guards.erase(std::remove(r.guards.begin(), r.guards.end(), this), r.guards.end());
	}

	std::vector<std::string> PluginAutoRegistrationGuard::registeredPlugins()
	{
		auto& r = registry();
		std::lock_guard<std::mutex> lock(r.mutex);
		// The identifiers are copied under the lock. A dying guard needs the same lock before its
		// members go, so the pointers read here are still valid.
		std::vector<std::string> ids;
		for (const auto* guard : r.guards)
			ids.push_back(guard->m_id);
		return ids;
	}

	bool PluginAutoRegistrationGuard::isRegistered(const std::string& id)
	{
		const auto ids = registeredPlugins();
		return std::find(ids.begin(), ids.end(), id) != ids.end();
	}
}
