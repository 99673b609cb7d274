/*
 * Compares the "RoboticsData" collection with the files in the source tree and pins how its
 * entries are looked up and handed out. One path list feeds both the full comparison and the
 * threaded test, so an entry added there is covered by both. Loading goes through a helper that
 * turns a query into an optional string, which keeps a missing entry distinct from an empty one.
 * The expected text comes from sourceResource() and not from the collection itself, so damaged
 * content cannot confirm itself.
 */
#include "FilesTestEnvironment.h"

#include <Core/PropertiesIO.h>
#include <Core/Resource.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <vector>

using Vantorel::Testing::sourceResource;

namespace
{
	const std::string kFranka = "Robots/franka/franka_description/";
	const std::string kUr = "Robots/universal_robot/ur_description/";
	const std::vector<std::string> kUrModels = {"ur5", "ur5e", "ur10", "ur10e"};

	/// Every entry the plug-in relies on: descriptions, property files and visual meshes.
	std::vector<std::string> allEntryPaths()
	{
		std::vector<std::string> paths = {
			kFranka + "urdf/panda_arm.urdf",
			kFranka + "urdf/panda_arm.srdf",
			kFranka + "urdf/panda_arm_hand.urdf",
			kFranka + "urdf/panda_arm_hand.srdf",
			kFranka + "properties.xml",
		};
		for (const char* mesh : {"link0", "link1", "link2", "link3", "link4", "link5", "link6", "link7", "finger", "hand"})
			paths.push_back(kFranka + "meshes/visual/" + mesh + ".ply");
		paths.push_back(kUr + "properties.xml");
		for (const auto& model : kUrModels)
		{
			paths.push_back(kUr + "urdf/" + model + "/" + model + ".urdf");
			paths.push_back(kUr + "urdf/" + model + "/" + model + ".srdf");
			for (const char* mesh : {"base", "shoulder", "wrist3", "wrist2", "wrist1", "forearm", "upperarm"})
				paths.push_back(kUr + "meshes/" + model + "/visual/" + mesh + ".ply");
		}
		return paths;
	}

	std::optional<std::string> load(const std::string& path)
	{
		const auto bytes = Vantorel::Resource::query("RoboticsData", path);
		if (!bytes)
			return std::nullopt;
		return bytes->toString();
	}

	// Uses EXPECT instead of ASSERT because the function returns a value, so it runs on after a
	// failure. Empty text stands in for a missing file and the null check guards param(), so a
	// failed load is reported and yields 0 instead of dereferencing nothing.
	int rotOffset(const std::string& propertyFile)
	{
		const auto text = load(propertyFile);
		EXPECT_TRUE(text.has_value()) << propertyFile;
		const auto properties = Vantorel::PropertiesIO::loadFromString(text.value_or(""));
		EXPECT_NE(properties, nullptr) << propertyFile;
		int value = 0;
		EXPECT_TRUE(properties && properties->param("rotOffset", value)) << propertyFile;
		return value;
	}
}

TEST(RoboticsData, HoldsEveryBuiltInFileAsInTheSourceTree)
{
	const auto paths = allEntryPaths();
	// 5 arm files and 10 arm meshes make 15, the UR property file makes 16, and 4 models with 2
	// descriptions and 7 meshes each add 36, which gives 52. The number must change together with
	// the list.
	ASSERT_EQ(paths.size(), 52u);
	for (const auto& path : paths)
	{
		const std::string source = sourceResource(path);
		// Checked first, so that a source file that cannot be read is reported as such and not as
		// a difference in the collection.
		ASSERT_FALSE(source.empty()) << "missing from Resources/: " << path;
		EXPECT_EQ(load(path), source) << path;
	}
}

TEST(RoboticsData, PropertyFilesCarryTheRotationOffsets)
{
	EXPECT_EQ(rotOffset(kFranka + "properties.xml"), -180);
	EXPECT_EQ(rotOffset(kUr + "properties.xml"), -150);
}

TEST(RoboticsData, EntryPathsAreComparedExactly)
{
	const std::string path = kFranka + "properties.xml";
	// Proves that the correct path loads, so the empty results below come from the altered
	// spelling and not from an absent entry.
	ASSERT_TRUE(load(path).has_value());
	// Each variant departs from the valid path in one way: leading slash, backslashes, letter
	// case, scheme prefix, trailing slash, a directory instead of a file, and no path at all. None
	// may be normalised into a match.
	for (const std::string& nearMiss : {"/" + path,
			 std::string("Robots\\franka\\franka_description\\properties.xml"),
			 std::string("robots/franka/franka_description/properties.xml"),
			 "robres://" + path,
			 path + "/",
			 std::string("Robots/franka/franka_description"),
			 std::string()})
		EXPECT_EQ(load(nearMiss), std::nullopt) << nearMiss;
	EXPECT_EQ(Vantorel::Resource::query("RoboticsDataX", path), std::nullopt);
	EXPECT_EQ(Vantorel::Resource::query("roboticsdata", path), std::nullopt);
}

TEST(RoboticsData, EveryLoadHandsOutABufferOfItsOwn)
{
	const std::string path = kFranka + "urdf/panda_arm_hand.urdf";
	auto first = Vantorel::Resource::query("RoboticsData", path);
	const auto second = Vantorel::Resource::query("RoboticsData", path);
	ASSERT_TRUE(first && second);
	ASSERT_FALSE(first->empty());
	// Both results are alive here, and two live buffers cannot share an address, so different
	// pointers prove separate storage.
	EXPECT_NE(first->data(), second->data());
	EXPECT_EQ(first->toString(), second->toString());

	// Writing through the first buffer would show up in the second, or in a later load, if either
	// shared memory with it.
	first->data()[0] = 'X';
	EXPECT_EQ(second->toString(), sourceResource(path));
	EXPECT_EQ(load(path), sourceResource(path)) << "a caller's changes never reach the collection";
}

TEST(RoboticsData, UrSemanticDescriptionsAreOneText)
{
	const auto ur5 = load(kUr + "urdf/ur5/ur5.srdf");
	ASSERT_TRUE(ur5.has_value());
	for (const auto& model : kUrModels)
		EXPECT_EQ(load(kUr + "urdf/" + model + "/" + model + ".srdf"), ur5) << model;
}

TEST(RoboticsData, EightThreadsLoadAtOnce)
{
	const auto paths = allEntryPaths();
	std::map<std::string, std::string> expected;
	for (const auto& path : paths)
		expected[path] = sourceResource(path);

	std::promise<void> go;
	std::shared_future<void> start = go.get_future().share();
	std::vector<std::future<std::vector<std::string>>> workers;
	// Forces a real thread per worker: a deferred task would not run until get(), and wait_for()
	// below would never report ready. The index is captured by value because the loop goes on
	// changing it.
	for (int t = 0; t < 8; ++t)
		workers.push_back(std::async(std::launch::async, [&, t] {
			// Holds the workers back until all eight exist, so that their loads overlap instead of
			// running one after another.
			start.wait();
			std::vector<std::string> wrong;
			// Each thread walks the entries from another starting point, so different and
			// equal entries are decompressed at the same time.
			for (size_t i = 0; i < paths.size() * 3; ++i)
			{
				// With 52 entries thread 2 starts at index 14, and thread 7 starts at 49 and wraps
				// to 0 after three steps. Every thread makes 156 loads, three full rounds.
				const auto& path = paths[(i + t * 7) % paths.size()];
				if (load(path) != expected[path])
					wrong.push_back(path);
			}
			return wrong;
		}));
	go.set_value();
	for (auto& worker : workers)
	{
		ASSERT_EQ(worker.wait_for(std::chrono::minutes(2)), std::future_status::ready);
		EXPECT_EQ(worker.get(), std::vector<std::string>());
	}
}
