// "IO;Raw Socket Testing" run by the `vantorel` program against a loopback peer of this test.

#include "Plugin/PluginProgram.h"
#include "Plugin/RobotDescriptionFolder.h"

#include <Support/LoopbackPeer.h>
#include <Support/ProgramRun.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

#ifdef VANTOREL_APP
namespace
{
	using Vantorel::Testing::LoopbackPeer;
	using Vantorel::Testing::ProgramRun;
	using Vantorel::Testing::TemporaryFolder;

	using Vantorel::Testing::pluginLibraryFile;

	// Runs the algorithm in a process of its own, with this test's plug-in named by file because
	// the default plug-in folders are switched off. Each entry of `properties` is a "NAME=value"
	// argument placed after the algorithm's name.
	ProgramRun runSocketTesting(const std::vector<std::string>& properties)
	{
		// Must live until the run has returned, as the program's settings folder lies inside it.
		TemporaryFolder config;
		std::vector<std::string> all{"--no-default-plugins", "--plugin", pluginLibraryFile(), "run", "IO;Raw Socket Testing"};
		all.insert(all.end(), properties.begin(), properties.end());
		return Vantorel::Testing::runProgram(VANTOREL_APP, all, {"XDG_CONFIG_HOME=" + config.path()});
	}
}

TEST(RawSocketTestingProgram, ConnectsToAListeningPeerAndFailsWhereNothingListens)
{
	LoopbackPeer peer;
	const ProgramRun connected = runSocketTesting({"IP=127.0.0.1", "Port=" + std::to_string(peer.port())});
	ASSERT_TRUE(connected.exited) << connected.out << connected.err;
	EXPECT_EQ(connected.code, 0) << connected.out << connected.err;
	EXPECT_NE(connected.out.find("Status: 0 (success)"), std::string::npos) << connected.out;
	// The status alone would not show which listener was reached; the peer's own count ties the
	// success to this test.
	EXPECT_EQ(peer.accepted(), 1);

	// Only the number is kept: the block ends the peer before the next run, which then meets a
	// port where nothing listens.
	unsigned short closed = 0;
	{
		LoopbackPeer gone;
		closed = gone.port();
	}
	const ProgramRun refused = runSocketTesting({"IP=127.0.0.1", "Port=" + std::to_string(closed)});
	ASSERT_TRUE(refused.exited) << refused.out << refused.err;
	EXPECT_EQ(refused.code, 1) << refused.out << refused.err;
	EXPECT_NE(refused.out.find("Status: 1 (failure)"), std::string::npos) << refused.out;
	// The space after the number closes it, so that a port 4000 would not be found in a message
	// about 40001.
	EXPECT_NE(refused.err.find("Failed connection to 127.0.0.1:" + std::to_string(closed) + " "), std::string::npos) << refused.err;

	// 70000 lies above 65535, the largest port. Status 3 instead of 1 tells a rejected property
	// from a failed connection.
	const ProgramRun outOfRange = runSocketTesting({"IP=127.0.0.1", "Port=70000"});
	ASSERT_TRUE(outOfRange.exited) << outOfRange.out << outOfRange.err;
	EXPECT_NE(outOfRange.code, 0);
	EXPECT_NE(outOfRange.out.find("Status: 3"), std::string::npos) << outOfRange.out;
	EXPECT_NE(outOfRange.err.find("Port must be between 1 and 65535, not 70000"), std::string::npos) << outOfRange.err;
}
#endif
