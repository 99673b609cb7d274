// The `vantorel` program, run as a user runs it, against the test plug-in folder.

#include "Support/ProgramRun.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace
{
	const std::string PluginDir = VANTOREL_TEST_PLUGIN_DIR;

	using Result = Vantorel::Testing::ProgramRun;

	// Runs the program with `arguments`; `environment` entries ("NAME=value") are added to this
	// process's environment. The program's settings file goes to a folder of the test's own,
	// never the user's.
	Result run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {})
	{
		// The process number keeps test programs running at the same time apart. Runs within one
		// process share the name, so the folder is removed after each of them and no settings pass
		// from one run to the next.
		const std::string configFolder = (std::filesystem::temp_directory_path() / ("vantorel-config-" + std::to_string(getpid()))).string();
		std::vector<std::string> env(environment);
		env.push_back("XDG_CONFIG_HOME=" + configFolder);
		Result result = Vantorel::Testing::runProgram(VANTOREL_APP, arguments, env);
		// With an error code, a failed removal doesn't throw and the result of the run still
		// reaches the test.
		std::error_code error;
		std::filesystem::remove_all(configFolder, error);
		return result;
	}

	// The program with the test plug-ins only.
	Result runWithTestPlugins(std::vector<std::string> arguments)
	{
		// The options go in front of the command, so a test's own arguments stay together at the
		// end. An empty list still leaves a command line without any command, which one of the
		// bad-input cases uses.
		arguments.insert(arguments.begin(), {"--no-default-plugins", "--plugin-dir", PluginDir});
		return run(arguments);
	}

	int countMatches(const std::string& text, const std::string& pattern)
	{
		// The iterators refer to this expression, so it needs a name and must live until the
		// counting is done. A literal vertical bar in a pattern has to be escaped.
		const std::regex re(pattern);
		return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
	}
}

TEST(VantorelApp, HelpExplainsEveryCommand)
{
	for (const char* flag : {"--help", "-h", "help"})
	{
		// Help is asked for without the test plug-ins, and all three spellings have to give the
		// same words and status 0.
		const Result r = run({flag});
		ASSERT_TRUE(r.exited);
		EXPECT_EQ(r.code, 0) << flag;
		for (const char* word : {"Usage: vantorel", "plugins", "algorithms", "run <algorithm> [key=value ...]", "--keep-running", "--rate",
				 "--plugin-dir", "VANTOREL_PLUGIN_PATH", "Exit status"})
			EXPECT_NE(r.out.find(word), std::string::npos) << flag << ": " << word;
	}
}

TEST(VantorelApp, ListsTheTestPluginAndTheRefusedLibrariesWithTheirReasons)
{
	const Result r = runWithTestPlugins({"plugins"});
	ASSERT_TRUE(r.exited);
	EXPECT_EQ(r.code, 0);
	EXPECT_NE(r.out.find("Vantorel.TestPlugin\n  vendor:       Vantorel Test\n  description:  Plug-in for testing the host.\n"
						 "  dependencies: Vantorel.Stream\n"),
		std::string::npos)
		<< r.out;
	// The search stops at "buildflags=", leaving open what follows, while the host version before
	// it is fixed and must be changed together with the program's.
	EXPECT_NE(r.out.find("descriptor:   __VANTOREL_PLUGIN_V2_MAGIC_STRING__|hostversion=4.5.0|buildflags="), std::string::npos);
	// Refused libraries don't make the command fail: they are listed with their reasons on
	// standard output, the refusal is also reported on standard error, and the status stays 0.
	EXPECT_NE(r.out.find("libVantorelTestPluginWrongHost.so: it was built for host version 3.9.0, this host is 4.5.0"), std::string::npos);
	EXPECT_NE(r.out.find("libVantorelTestPluginNoDescriptor.so: it has no plug-in descriptor"), std::string::npos);
	EXPECT_NE(r.err.find("Refusing plug-in library"), std::string::npos);
}

TEST(VantorelApp, ListsTheRegisteredAlgorithmsWithTheirIdentifiers)
{
	const Result r = runWithTestPlugins({"algorithms"});
	ASSERT_TRUE(r.exited);
	EXPECT_EQ(r.code, 0);
	// One search across both lines also checks their order and that nothing stands between them.
	EXPECT_NE(r.out.find("Test;Sum of Two    (Test.Sum)\nTest;Counter Stream    (Test.CounterStream)\n"), std::string::npos) << r.out;

	// The folder may also come from the environment; without any plug-in nothing is listed.
	const Result fromEnvironment = run({"algorithms"}, {"VANTOREL_PLUGIN_PATH=" + PluginDir});
	// The default plug-ins aren't switched off in this run and may add lines of their own, so only
	// the one entry is looked for.
	EXPECT_NE(fromEnvironment.out.find("(Test.CounterStream)"), std::string::npos);
	const Result none = run({"--no-default-plugins", "algorithms"});
	EXPECT_EQ(none.code, 0);
	EXPECT_EQ(none.out, "No algorithm is registered.\n");
}

TEST(VantorelApp, RunsAnAlgorithmConfiguredByKeyValueArguments)
{
	const Result byName = runWithTestPlugins({"run", "Test;Sum of Two", "a=2", "b=3.5"});
	ASSERT_TRUE(byName.exited);
	EXPECT_EQ(byName.code, 0) << byName.err;
	// The whole output is compared. The algorithm was named by category and name, but the heading
	// shows its display name and identifier; 2 + 3.5 gives the 5.5.
	EXPECT_EQ(byName.out, "Running Sum of Two (Test.Sum)\nStatus: 0 (success)\nOutput 1: Sum 5.5 (Vantorel::Data)\n");

	const Result failing = runWithTestPlugins({"run", "Test.Sum", "fail=true"});
	// Status 1 stands for a run that was started and failed, unlike the 2 for a refused command
	// line.
	EXPECT_EQ(failing.code, 1);
	EXPECT_NE(failing.out.find("Status: 1 (failure)\nNo output.\n"), std::string::npos) << failing.out;

	const Result failingFirst = runWithTestPlugins({"run", "Test.Sum", "fail=true", "--then", "Test.Sum"});
	EXPECT_EQ(failingFirst.code, 1);
	// The search begins at position 1 to pass over the first step's heading at position 0; a hit
	// would therefore be the heading of the second step.
	EXPECT_EQ(failingFirst.out.find("Running Sum of Two", 1), std::string::npos) << "a failed step ends the run";

	const Result unknownKey = runWithTestPlugins({"run", "Test.Sum", "c=1"});
	// An unknown key only causes a note and the run goes on, whereas a value that can't be read,
	// such as a=abc, is refused with status 2.
	EXPECT_EQ(unknownKey.code, 0);
	EXPECT_NE(unknownKey.err.find("Note: the algorithm shows no parameter 'c'"), std::string::npos);
}

TEST(VantorelApp, KeepsCreatedStreamsRunningWhilePrintingTheirRecords)
{
	const Result every = runWithTestPlugins({"run", "Test;Counter Stream", "intervalMs=2", "--keep-running", "0.5", "--rate", "0"});
	ASSERT_TRUE(every.exited);
	EXPECT_EQ(every.code, 0) << every.err;
	std::smatch total;
	// The match refers into every.out, which therefore has to stay alive and unchanged while total
	// is used.
	ASSERT_TRUE(std::regex_search(every.out, total, std::regex("Stream 'Counter Stream' \\(running\\): (\\d+) records"))) << every.out;
	const int records = std::stoi(total[1]);
	// An interval of 2 ms allows about 250 records in half a second, but the real number depends
	// on the machine, so the program's own total is taken as the measure for the line count.
	EXPECT_GT(records, 0);
	// Every record has its own line when the rate is 0.
	EXPECT_EQ(countMatches(every.out, "Counter Stream \\| TestPlugin::CounterStreamData \\| arrival \\d+ ms \\| 1 record\n"), records);

	const Result limited = runWithTestPlugins({"run", "Test.CounterStream", "intervalMs=1", "--keep-running", "1", "--rate", "2"});
	EXPECT_EQ(limited.code, 0);
	const int lines = countMatches(limited.out, "Counter Stream \\| TestPlugin::CounterStreamData");
	// The stream can deliver about a thousand records in this second, and two lines a second would
	// give two or three. The limit of 4 leaves room for timing and still fails if every record
	// were printed.
	EXPECT_GE(lines, 1);
	EXPECT_LE(lines, 4); // about two a second, loosely

	const Result noStream = runWithTestPlugins({"run", "Test.Sum", "--keep-running", "1"});
	EXPECT_EQ(noStream.code, 0);
	// Without a stream --keep-running has nothing to wait for: the program says so and still ends
	// with 0.
	EXPECT_NE(noStream.out.find("No stream was created; nothing to keep running."), std::string::npos);
}

TEST(VantorelApp, AStreamThatDoesNotStartOrStopsDuringTheRunExitsWithOne)
{
	// Started on the stream's own thread, not awaited by the algorithm: the program waits for
	// the start and then checks it, with and without --keep-running.
	for (const std::vector<std::string>& more : {std::vector<std::string>{}, std::vector<std::string>{"--keep-running", "0.2"}})
	{
		// The trace shows 0 for the plain run and 2 for the one with --keep-running.
		SCOPED_TRACE(more.size());
		std::vector<std::string> arguments{"run", "Test;Counter Stream", "asyncStart=true", "failOpen=true"};
		arguments.insert(arguments.end(), more.begin(), more.end());
		const Result failed = runWithTestPlugins(arguments);
		ASSERT_TRUE(failed.exited);
		EXPECT_EQ(failed.code, 1) << failed.out << failed.err;
		EXPECT_NE(failed.err.find("The stream 'Counter Stream' could not be started (see the log above)."), std::string::npos) << failed.err;
	}

	const Result started = runWithTestPlugins({"run", "Test;Counter Stream", "asyncStart=true", "--keep-running", "0.2"});
	ASSERT_TRUE(started.exited);
	// The counterpart of the loop above: the same late start without failOpen succeeds, so the
	// status 1 there comes from the failed opening and not from asyncStart.
	EXPECT_EQ(started.code, 0) << started.out << started.err;
	EXPECT_NE(started.out.find("Stream 'Counter Stream' (running)"), std::string::npos) << started.out;

	// Closed half-way through the run.
	const Result stopped = runWithTestPlugins({"run", "Test;Counter Stream", "asyncStart=true", "closeAfterMs=100", "--keep-running", "1"});
	ASSERT_TRUE(stopped.exited);
	// This stream did start, so a check made only at the beginning would give 0; the program has
	// to notice the loss while it keeps running.
	EXPECT_EQ(stopped.code, 1) << stopped.out << stopped.err;
	EXPECT_NE(stopped.err.find("The stream 'Counter Stream' stopped working during the run (see the log above)."), std::string::npos) << stopped.err;
}

TEST(VantorelApp, BadInputGivesAClearMessageAndANonZeroExitNeverACrash)
{
	struct Case
	{
		std::vector<std::string> arguments;
		int code;
		std::string message;
	};
	// The statuses fall into two groups: 2 when the command line itself is refused, 1 when it was
	// accepted but a step failed. So intervalMs=0 gives 1, being readable but rejected by the
	// algorithm, and the second Test.Sum gives 1 because it doesn't fit the one output of the
	// first.
	const std::vector<Case> cases = {
		{{"frobnicate"}, 2, "Unknown command 'frobnicate'"},
		{{}, 2, "No command given"},
		{{"--bogus", "plugins"}, 2, "Unknown option '--bogus'"},
		{{"plugins", "extra"}, 2, "Unexpected argument 'extra' after the command 'plugins'"},
		{{"run"}, 2, "run needs an algorithm"},
		{{"run", "Test;No Such Algorithm"}, 2, "Unknown algorithm 'Test;No Such Algorithm'"},
		{{"run", "Test.Sum", "a"}, 2, "Malformed property 'a': expected key=value"},
		{{"run", "Test.Sum", "=3"}, 2, "Malformed property '=3': expected key=value"},
		{{"run", "Test.Sum", "group::a=3"}, 2, "Malformed property 'group::a=3': empty key or group name"},
		{{"run", "Test.Sum", "a=abc"}, 2, "The algorithm could not read all of the given properties"},
		{{"run", "Test.Sum", "--rate", "-1"}, 2, "--rate needs a number"},
		{{"run", "Test.Sum", "--keep-running"}, 2, "--keep-running needs a number of seconds"},
		{{"algorithms", "--rate", "3"}, 2, "--keep-running and --rate belong to the command run"},
		{{"run", "Test.CounterStream", "intervalMs=0"}, 1, "The algorithm failed: intervalMs must be at least 1"},
		{{"run", "Test.Sum", "--then"}, 2, "--then needs an algorithm"},
		{{"--then", "Test.Sum", "run", "Test.Sum"}, 2, "--then follows the algorithm of the command run"},
		{{"run", "Test.Sum", "--then", "Test.Sum"}, 1, "could not be created for the 1 output(s) of the step before"},
		{{"--plugin-dir", PluginDir + "/no-such-folder", "plugins"}, 2, "--plugin-dir: the folder '" + PluginDir + "/no-such-folder' does not exist"},
		{{"--plugin-dir", PluginDir + "/libVantorelTestPlugin.so", "plugins"}, 2, "--plugin-dir: '" + PluginDir + "/libVantorelTestPlugin.so' is not a folder"},
	};
	for (const auto& c : cases)
	{
		// The valid test folder always comes first on the command line, so the last two cases also
		// show that one good --plugin-dir doesn't excuse a bad one.
		const Result r = runWithTestPlugins(c.arguments);
		// Names the failing case in each message, as the loop sets no trace.
		std::string joined;
		for (const auto& a : c.arguments)
			joined += a + " ";
		// Checked before the status, which means something only if the program ended by itself; a
		// crash stops the test here.
		ASSERT_TRUE(r.exited) << joined;
		EXPECT_EQ(r.code, c.code) << joined;
		EXPECT_NE(r.err.find(c.message), std::string::npos) << joined << "\n" << r.err;
	}
}
