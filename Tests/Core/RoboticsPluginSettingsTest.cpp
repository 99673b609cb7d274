// The hard rate limits kept in the host's global settings, and the settings page.

#include "RoboticsPluginSettings.h"

#include <Core/Properties.h>
#include <Lib/GlobalSettings.h>
#include <Lib/SettingsDialog.h>

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <unistd.h>

using namespace Vantorel;
using namespace Vantorel::Robotics;

namespace
{
	/// Each test starts from a fresh installation: nothing stored, no settings page.
	class RoboticsPluginSettingsTest : public ::testing::Test
	{
	protected:
		// The stored settings and the dialog's schema are static and outlive a single test, so
		// they are reset before and after each one.
		void SetUp() override
		{
			GlobalSettings::useFile(std::string());
			GlobalSettings::clear();
			removePage();
		}
		void TearDown() override
		{
			GlobalSettings::clear();
			removePage();
		}
		static void removePage()
		{
			// Looks the page up again after each removal until none is left, so pages added twice
			// are cleared as well.
			while (const Properties* page = SettingsDialog::m_customSettingsSchema.subProperties(RoboticsPluginSettings::settingsName()))
				SettingsDialog::m_customSettingsSchema.removeSubProperties(page);
		}
		// A lookup by name returns one page and would hide a second one, so this walks through all
		// pages and adds 1 for each match.
		static std::size_t pageCount()
		{
			std::size_t count = 0;
			for (const Properties* page : std::as_const(SettingsDialog::m_customSettingsSchema).subProperties())
				count += page->name() == RoboticsPluginSettings::settingsName();
			return count;
		}
	};
}

TEST_F(RoboticsPluginSettingsTest, FreshInstallationGivesTheDefaultLimitsInMotionUnits)
{
	const RateLimits limits = RoboticsPluginSettings().hardRateLimits();
	EXPECT_EQ(limits.maxTranslationalVelocity, 50.0);
	EXPECT_DOUBLE_EQ(limits.maxRotationalVelocity, 30.0 * M_PI / 180.0);
	// A check against a written-out number, independent of the conversion formula: 30° is about
	// 0.5236 rad.
	EXPECT_NEAR(limits.maxRotationalVelocity, 0.5236, 1e-4);
	EXPECT_EQ(limits.maxTranslationalAcceleration, 50.0);
	EXPECT_DOUBLE_EQ(limits.maxRotationalAcceleration, 30.0 * M_PI / 180.0);
}

TEST_F(RoboticsPluginSettingsTest, StoredValuesReachLaterInstancesAndDegreesBecomeRadians)
{
	{
		// The inner block destroys this instance before the next one is built, so the values can
		// only travel through the global settings.
		RoboticsPluginSettings settings;
		settings.maxVelMmPerSec = 120.0;
		settings.maxVelDegPerSec = 90.0;
		settings.maxAccMmPerSecSq = 400.0;
		settings.maxAccDegPerSecSq = 180.0;
	}
	const RoboticsPluginSettings later;
	EXPECT_EQ(later.maxVelDegPerSec.value(), 90.0);
	const RateLimits limits = later.hardRateLimits();
	EXPECT_EQ(limits.maxTranslationalVelocity, 120.0);
	// The stored 90 stays in degrees in the parameter and becomes radians only in hardRateLimits.
	EXPECT_EQ(limits.maxRotationalVelocity, M_PI / 2.0);
	EXPECT_EQ(limits.maxTranslationalAcceleration, 400.0);
	EXPECT_EQ(limits.maxRotationalAcceleration, M_PI);
}

TEST_F(RoboticsPluginSettingsTest, StoredUnderTheReadableClassNameWithTheGroupKeys)
{
	// The name is the key under which values are stored. If it changed, settings saved earlier
	// would no longer be found.
	EXPECT_EQ(RoboticsPluginSettings::settingsName(), "Vantorel::Robotics::RoboticsPluginSettings");
	{
		RoboticsPluginSettings settings;
		settings.maxAccMmPerSecSq = 75.0;
	}
	struct Probe : Configurable
	{
		// Reads the stored entry through an unrelated class that knows only the key. Its default
		// of 0 differs from both 75 and the usual 50, so the expected value must come from
		// storage.
		Parameter<double> value{"Robotics/maxAccMmPerSecSq", 0.0, this};
	} probe;
	ASSERT_TRUE(GlobalSettings::load("Vantorel::Robotics::RoboticsPluginSettings", probe));
	EXPECT_EQ(probe.value.value(), 75.0);
}

TEST_F(RoboticsPluginSettingsTest, AnInstanceWithoutChangesLeavesTheStoredValues)
{
	{
		RoboticsPluginSettings settings;
		settings.maxVelMmPerSec = 10.0;
	}
	{
		// Built and destroyed without an assignment; the stored 10 must survive this.
		const RoboticsPluginSettings untouched;
	}
	EXPECT_EQ(RoboticsPluginSettings().maxVelMmPerSec.value(), 10.0);
	// This limit was never assigned, so it still has its default.
	EXPECT_EQ(RoboticsPluginSettings().maxVelDegPerSec.value(), 30.0);
}

TEST_F(RoboticsPluginSettingsTest, CopiesTakeTheValuesWithoutLoading)
{
	RoboticsPluginSettings original;
	original.maxVelMmPerSec = 5.0;
	{
		// Stored meanwhile: a copy must not pick this up.
		RoboticsPluginSettings other;
		other.maxVelMmPerSec = 99.0;
	}
	const RoboticsPluginSettings copy(original);
	EXPECT_EQ(copy.maxVelMmPerSec.value(), 5.0);
	// A copy registers its own four parameters; taking over the original's registrations as well
	// would give eight.
	EXPECT_EQ(copy.parameters().size(), 4u);
	// The registry holds addresses of members. A copied address would point into the original, and
	// a change by key would reach the wrong object or one already destroyed.
	EXPECT_EQ(copy.parameter("Robotics/maxVelMmPerSec"), &copy.maxVelMmPerSec);

	RoboticsPluginSettings assigned;
	assigned = original;
	EXPECT_EQ(assigned.maxVelMmPerSec.value(), 5.0);
	// Assignment must carry over values only and leave the registrations pointing at the target's
	// own members.
	EXPECT_EQ(assigned.parameter("Robotics/maxVelMmPerSec"), &assigned.maxVelMmPerSec);
}

TEST_F(RoboticsPluginSettingsTest, ConfigurationWritesTheFourLimitsWithLabelsInOrder)
{
	Properties properties;
	RoboticsPluginSettings().configuration(&properties);
	const std::vector<std::string> keys{"Robotics/maxVelMmPerSec", "Robotics/maxVelDegPerSec", "Robotics/maxAccMmPerSecSq",
		"Robotics/maxAccDegPerSecSq"};
	// Comparing whole vectors fixes the order of the keys as well as their number.
	EXPECT_EQ(properties.paramNames(), keys);
	EXPECT_EQ(properties.paramAttribute(keys[0], "label"), std::optional<std::string>("Max translational velocity (mm/s)"));
	EXPECT_EQ(properties.paramAttribute(keys[1], "label"), std::optional<std::string>("Max rotational velocity (deg/s)"));
	for (const auto& key : keys)
		EXPECT_TRUE(properties.paramAttribute(key, "label").has_value()) << key;
	EXPECT_EQ(properties.attribute("label"), "Robotics") << "the settings page is titled after the plug-in";
	EXPECT_EQ(Properties(properties).attribute("label"), "Robotics") << "copies keep the title";

	RoboticsPluginSettings().configuration(nullptr); // nothing to fill, nothing happens
}

TEST_F(RoboticsPluginSettingsTest, SettingsPageIsAddedOnceWithTheStoredValues)
{
	{
		RoboticsPluginSettings settings;
		settings.maxVelMmPerSec = 33.0;
	}
	RoboticsPluginSettings::addSettingsPage();
	{
		// A second start-up finds the page and leaves it as it was.
		RoboticsPluginSettings settings;
		settings.maxVelMmPerSec = 44.0;
	}
	RoboticsPluginSettings::addSettingsPage();
	EXPECT_EQ(pageCount(), 1u);
	const Properties* page = SettingsDialog::m_customSettingsSchema.subProperties(RoboticsPluginSettings::settingsName());
	ASSERT_NE(page, nullptr);
	double value = 0.0;
	ASSERT_TRUE(page->param("Robotics/maxVelMmPerSec", value));
	// The page keeps the 33 that was stored when it was added, although 44 has been stored since.
	// It is a snapshot that the second call does not refresh.
	EXPECT_EQ(value, 33.0);
}

TEST_F(RoboticsPluginSettingsTest, ReadingTheLimitsWritesNothingAndACutShortFileKeepsEveryPage)
{
	// The process id keeps test runs going on at the same time out of each other's folder.
	const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("vantorel-robotics-settings-" + std::to_string(::getpid()));
	std::filesystem::create_directories(folder);
	const std::string file = (folder / "GlobalSettings.xml").string();
	// Another plug-in's page first, then the file ends in the middle of ours.
	const std::string cutShort = "<propertyfile version=\"1.1\" name=\"GlobalSettings\">\n"
								 "\t<property name=\"Other::PluginSettings\">\n\t\t<param name=\"Camera/exposure\">0.25</param>\n\t</property>\n"
								 "\t<property name=\"Vantorel::Robotics::RoboticsPluginSettings\">\n\t\t<param name=\"Robotics/maxVel";
	// Reads in binary mode so that no line ending is converted and the comparison is byte for
	// byte. A missing file gives an empty string, which differs from the expected content.
	auto bytesOf = [](const std::string& path) {
		std::ifstream in(path, std::ios::binary);
		std::stringstream bytes;
		bytes << in.rdbuf();
		return bytes.str();
	};
	// The temporary stream closes at the end of the statement, so the content is on disk before
	// the settings turn to the file.
	std::ofstream(file, std::ios::binary) << cutShort;
	GlobalSettings::useFile(file);

	// What start-up and every user of the limits do: build, read, drop.
	RoboticsPluginSettings::addSettingsPage();
	// Our page is cut off in the middle, so the default applies.
	EXPECT_EQ(RoboticsPluginSettings().hardRateLimits().maxTranslationalVelocity, 50.0);
	EXPECT_EQ(bytesOf(file), cutShort);
	// The damaged file is set aside only when something has to be written; reading alone must not
	// create this copy.
	EXPECT_FALSE(std::filesystem::exists(file + ".unreadable"));

	{
		RoboticsPluginSettings settings;
		// The first real change forces a write, and the damaged content has to be moved aside
		// before the new file takes its place.
		settings.maxVelMmPerSec = 80.0;
	}
	EXPECT_EQ(bytesOf(file + ".unreadable"), cutShort) << "the other plug-in's page is still there, byte for byte";
	EXPECT_EQ(RoboticsPluginSettings().maxVelMmPerSec.value(), 80.0);
	GlobalSettings::useFile(file);
	EXPECT_EQ(RoboticsPluginSettings().maxVelMmPerSec.value(), 80.0) << "the new file holds the changed limit";

	// Turns the settings away from the file before its folder is deleted, so that TearDown does
	// not work on a path that is gone.
	GlobalSettings::useFile(std::string());
	std::error_code error;
	// The overload with an error code does not throw, so a failed clean-up cannot fail the test.
	std::filesystem::remove_all(folder, error);
}

TEST_F(RoboticsPluginSettingsTest, StoredLimitsThatAreNotPositiveNumbersLoadAsTheDefaultWithOneWarning)
{
	// As stored: numbers that are no positive limit, and texts that are no number at all.
	struct Case
	{
		std::string key;
		std::string stored;
	};
	// A single check for greater than zero would not do: infinity passes it, while "fast" and
	// "1e999" do not even convert to a double.
	for (const Case& c : {Case{"Robotics/maxVelDegPerSec", "nan"}, Case{"Robotics/maxVelDegPerSec", "inf"}, Case{"Robotics/maxVelDegPerSec", "-50"},
			 Case{"Robotics/maxVelMmPerSec", "0"}, Case{"Robotics/maxAccMmPerSecSq", "-inf"}, Case{"Robotics/maxAccDegPerSecSq", "nan"},
			 Case{"Robotics/maxVelMmPerSec", "fast"}, Case{"Robotics/maxAccMmPerSecSq", "1e999"}, Case{"Robotics/maxAccDegPerSecSq", ""}})
	{
		SCOPED_TRACE(c.key + " = " + c.stored);
		// Removes what the previous case left behind, so exactly one bad key is stored at a time.
		GlobalSettings::clear();
		struct Probe : Configurable
		{
			// Holds the value as text, because a parameter of type double could not store
			// something like "fast" under the key.
			explicit Probe(const std::string& key) : value(key, std::string(), this) {}
			Parameter<std::string> value;
		} probe(c.key);
		probe.value = c.stored;
		GlobalSettings::store(RoboticsPluginSettings::settingsName(), probe);

		// Created after the store, so the counts below cover only what loading reports.
		Vantorel::Testing::CapturingLogSink log;
		{
			// All four limits are checked in every case: one bad entry must not disturb the other
			// three.
			const RateLimits limits = RoboticsPluginSettings().hardRateLimits();
			EXPECT_EQ(limits.maxTranslationalVelocity, 50.0);
			EXPECT_DOUBLE_EQ(limits.maxRotationalVelocity, 30.0 * M_PI / 180.0);
			EXPECT_EQ(limits.maxTranslationalAcceleration, 50.0);
			EXPECT_DOUBLE_EQ(limits.maxRotationalAcceleration, 30.0 * M_PI / 180.0);
		}
		EXPECT_EQ(log.countContaining(c.key), 1) << "one warning naming the key";
		EXPECT_EQ(log.countContaining("is not a positive number"), 1);
		// The default took the bad value's place: the next instance loads without a word.
		const RoboticsPluginSettings again;
		// The sink still holds the first warning, so a count of 1 means that the second load added
		// none.
		EXPECT_EQ(log.countContaining(c.key), 1);
	}
}

TEST_F(RoboticsPluginSettingsTest, AReplacedStoredValueKeepsTheFileThatHeldItBeside)
{
	// mkdtemp writes the generated name over the X characters, so this must be a writable array
	// and not a pointer to a literal.
	char pattern[] = "/tmp/vantorel-robotics-settings-XXXXXX";
	ASSERT_NE(mkdtemp(pattern), nullptr);
	const std::string folder = pattern;
	struct Case
	{
		const char* name;
		const char* stored;
	};
	// Both kinds alike: a number that is no limit, and a text that is no number.
	for (const Case& c : {Case{"not positive", "-50"}, Case{"not a number", "fast"}})
	{
		SCOPED_TRACE(c.name);
		const std::string file = folder + "/" + c.name + ".xml";
		// Places a valid 75 beside the bad value, to show that replacing one leaves the other
		// untouched.
		const std::string before = "<propertyfile version=\"1.1\" name=\"GlobalSettings\">\n\t<property name=\"" + RoboticsPluginSettings::settingsName() +
			"\">\n\t\t<param name=\"Robotics/maxVelDegPerSec\">" + c.stored + "</param>\n\t\t<param name=\"Robotics/maxAccMmPerSecSq\">75</param>\n\t</property>\n</propertyfile>\n";
		std::ofstream(file) << before;
		GlobalSettings::useFile(file);

		Vantorel::Testing::CapturingLogSink log;
		{
			// A user that changes nothing, as a program listing the algorithms does.
			const RoboticsPluginSettings settings;
			// Both "-50" and "fast" end up as the default of 30.
			EXPECT_EQ(settings.maxVelDegPerSec.value(), 30.0);
			EXPECT_EQ(settings.maxAccMmPerSecSq.value(), 75.0);
		}
		EXPECT_EQ(log.countContaining("Robotics/maxVelDegPerSec"), 1) << "one warning naming the key";
		std::ostringstream kept;
		// The temporary stream lives until the end of the statement, long enough for its buffer to
		// be read. A missing copy leaves the text empty and fails the comparison.
		kept << std::ifstream(file + ".replaced").rdbuf();
		EXPECT_EQ(kept.str(), before) << "the file as it was, beside the new one";

		// The new file holds the default in the value's place and the other value as it was;
		// a later program neither warns nor keeps another copy.
		GlobalSettings::useFile(file);
		const RoboticsPluginSettings later;
		EXPECT_EQ(later.maxVelDegPerSec.value(), 30.0);
		EXPECT_EQ(later.maxAccMmPerSecSq.value(), 75.0);
		// The sink covers both loads, so the count would be 2 if the later one warned again.
		EXPECT_EQ(log.countContaining("Robotics/maxVelDegPerSec"), 1);
		// A second replacement would appear under this name.
		EXPECT_FALSE(std::filesystem::exists(file + ".replaced-2"));
	}
	GlobalSettings::useFile(std::string());
	std::error_code error;
	std::filesystem::remove_all(folder, error);
}
