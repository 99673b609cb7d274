/*
 * Takes a component that holds a robot pointer and a list of joint vectors through writing to a
 * property tree, reading back, comparing, copying, moving and storing on a sequence. The layout
 * tests write the shared sample with configuration() or build a tree by hand, then pass it to
 * configure() on another component. A damaged tree has to leave the earlier vectors in place, so
 * the target is filled first to make a partial read visible.
 */
#include "JointTrajectoryDataComponent.h"

#include <Core/Properties.h>
#include <Lib/TrackingSequence.h>
#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Vantorel::Robotics;
using Vantorel::Properties;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	// Stands in for a robot: the component only carries the pointer.
	const RobotInstance* fakeRobot(std::uintptr_t n)
	{
		// Gives distinct, aligned addresses: 64 for 1, 128 for 2. No object lives there, so the
		// pointers may be copied and compared but not dereferenced.
		return reinterpret_cast<const RobotInstance*>(n * 64);
	}

	Eigen::VectorXd vec(std::initializer_list<double> values)
	{
		// This constructor sets the size and leaves the elements uninitialised until the loop
		// writes them.
		Eigen::VectorXd v(static_cast<Eigen::Index>(values.size()));
		Eigen::Index i = 0;
		for (double value : values)
			v[i++] = value;
		return v;
	}

	// The values are hard to keep in text: 1.0 / 3.0 has no finite decimal form, and 5e-17 would
	// turn into zero in fixed notation with few decimals.
	const std::vector<Eigen::VectorXd> kTwoOfThree = {vec({0.1, -0.2, 1.0 / 3.0}), vec({4.0, 5e-17, -6.25})};
}

TEST(JointTrajectoryDataComponent, WritesCountsAndOneChildPerVector)
{
	const JointTrajectoryDataComponent component(fakeRobot(1), kTwoOfThree);
	Properties p;
	component.configuration(&p);

	// The id does not follow the class name, so a lookup by id needs exactly this spelling.
	EXPECT_EQ(component.id(), "JointPositionDataComponent");
	ASSERT_TRUE(p.paramText("numPositions") && p.paramText("numJoints"));
	EXPECT_EQ(*p.paramText("numPositions"), "2");
	EXPECT_EQ(*p.paramText("numJoints"), "3");
	const auto children = p.subProperties();
	ASSERT_EQ(children.size(), 2u);
	for (std::size_t i = 0; i < 2; ++i)
	{
		// The layout is positional: children are named by vector index and parameters by element
		// index, so 1.0 / 3.0 sits in child "0" under "2".
		EXPECT_EQ(children[i]->name(), std::to_string(i));
		EXPECT_EQ(children[i]->paramNames(), (std::vector<std::string>{"0", "1", "2"}));
	}

	JointTrajectoryDataComponent readBack;
	readBack.configure(&p);
	const auto positions = readBack.trajectory();
	ASSERT_EQ(positions.size(), 2u);
	for (std::size_t i = 0; i < 2; ++i)
		EXPECT_EQ(positions[i], kTwoOfThree[i]) << "values survive the text round trip exactly";
	EXPECT_TRUE(readBack == component);
}

TEST(JointTrajectoryDataComponent, EmptyComponentWritesNothingAndReadsBackEmpty)
{
	const JointTrajectoryDataComponent empty;
	Properties p;
	empty.configuration(&p);
	// Not even a zero count is written. Reading such a tree therefore cannot empty a filled
	// component, whereas an explicit numPositions of 0 does.
	EXPECT_TRUE(p.isEmpty());

	JointTrajectoryDataComponent readBack;
	readBack.configure(&p);
	EXPECT_TRUE(readBack.trajectory().empty());

	// Without the counts, a filled component keeps what it has.
	JointTrajectoryDataComponent filled(nullptr, kTwoOfThree);
	filled.configure(&p);
	EXPECT_EQ(filled.trajectory().size(), 2u);
	// Null is accepted in both directions and changes nothing.
	filled.configure(nullptr);
	filled.configuration(nullptr);
	EXPECT_EQ(filled.trajectory().size(), 2u);
}

TEST(JointTrajectoryDataComponent, IncompleteOrBrokenLayoutsKeepTheEarlierVectors)
{
	struct Case
	{
		const char* what;
		std::function<void(Properties&)> spoil;
		// A missing count is passed over silently; a negative count, or one the children cannot
		// satisfy, costs one message.
		bool warns;
	};
	const std::vector<Case> cases = {
		{"numJoints missing", [](Properties& p) { p.removeParam("numJoints"); }, false},
		{"numPositions missing", [](Properties& p) { p.removeParam("numPositions"); }, false},
		{"child missing", [](Properties& p) { p.removeSubProperties(p.subProperties("1")); }, true},
		{"more positions than children", [](Properties& p) { p.setParam("numPositions", 3); }, true},
		{"negative position count", [](Properties& p) { p.setParam("numPositions", -1); }, true},
		{"negative joint count", [](Properties& p) { p.setParam("numJoints", -3); }, true},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		Properties p;
		JointTrajectoryDataComponent(nullptr, kTwoOfThree).configuration(&p);
		c.spoil(p);

		// Differs from the sample in count and in length, so clearing, resizing or storing a first
		// vector before the damage is noticed would show. With child "1" removed, for example,
		// child "0" is still readable.
		const std::vector<Eigen::VectorXd> earlier = {vec({7.0}), vec({8.0}), vec({9.0})};
		JointTrajectoryDataComponent component(nullptr, earlier);
		// Created after the tree is written and spoiled, so messages from those steps do not enter
		// the count.
		CapturingLogSink log;
		component.configure(&p);
		EXPECT_EQ(component.trajectory(), earlier);
		const auto messages = log.messages();
		ASSERT_EQ(messages.size(), c.warns ? 1u : 0u);
		if (c.warns)
			EXPECT_EQ(messages[0].level, 3);
	}
}

TEST(JointTrajectoryDataComponent, ZeroPositionsEmptiesTheComponent)
{
	Properties p;
	p.setParam("numPositions", 0);
	// With zero positions no children are needed, and the joint count has no effect.
	p.setParam("numJoints", 7);
	JointTrajectoryDataComponent component(nullptr, kTwoOfThree);
	component.configure(&p);
	EXPECT_TRUE(component.trajectory().empty());
}

TEST(JointTrajectoryDataComponent, MissingElementRepeatsTheValueReadBeforeIt)
{
	Properties p;
	p.setParam("numPositions", 2);
	p.setParam("numJoints", 3);
	Properties* first = p.addSubProperties("0");
	first->setParam("1", 2.5); // "0" missing: nothing read yet in this call
	Properties* second = p.addSubProperties("1");
	second->setParam("1", -1.0); // "0" missing: repeats 2.5, "2" missing: repeats -1.0

	JointTrajectoryDataComponent component;
	component.configure(&p);
	const auto positions = component.trajectory();
	ASSERT_EQ(positions.size(), 2u);
	EXPECT_EQ(positions[0], vec({0.0, 2.5, 2.5}));
	// The carried value starts at 0.0 and is not reset between children: the 2.5 that fills the
	// end of the first vector also opens the second.
	EXPECT_EQ(positions[1], vec({2.5, -1.0, -1.0}));
}

TEST(JointTrajectoryDataComponent, EqualityComparesVectorsExactlyAndIgnoresTheRobot)
{
	const double nan = std::numeric_limits<double>::quiet_NaN();
	std::vector<Eigen::VectorXd> five(5, Eigen::VectorXd::LinSpaced(7, -1.0, 1.0));
	auto oneElementOff = five;
	// The last element is 1.0, so this becomes 1.0 + 2^-52. A comparison with a tolerance would
	// miss the difference.
	oneElementOff[3][6] = std::nextafter(oneElementOff[3][6], 2.0);
	auto shorter = five;
	// Keeps the first six values, leaving length as the only difference. Sizes have to be compared
	// before elements, since Eigen asserts in debug builds when == meets different sizes.
	shorter[2].conservativeResize(6);
	auto withNaN = five;
	// NaN is unequal to itself, so a component holding one does not even equal its exact
	// duplicate.
	withNaN[0][0] = nan;

	struct Case
	{
		const char* what;
		std::vector<Eigen::VectorXd> a;
		std::vector<Eigen::VectorXd> b;
		bool equal;
	};
	const std::vector<Case> cases = {
		{"same vectors", five, five, true},
		{"one element differs by one ulp", five, oneElementOff, false},
		{"length 6 against 7 at one index", shorter, five, false},
		{"fewer vectors", {five.begin(), five.end() - 1}, five, false},
		{"NaN against itself", withNaN, withNaN, false},
		{"both empty", {}, {}, true},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		// The two sides get different robots, so the rows that expect true also prove that the
		// pointer is left out.
		const JointTrajectoryDataComponent a(fakeRobot(1), c.a);
		const JointTrajectoryDataComponent b(fakeRobot(2), c.b);
		EXPECT_EQ(a == b, c.equal);
		EXPECT_EQ(b == a, c.equal);
		EXPECT_EQ(a.equals(b), c.equal);
	}
}

TEST(JointTrajectoryDataComponent, CloneAndAssignCarryRobotAndVectors)
{
	const JointTrajectoryDataComponent original(fakeRobot(3), kTwoOfThree);
	const auto clone = original.clone();
	ASSERT_TRUE(clone);
	EXPECT_EQ(clone->id(), "JointPositionDataComponent");
	const auto* typed = dynamic_cast<const JointTrajectoryDataComponent*>(clone.get());
	ASSERT_NE(typed, nullptr);
	EXPECT_TRUE(*typed == original);
	// Needs its own check, because == would still hold if the clone had lost its robot.
	EXPECT_EQ(typed->robot(), fakeRobot(3));

	JointTrajectoryDataComponent target;
	EXPECT_TRUE(target.assign(original));
	EXPECT_EQ(target.robot(), fakeRobot(3));
	EXPECT_EQ(target.trajectory(), kTwoOfThree);

	JointTrajectoryDataComponent moved(std::move(target));
	EXPECT_EQ(moved.trajectory(), kTwoOfThree);
	EXPECT_TRUE(target.trajectory().empty()); // NOLINT(bugprone-use-after-move): a moved-from component is empty
}

TEST(JointTrajectoryDataComponent, SecondComponentOnOneSequenceOverwritesTheFirst)
{
	Vantorel::TrackingSequence sequence;
	auto* first = sequence.components().addDataComponent(std::make_unique<JointTrajectoryDataComponent>(fakeRobot(1), kTwoOfThree));
	auto* second = sequence.components().addDataComponent(
		std::make_unique<JointTrajectoryDataComponent>(fakeRobot(2), std::vector<Eigen::VectorXd>{vec({1.0})}));
	// The stored object keeps its address and takes over the new contents, so `first` now shows
	// robot 2 and a single vector.
	EXPECT_EQ(first, second);
	ASSERT_EQ(sequence.components().size(), 1u);
	const auto* stored = sequence.components().dataComponent<JointTrajectoryDataComponent>();
	ASSERT_NE(stored, nullptr);
	EXPECT_EQ(stored->robot(), fakeRobot(2));
	EXPECT_EQ(stored->trajectory().size(), 1u);
}
