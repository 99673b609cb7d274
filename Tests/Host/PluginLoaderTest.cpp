/*
 * Checks how plug-in libraries are judged, loaded and unloaded, using shared objects built for
 * these tests. A library's descriptor text is parsed and compared with the host, then the library
 * is loaded and initialised; it ends up either in plugins() or in refused() with a reason. Loaded
 * plug-ins add to process-wide state, the factory registry and the guard list, so a test compares
 * with counts taken beforehand. Two further tests cover the default search folders and the
 * settings pages that code outside the dialog can add.
 */
#include <Lib/PluginLoader.h>

#include <Core/PluginAutoRegistrationGuard.h>
#include <Lib/FactoryRegistry.h>
#include <Lib/SettingsDialog.h>
#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace Vantorel;

namespace
{
	const std::string PluginDir = VANTOREL_TEST_PLUGIN_DIR;
	const std::string GoodPlugin = PluginDir + "/libVantorelTestPlugin.so";

	// Tells whether a test library's code has run in this process. The trace is an environment
	// variable, which can be seen without linking to the library; its presence counts, not its
	// value.
	bool ran(const char* name)
	{
		return std::getenv((std::string("VANTOREL_TEST_RAN_") + name).c_str()) != nullptr;
	}

	// Compares file names without their folder and returns the first match. The fallback text
	// makes a failed comparison say that the library was not refused, where an empty string would
	// look like a missing reason.
	std::string reasonFor(const PluginLoader& loader, const std::string& fileName)
	{
		for (const auto& refusal : loader.refused())
			if (Filesystem::Path(refusal.path).filename() == fileName)
				return refusal.reason;
		return "(not refused)";
	}
}

TEST(PluginDescriptor, ParsesTheFieldsAndRefusesOtherForms)
{
	const auto own = PluginDescriptor::parse(VANTOREL_PLUGIN_DESCRIPTOR);
	ASSERT_TRUE(own);
	EXPECT_EQ(own->hostVersion, "4.5.0");
	EXPECT_EQ(own->buildFlags, VANTOREL_PLUGIN_BUILD_FLAGS);
	EXPECT_EQ(own->pluginVersion, "");
	// The plug-in's own descriptor declares an empty version: the text ends right after it.
	const std::string text = VANTOREL_PLUGIN_DESCRIPTOR;
	// 15 is the length of "|pluginversion=": the bar, 13 letters and the equals sign. Text after
	// it would show up here as a mismatch.
	EXPECT_EQ(text.substr(text.size() - 15), "|pluginversion=");

	const auto versioned = PluginDescriptor::parse("__VANTOREL_PLUGIN_V2_MAGIC_STRING__|hostversion=4.5.1|buildflags=x|pluginversion=2.1");
	ASSERT_TRUE(versioned);
	EXPECT_EQ(versioned->pluginVersion, "2.1");

	// In turn: no text, another format number in the magic string, a missing buildflags field, a
	// buildflags field without its equals sign, and no magic string at all.
	for (const char* bad : {"", "__VANTOREL_PLUGIN_V1_MAGIC_STRING__|hostversion=4.5.0|buildflags=|pluginversion=",
			 "__VANTOREL_PLUGIN_V2_MAGIC_STRING__|hostversion=4.5.0|pluginversion=",
			 "__VANTOREL_PLUGIN_V2_MAGIC_STRING__|hostversion=4.5.0|buildflags|pluginversion=", "hostversion=4.5.0"})
		EXPECT_FALSE(PluginDescriptor::parse(bad)) << bad;
}

TEST(PluginLoader, LoadsTheTestPluginAndItsFactoriesLeaveWithIt)
{
	auto& registry = FactoryRegistry::get();
	// The registry is shared by the whole process, so the test counts relative to this value, not
	// from zero.
	const std::size_t factoriesBefore = registry.algorithmFactoryCount();
	{
		// Declared first in the block and therefore destroyed last: the algorithm and its output
		// need the plug-in's code until they are gone.
		PluginLoader loader;
		ASSERT_TRUE(loader.load(GoodPlugin));
		ASSERT_EQ(loader.plugins().size(), 1u);
		const auto& loaded = loader.plugins()[0];
		EXPECT_EQ(loaded.id, "Vantorel.TestPlugin");
		EXPECT_EQ(loaded.plugin->vendor(), "Vantorel Test");
		EXPECT_EQ(loaded.plugin->dependencies(), std::vector<std::string>{"Vantorel.Stream"});
		EXPECT_EQ(loaded.descriptor.hostVersion, "4.5.0");
		EXPECT_TRUE(PluginAutoRegistrationGuard::isRegistered("Vantorel.TestPlugin"));

		EXPECT_EQ(registry.algorithmFactoryCount(), factoriesBefore + 1);
		// With a = 2.0 and b = 0.5 the algorithm should produce one data object named "Sum 2.5",
		// which shows that the parameters reached the plug-in's code and its result came back.
		auto sum = registry.instantiateAlgorithm("Test.Sum", {});
		ASSERT_NE(sum, nullptr);
		EXPECT_EQ(sum->factoryInfo().name, "Sum of Two");
		Properties properties;
		properties.setParam("a", 2.0);
		properties.setParam("b", 0.5);
		sum->configure(&properties);
		sum->compute();
		EXPECT_EQ(sum->status(), 0);
		OwningDataList output = sum->takeOutput();
		ASSERT_EQ(output.size(), 1u);
		EXPECT_EQ(output.get(0)->name(), "Sum 2.5");
		EXPECT_NE(registry.createController(sum.get()), nullptr);
		EXPECT_EQ(registry.createController(nullptr), nullptr);

		// The same plug-in a second time is refused; the first stays.
		Testing::CapturingLogSink log;
		EXPECT_FALSE(loader.load(GoodPlugin));
		EXPECT_EQ(reasonFor(loader, "libVantorelTestPlugin.so"), "the plug-in Vantorel.TestPlugin is already loaded from " + GoodPlugin);
		EXPECT_EQ(loader.plugins().size(), 1u);
		EXPECT_EQ(registry.algorithmFactoryCount(), factoriesBefore + 1);
		output = OwningDataList(); // data made by the plug-in's code ends before the plug-in
		// The algorithm comes from the plug-in's factory, so it too must end while the library is
		// still loaded.
		sum.reset();
	}
	// The loader is gone here. Its plug-in's factory must have left the registry, so asking for
	// the algorithm gives null and no call into unloaded code.
	EXPECT_EQ(registry.algorithmFactoryCount(), factoriesBefore);
	EXPECT_EQ(registry.instantiateAlgorithm("Test.Sum", {}), nullptr);
}

TEST(PluginLoader, RefusesBadLibrariesWithAReasonWithoutRunningTheirCode)
{
	PluginLoader loader;
	Testing::CapturingLogSink log;
	// The result counts loaded plug-ins, not files looked at: one library succeeds, and the three
	// refused below are reported through refused() and the log.
	EXPECT_EQ(loader.loadFolder(PluginDir), 1u);
	ASSERT_EQ(loader.plugins().size(), 1u);
	EXPECT_EQ(loader.plugins()[0].id, "Vantorel.TestPlugin");

	EXPECT_EQ(reasonFor(loader, "libVantorelTestPluginWrongHost.so"), "it was built for host version 3.9.0, this host is 4.5.0");
	EXPECT_EQ(reasonFor(loader, "libVantorelTestPluginNoDescriptor.so"), "it has no plug-in descriptor");
	EXPECT_EQ(reasonFor(loader, "libVantorelTestPluginFailingInit.so"),
		"the plug-in Vantorel.Refused.FailingInit failed to initialise (init returned 3)");
	// The first two are refused on their descriptor alone, so their code must leave no trace. A
	// failing init can only be found by running it.
	EXPECT_FALSE(ran("WrongHost"));
	EXPECT_FALSE(ran("NoDescriptor"));
	EXPECT_TRUE(ran("FailingInit")); // well-formed: loaded, then refused by its own init
	EXPECT_EQ(log.countContaining("Refusing plug-in library "), 3);

	// A missing file is a refusal with a reason, while a missing folder just yields no plug-ins.
	EXPECT_FALSE(loader.load(PluginDir + "/missing.so"));
	EXPECT_NE(reasonFor(loader, "missing.so").find("cannot read the file"), std::string::npos);
	EXPECT_EQ(loader.loadFolder(PluginDir + "/missing-folder"), 0u);
}

TEST(PluginLoader, SearchesTheEnvironmentsFoldersBeforeTheProgramsOwn)
{
	const char* previous = std::getenv("VANTOREL_PLUGIN_PATH");
	// Copied into a string because setenv may invalidate the pointer that getenv returned.
	const std::string saved = previous ? previous : "";
	// The empty entry between the two colons must be dropped: two folders from the variable plus
	// the program's own make three. The folders need not exist, as the list is built from the
	// text.
	setenv("VANTOREL_PLUGIN_PATH", "/opt/a::/opt/b", 1);
	const auto folders = PluginLoader::defaultFolders();
	ASSERT_EQ(folders.size(), 3u);
	EXPECT_EQ(folders[0], "/opt/a");
	EXPECT_EQ(folders[1], "/opt/b");
	EXPECT_EQ(Filesystem::Path(folders[2]).filename(), "plugins");
	// An unset variable is not the same as an empty one, so it is unset again if it was absent
	// before.
	if (previous)
		setenv("VANTOREL_PLUGIN_PATH", saved.c_str(), 1);
	else
		unsetenv("VANTOREL_PLUGIN_PATH");
}

TEST(SettingsDialog, KeepsOneCustomPagePerName)
{
	auto page = std::make_unique<Properties>("Test::Settings");
	page->setParam("Test/limit", 5.0);
	SettingsDialog::addCustomSettings(std::move(page));
	auto again = std::make_unique<Properties>("Test::Settings");
	again->setParam("Test/limit", 7.0);
	// The second page of the same name replaces the first, so the limit read below is 7.0 and not
	// 5.0. The null page after it must be ignored.
	SettingsDialog::addCustomSettings(std::move(again));
	SettingsDialog::addCustomSettings(nullptr);

	int pages = 0;
	// as_const selects the overload that hands out read-only children.
	for (const Properties* p : std::as_const(SettingsDialog::m_customSettingsSchema).subProperties())
		pages += p->name() == "Test::Settings";
	EXPECT_EQ(pages, 1);
	double limit = 0.0;
	ASSERT_TRUE(SettingsDialog::m_customSettingsSchema.subProperties("Test::Settings")->param("Test/limit", limit));
	EXPECT_EQ(limit, 7.0);
}
