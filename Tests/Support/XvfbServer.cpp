/*
 * Starts child processes with fork and exec and listens to them through a pipe. `XvfbServer` reads
 * just the display number the server reports and then leaves it running until the destructor ends
 * it, while `runChild` collects all output and returns when the child is finished. Both rely on
 * `readUntil`, which keeps the wait for output within a deadline. The parent closes its copy of
 * the write end before reading, because the pipe reports its end only when no process holds that
 * end open.
 */
#include "Support/XvfbServer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Vantorel::Testing
{
	namespace
	{
		std::string findOnPath(const std::string& program)
		{
			const char* path = std::getenv("PATH");
			std::stringstream folders(path ? path : "/usr/bin:/bin");
			std::string folder;
			while (std::getline(folders, folder, ':'))
			{
				// An empty PATH entry means the current folder: "/usr/bin::/bin" also tries "./"
				// plus the program.
				const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + program;
				if (::access(candidate.c_str(), X_OK) == 0)
					return candidate;
			}
			return std::string();
		}

		/// Reads from `fd` until it closes, `stopAt` appears or the deadline passes.
		bool readUntil(int fd, std::string& out, std::chrono::steady_clock::time_point deadline, const char* stopAt)
		{
			char buffer[4096];
			for (;;)
			{
				// The whole text is searched, as the mark may be split over two reads, and before
				// the deadline check, so a mark that came with the last read still counts.
				if (stopAt && out.find(stopAt) != std::string::npos)
					return true;
				const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
				if (left <= 0)
					return false;
				pollfd entry{fd, POLLIN, 0};
				const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 1000)));
				if (ready < 0 && errno == EINTR)
					continue;
				if (ready <= 0)
					continue;
				const ssize_t n = ::read(fd, buffer, sizeof buffer);
				if (n < 0 && errno == EINTR)
					continue;
				// The end of the pipe is success only when no mark was awaited.
				if (n <= 0)
					return stopAt == nullptr;
				out.append(buffer, static_cast<std::size_t>(n));
			}
		}
	}

	XvfbServer::~XvfbServer()
	{
		if (m_pid > 0)
		{
			::kill(m_pid, SIGTERM);
			int status = 0;
			::waitpid(m_pid, &status, 0);
		}
	}

	bool XvfbServer::available() { return !findOnPath("Xvfb").empty(); }

	bool XvfbServer::start(std::string& error)
	{
		const std::string program = findOnPath("Xvfb");
		if (program.empty())
		{
			error = "Xvfb is not installed (Debian package xvfb)";
			return false;
		}
		int fds[2];
		if (::pipe(fds) != 0)
		{
			error = std::string("pipe: ") + std::strerror(errno);
			return false;
		}
		// The server inherits the write end across exec and is told its descriptor number as text.
		const std::string fdText = std::to_string(fds[1]);
		const pid_t pid = ::fork();
		if (pid < 0)
		{
			error = std::string("fork: ") + std::strerror(errno);
			::close(fds[0]);
			::close(fds[1]);
			return false;
		}
		if (pid == 0)
		{
			::close(fds[0]);
			const int devNull = ::open("/dev/null", O_RDWR);
			if (devNull >= 0)
			{
				::dup2(devNull, 0);
				::dup2(devNull, 1);
				::dup2(devNull, 2);
			}
			::execl(program.c_str(), "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp", static_cast<char*>(nullptr));
			::_exit(127);
		}
		::close(fds[1]);
		// Set before the wait, so the destructor also stops and reaps a server that never reported
		// a display.
		m_pid = pid;
		std::string number;
		const bool got = readUntil(fds[0], number, std::chrono::steady_clock::now() + std::chrono::seconds(20), "\n");
		::close(fds[0]);
		if (!got || number.empty())
		{
			error = "Xvfb did not report a display within 20 s";
			return false;
		}
		// `atoi` stops at the newline: "99\n" gives 99, and `display` returns ":99".
		m_number = std::atoi(number.c_str());
		return true;
	}

	std::string XvfbServer::display() const { return m_number >= 0 ? ":" + std::to_string(m_number) : std::string(); }

	ChildRun runChild(const std::vector<std::string>& arguments, const std::vector<std::pair<std::string, std::string>>& environment,
		std::chrono::seconds timeout)
	{
		ChildRun run;
		if (arguments.empty())
			return run;
		int fds[2];
		if (::pipe(fds) != 0)
			return run;
		const pid_t pid = ::fork();
		if (pid < 0)
		{
			::close(fds[0]);
			::close(fds[1]);
			return run;
		}
		if (pid == 0)
		{
			// A group of its own, so that a time-out ends whatever the child started too (an X
			// server, a program under test) and not just the child.
			::setpgid(0, 0);
			::close(fds[0]);
			::dup2(fds[1], 1);
			::dup2(fds[1], 2);
			::close(fds[1]);
			// An empty value removes the variable instead of setting it to an empty string.
			for (const auto& [name, value] : environment)
			{
				if (value.empty())
					::unsetenv(name.c_str());
				else
					::setenv(name.c_str(), value.c_str(), 1);
			}
			std::vector<char*> argv;
			for (const std::string& argument : arguments)
				argv.push_back(const_cast<char*>(argument.c_str()));
			// `execv` needs the closing null. It takes the first argument as a path and does not
			// search PATH.
			argv.push_back(nullptr);
			::execv(argv[0], argv.data());
			::_exit(127);
		}
		::setpgid(pid, pid); // also here: the child may not have run yet when the time-out comes
		::close(fds[1]);
		run.started = true;
		// Without a mark this reads until every holder of the write end has closed it, including
		// processes the child started that kept its output.
		run.timedOut = !readUntil(fds[0], run.output, std::chrono::steady_clock::now() + timeout, nullptr);
		::close(fds[0]);
		if (run.timedOut)
			::kill(-pid, SIGKILL);
		int status = 0;
		::waitpid(pid, &status, 0);
		// An exit with 3 gives 3, a failed exec gives 127, and a child ended by a signal, as after
		// a time-out, gives -1.
		run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
		return run;
	}
}
