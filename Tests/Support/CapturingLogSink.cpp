/*
 * Collects log messages in a list shared by the logging side, which appends through the nested
 * sink, and the test, which reads it. Both sides take the sink's mutex. The queries work on a copy
 * from messages(), so they hold no lock while comparing, and later messages are not in their
 * result.
 */
#include "Support/CapturingLogSink.h"

namespace Vantorel::Testing
{
	class CapturingLogSink::Sink : public Log::Sink
	{
	public:
		void write(int level, const std::string& category, const std::string& message, const std::string& file, int line) override
		{
			std::lock_guard<std::mutex> lock(mutex);
			messages.push_back({level, category, message, file, line});
		}
		mutable std::mutex mutex;
		std::vector<LoggedMessage> messages;
	};

	// The initializer list saves the global level before the body overwrites it. The destructor
	// puts that value back, so overlapping captures must end in reverse order of creation or the
	// wrong level stays set.
	CapturingLogSink::CapturingLogSink(int level)
		: m_sink(std::make_shared<Sink>()), m_previousLevel(Log::g_globalLevel.load())
	{
		Log::g_globalLevel = level;
		Log::addSink(m_sink);
	}

	CapturingLogSink::~CapturingLogSink()
	{
		Log::removeSink(m_sink);
		Log::g_globalLevel = m_previousLevel;
	}

	std::vector<LoggedMessage> CapturingLogSink::messages() const
	{
		std::lock_guard<std::mutex> lock(m_sink->mutex);
		return m_sink->messages;
	}

	std::vector<std::string> CapturingLogSink::texts() const
	{
		std::vector<std::string> out;
		for (const auto& m : messages())
			out.push_back(m.message);
		return out;
	}

	int CapturingLogSink::count(const std::string& text) const
	{
		int n = 0;
		for (const auto& m : messages())
			n += m.message == text ? 1 : 0;
		return n;
	}

	int CapturingLogSink::count(int level, const std::string& category, const std::string& text) const
	{
		int n = 0;
		for (const auto& m : messages())
			n += m.level == level && m.category == category && m.message == text ? 1 : 0;
		return n;
	}

	int CapturingLogSink::countContaining(const std::string& text) const
	{
		int n = 0;
		for (const auto& m : messages())
			n += m.message.find(text) != std::string::npos ? 1 : 0;
		return n;
	}

	void CapturingLogSink::clear()
	{
		std::lock_guard<std::mutex> lock(m_sink->mutex);
		m_sink->messages.clear();
	}
}
