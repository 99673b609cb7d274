/*
 * Passes console_bridge messages on to the host log, translating the level on the way and dropping
 * what has no host level. The single instance remembers the handler it replaces and puts it back
 * when it is destroyed.
 */
#include "Plugin/VantorelConsoleBridgeHandler.h"

#include <Core/Log.h>

namespace Vantorel::Robotics
{
	namespace
	{
		/// The host level of a console_bridge level; 0 for the levels that are dropped.
		int hostLevel(console_bridge::LogLevel level)
		{
			switch (level)
			{
			case console_bridge::CONSOLE_BRIDGE_LOG_WARN:
				return Log::Warning;
			case console_bridge::CONSOLE_BRIDGE_LOG_ERROR:
				return Log::Error;
			default:
				return 0;
			}
		}
	}

	VantorelConsoleBridgeHandler::VantorelConsoleBridgeHandler() : m_previous(console_bridge::getOutputHandler()) {}

	VantorelConsoleBridgeHandler::~VantorelConsoleBridgeHandler()
	{
		// A handler that someone else installed in the meantime stays in place.
		if (console_bridge::getOutputHandler() == this)
			console_bridge::useOutputHandler(m_previous);
	}

	void VantorelConsoleBridgeHandler::log(const std::string& text, console_bridge::LogLevel level, const char*, int)
	{
		const int mapped = hostLevel(level);
		if (mapped == 0)
			return;
		VANTOREL_LOG(mapped, LOG_CATEGORY, text);
	}

	VantorelConsoleBridgeHandler& VantorelConsoleBridgeHandler::instance()
	{
		static VantorelConsoleBridgeHandler handler;
		return handler;
	}

	void VantorelConsoleBridgeHandler::install()
	{
		// The argument is evaluated first, so on the first call the constructor records the
		// earlier handler before this one replaces it.
		console_bridge::useOutputHandler(&instance());
	}
}
