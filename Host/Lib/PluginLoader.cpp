/*
 * Finds plug-in libraries, checks them, starts them and later unloads them. A library passes
 * through load in stages: its descriptor is read from the file and compared with the host's, then
 * the library is opened, its entry points are looked up, and the plug-in is created and
 * initialised. A failure at any of these stages is recorded through refuse, and how the library is
 * treated then depends on whether vantorelCreatePlugin was already called. Loaded plug-ins and
 * their handles sit in two parallel vectors, which unloadAll empties from the back.
 */
#include "Lib/PluginLoader.h"

#include "Core/Directory.h"
#include "Core/Log.h"
#include "Core/Properties.h"
#include "Core/StringUtils.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <sstream>
#include <system_error>

namespace Vantorel
{
	namespace
	{
		constexpr const char* LogCategory = "PluginLoader";
		// The terminating zero must lie within this many bytes, so the longest accepted descriptor
		// has 4095 characters.
		constexpr std::size_t MaxDescriptorLength = 4096;

		using CreatePluginFunction = PluginBase* (*)();
		using PluginIdFunction = const char* (*)();

		/// The descriptor text stored in the library file, found without loading the library;
		/// empty when the file holds none.
		std::string readDescriptorFromFile(const std::string& path, std::string& error)
		{
			const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
			if (fd < 0)
			{
				error = std::strerror(errno);
				return std::string();
			}
			struct stat info
			{
			};
			std::string found;
			// mmap rejects a length of zero, so an empty file is not mapped; load then reports a
			// missing descriptor instead of a read error.
			if (::fstat(fd, &info) == 0 && info.st_size > 0)
			{
				const auto size = static_cast<std::size_t>(info.st_size);
				void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
				if (mapped != MAP_FAILED)
				{
					const std::string_view bytes(static_cast<const char*>(mapped), size);
					// Searching for the magic together with the first key passes over a bare copy
					// of the magic string elsewhere in the library. Only the first match is
					// considered.
					const std::string_view start = VANTOREL_PLUGIN_MAGIC "|hostversion=";
					const auto at = bytes.find(start);
					if (at != std::string_view::npos)
					{
						const std::string_view rest = bytes.substr(at, MaxDescriptorLength);
						const auto end = rest.find('\0');
						if (end != std::string_view::npos)
							found.assign(rest.substr(0, end));
					}
					::munmap(mapped, size);
				}
				else
					error = std::strerror(errno);
			}
			::close(fd);
			return found;
		}

		/// Major and minor of a version text "4.5.0"; nothing when it is not of that form.
		std::optional<std::pair<int, int>> majorMinor(const std::string& version)
		{
			// Pieces after the second are ignored: "4.5.0" and "4.5.7" both give (4, 5), while "4"
			// gives nothing.
			const auto pieces = String::split(version, ".");
			if (pieces.size() < 2)
				return std::nullopt;
			int major = 0;
			int minor = 0;
			if (!PropertiesDetail::parseNumber(pieces[0], major) || !PropertiesDetail::parseNumber(pieces[1], minor))
				return std::nullopt;
			return std::make_pair(major, minor);
		}

		bool isLibraryName(const Filesystem::Path& path)
		{
			const std::string name = path.filename();
			// The name must end in ".so" and have something before it, so ".so" alone and
			// "libx.so.1" are both passed over.
			return path.isFile() && name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0;
		}
	}

	std::optional<PluginDescriptor> PluginDescriptor::parse(const std::string& text)
	{
		const std::string magic = VANTOREL_PLUGIN_MAGIC;
		if (text.compare(0, magic.size(), magic) != 0)
			return std::nullopt;
		PluginDescriptor descriptor;
		descriptor.text = text;
		bool hasHost = false;
		bool hasFlags = false;
		bool hasVersion = false;
		const auto fields = String::split(std::string_view(text).substr(magic.size()), "|");
		for (std::size_t i = 0; i < fields.size(); ++i)
		{
			if (i == 0 && fields[i].empty())
				continue; // the text after the magic begins with "|"
			// Only the first "=" separates key and value, because the build flags contain more of
			// them: "buildflags=cxxabi=..." keeps "cxxabi=..." as its value. A field without "="
			// rejects the whole text; an unknown key is ignored.
			const auto equals = fields[i].find('=');
			if (equals == std::string::npos)
				return std::nullopt;
			const std::string key = fields[i].substr(0, equals);
			const std::string value = fields[i].substr(equals + 1);
			if (key == "hostversion")
				hasHost = true, descriptor.hostVersion = value;
			else if (key == "buildflags")
				hasFlags = true, descriptor.buildFlags = value;
			else if (key == "pluginversion")
				hasVersion = true, descriptor.pluginVersion = value;
		}
		// Presence is tracked apart from the values because a plug-in version may be present but
		// empty.
		if (!hasHost || !hasFlags || !hasVersion)
			return std::nullopt;
		return descriptor;
	}

	PluginLoader::~PluginLoader()
	{
		unloadAll();
	}

	std::vector<std::string> PluginLoader::defaultFolders()
	{
		std::vector<std::string> folders;
		// Folders from the environment variable come first, in their given order, before the
		// plugins folder beside the program.
		if (const char* path = std::getenv("VANTOREL_PLUGIN_PATH"))
			for (auto& folder : String::split(path, ":", String::SkipEmptyPieces))
				folders.push_back(folder);
		// With an error code the call reports failure instead of throwing, and the program's
		// folder is then simply left out.
		std::error_code error;
		const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
		if (!error)
			folders.push_back((program.parent_path() / "plugins").string());
		return folders;
	}

	std::size_t PluginLoader::loadFolder(const Filesystem::Path& folder)
	{
		std::size_t loaded = 0;
		// The order by name decides which library wins when two carry the same identifier, since
		// load refuses the later one. A refusal does not stop the scan.
		for (const auto& file : Filesystem::Directory(folder).scan(&isLibraryName, Filesystem::Directory::ByName))
			if (load(file))
				++loaded;
		return loaded;
	}

	bool PluginLoader::refuse(const std::string& path, const std::string& reason)
	{
		VANTOREL_LOG(3, LogCategory, "Refusing plug-in library " << path << ": " << reason);
		m_refused.push_back({path, reason});
		return false;
	}

	bool PluginLoader::load(const Filesystem::Path& file)
	{
		Filesystem::Path absolute = file;
		// dlopen searches the library path for a name without a slash; an absolute path makes it
		// open the very file whose descriptor is checked.
		absolute.makeAbsolute();
		const std::string path = absolute.string();

		// Checked before the library is opened: opening it would run its initialisers.
		std::string readError;
		const std::string text = readDescriptorFromFile(path, readError);
		if (!readError.empty())
			return refuse(path, "cannot read the file (" + readError + ")");
		if (text.empty())
			return refuse(path, "it has no plug-in descriptor");
		const auto descriptor = PluginDescriptor::parse(text);
		if (!descriptor)
			return refuse(path, "its plug-in descriptor is malformed: \"" + text + "\"");
		const auto pluginHost = majorMinor(descriptor->hostVersion);
		// Two empty optionals compare equal, so an unreadable version is refused separately. Only
		// major and minor count: a 4.5.7 plug-in passes on a 4.5.0 host, a 4.6.0 one does not.
		if (!pluginHost || pluginHost != majorMinor(VANTOREL_HOST_VERSION))
			return refuse(path, "it was built for host version " + descriptor->hostVersion + ", this host is " VANTOREL_HOST_VERSION);
		if (descriptor->buildFlags != VANTOREL_PLUGIN_BUILD_FLAGS)
			return refuse(path, "it was built with the build flags \"" + descriptor->buildFlags + "\", this host needs \"" VANTOREL_PLUGIN_BUILD_FLAGS "\"");

		// RTLD_NOW makes unresolved symbols fail here rather than at some later call; RTLD_LOCAL
		// keeps the plug-in's symbols from resolving references in libraries loaded afterwards.
		void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
		if (!handle)
		{
			const char* error = ::dlerror();
			return refuse(path, std::string("the library cannot be loaded (") + (error ? error : "unknown error") + ")");
		}
		// Used up to the call of vantorelCreatePlugin, while the library can still be unmapped on
		// refusal.
		auto closeAndRefuse = [&](const std::string& reason) {
			::dlclose(handle);
			return refuse(path, reason);
		};

		// The exported symbol is a pointer variable, and dlsym returns the variable's address,
		// hence the double pointer. Comparing the texts ties the descriptor checked in the file to
		// the one the library exports.
		const auto* exportedDescriptor = reinterpret_cast<const char* const*>(::dlsym(handle, "vantorelPluginDescriptor"));
		if (!exportedDescriptor || !*exportedDescriptor || text != *exportedDescriptor)
			return closeAndRefuse("it does not export the plug-in descriptor found in the file");
		auto create = reinterpret_cast<CreatePluginFunction>(::dlsym(handle, "vantorelCreatePlugin"));
		auto pluginId = reinterpret_cast<PluginIdFunction>(::dlsym(handle, "vantorelPluginId"));
		if (!create || !pluginId)
			return closeAndRefuse("it lacks the entry point vantorelCreatePlugin or vantorelPluginId");
		const char* idText = pluginId();
		const std::string id = idText ? idText : "";
		if (id.empty())
			return closeAndRefuse("its plug-in identifier is empty");
		for (const auto& loaded : m_plugins)
			if (loaded.id == id)
				return closeAndRefuse("the plug-in " + id + " is already loaded from " + loaded.path);

		// Once the plug-in's own code ran, it may have handed functions to the host (creators,
		// handlers) that nothing here can take back: a plug-in that fails from here on is
		// deleted, but its library stays mapped so that those functions stay callable.
		auto keepMappedAndRefuse = [&](const std::string& reason) {
			m_retainedHandles.push_back(handle);
			return refuse(path, reason);
		};
		// Declared outside the try block so that the handlers can delete a plug-in whose init
		// threw.
		std::unique_ptr<PluginBase> plugin;
		int result = 0;
		try
		{
			plugin.reset(create());
			if (!plugin)
				return keepMappedAndRefuse("vantorelCreatePlugin gave no plug-in");
			// Set before init, so that init can already reach the application.
			if (auto* libPlugin = dynamic_cast<VantorelLibPlugin*>(plugin.get()))
				libPlugin->setApplicationController(m_applicationController);
			result = plugin->init();
		}
		catch (const std::exception& e)
		{
			plugin.reset();
			return keepMappedAndRefuse("the plug-in " + id + " failed to start: " + e.what());
		}
		catch (...)
		{
			plugin.reset();
			return keepMappedAndRefuse("the plug-in " + id + " failed to start");
		}
		if (result != 0)
		{
			plugin.reset();
			return keepMappedAndRefuse("the plug-in " + id + " failed to initialise (init returned " + std::to_string(result) + ")");
		}

		VANTOREL_LOG(1, LogCategory, "Loaded plug-in " << id << " from " << path);
		// The entry holds a raw pointer that unloadAll deletes. The handle must be pushed along
		// with it, since unloadAll pairs the two vectors by position.
		m_plugins.push_back({id, path, *descriptor, plugin.release()});
		m_handles.push_back(handle);
		return true;
	}

	void PluginLoader::unloadAll()
	{
		while (!m_plugins.empty())
		{
			// The plug-in goes before its library is closed, because its destructor is code in
			// that library. Going from the back ends later plug-ins before earlier ones. Handles
			// in m_retainedHandles are not closed here.
			delete m_plugins.back().plugin;
			m_plugins.pop_back();
			::dlclose(m_handles.back());
			m_handles.pop_back();
		}
	}
}
