/*
 * Pins the exact results of the prefix, replace and split helpers and checks that the millisecond
 * clock agrees with the system clock. The string cases concentrate on the edges: empty arguments,
 * adjacent separators and a replacement that contains its own search text. No test shares state
 * with another.
 */
#include <Core/DateTime.h>
#include <Core/StringUtils.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace Vantorel;
using Pieces = std::vector<std::string>;

TEST(String, StartsWith)
{
	EXPECT_TRUE(String::startsWith("rob://Robots/a.urdf", "rob://"));
	EXPECT_TRUE(String::startsWith("AttachedObject12", "AttachedObject"));
	EXPECT_TRUE(String::startsWith("x", ""));
	EXPECT_FALSE(String::startsWith("rob:", "rob://"));
	EXPECT_FALSE(String::startsWith("robres://a", "rob://"));
}

TEST(String, ReplaceAllCopy)
{
	EXPECT_EQ(String::replaceAllCopy("rob://Robots/rob://x", "rob://", ""), "Robots/x");
	EXPECT_EQ(String::replaceAllCopy("aaa", "a", "aa"), "aaaaaa"); // replaced text is not rescanned
	EXPECT_EQ(String::replaceAllCopy("abcabc", "bc", "-"), "a-a-");
	// An empty search text matches nowhere, so x is not inserted between the characters.
	EXPECT_EQ(String::replaceAllCopy("same", "", "x"), "same");
	EXPECT_EQ(String::replaceAllCopy("", "a", "b"), "");
}

TEST(String, Split)
{
	struct Case
	{
		const char* text;
		const char* separator;
		int options;
		Pieces expected;
	};
	// Trimming comes before the check for empty pieces: the last piece of " a , b ,, " is a single
	// space, which TrimPieces turns into "" and the combined options then drop.
	const Case cases[] = {
		{"Robotics;Create Robot Stream", ";", String::NoSplitOptions, {"Robotics", "Create Robot Stream"}},
		{"a;;b;", ";", String::NoSplitOptions, {"a", "", "b", ""}},
		{"a;;b;", ";", String::SkipEmptyPieces, {"a", "b"}},
		{"msg1\r\nmsg2\r\n", "\r\n", String::SkipEmptyPieces, {"msg1", "msg2"}},
		{" a , b ,, ", ",", String::TrimPieces, {"a", "b", "", ""}},
		{" a , b ,, ", ",", String::TrimPieces | String::SkipEmptyPieces, {"a", "b"}},
		{"", ";", String::NoSplitOptions, {}},
		{"whole", "", String::NoSplitOptions, {"whole"}},
		{"no separator", ";", String::NoSplitOptions, {"no separator"}},
	};
	for (const auto& c : cases)
		EXPECT_EQ(String::split(c.text, c.separator, c.options), c.expected) << '"' << c.text << "\" by \"" << c.separator << '"';
}

TEST(DateTime, MillisecondsSinceEpochFollowTheSystemClock)
{
	using namespace std::chrono;
	// Two readings of the system clock bracket the tested one, so no tolerance has to be chosen.
	const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
	const auto now = DateTime::currentMillisecondsSinceEpochUtc();
	const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
	EXPECT_GE(now, static_cast<std::uint64_t>(before));
	EXPECT_LE(now, static_cast<std::uint64_t>(after));
}
