#pragma once
// The plug-in object that the host creates through `vantorelCreatePlugin` (PluginEntryPoints.h).

#include <Core/NotCopyable.h>
#include <Lib/PluginBase.h>

#include <string>
#include <vector>

namespace Vantorel::Robotics
{
	/// The robotics plug-in. `init` sets the plug-in up in the host, in this order: the
	/// controller and algorithm factories (handed to the host), the console_bridge output
	/// handler, the data component "JointPositionDataComponent", then `initPlugin`.
	///
	/// Everything `init` sets up outlives the object (the host owns the factories; the rest is
	/// process-wide) except the data-component creator, which lives in this library's code
	/// and is therefore withdrawn when the object ends, before the host unloads the library.
	/// `init` may run more than once: the handler and the settings page are not duplicated.
	///
	/// Threads: the host's thread that loads plug-ins.
	class RoboticsPlugin : public Vantorel::VantorelLibPlugin, private Vantorel::Utils::NotCopyable
	{
	public:
		RoboticsPlugin() = default;
		~RoboticsPlugin() override;

		std::string vendor() const override;
		std::string description() const override;
		/// "Vantorel.Stream", then "Vantorel.Vision".
		std::vector<std::string> dependencies() const override;
		/// 0 once start-up has completed; it has no failure of its own.
		int init() override;
	};

	/// The second half of start-up: the settings page "Robotics" (once per process), the path
	/// handlers of rob:// and robres://, and the built-in robot types.
	void initPlugin();
}
