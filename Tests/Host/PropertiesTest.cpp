/*
 * Checks an ordered set of named values with nested child sets, and its XML form. Values are held
 * as text: setParam writes a value out, and param parses it into the type of the caller's
 * variable, returning false and leaving the variable alone when the key is absent or the text does
 * not fit. Children are found by name, and those lookups must stay right through renames,
 * removals, copies and moves. PropertiesIO turns such a set into a property file's text and back,
 * keeping order, defaults, types and attributes.
 */
#include <Core/Properties.h>
#include <Core/PropertiesIO.h>

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

using namespace Vantorel;

namespace
{
	// The gap before Blue matters: a round trip that went by position and not by number would fail
	// to give it back.
	enum class Colour
	{
		Red = 0,
		Green = 1,
		Blue = 7
	};

	// Writes `value` under a key and reads it back into a differently initialised variable.
	template <typename T>
	T roundTrip(const T& value, T start)
	{
		Properties p;
		p.setParam("key", value);
		EXPECT_TRUE(p.param("key", start)) << *p.paramText("key");
		return start;
	}
}

TEST(Properties, ValuesOfEverySupportedTypeRoundTrip)
{
	EXPECT_TRUE(roundTrip(true, false));
	EXPECT_FALSE(roundTrip(false, true));
	EXPECT_EQ(roundTrip(-42, 0), -42);
	EXPECT_EQ(roundTrip<std::int64_t>(std::numeric_limits<std::int64_t>::min(), 0), std::numeric_limits<std::int64_t>::min());
	// This value needs all 64 bits; a detour through double, which holds 53, would round it.
	EXPECT_EQ(roundTrip<std::uint64_t>(std::numeric_limits<std::uint64_t>::max(), 0), std::numeric_limits<std::uint64_t>::max());
	// Above 2147483647, so it would not survive being treated as a signed 32-bit number.
	EXPECT_EQ(roundTrip(4000000000u, 0u), 4000000000u);
	// Compared exactly, without a tolerance: the text has to carry enough digits, up to 17, to
	// give back the same double.
	for (double d : {0.1, -1e-300, 1.0 / 3.0, 12345.678, std::numeric_limits<double>::max()})
		EXPECT_EQ(roundTrip(d, 0.0), d);
	EXPECT_TRUE(std::isinf(roundTrip(std::numeric_limits<double>::infinity(), 0.0)));
	// Strings keep their outer blanks and line breaks, though the same characters are skipped
	// around numbers.
	EXPECT_EQ(roundTrip<std::string>(" spaced, text\nwith lines ", ""), " spaced, text\nwith lines ");
	EXPECT_EQ(roundTrip(Colour::Blue, Colour::Red), Colour::Blue);

	const Eigen::Vector3d v(1.5, -2.25, 1e-9);
	// The type is spelled out because Zero() returns an Eigen expression, not a vector, and T
	// could not be deduced from the two arguments.
	EXPECT_EQ(roundTrip<Eigen::Vector3d>(v, Eigen::Vector3d::Zero()), v);
	Eigen::VectorXd dyn(7);
	dyn << 1, 2, 3, 4, 5, 6, 0.125;
	// The target starts empty, so a dynamic vector must take its size from the number of entries
	// in the text.
	EXPECT_EQ(roundTrip<Eigen::VectorXd>(dyn, Eigen::VectorXd()), dyn);
	Eigen::Matrix4d m;
	m << 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16;
	EXPECT_EQ(roundTrip<Eigen::Matrix4d>(m, Eigen::Matrix4d::Zero()), m);

	Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
	pose.rotate(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()));
	pose.translation() << 100, -20, 3;
	// Exact equality again: the rotation must come back as stored, with no renewed
	// orthonormalisation.
	EXPECT_TRUE(roundTrip<Eigen::Isometry3d>(pose, Eigen::Isometry3d::Identity()).matrix() == pose.matrix());
}

TEST(Properties, MatricesAreWrittenRowByRowAndIsometriesAsTheirHomogeneousMatrix)
{
	Properties p;
	Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
	pose.translation() << 10, 20, 30;
	p.setParam("pose", pose);
	// Each of the first three rows ends with its part of the translation. Eigen stores matrices by
	// column unless told otherwise, so writing the entries in memory order would put 10 20 30 side
	// by side near the end.
	EXPECT_EQ(*p.paramText("pose"), "1 0 0 10 0 1 0 20 0 0 1 30 0 0 0 1");
	Eigen::Matrix4d asMatrix;
	ASSERT_TRUE(p.param("pose", asMatrix));
	EXPECT_EQ(asMatrix, pose.matrix());
}

TEST(Properties, AbsentKeyReturnsFalseAndLeavesTheValueUntouched)
{
	Properties p;
	p.setParam("present", 1);
	// Values that no default would produce, so a reset shows up as clearly as a wrong read.
	int i = 17;
	std::string s = "kept";
	Eigen::Matrix4d m = Eigen::Matrix4d::Constant(3.0);
	EXPECT_FALSE(p.param("absent", i));
	EXPECT_FALSE(p.param("absent", s));
	EXPECT_FALSE(p.param("absent", m));
	EXPECT_EQ(i, 17);
	EXPECT_EQ(s, "kept");
	EXPECT_EQ(m, Eigen::Matrix4d::Constant(3.0));
}

TEST(Properties, IntegerWidthsConvertWhileTheValueFits)
{
	Properties p;
	// The text does not record the width it was written from; whether a read succeeds depends on
	// the number and the type asked for.
	p.setParam("small", std::int64_t{-123});
	p.setParam("large", std::int64_t{1} << 40);
	int asInt = 0;
	EXPECT_TRUE(p.param("small", asInt));
	EXPECT_EQ(asInt, -123);
	p.setParam("fromInt", 77);
	std::int64_t asInt64 = 0;
	EXPECT_TRUE(p.param("fromInt", asInt64));
	EXPECT_EQ(asInt64, 77);

	Testing::CapturingLogSink log;
	asInt = 5;
	EXPECT_FALSE(p.param("large", asInt)); // does not fit: untouched, with a warning
	EXPECT_EQ(asInt, 5);
	unsigned asUnsigned = 9;
	// A negative number must not wrap round into a large unsigned one.
	EXPECT_FALSE(p.param("small", asUnsigned));
	EXPECT_EQ(asUnsigned, 9u);
	// One message for each of the two refused reads; the absent keys of other tests are a normal
	// case, these are not.
	EXPECT_EQ(log.messages().size(), 2u);
	EXPECT_EQ(log.messages().at(0).level, 3);
}

TEST(Properties, TextThatDoesNotHoldTheTypeLeavesTheValueUntouched)
{
	Testing::CapturingLogSink log;
	// Nothing, no number, a number with letters behind it, a fraction for an integer, and blanks
	// alone. The number has to fill the text, so "12abc" does not give 12.
	for (const char* text : {"", "abc", "12abc", "1.5", "  "})
	{
		Properties p;
		// The argument is a char pointer, which C++ would rather convert to bool than to
		// std::string; the test needs it stored as text.
		p.setParam("k", text);
		int i = 3;
		EXPECT_FALSE(p.param("k", i)) << '"' << text << '"';
		EXPECT_EQ(i, 3);
	}
	Properties p;
	p.setParam("three", "1 2 3");
	p.setParam("word", "maybe");
	Eigen::Vector4d v4 = Eigen::Vector4d::Ones();
	// Three entries do not fill a vector of four. The read must fail as a whole and not leave the
	// first three entries written.
	EXPECT_FALSE(p.param("three", v4));
	EXPECT_EQ(v4, Eigen::Vector4d::Ones());
	bool b = true;
	EXPECT_FALSE(p.param("word", b));
	EXPECT_TRUE(b);
	// Blanks around numbers and commas between entries are accepted.
	p.setParam("padded", " 1, 2 ,3\n");
	Eigen::Vector3d v3;
	EXPECT_TRUE(p.param("padded", v3));
	EXPECT_EQ(v3, Eigen::Vector3d(1, 2, 3));
	// Letter case does not matter in the words for true.
	p.setParam("yes", "TRUE");
	EXPECT_TRUE(p.param("yes", b));
	EXPECT_TRUE(b);
}

TEST(Properties, SettingAPresentKeyKeepsItsPlaceAndPresentation)
{
	Properties p;
	p.setParam("a", 1);
	// The third argument is the default value, kept as text beside the current one.
	p.setParam("b", 2, 0);
	p.setParamType("b", PropertiesDetail::Enumeration);
	p.setParamAttribute("b", "label", "Bee");
	p.setParam("c", 3);
	// Setting without a default changes the value text alone: the place between "a" and "c", the
	// default "0", the type and the label all stay.
	p.setParam("b", 20);
	EXPECT_EQ(p.paramNames(), (std::vector<std::string>{"a", "b", "c"}));
	EXPECT_EQ(*p.paramText("b"), "20");
	EXPECT_EQ(p.paramDefaultText("b"), "0");
	EXPECT_EQ(p.paramType("b"), 8);
	EXPECT_EQ(p.paramAttribute("b", "label"), "Bee");
	// A missing attribute is nullopt, which keeps it apart from one set to an empty text.
	EXPECT_EQ(p.paramAttribute("b", "values"), std::nullopt);
	p.setParamAttribute("absent", "label", "x"); // no key, no attribute
	EXPECT_FALSE(p.hasParam("absent"));
	p.removeParam("a");
	EXPECT_EQ(p.paramNames(), (std::vector<std::string>{"b", "c"}));
}

TEST(Properties, SubPropertiesAreLookedUpByNameAndKeptInOrder)
{
	Properties p("root");
	EXPECT_EQ(p.subProperties("none"), nullptr);
	Properties* first = p.addSubProperties("AttachedObject0");
	Properties* second = p.addSubProperties("AttachedObject1");
	// Equal names are allowed. The new child is appended, and lookup by name goes on giving the
	// first one.
	Properties* duplicate = p.addSubProperties("AttachedObject0");
	// The pointer is used after two more children were added, so growing the list must not move
	// existing children.
	first->setParam("x", 1);
	EXPECT_EQ(p.subProperties("AttachedObject0"), first);
	EXPECT_EQ(p.subProperties(), (std::vector<Properties*>{first, second, duplicate}));
	const Properties& constant = p;
	EXPECT_EQ(constant.subProperties("AttachedObject1"), second);
	EXPECT_EQ(constant.subProperties().size(), 3u);
}

TEST(Properties, LookupsByNameFollowRenamesRemovalsCopiesAndMoves)
{
	Properties p("root");
	Properties* first = p.addSubProperties("A");
	Properties* second = p.addSubProperties("B");
	Properties* duplicate = p.addSubProperties("A");

	// The rename goes through the child's own pointer, yet the parent's lookup has to follow it.
	first->setName("C");
	EXPECT_EQ(p.subProperties("C"), first);
	EXPECT_EQ(p.subProperties("A"), duplicate) << "the next child of the old name takes its place";
	// Removal goes by address and ends the child, so duplicate must not be used after this.
	p.removeSubProperties(duplicate);
	EXPECT_EQ(p.subProperties("A"), nullptr);
	second->setName("A");
	EXPECT_EQ(p.subProperties("A"), second);
	*first = Properties("D"); // a child assigned a whole set takes its name
	// The assignment replaces the child's content and name but not the object: it stays at its
	// address in the parent, now found as "D".
	EXPECT_EQ(p.subProperties("C"), nullptr);
	EXPECT_EQ(p.subProperties("D"), first);

	for (const char* key : {"k0", "k1", "k2", "k3"})
		p.setParam(key, std::string(key) + "-value");
	// Taking a key out of the middle shifts those behind it, so lookups of k2 and k3 must still
	// reach their own values.
	p.removeParam("k1");
	EXPECT_FALSE(p.hasParam("k1"));
	EXPECT_EQ(*p.paramText("k2"), "k2-value");
	EXPECT_EQ(*p.paramText("k3"), "k3-value");
	// A key that was removed counts as new and goes to the end, unlike one that is overwritten.
	p.setParam("k1", "again");
	EXPECT_EQ(p.paramNames(), (std::vector<std::string>{"k0", "k2", "k3", "k1"}));

	// A copy and a moved set answer for themselves, also after their children are renamed.
	Properties copy(p);
	// The copy has children of its own, so this rename must not be seen in p.
	copy.subProperties("A")->setName("E");
	EXPECT_NE(copy.subProperties("E"), nullptr);
	EXPECT_EQ(p.subProperties("E"), nullptr);
	EXPECT_EQ(p.subProperties("A"), second);
	// Moved children must report later renames to their new parent; a link to the old one would
	// leave the lookup of "F" below without a result.
	Properties moved(std::move(copy));
	moved.subProperties("E")->setName("F");
	EXPECT_NE(moved.subProperties("F"), nullptr);
	EXPECT_EQ(*moved.paramText("k1"), "again");
	Properties assigned;
	// Move assignment has to carry over the same link as move construction.
	assigned = std::move(moved);
	assigned.subProperties("F")->setName("G");
	EXPECT_NE(assigned.subProperties("G"), nullptr);
	EXPECT_EQ(assigned.subProperties("F"), nullptr);
	assigned.clear();
	EXPECT_EQ(assigned.subProperties("G"), nullptr);
	EXPECT_FALSE(assigned.hasParam("k0"));
}

TEST(Properties, CopiesAreDeep)
{
	Properties original("o");
	original.setParam("k", 1);
	original.addSubProperties("child")->setParam("c", 2);
	Properties copy(original);
	// Changes on the copy's side, one level down and at the top, must not reach the original.
	copy.subProperties("child")->setParam("c", 3);
	copy.setParam("k", 4);
	int value = 0;
	original.subProperties("child")->param("c", value);
	EXPECT_EQ(value, 2);
	original.param("k", value);
	EXPECT_EQ(value, 1);
	// Assignment replaces what the copy held: k goes from 4 back to 1.
	copy = original;
	copy.param("k", value);
	EXPECT_EQ(value, 1);
	EXPECT_EQ(copy.name(), "o");
}

TEST(Properties, CopyFromReplacesEqualKeysAndMergesChildrenByName)
{
	Properties target;
	target.setParam("keep", "t");
	target.setParam("both", "t");
	target.addSubProperties("shared")->setParam("inner", "t");
	Properties source;
	source.setParam("both", "s");
	source.setParam("new", "s");
	auto* shared = source.addSubProperties("shared");
	shared->setParam("inner", "s");
	shared->setParam("innerNew", "s");
	source.addSubProperties("fresh");

	// Keys already in the target keep their place and take the source's value, new keys follow at
	// the end, and "keep" is left alone although the source lacks it.
	target.copyFrom(source);
	EXPECT_EQ(target.paramNames(), (std::vector<std::string>{"keep", "both", "new"}));
	EXPECT_EQ(*target.paramText("both"), "s");
	// Two and not three: the source's "shared" is merged into the child of that name, by the same
	// rules as the top level, and "fresh" is added.
	ASSERT_EQ(target.subProperties().size(), 2u);
	EXPECT_EQ(target.subProperties("shared")->paramNames(), (std::vector<std::string>{"inner", "innerNew"}));
	EXPECT_EQ(*target.subProperties("shared")->paramText("inner"), "s");
	EXPECT_NE(target.subProperties("fresh"), nullptr);
}

TEST(PropertiesIO, ReadsThePropertyFileFormat)
{
	const auto p = PropertiesIO::loadFromString(R"(<?xml version="1.0"?>
<propertyfile version="1.1">
	<param name="axis">2</param>
	<param name="rotOffset">-180</param>
	<param name="empty"></param>
	<property name="AttachedObjects">
		<property name="AttachedObject0">
			<param name="AttachedObjectMeshPath">robres://Robots/probe.ply</param>
		</property>
	</property>
</propertyfile>)");
	ASSERT_NE(p, nullptr);
	int axis = 0, rotOffset = 0;
	EXPECT_TRUE(p->param("axis", axis));
	EXPECT_TRUE(p->param("rotOffset", rotOffset));
	EXPECT_EQ(axis, 2);
	EXPECT_EQ(rotOffset, -180);
	// Starts non-empty because a present but empty parameter must succeed and overwrite it,
	// whereas an absent one would leave "x".
	std::string empty = "x";
	EXPECT_TRUE(p->param("empty", empty));
	EXPECT_EQ(empty, "");
	const Properties* objects = p->subProperties("AttachedObjects");
	ASSERT_NE(objects, nullptr);
	ASSERT_NE(objects->subProperties("AttachedObject0"), nullptr);
	std::string mesh;
	EXPECT_TRUE(objects->subProperties("AttachedObject0")->param("AttachedObjectMeshPath", mesh));
	EXPECT_EQ(mesh, "robres://Robots/probe.ply");
}

TEST(PropertiesIO, BadTextGivesNull)
{
	// The third text closes the root while its param is still open; the last is well-formed XML
	// whose root element has another name.
	for (const char* text : {"", "not xml at all", "<propertyfile version=\"1.1\"><param name=\"a\">1</propertyfile>",
			 "<other version=\"1.1\"><param name=\"a\">1</param></other>"})
		EXPECT_EQ(PropertiesIO::loadFromString(text), nullptr) << text;
}

TEST(PropertiesIO, SavedTextLoadsBackWithPresentationAndChildren)
{
	Properties p;
	p.setParam("mode", 2, 0);
	p.setParamType("mode", PropertiesDetail::Enumeration);
	p.setParamAttribute("mode", "label", "Reference Frame");
	p.setParamAttribute("mode", "values", "World, Base, Flange, Effector");
	// These characters have a meaning in XML, so they must be escaped on saving and restored on
	// loading.
	p.setParam("text", "a < b & \"c\" > d");
	p.setParam("blank", "");
	Properties* child = p.addSubProperties("Child");
	child->setParam("x", 1.25);
	child->addSubProperties("Grandchild")->setParam("y", "deep");

	const std::string text = PropertiesIO::saveToString(p);
	EXPECT_NE(text.find("<propertyfile version=\"1.1\">"), std::string::npos) << text;
	const auto loaded = PropertiesIO::loadFromString(text);
	ASSERT_NE(loaded, nullptr) << text;
	EXPECT_EQ(loaded->paramNames(), (std::vector<std::string>{"mode", "text", "blank"}));
	EXPECT_EQ(*loaded->paramText("mode"), "2");
	EXPECT_EQ(loaded->paramDefaultText("mode"), "0");
	EXPECT_EQ(loaded->paramType("mode"), 8);
	EXPECT_EQ(loaded->paramAttributes("mode"), p.paramAttributes("mode"));
	EXPECT_EQ(*loaded->paramText("text"), "a < b & \"c\" > d");
	EXPECT_EQ(*loaded->paramText("blank"), "");
	// No type was set for this key, and it must come back as 0 and not take over the type of its
	// neighbour.
	EXPECT_EQ(loaded->paramType("text"), 0);
	ASSERT_NE(loaded->subProperties("Child"), nullptr);
	double x = 0;
	EXPECT_TRUE(loaded->subProperties("Child")->param("x", x));
	EXPECT_EQ(x, 1.25);
	ASSERT_NE(loaded->subProperties("Child")->subProperties("Grandchild"), nullptr);
	EXPECT_EQ(*loaded->subProperties("Child")->subProperties("Grandchild")->paramText("y"), "deep");
	// Saving the loaded set must give the identical text, which also covers order and anything not
	// compared one by one above.
	EXPECT_EQ(PropertiesIO::saveToString(*loaded), text);
}
