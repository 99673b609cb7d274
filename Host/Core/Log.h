#pragma once
// The host log: leveled, categorised messages delivered to every registered sink.
// Thread-safe: messages may be logged from any thread; sinks are called under the log's
// own mutex, one message at a time, in the order the messages were logged.

#include <atomic>
#include <memory>
#include <sstream>
#include <string>

namespace Vantorel::Log
{
	/// Levels: 0 trace, 1 note/info, 2 debug-info, 3 warning, 4 error, 5 fatal.
	enum Level : int
	{
		Trace = 0,
		Info = 1,
		Debug = 2,
		Warning = 3,
		Error = 4,
		Fatal = 5
	};

	/// Messages below this level are never composed nor delivered.
	extern std::atomic<int> g_globalLevel;

	/// Receives every accepted message.
	class Sink
	{
	public:
		virtual ~Sink() = default;
		virtual void write(int level, const std::string& category, const std::string& message, const std::string& file, int line) = 0;
	};

	/// Whether a message of this level and category would be delivered.
	bool isAccepted(int level, const std::string& category);

	/// Delivers the message to all sinks (and to standard error for levels >= the stderr threshold).
	void log(int level, const std::string& category, const std::string& message, const std::string& file = std::string(), int line = -1);

	void addSink(std::shared_ptr<Sink> sink);
	void removeSink(const std::shared_ptr<Sink>& sink);

	/// Messages at or above this level are also printed on standard error (default: warnings).
	void setConsoleLevel(int level);
}

/// Composes and logs a message only when the log accepts it, as every caller must:
/// `VANTOREL_LOG(4, "RobotStateStream", "text " << value);`
#define VANTOREL_LOG(level, category, streamExpr)                                                             \
	do                                                                                                        \
	{                                                                                                         \
		const int vantorelLogLevel_ = (level);                                                                \
		if (::Vantorel::Log::g_globalLevel.load() <= vantorelLogLevel_ &&                                     \
			::Vantorel::Log::isAccepted(vantorelLogLevel_, (category)))                                      \
		{                                                                                                     \
			std::ostringstream vantorelLogStream_;                                                            \
			vantorelLogStream_ << streamExpr;                                                                 \
			::Vantorel::Log::log(vantorelLogLevel_, (category), vantorelLogStream_.str(), std::string(), -1); \
		}                                                                                                     \
	} while (false)

#define LOG_INFO(category, streamExpr) VANTOREL_LOG(1, category, streamExpr)
#define LOG_WARN(category, streamExpr) VANTOREL_LOG(3, category, streamExpr)
#define LOG_ERROR(category, streamExpr) VANTOREL_LOG(4, category, streamExpr)
