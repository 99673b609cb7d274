#pragma once
// The robotics plug-in as the `vantorel` program loads it from its library file.

#include "Plugin/PluginEntryPoints.h"

#include <Support/ProgramRun.h>
#include <Support/TemporaryFolder.h>

#include <dlfcn.h>

#include <string>
#include <vector>

namespace Vantorel::Testing
{
	/// The library file the plug-in of this test program was loaded from.
	inline std::string pluginLibraryFile()
	{
		Dl_info info{};
		if (!::dladdr(reinterpret_cast<void*>(&vantorelCreatePlugin), &info) || !info.dli_fname)
			return std::string();
		return info.dli_fname;
	}

#ifdef VANTOREL_APP
	/// Runs `vantorel` with `arguments`, without its default plug-in folders and with its
	/// settings in a fresh folder of its own; `environment` ("NAME=value") comes on top of
	/// this process's. A `workingDirectory` other than empty is the program's.
	inline ProgramRun runVantorel(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
		const std::string& workingDirectory = {})
	{
		TemporaryFolder config;
		std::vector<std::string> all{"--no-default-plugins"};
		all.insert(all.end(), arguments.begin(), arguments.end());
		std::vector<std::string> env{"XDG_CONFIG_HOME=" + config.path()};
		env.insert(env.end(), environment.begin(), environment.end());
		return runProgram(VANTOREL_APP, all, env, workingDirectory);
	}
#endif
}
