// The plug-in's entry points, its self-description and what its start-up leaves in the host.

#include "JointTrajectoryDataComponent.h"
#include "Plugin/PluginEntryPoints.h"
#include "Plugin/RoboticsPlugin.h"
#include "Plugin/VantorelConsoleBridgeHandler.h"
#include "RoboticsPluginSettings.h"

#include <Core/PluginAutoRegistrationGuard.h>
#include <Lib/DataComponentFactory.h>
#include <Lib/FactoryRegistry.h>
#include <Lib/GlobalSettings.h>
#include <Lib/PluginLoader.h>
#include <Lib/SettingsDialog.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <string>

using namespace Vantorel;
using namespace Vantorel::Robotics;

namespace
{
	// Counts the top-level settings pages that bear the plug-in's name. The schema is a static
	// member shared by the whole process, so pages added by earlier tests are counted too. Each
	// comparison adds 1 or 0.
	std::size_t settingsPageCount()
	{
		std::size_t count = 0;
		for (const Properties* page : std::as_const(SettingsDialog::m_customSettingsSchema).subProperties())
			count += page->name() == RoboticsPluginSettings::settingsName();
		return count;
	}

	// The length check has to come first: with a text of 3 and an end of 5 characters the unsigned
	// subtraction would wrap around, and compare would throw for a position beyond the text.
	bool endsWith(const std::string& text, const std::string& end)
	{
		return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
	}

	/// The file of the plug-in library that this test runs against.
	std::string pluginLibraryFile()
	{
		// Looks up which loaded library contains the entry point's address. dladdr returns 0 when
		// it finds none; the caller then gets an empty string and has to check for it.
		Dl_info info{};
		if (!::dladdr(reinterpret_cast<void*>(&vantorelCreatePlugin), &info) || !info.dli_fname)
			return std::string();
		return info.dli_fname;
	}
}

TEST(RoboticsPluginEntryTest, IdentifiesItselfAsVantorelRobotics)
{
	EXPECT_STREQ(vantorelPluginId(), "Vantorel.Robotics");
	EXPECT_EQ(pluginAutoRegistrationId(), vantorelPluginId());
	// No plug-in object is created in this test, so the registration cannot depend on
	// vantorelCreatePlugin or init().
	EXPECT_TRUE(PluginAutoRegistrationGuard::isRegistered("Vantorel.Robotics"));
}

TEST(RoboticsPluginEntryTest, DescriptorIsForThisHostWithoutPluginVersion)
{
	const std::string descriptor = vantorelPluginDescriptor;
	// A reverse search from position 0 can match only at the very start, which makes this a prefix
	// test. The build flags that follow are compared after parsing.
	EXPECT_EQ(descriptor.rfind("__VANTOREL_PLUGIN_V2_MAGIC_STRING__|hostversion=4.5.0|buildflags=", 0), 0u) << descriptor;
	EXPECT_TRUE(endsWith(descriptor, "|pluginversion=")) << descriptor;
	const auto parsed = PluginDescriptor::parse(descriptor);
	ASSERT_TRUE(parsed.has_value());
	EXPECT_EQ(parsed->hostVersion, "4.5.0");
	EXPECT_EQ(parsed->buildFlags, VANTOREL_PLUGIN_BUILD_FLAGS);
	EXPECT_EQ(parsed->pluginVersion, "");
}

TEST(RoboticsPluginEntryTest, CreatesTheRoboticsPluginWithItsSelfDescription)
{
	// The entry point returns a raw pointer; the caller owns it and deletes it through PluginBase.
	std::unique_ptr<PluginBase> plugin(vantorelCreatePlugin());
	ASSERT_NE(dynamic_cast<RoboticsPlugin*>(plugin.get()), nullptr);
	EXPECT_EQ(plugin->vendor(), "Vantorel GmbH");
	EXPECT_EQ(plugin->description(), "Plugin for robot motion planning, execution and simulation.");
	EXPECT_EQ(plugin->dependencies(), (std::vector<std::string>{"Vantorel.Stream", "Vantorel.Vision"}));
}

TEST(RoboticsPluginEntryTest, HostLoaderAcceptsAndInitialisesTheLibrary)
{
	const std::string file = pluginLibraryFile();
	ASSERT_FALSE(file.empty());
	PluginLoader loader;
	// front() on an empty list is undefined, so the reason is read only if the loader has recorded
	// a refusal.
	ASSERT_TRUE(loader.load(file)) << (loader.refused().empty() ? std::string() : loader.refused().front().reason);
	ASSERT_EQ(loader.plugins().size(), 1u);
	EXPECT_EQ(loader.plugins()[0].id, "Vantorel.Robotics");
	EXPECT_EQ(loader.plugins()[0].descriptor.pluginVersion, "");
	loader.unloadAll();
}

namespace
{
	class RoboticsPluginInitTest : public ::testing::Test
	{
	protected:
		// The global settings are cleared before and after each test of this fixture, so values
		// left by one test do not reach the next.
		void SetUp() override
		{
			GlobalSettings::useFile(std::string());
			GlobalSettings::clear();
		}
		void TearDown() override { GlobalSettings::clear(); }
	};
}

TEST_F(RoboticsPluginInitTest, InitHandsOverBothFactoriesAndTheyEndWithThePlugin)
{
	auto& registry = FactoryRegistry::get();
	// The registry is shared by the process and may already hold factories, so the checks are
	// relative: with 2 before, there must be 3 while the plug-in lives and 2 again after the
	// block.
	const std::size_t algorithmFactories = registry.algorithmFactoryCount();
	const std::size_t controllerFactories = registry.algorithmControllerFactoryCount();
	{
		RoboticsPlugin plugin;
		EXPECT_EQ(plugin.init(), 0);
		EXPECT_EQ(registry.algorithmFactoryCount(), algorithmFactories + 1);
		EXPECT_EQ(registry.algorithmControllerFactoryCount(), controllerFactories + 1);
	}
	EXPECT_EQ(registry.algorithmFactoryCount(), algorithmFactories);
	EXPECT_EQ(registry.algorithmControllerFactoryCount(), controllerFactories);
}

TEST_F(RoboticsPluginInitTest, InitRegistersTheJointTrajectoryComponentUntilThePluginEnds)
{
	auto& components = DataComponentFactory::get();
	{
		RoboticsPlugin plugin;
		plugin.init();
		// The component is registered under "JointPositionDataComponent" although the class is
		// JointTrajectoryDataComponent; the class's own name creates nothing, as checked below.
		// Both components are declared after the plug-in and so are destroyed before it, while its
		// code is still in use.
		auto first = components.createComponent("JointPositionDataComponent");
		auto second = components.createComponent("JointPositionDataComponent");
		ASSERT_NE(dynamic_cast<JointTrajectoryDataComponent*>(first.get()), nullptr);
		ASSERT_NE(dynamic_cast<JointTrajectoryDataComponent*>(second.get()), nullptr);
		// Different objects show that the creator builds a new component for each call and does
		// not hand out a shared one.
		EXPECT_NE(first.get(), second.get());
		EXPECT_TRUE(static_cast<JointTrajectoryDataComponent&>(*first).trajectory().empty());
		EXPECT_EQ(components.createComponent("JointTrajectoryDataComponent"), nullptr);
	}
	// The creator is code of the plug-in's library, which the host may unload now.
	EXPECT_EQ(components.createComponent("JointPositionDataComponent"), nullptr);
}

TEST_F(RoboticsPluginInitTest, SecondInitReinstallsTheSameHandlerAndAddsNoSecondSettingsPage)
{
	RoboticsPlugin plugin;
	plugin.init();
	console_bridge::OutputHandler* handler = console_bridge::getOutputHandler();
	EXPECT_EQ(handler, &VantorelConsoleBridgeHandler::instance());
	// Taken after the first init(), so that the comparison below sees only what the second one
	// adds.
	const std::size_t pages = SettingsDialog::m_customSettingsSchema.subProperties().size();
	EXPECT_EQ(settingsPageCount(), 1u);

	// Removes the handler so that the second init() has to install it again. Otherwise the check
	// below would pass even if init() left the handler alone.
	console_bridge::noOutputHandler();
	EXPECT_EQ(plugin.init(), 0);
	EXPECT_EQ(console_bridge::getOutputHandler(), handler);
	// The total catches an additional page under any name, the count by name a second page of the
	// plug-in.
	EXPECT_EQ(SettingsDialog::m_customSettingsSchema.subProperties().size(), pages);
	EXPECT_EQ(settingsPageCount(), 1u);
}
