// The child-program helper fails the calling test when the child ends with an exit status that
// the sanitizers' options give a process with a report, and only then.

#include "Support/ProgramRun.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(ProgramRun, AChildEndingWithASanitizersExitStatusFailsTheTest)
{
	struct Case
	{
		const char* what;
		std::vector<std::string> environment;
		int status;
		bool fails;
	};
	const std::vector<Case> cases = {
		{"ASan's status", {"ASAN_OPTIONS=detect_leaks=1:exitcode=71:log_path=/tmp/x"}, 71, true},
		{"LSan's, options apart by commas", {"LSAN_OPTIONS=print_suppressions=0,exitcode=72"}, 72, true},
		{"TSan's, options apart by blanks", {"TSAN_OPTIONS=halt_on_error=0 exitcode=66"}, 66, true},
		{"UBSan's, the last exitcode counts", {"UBSAN_OPTIONS=exitcode=70:exitcode=71"}, 71, true},
		{"an earlier exitcode of the same variable", {"UBSAN_OPTIONS=exitcode=70:exitcode=71"}, 70, false},
		{"the program's own failure", {"ASAN_OPTIONS=exitcode=71"}, 1, false},
		{"success", {"ASAN_OPTIONS=exitcode=71"}, 0, false},
		{"the first entry of a name, as for the program", {"ASAN_OPTIONS=exitcode=9", "ASAN_OPTIONS=exitcode=71"}, 71, false},
		{"no sanitizer options", {}, 71, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		// The run's own options (in a sanitizer run) come after the case's and empty ones.
		std::vector<std::string> environment = c.environment;
		environment.insert(environment.end(), {"ASAN_OPTIONS=", "LSAN_OPTIONS=", "UBSAN_OPTIONS=", "TSAN_OPTIONS="});
		::testing::TestPartResultArray failures;
		Vantorel::Testing::ProgramRun run;
		{
			const ::testing::ScopedFakeTestPartResultReporter reporter(::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
			run = Vantorel::Testing::runProgram("/bin/sh", {"-c", "echo why >&2; exit " + std::to_string(c.status)}, environment);
		}
		ASSERT_TRUE(run.exited);
		EXPECT_EQ(run.code, c.status);
		ASSERT_EQ(failures.size(), c.fails ? 1 : 0);
		if (c.fails)
		{
			const std::string message = failures.GetTestPartResult(0).message();
			EXPECT_NE(message.find("ended with status " + std::to_string(c.status)), std::string::npos) << message;
			EXPECT_NE(message.find("why"), std::string::npos) << "the child's standard error: " << message;
		}
	}
}
