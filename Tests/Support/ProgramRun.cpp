/*
 * Spawns a child process with its output redirected to two temporary files, waits for it to end,
 * then reads and removes the files. Because these are files and not pipes, a child with much
 * output does not block on a reader. The environment list built for the child is also searched for
 * sanitizer exit codes, so the check sees the same settings as the child.
 */
#include "Support/ProgramRun.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

extern char** environ;

namespace Vantorel::Testing
{
	namespace
	{
		std::string readAll(const std::string& path)
		{
			std::ifstream in(path, std::ios::binary);
			std::stringstream text;
			text << in.rdbuf();
			return text.str();
		}

		/// The `exitcode=` values of the sanitizers' options in `environment` (the first entry
		/// of a name counts, as for the program; the last exitcode in an entry).
		std::set<int> sanitizerExitStatuses(const std::vector<std::string>& environment)
		{
			std::set<int> statuses;
			std::set<std::string> seen;
			for (const std::string& entry : environment)
			{
				const auto equals = entry.find('=');
				const std::string name = entry.substr(0, equals);
				if (equals == std::string::npos || !seen.insert(name).second)
					continue;
				if (name != "ASAN_OPTIONS" && name != "LSAN_OPTIONS" && name != "UBSAN_OPTIONS" && name != "TSAN_OPTIONS")
					continue;
				std::optional<int> status;
				// The runtimes take ':', ',' and blanks between options.
				std::string options = entry.substr(equals + 1);
				for (char& c : options)
					if (c == ':' || c == ',' || c == ' ' || c == '\t' || c == '\n')
						c = ' ';
				// For example, "exitcode=7:verbosity=1,exitcode=9" splits into three words and
				// yields 9.
				std::istringstream words(options);
				for (std::string word; words >> word;)
					if (word.rfind("exitcode=", 0) == 0)
						status = std::atoi(word.c_str() + 9);
				if (status)
					statuses.insert(*status);
			}
			return statuses;
		}
	}

	ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
		const std::string& workingDirectory)
	{
		// The process id keeps test processes apart, and the counter keeps calls within one
		// process apart, across threads too.
		static std::atomic<int> runs{0};
		const std::string stem =
			(std::filesystem::temp_directory_path() / ("vantorel-run-" + std::to_string(getpid()) + "-" + std::to_string(runs++))).string();
		const std::string outPath = stem + ".out";
		const std::string errPath = stem + ".err";

		std::vector<std::string> args{program};
		args.insert(args.end(), arguments.begin(), arguments.end());
		// The pointers refer into `args`, so it must be complete before they are taken and must
		// outlive the spawn.
		std::vector<char*> argv;
		for (auto& a : args)
			argv.push_back(a.data());
		argv.push_back(nullptr);
		std::vector<std::string> env(environment);
		for (char** e = environ; *e; ++e)
			env.emplace_back(*e);
		std::vector<char*> envp;
		for (auto& e : env)
			envp.push_back(e.data());
		envp.push_back(nullptr);

		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
		posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		// Runs after the redirections, so relative output paths still resolve in this process's
		// directory, while a relative `program` resolves in the new one.
		if (!workingDirectory.empty())
			posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
		ProgramRun run;
		pid_t pid = 0;
		// A failed spawn leaves the defaults, exited false and code -1, the same result as an end
		// by a signal.
		if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0)
		{
			int status = 0;
			while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
			{
			}
			run.exited = WIFEXITED(status);
			run.code = run.exited ? WEXITSTATUS(status) : -1;
		}
		posix_spawn_file_actions_destroy(&actions);
		run.out = readAll(outPath);
		run.err = readAll(errPath);
		std::remove(outPath.c_str());
		std::remove(errPath.c_str());
		// The failure is non-fatal, so the caller still gets the result. With `exitcode=99` in one
		// of the options, a child ending with 99 is reported here.
		if (run.exited && sanitizerExitStatuses(env).count(run.code))
			ADD_FAILURE() << program << " ended with status " << run.code << ", a sanitizer's report:\n" << run.err;
		return run;
	}
}
