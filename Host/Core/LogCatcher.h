#pragma once
// Catches the problems the host log received while an action ran.

#include <Core/Log.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vantorel::Log
{
	/// Keeps the messages at or above a level that the log delivers while it is armed: the
	/// reason, as whoever found it logged it, why an action a panel started did not work. It is
	/// a sink of the log; `create` registers it, `removeSink` ends that.
	///
	/// Threads: the log calls it on any thread; `arm`, `disarm` and `text` from any thread.
	class ProblemCatcher : public Sink
	{
	public:
		/// The first messages kept; later ones are dropped (they mostly follow from the first).
		static constexpr std::size_t MaxMessages = 5;

		/// A catcher of messages at `level` or above, registered with the log.
		static std::shared_ptr<ProblemCatcher> create(int level = Error);

		explicit ProblemCatcher(int level) : m_level(level) {}

		/// Forgets what was caught and starts catching.
		void arm();
		/// Stops catching; what was caught stays.
		void disarm();
		/// The messages caught, in logging order, one a line; empty when none was.
		std::string text() const;

		void write(int level, const std::string& category, const std::string& message, const std::string& file, int line) override;

	private:
		const int m_level;
		mutable std::mutex m_mutex;
		bool m_armed = false;
		std::vector<std::string> m_messages;
	};
}
