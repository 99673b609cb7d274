/*
 * Checks that a guard object keeps a plug-in identifier in a process-wide list from its
 * construction to its destruction. Both tests copy the list first and compare against that copy,
 * so entries registered elsewhere in the test program do not disturb them. The identifier comes
 * from a callable, here a plain function or a lambda.
 */
#include <Core/PluginAutoRegistrationGuard.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Vantorel;

namespace
{
	const char* robotsId() { return "Test.Robots"; }
}

TEST(PluginAutoRegistrationGuard, RegistersWhileAliveInOrder)
{
	const auto before = PluginAutoRegistrationGuard::registeredPlugins();
	{
		PluginAutoRegistrationGuard robots(&robotsId);
		auto vision = std::make_unique<PluginAutoRegistrationGuard>([] { return std::string("Test.Vision"); });
		EXPECT_EQ(robots.pluginId(), "Test.Robots");
		auto expected = before;
		expected.push_back("Test.Robots");
		expected.push_back("Test.Vision");
		EXPECT_EQ(PluginAutoRegistrationGuard::registeredPlugins(), expected);

		// The younger guard ends early, and its going must leave the older guard's entry alone.
		vision.reset();
		EXPECT_FALSE(PluginAutoRegistrationGuard::isRegistered("Test.Vision"));
		EXPECT_TRUE(PluginAutoRegistrationGuard::isRegistered("Test.Robots"));
	}
	EXPECT_EQ(PluginAutoRegistrationGuard::registeredPlugins(), before);
}

TEST(PluginAutoRegistrationGuard, EmptyIdentifiersRegisterNothing)
{
	const auto before = PluginAutoRegistrationGuard::registeredPlugins();
	// Neither a null callable nor an empty identifier may fail or leave an entry behind.
	PluginAutoRegistrationGuard none(nullptr);
	PluginAutoRegistrationGuard empty([] { return std::string(); });
	EXPECT_EQ(PluginAutoRegistrationGuard::registeredPlugins(), before);
	EXPECT_FALSE(PluginAutoRegistrationGuard::isRegistered(""));
}
