#pragma once
// Captures every log message while alive; tests compare exact texts through it.

#include <Core/Log.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vantorel::Testing
{
	struct LoggedMessage
	{
		int level;
		std::string category;
		std::string message;
		std::string file;
		int line;
	};

	class CapturingLogSink
	{
	public:
		/// Registers with the host log and lowers the global level to `level` while alive.
		explicit CapturingLogSink(int level = 0);
		~CapturingLogSink();
		CapturingLogSink(const CapturingLogSink&) = delete;
		CapturingLogSink& operator=(const CapturingLogSink&) = delete;

		std::vector<LoggedMessage> messages() const;
		std::vector<std::string> texts() const;
		/// How many captured messages have exactly this text.
		int count(const std::string& text) const;
		/// How many captured messages have exactly this level, category and text.
		int count(int level, const std::string& category, const std::string& text) const;
		/// How many captured messages contain this text.
		int countContaining(const std::string& text) const;
		bool contains(const std::string& text) const { return countContaining(text) > 0; }
		void clear();

	private:
		class Sink;
		std::shared_ptr<Sink> m_sink;
		int m_previousLevel;
	};
}
