/*
 * Exercises a settings store that keeps named pages of parameters in memory and, once a file is
 * chosen, on disk as well. Choosing a file reads it at once; a store merges its page into what is
 * known, takes a lock file beside the settings file and replaces the settings file as a whole. The
 * store's state is shared by the whole process, so the fixture detaches the file and clears the
 * memory around each test. Tests about several programs fork real child processes, which report
 * success through their exit status, and the parent then inspects the file or reads it again.
 */
#include <Lib/GlobalSettings.h>

#include <Core/Configurable.h>
#include <Core/Parameter.h>
#include <Core/PropertiesIO.h>
#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Vantorel;

namespace
{
	// The shape of a plug-in's settings: four limits under "Robotics/…" keys.
	class LimitSettings : public Configurable
	{
	public:
		// The key names the value inside a page, the number is the default that remains when
		// nothing is loaded, and `this` ties the parameter to its owner.
		Parameter<double> maxVel{"Robotics/maxVelMmPerSec", 50.0, this};
		Parameter<double> maxRotVel{"Robotics/maxVelDegPerSec", 30.0, this};
		Parameter<double> maxAcc{"Robotics/maxAccMmPerSecSq", 50.0, this};
		Parameter<double> maxRotAcc{"Robotics/maxAccDegPerSecSq", 30.0, this};
	};

	class GlobalSettingsTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// The store outlives a single test, so pages left by an earlier one must go. The file
			// is detached first, which leaves just the memory to clear.
			GlobalSettings::useFile(std::string());
			GlobalSettings::clear();
			std::string pattern = (std::filesystem::temp_directory_path() / "vantorel-settings-XXXXXX").string();
			ASSERT_NE(mkdtemp(pattern.data()), nullptr);
			m_folder = pattern;
		}
		void TearDown() override
		{
			// Detached before the folder is removed, so the store no longer points into a deleted
			// folder.
			GlobalSettings::useFile(std::string());
			GlobalSettings::clear();
			std::error_code error;
			std::filesystem::remove_all(m_folder, error);
		}

		std::string m_folder;
	};
}

TEST_F(GlobalSettingsTest, StoreThenLoadRoundTripsFourLimits)
{
	LimitSettings stored;
	stored.maxVel = 120.5;
	stored.maxRotVel = 90.0;
	stored.maxAcc = 0.125;
	// 0.001 has no exact binary form, so the exact comparison below would show digits lost on the
	// way through the store.
	stored.maxRotAcc = 1e-3;
	EXPECT_TRUE(GlobalSettings::store("Vantorel::Robotics::RoboticsPluginSettings", stored));

	LimitSettings loaded;
	EXPECT_TRUE(GlobalSettings::load("Vantorel::Robotics::RoboticsPluginSettings", loaded));
	EXPECT_EQ(loaded.maxVel.value(), 120.5);
	EXPECT_EQ(loaded.maxRotVel.value(), 90.0);
	EXPECT_EQ(loaded.maxAcc.value(), 0.125);
	EXPECT_EQ(loaded.maxRotAcc.value(), 1e-3);
}

TEST_F(GlobalSettingsTest, NothingStoredLeavesTheDefaultsAndNamesAreSeparate)
{
	LimitSettings settings;
	// A load that finds no page returns false and leaves the parameters as they were.
	EXPECT_FALSE(GlobalSettings::load("Unknown", settings));
	EXPECT_EQ(settings.maxVel.value(), 50.0);

	settings.maxVel = 10.0;
	GlobalSettings::store("First", settings);
	LimitSettings other;
	EXPECT_FALSE(GlobalSettings::load("Second", other));
	EXPECT_EQ(other.maxVel.value(), 50.0);
}

TEST_F(GlobalSettingsTest, StoringKeepsKeysThatTheStoringClassDoesNotHave)
{
	// Shares one key with LimitSettings and knows nothing of the other three.
	class OnlyVelocity : public Configurable
	{
	public:
		Parameter<double> maxVel{"Robotics/maxVelMmPerSec", 50.0, this};
	};
	LimitSettings full;
	full.maxRotAcc = 7.0;
	GlobalSettings::store("Limits", full);
	OnlyVelocity partial;
	partial.maxVel = 11.0;
	// The page is merged key by key: maxVel becomes 11, while maxRotAcc keeps the 7 from the first
	// store. Replacing the whole page would bring back the default of 30.
	GlobalSettings::store("Limits", partial);

	LimitSettings loaded;
	ASSERT_TRUE(GlobalSettings::load("Limits", loaded));
	EXPECT_EQ(loaded.maxVel.value(), 11.0);
	EXPECT_EQ(loaded.maxRotAcc.value(), 7.0);
}

TEST_F(GlobalSettingsTest, AFileKeepsTheValuesForTheNextProgram)
{
	// Neither "config" nor the folder below it exists yet, so the store has to create both.
	const std::string file = m_folder + "/config/Vantorel/GlobalSettings.xml";
	GlobalSettings::useFile(file);
	EXPECT_EQ(GlobalSettings::file(), file);
	LimitSettings stored;
	stored.maxRotVel = 90.0;
	ASSERT_TRUE(GlobalSettings::store("Limits", stored));
	EXPECT_TRUE(std::filesystem::is_regular_file(file));

	// A later program: memory starts empty and the file is read again.
	GlobalSettings::useFile(std::string());
	// With the file detached and memory cleared, the load must fail. That proves the 90 found
	// afterwards comes from the file and not from memory.
	GlobalSettings::clear();
	LimitSettings fresh;
	EXPECT_FALSE(GlobalSettings::load("Limits", fresh));
	GlobalSettings::useFile(file);
	ASSERT_TRUE(GlobalSettings::load("Limits", fresh));
	EXPECT_EQ(fresh.maxRotVel.value(), 90.0);
}

TEST_F(GlobalSettingsTest, UnwritableOrUnreadableFilesAreReportedAndNeverLoseTheValues)
{
	// A regular file in the place of a parent folder makes the path impossible to create, whatever
	// rights the test runs with.
	std::ofstream(m_folder + "/blocker") << "a file where a folder should be";
	GlobalSettings::useFile(m_folder + "/blocker/GlobalSettings.xml");
	LimitSettings stored;
	stored.maxAcc = 3.0;
	{
		// The inner block ends this capture before the second one below begins.
		Testing::CapturingLogSink log;
		EXPECT_FALSE(GlobalSettings::store("Limits", stored));
		EXPECT_EQ(log.countContaining("Could not write the settings file"), 1);
	}
	LimitSettings loaded;
	// The write failed, but the change had already reached memory, so a load still finds 3.
	ASSERT_TRUE(GlobalSettings::load("Limits", loaded));
	EXPECT_EQ(loaded.maxAcc.value(), 3.0);

	const std::string garbled = m_folder + "/garbled.xml";
	std::ofstream(garbled) << "<not a property file";
	Testing::CapturingLogSink log;
	// The file is read during this call, so the warning is expected before any load.
	GlobalSettings::useFile(garbled);
	EXPECT_EQ(log.countContaining("Ignoring unreadable settings file"), 1);
	LimitSettings untouched;
	// "Limits" was in memory a moment ago. Choosing another file drops the old pages, even when
	// the new file cannot be read.
	EXPECT_FALSE(GlobalSettings::load("Limits", untouched));
}

TEST_F(GlobalSettingsTest, DefaultFileLiesInTheUsersConfigurationFolder)
{
	const char* previous = std::getenv("XDG_CONFIG_HOME");
	// Copied because the setenv below may invalidate the pointer that getenv returned.
	const std::string saved = previous ? previous : "";
	setenv("XDG_CONFIG_HOME", "/home/someone/.cfg", 1);
	EXPECT_EQ(GlobalSettings::defaultFile(), "/home/someone/.cfg/Vantorel/GlobalSettings.xml");
	unsetenv("XDG_CONFIG_HOME");
	const char* home = std::getenv("HOME");
	if (home && *home)
	{
		EXPECT_EQ(GlobalSettings::defaultFile(), std::string(home) + "/.config/Vantorel/GlobalSettings.xml");
	}
	// Restored only if it was set before; otherwise the unsetenv above has already left it as it
	// was.
	if (previous)
		setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

namespace
{
	// Returns the whole file unchanged, or an empty string when it cannot be opened. The polling
	// loop further down relies on that for a file that is not there yet.
	std::string readBytes(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		std::stringstream bytes;
		bytes << in.rdbuf();
		return bytes.str();
	}

	void writeBytes(const std::string& path, const std::string& bytes)
	{
		// The temporary stream closes at the end of the statement, so the bytes are written out
		// when the function returns. The file is rewritten in place, without the settings lock.
		std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
	}

	std::vector<std::string> folderEntries(const std::string& folder)
	{
		std::vector<std::string> names;
		for (const auto& entry : std::filesystem::directory_iterator(folder))
			names.push_back(entry.path().filename().string());
		// A directory iterator promises no order, so the names are sorted to compare with a fixed
		// list.
		std::sort(names.begin(), names.end());
		return names;
	}

	// A whole settings file as another plug-in left it: its own page, then ours.
	const std::string OtherPluginsFile =
		"<propertyfile version=\"1.1\" name=\"GlobalSettings\">\n"
		"\t<property name=\"Other::PluginSettings\">\n\t\t<param name=\"Camera/exposure\">0.25</param>\n\t</property>\n"
		"\t<property name=\"Limits\">\n\t\t<param name=\"Robotics/maxVelMmPerSec\">70</param>\n\t</property>\n"
		"</propertyfile>\n";
}

TEST_F(GlobalSettingsTest, AnUnreadableFileIsKeptUntilASettingChangesAndThenMovedAsideWhole)
{
	struct Case
	{
		const char* what;
		std::string bytes;
	};
	// Four ways to be unreadable: broken XML, no bytes, binary data and sound XML with the wrong
	// root element. The binary row passes its length, 18, because its zero bytes would otherwise
	// end the string early.
	const Case cases[] = {
		{"cut short", OtherPluginsFile.substr(0, OtherPluginsFile.size() / 2)},
		{"empty", ""},
		{"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18)},
		{"another root", "<settings><property name=\"Limits\"/></settings>"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		// The distance from the start of the array is the row's index, so each case gets a folder
		// of its own, "0" to "3", and no backup from an earlier case is in the way.
		const std::string folder = m_folder + "/" + std::to_string(&c - cases);
		std::filesystem::create_directories(folder);
		const std::string file = folder + "/GlobalSettings.xml";
		writeBytes(file, c.bytes);

		Testing::CapturingLogSink log;
		GlobalSettings::useFile(file);
		EXPECT_EQ(log.countContaining("Ignoring unreadable settings file: " + file), 1);
		LimitSettings settings;
		EXPECT_FALSE(GlobalSettings::load("Limits", settings));
		EXPECT_EQ(readBytes(file), c.bytes) << "reading never writes";

		// The first change: the unreadable file goes aside, whole, before the new one is written.
		settings.maxVel = 12.5;
		EXPECT_TRUE(GlobalSettings::store("Limits", settings));
		EXPECT_EQ(readBytes(file + ".unreadable"), c.bytes);
		// The capture started before the file was chosen, so this is the second message so far,
		// after the warning about ignoring the file.
		EXPECT_EQ(log.count("The unreadable settings file was moved to " + file + ".unreadable"), 1);
		auto written = PropertiesIO::loadFromString(readBytes(file));
		ASSERT_TRUE(written);
		ASSERT_NE(written->subProperties("Limits"), nullptr);
		double value = 0.0;
		EXPECT_TRUE(written->subProperties("Limits")->param("Robotics/maxVelMmPerSec", value));
		EXPECT_EQ(value, 12.5);

		// Said once: later changes write the new file and leave the backup alone.
		settings.maxVel = 13.0;
		EXPECT_TRUE(GlobalSettings::store("Limits", settings));
		EXPECT_EQ(readBytes(file + ".unreadable"), c.bytes);
		// The two are the warning on reading and the notice of the move. A third would mean that
		// the later store had reported the file again.
		EXPECT_EQ(log.countContaining("unreadable"), 2);
		// The lock file stays after a store; temporary files do not.
		EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{"GlobalSettings.xml", "GlobalSettings.xml.lock", "GlobalSettings.xml.unreadable"}));
	}
}

TEST_F(GlobalSettingsTest, ABackupNeverReplacesAnEarlierOne)
{
	const std::string file = m_folder + "/GlobalSettings.xml";
	// The usual backup name is already taken, so the new backup has to go to the next free one,
	// which ends in "-2".
	writeBytes(file + ".unreadable", "first backup");
	writeBytes(file, "<propertyfile");
	GlobalSettings::useFile(file);
	LimitSettings settings;
	settings.maxAcc = 1.0;
	EXPECT_TRUE(GlobalSettings::store("Limits", settings));
	EXPECT_EQ(readBytes(file + ".unreadable"), "first backup");
	EXPECT_EQ(readBytes(file + ".unreadable-2"), "<propertyfile");
}

TEST_F(GlobalSettingsTest, AStoreWritesOnlyWhatTheFileDoesNotHoldAndTheLaterStoreWins)
{
	const std::string file = m_folder + "/GlobalSettings.xml";
	GlobalSettings::useFile(file);
	LimitSettings settings;
	settings.maxVel = 20.0;
	ASSERT_TRUE(GlobalSettings::store("Limits", settings));

	// The file holds these values already: storing them again leaves it alone.
	const std::string written = readBytes(file);
	// A rewrite would produce the same bytes, so the bytes alone cannot show that nothing was
	// written. The modification time can.
	const auto modified = std::filesystem::last_write_time(file);
	LimitSettings same;
	ASSERT_TRUE(GlobalSettings::load("Limits", same));
	EXPECT_TRUE(GlobalSettings::store("Limits", same));
	EXPECT_EQ(readBytes(file), written);
	EXPECT_EQ(std::filesystem::last_write_time(file), modified);

	// Another program stores 70 meanwhile; storing 20 again, unchanged here, is the later
	// write and wins, and the other program's other page stays.
	const pid_t other = fork();
	ASSERT_GE(other, 0);
	if (other == 0)
	{
		// The child starts with a copy of the parent's memory. Its changes to that copy never
		// reach the parent; they travel through the file alone.
		GlobalSettings::useFile(file);
		LimitSettings theirs;
		theirs.maxVel = 70.0;
		// Exits with 0 only if both stores succeeded. _exit skips the exit handlers and buffered
		// output inherited from the test program, which would otherwise run or appear twice.
		_exit(GlobalSettings::store("Limits", theirs) && GlobalSettings::store("Other::PluginSettings", theirs) ? 0 : 1);
	}
	int status = 0;
	ASSERT_EQ(waitpid(other, &status, 0), other);
	ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	// Memory here still says 20 while the file says 70. A store that compared with memory alone
	// would skip the write and leave the 70 in place.
	EXPECT_TRUE(GlobalSettings::store("Limits", settings));
	// Choosing the same file again reads it from disk, so the checks below see what was written
	// and not what memory held.
	GlobalSettings::useFile(file);
	LimitSettings loaded;
	ASSERT_TRUE(GlobalSettings::load("Limits", loaded));
	EXPECT_EQ(loaded.maxVel.value(), 20.0);
	EXPECT_TRUE(GlobalSettings::load("Other::PluginSettings", loaded));

	settings.maxRotAcc = 4.0;
	EXPECT_TRUE(GlobalSettings::store("Limits", settings));
	GlobalSettings::useFile(file);
	ASSERT_TRUE(GlobalSettings::load("Limits", loaded));
	EXPECT_EQ(loaded.maxRotAcc.value(), 4.0);
}

TEST_F(GlobalSettingsTest, ALinkedFileStaysALinkAndItsTargetIsReplaced)
{
	std::filesystem::create_directories(m_folder + "/dotfiles");
	std::filesystem::create_directories(m_folder + "/config");
	const std::string target = m_folder + "/dotfiles/GlobalSettings.xml";
	const std::string link = m_folder + "/config/GlobalSettings.xml";
	writeBytes(target, OtherPluginsFile);
	// A restricted mode, so that the check below shows the replaced file taking over the
	// permissions of the old one.
	std::filesystem::permissions(target, std::filesystem::perms(0640));
	// A relative link is resolved from the folder that holds it, so "../dotfiles" is reached from
	// "config". The check below compares this text to show that the link was not rewritten.
	std::filesystem::create_symlink("../dotfiles/GlobalSettings.xml", link);

	GlobalSettings::useFile(link);
	LimitSettings settings;
	ASSERT_TRUE(GlobalSettings::load("Limits", settings));
	EXPECT_EQ(settings.maxVel.value(), 70.0);
	settings.maxVel = 71.0;
	ASSERT_TRUE(GlobalSettings::store("Limits", settings));

	EXPECT_TRUE(std::filesystem::is_symlink(link));
	EXPECT_EQ(std::filesystem::read_symlink(link), "../dotfiles/GlobalSettings.xml");
	auto written = PropertiesIO::loadFromString(readBytes(target));
	ASSERT_TRUE(written);
	EXPECT_NE(written->subProperties("Other::PluginSettings"), nullptr) << "the other page read from the target is kept";
	EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms(0640));
	// The lock file lies beside the target and not beside the link, so programs that reach the
	// file by either path meet at the same lock.
	EXPECT_EQ(folderEntries(m_folder + "/config"), std::vector<std::string>{"GlobalSettings.xml"});
	EXPECT_EQ(folderEntries(m_folder + "/dotfiles"), (std::vector<std::string>{"GlobalSettings.xml", "GlobalSettings.xml.lock"}));
}

TEST_F(GlobalSettingsTest, SixteenProgramsWritingAtOnceNeverLeaveAPartFile)
{
	const std::string file = m_folder + "/GlobalSettings.xml";
	constexpr int Programs = 16;
	constexpr int WritesEach = 5;
	// Large pages, so that a write takes long enough for the reads here to overlap it. The
	// writers take turns, and each write reads every page again.
	class LargeSettings : public Configurable
	{
	public:
		LargeSettings()
		{
			// The parameters are held by pointer, so a growing vector moves the pointers and not
			// the parameters, which were created with their owner's address.
			for (int i = 0; i < 500; ++i)
				values.push_back(std::make_unique<Parameter<int>>("Page/value" + std::to_string(i), 0, this));
		}
		std::vector<std::unique_ptr<Parameter<int>>> values;
	};

	std::vector<pid_t> children;
	for (int program = 0; program < Programs; ++program)
	{
		const pid_t pid = fork();
		ASSERT_GE(pid, 0);
		if (pid == 0)
		{
			// From here the child works on its own; the parent continues below with the next fork.
			GlobalSettings::useFile(file);
			LargeSettings settings;
			bool allWritten = true;
			for (int write = 1; write <= WritesEach; ++write)
			{
				for (auto& value : settings.values)
					*value = write;
				// The store stands left of the &&, so it runs even after an earlier one failed,
				// and one failure still spoils the result.
				allWritten = GlobalSettings::store("Program" + std::to_string(program), settings) && allWritten;
			}
			_exit(allWritten ? 0 : 1);
		}
		children.push_back(pid);
	}

	// Meanwhile, every read finds a whole property file (or none yet).
	int reads = 0;
	int partial = 0;
	std::size_t running = children.size();
	while (running > 0)
	{
		// This read takes no lock on purpose. It finds a whole file because a writer puts the
		// finished file in place in one step; a file written in place could be caught half done.
		const std::string bytes = readBytes(file);
		if (!bytes.empty())
		{
			++reads;
			if (!PropertiesIO::loadFromString(bytes))
				++partial;
		}
		// Counted afresh in each round, so the loop ends in the first round that finds no child
		// left.
		running = 0;
		for (pid_t& pid : children)
		{
			int status = 0;
			// WNOHANG returns at once while the child runs, so the reading goes on. A child that
			// has ended is set to 0, because it must not be waited for twice.
			if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid)
			{
				EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a program could not write its settings";
				pid = 0;
			}
			running += pid > 0 ? 1 : 0;
		}
	}
	EXPECT_EQ(partial, 0) << "of " << reads << " reads";
	EXPECT_TRUE(PropertiesIO::loadFromString(readBytes(file)));
	// After 16 * 5 = 80 writes, just the settings file and its lock remain.
	EXPECT_EQ(folderEntries(m_folder), (std::vector<std::string>{"GlobalSettings.xml", "GlobalSettings.xml.lock"})) << "no temporary file is left behind";
}

TEST_F(GlobalSettingsTest, APageAnotherProgramWroteSinceTheFileWasReadIsKept)
{
	const std::string file = m_folder + "/GlobalSettings.xml";
	GlobalSettings::useFile(file);
	LimitSettings settings;
	settings.maxVel = 20.0;
	ASSERT_TRUE(GlobalSettings::store("Limits", settings));

	// Another program, which read the file before this one wrote it, stores its own page and
	// an older "Limits". This program's next store keeps the other page and its own "Limits".
	writeBytes(file, OtherPluginsFile);
	// The file now says 70 for maxVel and memory says 20. The store reads the file again under the
	// lock, adds pages it did not know and lets its own "Limits" win, so 20 is expected below.
	settings.maxAcc = 5.0;
	ASSERT_TRUE(GlobalSettings::store("Limits", settings));
	auto written = PropertiesIO::loadFromString(readBytes(file));
	ASSERT_TRUE(written);
	double exposure = 0.0;
	ASSERT_NE(written->subProperties("Other::PluginSettings"), nullptr);
	EXPECT_TRUE(written->subProperties("Other::PluginSettings")->param("Camera/exposure", exposure));
	EXPECT_EQ(exposure, 0.25);
	ASSERT_NE(written->subProperties("Limits"), nullptr);
	double velocity = 0.0;
	EXPECT_TRUE(written->subProperties("Limits")->param("Robotics/maxVelMmPerSec", velocity));
	EXPECT_EQ(velocity, 20.0);

	// The other page is now known here too.
	class ExposureSettings : public Configurable
	{
	public:
		Parameter<double> exposure{"Camera/exposure", 0.0, this};
	} other;
	// The file was not chosen again, so this page can only have come into memory with the last
	// store.
	ASSERT_TRUE(GlobalSettings::load("Other::PluginSettings", other));
	EXPECT_EQ(other.exposure.value(), 0.25);

	// After clear, what is kept in memory replaces the file.
	GlobalSettings::clear();
	// The cleared memory holds nothing but the new "Limits", and the page of the other plug-in is
	// not taken back from the file. Clearing therefore discards pages on disk at the next store.
	ASSERT_TRUE(GlobalSettings::store("Limits", settings));
	written = PropertiesIO::loadFromString(readBytes(file));
	ASSERT_TRUE(written);
	EXPECT_EQ(written->subProperties("Other::PluginSettings"), nullptr);
	EXPECT_NE(written->subProperties("Limits"), nullptr);
}

TEST_F(GlobalSettingsTest, SixteenProgramsStoringTheirOwnPagesKeepEveryPage)
{
	const std::string file = m_folder + "/GlobalSettings.xml";
	constexpr int Programs = 16;
	constexpr int StoresEach = 50;
	std::vector<pid_t> children;
	for (int program = 0; program < Programs; ++program)
	{
		const pid_t pid = fork();
		ASSERT_GE(pid, 0);
		if (pid == 0)
		{
			// Like the host program: read the file at start, store later.
			GlobalSettings::useFile(file);
			LimitSettings settings;
			bool allWritten = true;
			for (int store = 1; store <= StoresEach; ++store)
			{
				// Each value names its writer and round: program 3 in round 50 stores 3050. With
				// 50 rounds the ranges cannot overlap, so a mix-up between pages would show.
				settings.maxVel = program * 1000.0 + store;
				allWritten = GlobalSettings::store("Program" + std::to_string(program), settings) && allWritten;
			}
			_exit(allWritten ? 0 : 1);
		}
		children.push_back(pid);
	}
	for (const pid_t pid : children)
	{
		int status = 0;
		// The file is examined after the last child has ended, so no write is still under way.
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a program could not write its settings";
	}

	const auto written = PropertiesIO::loadFromString(readBytes(file));
	ASSERT_TRUE(written);
	for (int program = 0; program < Programs; ++program)
	{
		SCOPED_TRACE(program);
		const Properties* page = written->subProperties("Program" + std::to_string(program));
		ASSERT_NE(page, nullptr);
		double velocity = 0.0;
		EXPECT_TRUE(page->param("Robotics/maxVelMmPerSec", velocity));
		// The last round must be the one that stayed, for example 15050 for program 15. An older
		// value would mean that a writer had put back a stale copy of the page.
		EXPECT_EQ(velocity, program * 1000.0 + StoresEach);
	}
}

namespace
{
	/// Waits for `pid` to end, at most `limit`; kills it when it does not. True when it ended by
	/// itself with status 0.
	bool reap(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(20))
	{
		// The steady clock does not jump when the system time is changed, so the limit holds.
		const auto deadline = std::chrono::steady_clock::now() + limit;
		int status = 0;
		while (waitpid(pid, &status, WNOHANG) == 0)
		{
			if (std::chrono::steady_clock::now() > deadline)
			{
				// SIGKILL also ends a stopped process. The wait after it collects the child, so no
				// zombie is left.
				kill(pid, SIGKILL);
				waitpid(pid, &status, 0);
				return false;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
		return WIFEXITED(status) && WEXITSTATUS(status) == 0;
	}

	/// A child process that takes the settings lock and keeps it: it waits for the end of a
	/// pipe (or, as a writer stopped mid-write, stops itself), and ends on its own after 60 s
	/// whatever happens.
	class LockHolder
	{
	public:
		// Two pipes link parent and child: on the first the child reports with one byte whether it
		// has the lock; on the second nothing is sent, and its closing is the signal to end.
		LockHolder(const std::string& lockFile, bool stops)
		{
			int ready[2];
			int release[2];
			if (pipe(ready) != 0 || pipe(release) != 0)
				throw std::runtime_error("no pipe");
			m_pid = fork();
			if (m_pid == 0)
			{
				close(ready[0]);
				// The child must drop its own copy of the writing end. While any copy is open, its
				// read further down would never see the end of the pipe.
				close(release[1]);
				alarm(60);
				const int fd = open(lockFile.c_str(), O_RDWR | O_CREAT, 0644);
				// The lock lasts as long as the descriptor is open, so the child does not close it
				// and leaves the release to its exit.
				const bool locked = fd >= 0 && flock(fd, LOCK_EX) == 0;
				const char byte = locked ? '1' : '0';
				(void)!write(ready[1], &byte, 1);
				// The byte was sent before the stop, so the parent already knows that the lock is
				// held. The process stays stopped, with the lock, until it receives SIGCONT.
				if (stops)
					raise(SIGSTOP);
				// Blocks until the parent closes its end; no byte ever arrives.
				char ignored;
				(void)!read(release[0], &ignored, 1);
				_exit(0);
			}
			// With the parent's writing end closed, a child that dies before reporting ends the
			// pipe, and the read returns 0 instead of waiting.
			close(ready[1]);
			close(release[0]);
			m_release = release[1];
			pollfd entry{ready[0], POLLIN, 0};
			char byte = '0';
			// Waits up to 20 s for the report. A timeout, a closed pipe or a '0' each leave the
			// holder marked as not locked, which the test checks before it goes on.
			m_locked = poll(&entry, 1, 20000) == 1 && read(ready[0], &byte, 1) == 1 && byte == '1';
			close(ready[0]);
		}
		~LockHolder() { release(); }

		bool locked() const { return m_locked; }
		// May be called early and again by the destructor: after the first call m_pid is -1 and
		// the second returns at once.
		void release()
		{
			if (m_pid <= 0)
				return;
			// Closed before the child is woken, so a stopped child finds the pipe ended as soon as
			// it runs. For a child that was not stopped, SIGCONT changes nothing.
			close(m_release);
			kill(m_pid, SIGCONT);
			if (!reap(m_pid))
				ADD_FAILURE() << "the lock holder did not end";
			m_pid = -1;
		}

	private:
		pid_t m_pid = -1;
		int m_release = -1;
		bool m_locked = false;
	};
}

TEST_F(GlobalSettingsTest, AHeldLockFailsTheStoreInBoundedTimeWithoutBlockingReadersAndKeepsTheChange)
{
	for (const bool stops : {false, true})
	{
		SCOPED_TRACE(stops ? "a writer stopped while holding the lock" : "a program holding the lock");
		const std::string file = m_folder + (stops ? "/stopped.xml" : "/held.xml");
		GlobalSettings::useFile(file);
		LimitSettings settings;
		settings.maxVel = 1.0;
		// Stored while the lock is free, so there is a file with 1 in it to compare with later.
		ASSERT_TRUE(GlobalSettings::store("Limits", settings));
		const std::string before = readBytes(file);

		LockHolder holder(file + ".lock", stops);
		ASSERT_TRUE(holder.locked());
		Testing::CapturingLogSink log;
		settings.maxVel = 2.0;
		// The store runs on a thread of its own because it waits for the lock. It uses settings by
		// reference, so settings stays untouched until the result is fetched.
		auto storing = std::async(std::launch::async, [&settings] { return GlobalSettings::store("Limits", settings); });
		// Loads answer from memory while the store waits for the lock.
		int loadsWhileWaiting = 0;
		// Asks without waiting whether the store is done and loads in between. The cap of 1000000
		// loads ends the loop even if the store never returns, and the check below then reports
		// it.
		while (storing.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready && loadsWhileWaiting < 1000000)
		{
			LimitSettings reader;
			if (GlobalSettings::load("Limits", reader))
				++loadsWhileWaiting;
		}
		// Checked before get, which would otherwise wait without a limit.
		ASSERT_EQ(storing.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the store never gave up";
		EXPECT_FALSE(storing.get());
		EXPECT_GT(loadsWhileWaiting, 0);
		EXPECT_EQ(log.countContaining(file + ".lock"), 1) << "one warning naming the lock file";
		EXPECT_EQ(readBytes(file), before);
		LimitSettings inMemory;
		ASSERT_TRUE(GlobalSettings::load("Limits", inMemory));
		// Memory has the 2 although the store returned false, while the file still has the 1.
		EXPECT_EQ(inMemory.maxVel.value(), 2.0);

		// Once the lock is free, the next store (changing nothing more) writes the kept change.
		holder.release();
		// Memory already equals settings here, so a store that looked for changes in memory alone
		// would write nothing. The change that failed earlier has to be remembered or found by
		// comparing with the file.
		EXPECT_TRUE(GlobalSettings::store("Limits", settings));
		GlobalSettings::useFile(file);
		LimitSettings reread;
		ASSERT_TRUE(GlobalSettings::load("Limits", reread));
		EXPECT_EQ(reread.maxVel.value(), 2.0);
	}
}

TEST_F(GlobalSettingsTest, ALockFileThatIsALinkIsRefusedAndNothingIsCreatedWhereItPoints)
{
	std::filesystem::create_directories(m_folder + "/config");
	std::filesystem::create_directories(m_folder + "/elsewhere");
	const std::string file = m_folder + "/config/GlobalSettings.xml";
	const std::string victim = m_folder + "/elsewhere/victim";
	struct Case
	{
		const char* name;
		bool victimExists;
	};
	// Opening the lock through the link would create the target in the first case and touch
	// someone's file in the second, so both are tried.
	for (const Case& c : {Case{"dangling", false}, Case{"to a file", true}})
	{
		SCOPED_TRACE(c.name);
		// Puts the target back to absent for each case; removing a file that does not exist is no
		// error here.
		std::filesystem::remove(victim);
		if (c.victimExists)
			writeBytes(victim, "someone's file");
		std::filesystem::create_symlink(victim, file + ".lock");
		GlobalSettings::useFile(file);
		LimitSettings settings;
		settings.maxAcc = 9.0;
		Testing::CapturingLogSink log;
		EXPECT_FALSE(GlobalSettings::store("Limits", settings));
		EXPECT_EQ(log.countContaining(file + ".lock"), 1);
		EXPECT_EQ(log.countContaining("symbolic link"), 1);
		// In the dangling case the target must still be absent; in the other it must still be
		// there, with its bytes unchanged.
		EXPECT_EQ(std::filesystem::exists(victim), c.victimExists);
		if (c.victimExists)
		{
			EXPECT_EQ(readBytes(victim), "someone's file");
		}
		// Without the lock nothing is written, so not even a first settings file appears.
		EXPECT_FALSE(std::filesystem::exists(file));

		// A proper lock file in its place: the kept change is written.
		std::filesystem::remove(file + ".lock");
		EXPECT_TRUE(GlobalSettings::store("Limits", settings));
		EXPECT_TRUE(std::filesystem::is_regular_file(file + ".lock"));
		EXPECT_TRUE(std::filesystem::exists(file));
		// Both files go before the next case: creating its link would fail if the name were still
		// taken.
		std::filesystem::remove(file + ".lock");
		std::filesystem::remove(file);
	}
	// The file made by the second case is all that is left, so nothing else was created beside it.
	EXPECT_EQ(folderEntries(m_folder + "/elsewhere"), std::vector<std::string>{"victim"});
}

TEST_F(GlobalSettingsTest, TemporaryFilesOfWritersKilledMidWriteAreRemovedByTheNextStore)
{
	const std::string file = m_folder + "/GlobalSettings.xml";
	GlobalSettings::useFile(file);
	LimitSettings settings;
	// Creates the settings file and its lock file, so the children below can open the lock without
	// creating it.
	ASSERT_TRUE(GlobalSettings::store("Limits", settings));
	// Writers killed while they wrote: each left its temporary file. A writer killed with the
	// lock in hand leaves it free again (the system ends the lock with the process).
	const std::string lockFile = file + ".lock";
	for (int writer = 0; writer < 3; ++writer)
	{
		// mkstemp fills in the X's in the child's copy, and the names differ between the three
		// writers.
		std::string temporary = file + ".tmp-XXXXXX";
		const pid_t pid = fork();
		ASSERT_GE(pid, 0);
		if (pid == 0)
		{
			const int lock = open(lockFile.c_str(), O_RDWR);
			// Taken before the temporary file is made, so the child dies with both the lock and a
			// half-written file.
			flock(lock, LOCK_EX);
			const int fd = mkstemp(temporary.data());
			(void)!write(fd, "<propertyfile", 13);
			// SIGKILL cannot be caught, so no clean-up runs in the child.
			raise(SIGKILL);
		}
		int status = 0;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		ASSERT_TRUE(WIFSIGNALED(status));
	}
	// Has a similar ending but belongs to another file name, so the clean-up must leave it alone.
	writeBytes(m_folder + "/Other.xml.tmp-keep01", "not ours");
	// Six entries: the settings file, its lock, three temporary files and the foreign one. This
	// makes sure that there is something to clean up.
	ASSERT_EQ(folderEntries(m_folder).size(), 6u);

	// A changed value gives the store something to write.
	settings.maxVel = 5.0;
	EXPECT_TRUE(GlobalSettings::store("Limits", settings));
	EXPECT_EQ(folderEntries(m_folder), (std::vector<std::string>{"GlobalSettings.xml", "GlobalSettings.xml.lock", "Other.xml.tmp-keep01"}));
}
