#pragma once
// Creates data components by their identifier, so that components can be restored from a
// saved configuration or made by code that does not know their class.

#include <Lib/DataComponent.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Vantorel
{
	/// The process-wide registry of data-component creators by identifier. Plug-ins register
	/// their component classes when they are initialised and unregister them before they are
	/// unloaded (a creator lives in the plug-in's code).
	///
	/// Threads: every operation is safe from any thread; creators run without the lock held.
	class DataComponentFactory
	{
	public:
		using Creator = std::function<std::unique_ptr<DataComponentBase>()>;

		static DataComponentFactory& instance();
		/// The same as `instance()`.
		static DataComponentFactory& get() { return instance(); }

		/// Registers `creator` under `id`, replacing an earlier creator of that identifier.
		/// Returns true for a new identifier, false when one was replaced or `creator` is empty
		/// (an empty creator registers nothing).
		bool registerComponent(const std::string& id, Creator creator);
		/// Forgets the creator of `id`; returns whether there was one.
		bool unregisterComponent(const std::string& id);

		/// A new component made by the creator of `id`; null for an unknown identifier.
		std::unique_ptr<DataComponentBase> createComponent(const std::string& id) const;

		DataComponentFactory(const DataComponentFactory&) = delete;
		DataComponentFactory& operator=(const DataComponentFactory&) = delete;

	private:
		DataComponentFactory() = default;

		mutable std::mutex m_mutex;
		std::map<std::string, Creator> m_creators;
	};
}
