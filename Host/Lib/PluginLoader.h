#pragma once
// Finds, checks, loads, initialises and unloads plug-in libraries.

#include <Core/Filesystem.h>
#include <Lib/PluginBase.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Vantorel
{
	class ApplicationController;

	/// The fields of a plug-in descriptor.
	struct PluginDescriptor
	{
		std::string hostVersion;
		std::string buildFlags;
		std::string pluginVersion;
		/// The whole descriptor text.
		std::string text;

		/// The fields of `text`; nothing when it does not begin with the magic text or lacks one
		/// of the fields "hostversion", "buildflags" and "pluginversion".
		static std::optional<PluginDescriptor> parse(const std::string& text);
	};

	/// Loads plug-in libraries and keeps them loaded until `unloadAll` or its destruction, which
	/// delete the plug-in objects (ending the factories they handed over) and then unload the
	/// libraries, last loaded first.
	///
	/// Loading one library: its descriptor is read from the file itself, so a library that is
	/// refused never runs any of its code. It is refused, with a message saying why, when it has
	/// no descriptor, one of another form, another host version (major and minor must match
	/// `VANTOREL_HOST_VERSION`) or other build flags, when it lacks an entry point, when a
	/// plug-in of its identifier is already loaded, or when creating or initialising the
	/// plug-in fails (throws, gives no object or `init` answers non-zero); in the last case the
	/// plug-in object is deleted but the library stays loaded, since the plug-in may already
	/// have handed functions of its own to the host. Refusals are logged as warnings under
	/// "PluginLoader" and kept in `refused()`.
	///
	/// Threads: one thread at a time.
	class PluginLoader
	{
	public:
		/// A plug-in that is loaded.
		struct LoadedPlugin
		{
			std::string id;
			std::string path;
			PluginDescriptor descriptor;
			PluginBase* plugin = nullptr;
		};
		/// A library that was refused, and why.
		struct Refusal
		{
			std::string path;
			std::string reason;
		};

		PluginLoader() = default;
		PluginLoader(const PluginLoader&) = delete;
		PluginLoader& operator=(const PluginLoader&) = delete;
		~PluginLoader();

		/// The folders searched by default: the environment variable VANTOREL_PLUGIN_PATH (folders
		/// separated by ":"), then "plugins" beside the running program.
		static std::vector<std::string> defaultFolders();

		/// Loads every library ("lib*.so", "*.so") of `folder`, in the order of their names;
		/// returns how many were loaded. A folder that does not exist loads nothing.
		std::size_t loadFolder(const Filesystem::Path& folder);
		/// Loads one library; true when its plug-in is loaded and initialised.
		bool load(const Filesystem::Path& file);

		/// Handed to every `VantorelLibPlugin` before its `init`.
		void setApplicationController(ApplicationController* controller) { m_applicationController = controller; }

		const std::vector<LoadedPlugin>& plugins() const { return m_plugins; }
		const std::vector<Refusal>& refused() const { return m_refused; }

		/// Deletes every plug-in and unloads every library, last loaded first.
		void unloadAll();

	private:
		bool refuse(const std::string& path, const std::string& reason);

		std::vector<LoadedPlugin> m_plugins;
		std::vector<void*> m_handles;
		/// Libraries of plug-ins that failed after their code ran; never unloaded.
		std::vector<void*> m_retainedHandles;
		std::vector<Refusal> m_refused;
		ApplicationController* m_applicationController = nullptr;
	};
}
