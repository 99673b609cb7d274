#pragma once
// Routes the output of console_bridge, through which urdfdom and the SRDF reader report, into
// the host log.

#include <console_bridge/console.h>

#include <string>

namespace Vantorel::Robotics
{
	/// Forwards console_bridge warnings (host level 3) and errors (host level 4) to the host log
	/// under "Kestrumon.console_bridge", with the text unchanged and without a source location;
	/// debug and info output is dropped.
	///
	/// One process-wide instance (`instance()`), installed by the plug-in's initialisation. When
	/// the library is unloaded the instance ends and, if console_bridge still uses it, gives
	/// console_bridge back the handler that was in use before the first installation, so that
	/// console_bridge never calls into unloaded code.
	///
	/// Threads: `log` may be called from any thread; it keeps no state.
	class VantorelConsoleBridgeHandler : public console_bridge::OutputHandler
	{
	public:
		static constexpr const char* LOG_CATEGORY = "Kestrumon.console_bridge";

		~VantorelConsoleBridgeHandler() override;

		void log(const std::string& text, console_bridge::LogLevel level, const char* filename, int line) override;

		/// The process-wide handler, built on the first call.
		static VantorelConsoleBridgeHandler& instance();
		/// Makes console_bridge send all further output to `instance()`.
		static void install();

	private:
		VantorelConsoleBridgeHandler();

		/// What console_bridge used before this handler was built.
		console_bridge::OutputHandler* m_previous;
	};
}
