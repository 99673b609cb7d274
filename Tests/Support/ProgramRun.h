#pragma once
// Runs a program as a user runs it from a terminal and captures what it says.

#include <string>
#include <vector>

namespace Vantorel::Testing
{
	struct ProgramRun
	{
		/// False when the program was ended by a signal (a crash).
		bool exited = false;
		int code = -1;
		std::string out;
		std::string err;
	};

	/// Runs `program` with `arguments` and waits for it to end. `environment` entries
	/// ("NAME=value") come before, and so win over, this process's own. Standard input is
	/// /dev/null; standard output and error are captured. A `workingDirectory` other than
	/// empty is the program's working directory.
	///
	/// In sanitizer runs, a program that ends with one of the exit statuses that the
	/// sanitizers' options (`exitcode=` in ASAN_OPTIONS, LSAN_OPTIONS, UBSAN_OPTIONS,
	/// TSAN_OPTIONS) give a process with a report fails the calling test, with the program's
	/// standard error: a test that expects the program to fail would otherwise pass on it.
	ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
		const std::string& workingDirectory = {});
}
