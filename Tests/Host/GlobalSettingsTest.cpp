#include <Lib/GlobalSettings.h>

#include <Core/Configurable.h>
#include <Core/Parameter.h>
#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace Vantorel;

namespace
{
	// The shape of a plug-in's settings: four limits under "Robotics/…" keys.
	class LimitSettings : public Configurable
	{
	public:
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
			GlobalSettings::useFile(std::string());
			GlobalSettings::clear();
			std::string pattern = (std::filesystem::temp_directory_path() / "vantorel-settings-XXXXXX").string();
			ASSERT_NE(mkdtemp(pattern.data()), nullptr);
			m_folder = pattern;
		}
		void TearDown() override
		{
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
	GlobalSettings::store("Limits", partial);

	LimitSettings loaded;
	ASSERT_TRUE(GlobalSettings::load("Limits", loaded));
	EXPECT_EQ(loaded.maxVel.value(), 11.0);
	EXPECT_EQ(loaded.maxRotAcc.value(), 7.0);
}

TEST_F(GlobalSettingsTest, AFileKeepsTheValuesForTheNextProgram)
{
	const std::string file = m_folder + "/config/Vantorel/GlobalSettings.xml";
	GlobalSettings::useFile(file);
	EXPECT_EQ(GlobalSettings::file(), file);
	LimitSettings stored;
	stored.maxRotVel = 90.0;
	ASSERT_TRUE(GlobalSettings::store("Limits", stored));
	EXPECT_TRUE(std::filesystem::is_regular_file(file));

	// A later program: memory starts empty and the file is read again.
	GlobalSettings::useFile(std::string());
	GlobalSettings::clear();
	LimitSettings fresh;
	EXPECT_FALSE(GlobalSettings::load("Limits", fresh));
	GlobalSettings::useFile(file);
	ASSERT_TRUE(GlobalSettings::load("Limits", fresh));
	EXPECT_EQ(fresh.maxRotVel.value(), 90.0);
}

TEST_F(GlobalSettingsTest, UnwritableOrUnreadableFilesAreReportedAndNeverLoseTheValues)
{
	std::ofstream(m_folder + "/blocker") << "a file where a folder should be";
	GlobalSettings::useFile(m_folder + "/blocker/GlobalSettings.xml");
	LimitSettings stored;
	stored.maxAcc = 3.0;
	{
		Testing::CapturingLogSink log;
		EXPECT_FALSE(GlobalSettings::store("Limits", stored));
		EXPECT_EQ(log.countContaining("Could not write the settings file"), 1);
	}
	LimitSettings loaded;
	ASSERT_TRUE(GlobalSettings::load("Limits", loaded));
	EXPECT_EQ(loaded.maxAcc.value(), 3.0);

	const std::string garbled = m_folder + "/garbled.xml";
	std::ofstream(garbled) << "<not a property file";
	Testing::CapturingLogSink log;
	GlobalSettings::useFile(garbled);
	EXPECT_EQ(log.countContaining("Ignoring unreadable settings file"), 1);
	LimitSettings untouched;
	EXPECT_FALSE(GlobalSettings::load("Limits", untouched));
}

TEST_F(GlobalSettingsTest, DefaultFileLiesInTheUsersConfigurationFolder)
{
	const char* previous = std::getenv("XDG_CONFIG_HOME");
	const std::string saved = previous ? previous : "";
	setenv("XDG_CONFIG_HOME", "/home/someone/.cfg", 1);
	EXPECT_EQ(GlobalSettings::defaultFile(), "/home/someone/.cfg/Vantorel/GlobalSettings.xml");
	unsetenv("XDG_CONFIG_HOME");
	const char* home = std::getenv("HOME");
	if (home && *home)
		EXPECT_EQ(GlobalSettings::defaultFile(), std::string(home) + "/.config/Vantorel/GlobalSettings.xml");
	if (previous)
		setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}
