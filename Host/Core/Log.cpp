/*
 * Sends each message to the registered sinks and, from a threshold up, to standard error. Sinks
 * and threshold share one mutex, while the global level is an atomic that can be tested before a
 * message is composed. The log function does not test that level itself; VANTOREL_LOG does so
 * before calling it.
 */
#include "Core/Log.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <vector>

namespace Vantorel::Log
{
	std::atomic<int> g_globalLevel{1};

	namespace
	{
		struct LogState
		{
			std::mutex mutex;
			std::vector<std::shared_ptr<Sink>> sinks;
			int consoleLevel = Warning;
		};

		LogState& state()
		{
			// Built on first use, so sinks can be added even during the static initialisation of
			// other source files.
			static LogState s;
			return s;
		}

		const char* levelName(int level)
		{
			switch (level)
			{
				case Trace: return "TRACE";
				case Info: return "INFO";
				case Debug: return "DEBUG";
				case Warning: return "WARNING";
				case Error: return "ERROR";
				default: return "FATAL";
			}
		}
	}

	bool isAccepted(int level, const std::string& /*category*/) { return level >= g_globalLevel.load(); }

	void log(int level, const std::string& category, const std::string& message, const std::string& file, int line)
	{
		auto& s = state();
		// Held while the sinks run, and not recursive: a sink's write must not log, add or remove
		// sinks on the same thread.
		std::lock_guard<std::mutex> lock(s.mutex);
		for (auto& sink : s.sinks)
			sink->write(level, category, message, file, line);
		if (level >= s.consoleLevel)
		{
			std::cerr << "[" << levelName(level) << "]";
			if (!category.empty())
				std::cerr << " " << category << ":";
			std::cerr << " " << message << std::endl;
		}
	}

	void addSink(std::shared_ptr<Sink> sink)
	{
		auto& s = state();
		std::lock_guard<std::mutex> lock(s.mutex);
		s.sinks.push_back(std::move(sink));
	}

	void removeSink(const std::shared_ptr<Sink>& sink)
	{
		auto& s = state();
		std::lock_guard<std::mutex> lock(s.mutex);
		s.sinks.erase(std::remove(s.sinks.begin(), s.sinks.end(), sink), s.sinks.end());
	}

	void setConsoleLevel(int level)
	{
		auto& s = state();
		std::lock_guard<std::mutex> lock(s.mutex);
		s.consoleLevel = level;
	}
}
