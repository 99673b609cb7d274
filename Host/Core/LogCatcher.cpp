/*
 * Collects the first few problem messages logged between arm and disarm. The log calls write under
 * its own mutex; a second one here guards the armed flag and the messages, so arm, disarm and text
 * do not take the log's lock.
 */
#include "Core/LogCatcher.h"

namespace Vantorel::Log
{
	std::shared_ptr<ProblemCatcher> ProblemCatcher::create(int level)
	{
		auto catcher = std::make_shared<ProblemCatcher>(level);
		addSink(catcher);
		return catcher;
	}

	void ProblemCatcher::arm()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_armed = true;
		m_messages.clear();
	}

	void ProblemCatcher::disarm()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_armed = false;
	}

	std::string ProblemCatcher::text() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		std::string joined;
		for (const std::string& message : m_messages)
			joined += (joined.empty() ? "" : "\n") + message;
		return joined;
	}

	void ProblemCatcher::write(int level, const std::string&, const std::string& message, const std::string&, int)
	{
		// The level is const, so this test can come before the lock.
		if (level < m_level)
			return;
		std::lock_guard<std::mutex> lock(m_mutex);
		if (m_armed && m_messages.size() < MaxMessages)
			m_messages.push_back(message);
	}
}
