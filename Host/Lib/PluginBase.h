#pragma once
// The base classes of plug-ins and the entry points through which the host finds, checks and
// creates a plug-in in a library.
//
// A plug-in library exports, with C linkage:
//
//   extern "C" VANTOREL_PLUGIN_EXPORT Vantorel::PluginBase* vantorelCreatePlugin();   // a new plug-in object, owned by the host
//   extern "C" VANTOREL_PLUGIN_EXPORT const char* vantorelPluginId();               // "Vendor.Name"
//   extern "C" VANTOREL_PLUGIN_EXPORT const char* vantorelPluginDescriptor;         // = VANTOREL_PLUGIN_DESCRIPTOR
//
// The descriptor is "__VANTOREL_PLUGIN_V2_MAGIC_STRING__", "|hostversion=" and the host version
// the plug-in was built against, "|buildflags=" and the build flags that must match the host's,
// and "|pluginversion=" with the plug-in's own version (possibly empty). The host reads it
// before it runs any code of the library and refuses a library whose descriptor is missing,
// not of this form, built for another host version or with other build flags.


#include <Lib/AlgorithmControllerFactory.h>
#include <Lib/AlgorithmFactory.h>
#include <Lib/DataAnnotationFactory.h>

#include <memory>
#include <string>
#include <vector>

#define VANTOREL_PLUGIN_MAGIC "__VANTOREL_PLUGIN_V2_MAGIC_STRING__"
#define VANTOREL_HOST_VERSION "4.5.0"

#define VANTOREL_PLUGIN_STRINGIFY_(x) #x
#define VANTOREL_PLUGIN_STRINGIFY(x) VANTOREL_PLUGIN_STRINGIFY_(x)
#if defined(_GLIBCXX_USE_CXX11_ABI)
#define VANTOREL_PLUGIN_STRING_ABI VANTOREL_PLUGIN_STRINGIFY(_GLIBCXX_USE_CXX11_ABI)
#else
#define VANTOREL_PLUGIN_STRING_ABI "none"
#endif
#if defined(__GXX_ABI_VERSION)
#define VANTOREL_PLUGIN_CXX_ABI VANTOREL_PLUGIN_STRINGIFY(__GXX_ABI_VERSION)
#else
#define VANTOREL_PLUGIN_CXX_ABI "none"
#endif
/// What makes a plug-in's objects safe to pass to this host: the C++ ABI and the standard
/// library's string ABI.
#define VANTOREL_PLUGIN_BUILD_FLAGS "cxxabi=" VANTOREL_PLUGIN_CXX_ABI ";cxx11strings=" VANTOREL_PLUGIN_STRING_ABI

/// The descriptor text of a plug-in without a version of its own.
#define VANTOREL_PLUGIN_DESCRIPTOR                                                                                     \
	VANTOREL_PLUGIN_MAGIC "|hostversion=" VANTOREL_HOST_VERSION "|buildflags=" VANTOREL_PLUGIN_BUILD_FLAGS "|pluginversion="

#define VANTOREL_PLUGIN_EXPORT __attribute__((visibility("default")))

namespace Vantorel
{
	class ApplicationController;

	/// A plug-in: created by the library's `vantorelCreatePlugin`, initialised once with
	/// `init`, deleted by the host (through this virtual destructor) before the library is
	/// unloaded.
	class PluginBase
	{
	public:
		PluginBase(const PluginBase&) = delete;
		PluginBase& operator=(const PluginBase&) = delete;
		virtual ~PluginBase();
		/// Who makes the plug-in.
		virtual std::string vendor() const = 0;
		/// What the plug-in offers, in one sentence.
		virtual std::string description() const = 0;
		/// The identifiers of the plug-ins this one needs.
		virtual std::vector<std::string> dependencies() const;
		/// Sets the plug-in up; 0 when it is ready.
		virtual int init() = 0;

	protected:
		PluginBase() = default;
	};

	/// A plug-in of the host's main library: it hands its algorithm, controller and annotation
	/// factories to the host. Deleting the plug-in ends the factories it handed over, so that
	/// none outlives the library's code.
	class VantorelLibPlugin : public PluginBase
	{
	public:
		~VantorelLibPlugin() override;
		/// Where the plug-in reaches the running application (null when there is none, as in
		/// programs without a user interface).
		virtual void setApplicationController(ApplicationController* controller);
		ApplicationController* applicationController() const { return m_applicationController; }

	protected:
		/// Hands the factories over to the host's `FactoryRegistry`; empty pointers are skipped.
		void registerFactories(std::unique_ptr<AlgorithmFactory> algorithmFactory,
			std::unique_ptr<AlgorithmControllerFactory> controllerFactory, std::unique_ptr<DataAnnotationFactory> annotationFactory);

	private:
		ApplicationController* m_applicationController = nullptr;
	};
}
