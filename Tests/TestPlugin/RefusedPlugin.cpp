// Plug-in libraries that the host must refuse. Compiled once per kind (REFUSED_KIND):
//   1: a descriptor built for another host version;
//   2: no descriptor at all;
//   3: a well-formed descriptor whose plug-in fails to initialise.
// Kinds 1 and 2 must be refused before any of their code runs: each library's initialiser sets
// the environment variable "VANTOREL_TEST_RAN_" followed by its name, which the tests look for.

#include <Lib/PluginBase.h>

#include <cstdlib>
#include <string>

namespace
{
	struct MarkLoaded
	{
		MarkLoaded() { setenv("VANTOREL_TEST_RAN_" REFUSED_NAME, "1", 1); }
	};
	const MarkLoaded g_mark;

	class RefusedPlugin : public Vantorel::VantorelLibPlugin
	{
	public:
		std::string vendor() const override { return "Vantorel Test"; }
		std::string description() const override { return "A plug-in the host must refuse."; }
		int init() override { return 3; }
	};
}

extern "C"
{
	VANTOREL_PLUGIN_EXPORT Vantorel::PluginBase* vantorelCreatePlugin() { return new RefusedPlugin(); }
	VANTOREL_PLUGIN_EXPORT const char* vantorelPluginId() { return "Vantorel.Refused." REFUSED_NAME; }
#if REFUSED_KIND == 1
	VANTOREL_PLUGIN_EXPORT const char* vantorelPluginDescriptor =
		VANTOREL_PLUGIN_MAGIC "|hostversion=3.9.0|buildflags=" VANTOREL_PLUGIN_BUILD_FLAGS "|pluginversion=1.0";
#elif REFUSED_KIND == 3
	VANTOREL_PLUGIN_EXPORT const char* vantorelPluginDescriptor = VANTOREL_PLUGIN_DESCRIPTOR;
#endif
}
