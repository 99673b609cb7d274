#pragma once
// An X server of our own for tests and benchmarks that draw with OpenGL: Xvfb on a display
// number it picks itself (-displayfd), so that parallel tests never collide and no xauth is
// needed. Mesa draws in software there (llvmpipe).

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Vantorel::Testing
{
	class XvfbServer
	{
	public:
		XvfbServer() = default;
		XvfbServer(const XvfbServer&) = delete;
		XvfbServer& operator=(const XvfbServer&) = delete;
		/// Stops the server (it was started by this object) and waits for it.
		~XvfbServer();

		/// Whether an `Xvfb` program is on the PATH.
		static bool available();
		/// Starts the server with one screen of 1280 x 800 x 24; false with `error` set when it
		/// is missing or does not come up within 20 s.
		bool start(std::string& error);
		/// ":N" once started.
		std::string display() const;

	private:
		pid_t m_pid = -1;
		int m_number = -1;
	};

	/// What a child program printed and how it ended.
	struct ChildRun
	{
		bool started = false;
		bool timedOut = false;
		int exitCode = -1;
		std::string output;
	};

	/// Runs `arguments` (the program first) with `environment` added to this process's, and
	/// collects its output; after `timeout` the child and whatever it started are killed.
	ChildRun runChild(const std::vector<std::string>& arguments, const std::vector<std::pair<std::string, std::string>>& environment,
		std::chrono::seconds timeout);
}
