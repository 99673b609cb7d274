/*
 * Answers where a library file lies and turns type names into readable ones. A path lookup first
 * consults a mutex-guarded map that the setter fills, then falls back, for a fixed list of names,
 * to the file this code was loaded from. Demangling shares no state with the paths.
 */
#include "Core/Platform.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

namespace Vantorel::Platform
{
	namespace
	{
		struct Settings
		{
			std::mutex mutex;
			std::map<std::string, std::string> paths;
		};

		Settings& settings()
		{
			static Settings s;
			return s;
		}

		bool isHostLibrary(const std::string& name)
		{
			for (const char* known : {"VantorelCore", "VantorelLib", "VantorelStream", "VantorelVision", "VantorelGL", "VantorelHost"})
				if (name == known)
					return true;
			return false;
		}

		// The file that holds this very function is the host library.
		std::string hostLibraryFile()
		{
			Dl_info info{};
			if (dladdr(reinterpret_cast<const void*>(&hostLibraryFile), &info) == 0 || !info.dli_fname)
				return std::string();
			std::error_code error;
			const auto path = std::filesystem::weakly_canonical(std::filesystem::absolute(info.dli_fname, error), error);
			return error ? std::string(info.dli_fname) : path.string();
		}
	}

	std::string libraryPath(const std::string& name)
	{
		{
			auto& s = settings();
			std::lock_guard<std::mutex> lock(s.mutex);
			auto it = s.paths.find(name);
			if (it != s.paths.end())
				return it->second;
		}
		if (!isHostLibrary(name))
			return std::string();
		// Worked out on the first call that gets this far and kept from then on. A path set later
		// still wins, because the map is asked first.
		static const std::string file = hostLibraryFile();
		return file;
	}

	void setLibraryPath(const std::string& name, const std::string& path)
	{
		auto& s = settings();
		std::lock_guard<std::mutex> lock(s.mutex);
		if (path.empty())
			s.paths.erase(name);
		else
			s.paths[name] = path;
	}

	std::optional<std::string> demangleTypeName(const std::type_info& type)
	{
		int status = 0;
		// The demangler allocates its result with malloc, so the pointer must release it with
		// free, not delete.
		std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
		if (status != 0 || !name)
			return std::nullopt;
		return std::string(name.get());
	}
}
