// The description items on their own: maps, segment maps, chains and groups built by hand.

#include "Model/RobotChain.h"
#include "Model/RobotGroup.h"
#include "Model/RobotItemMap.h"
#include "Model/RobotSegmentMap.h"
#include "Model/RobotTreeImpl.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Vantorel::Robotics;

namespace
{
	using SegmentPtr = std::shared_ptr<const RobotSegment>;

	// The joint takes the segment's name plus "_joint", so segment "C" hangs on "C_joint";
	// expectations further down rely on that suffix. Every joint gets the limits -1 to 1, whatever
	// its type. Children are handed over as finished segments, because a segment is const once
	// made and its link cannot gain children later.
	SegmentPtr makeSegment(const std::string& name, const std::string& parent, RobotJoint::Type type = RobotJoint::Rotational,
		std::vector<SegmentPtr> children = {}, bool passive = false, std::optional<std::string> mimics = std::nullopt)
	{
		auto joint = std::make_shared<const RobotJoint>(name + "_joint", name, parent, type, std::make_pair(-1.0, 1.0), passive, std::move(mimics));
		return std::make_shared<const RobotSegment>(RobotLink(name, children), joint);
	}

	// A -> B -> C -> D, and A -> E (a second branch under A), built bottom-up like the tree does.
	struct Branches
	{
		// Each segment needs its children ready, so the order of these lines matters: D before C,
		// C before B, and B and E before A. A names itself as parent, which marks the root. A and
		// B have fixed joints, which leaves C, D and E as the moving ones.
		Branches()
		{
			d = makeSegment("D", "C");
			c = makeSegment("C", "B", RobotJoint::Prismatic, {d});
			b = makeSegment("B", "A", RobotJoint::Fixed, {c});
			e = makeSegment("E", "A");
			a = makeSegment("A", "A", RobotJoint::Fixed, {b, e});
		}
		// Pre-order positions, deliberately unlike string order.
		RobotNameComparer order = RobotTreeImpl::createComparer(std::vector<std::string>{"A", "B", "C", "D", "E"});
		// The segments may be given in any order, since the map sorts them by their position in
		// the comparer. Each is keyed by its own name, so the key and the segment agree here.
		RobotSegmentMap map(std::initializer_list<SegmentPtr> segments) const
		{
			RobotSegmentMap result(order);
			for (const auto& segment : segments)
				result.insert({segment->name(), segment});
			return result;
		}
		SegmentPtr a, b, c, d, e;
	};

	// Keeps the order of the input, so comparing the result with a list checks the sequence as
	// well as the content.
	std::vector<std::string> namesOf(const std::vector<SegmentPtr>& segments)
	{
		std::vector<std::string> names;
		for (const auto& segment : segments)
			names.push_back(segment->name());
		return names;
	}

	using Names = std::vector<std::string>;
}

TEST(RobotItemMapTest, InsertKeepsThePresentItemAndOrdersByTheComparator)
{
	// Descending order differs from both plain string order and the order of insertion, so the
	// names expected below can only come from this comparator.
	const auto reversed = [](const std::string& x, const std::string& y) { return x > y; };
	RobotItemMap<std::shared_ptr<const RobotEndEffector>> map(reversed);
	const auto first = std::make_shared<const RobotEndEffector>("a", "g1", "f1");
	const auto second = std::make_shared<const RobotEndEffector>("a", "g2", "f2");
	map.insert({"a", first});
	map.insert({"a", second});
	// The bulk insert follows the same rule as the single one, even within one list: "b" comes
	// twice and the first entry, holding the second effector, stays. With "a" already there, the
	// map ends up with three items.
	map.insert(std::vector<std::pair<const std::string, std::shared_ptr<const RobotEndEffector>>>{
		{"c", std::make_shared<const RobotEndEffector>("c", "g", "f")}, {"b", second}, {"b", first}});

	EXPECT_EQ(map.size(), 3u);
	// Comparing shared pointers compares addresses, so this tells which of the two objects named
	// "a" was kept.
	EXPECT_EQ(map.item("a").value(), first);
	EXPECT_EQ(map.item("b").value(), second);
	EXPECT_EQ(map.names(), (Names{"c", "b", "a"}));
	EXPECT_EQ(map.root()->name(), "c");
	EXPECT_FALSE(map.item("z").has_value());
	EXPECT_FALSE(map.has("z"));
	// The predicate sees the whole map entry, key and value, while the result holds the values
	// only. "a" holds an effector of group "g1" and "c" one of group "g", so "b" alone passes.
	const auto fromG2 = map.items([](const auto& entry) { return entry.second->group() == "g2"; });
	EXPECT_EQ(fromG2, (std::vector<std::shared_ptr<const RobotEndEffector>>{second}));

	// A copy orders like its source.
	auto copy = map;
	// Under the descending order "d" goes to the front; a copy that fell back to string order
	// would put it last.
	copy.insert({"d", first});
	EXPECT_EQ(copy.names(), (Names{"d", "c", "b", "a"}));
	EXPECT_TRUE(copy.comp()("b", "a"));
}

TEST(RobotItemMapTest, AddMergesWithoutReplacingAndShares)
{
	RobotItemMap<std::shared_ptr<const RobotGroupState>> mine(std::less<std::string>{});
	RobotItemMap<std::shared_ptr<const RobotGroupState>> other(std::less<std::string>{});
	// Both maps have an "x", and the differing group names keep the two states apart for a reader;
	// the check itself goes by pointer.
	const auto kept = std::make_shared<const RobotGroupState>("x", "mine", std::map<std::string, std::vector<double>>{});
	const auto dropped = std::make_shared<const RobotGroupState>("x", "other", std::map<std::string, std::vector<double>>{});
	const auto shared = std::make_shared<const RobotGroupState>("y", "other", std::map<std::string, std::vector<double>>{});
	mine.insert({"x", kept});
	other.insert({"x", dropped});
	other.insert({"y", shared});

	mine.add(other);
	EXPECT_EQ(mine.names(), (Names{"x", "y"}));
	EXPECT_EQ(mine.item("x").value(), kept);
	EXPECT_EQ(mine.item("y").value(), shared);

	// Adding the same map again finds both keys present, so the merge can be repeated without
	// changing which objects are held.
	const auto before = mine.items();
	mine.add(other);
	EXPECT_EQ(mine.items(), before);
}

TEST(RobotItemMapTest, EmptyMapHasNoRootAndAnEmptyComparatorFailsOnUse)
{
	RobotItemMap<std::shared_ptr<const RobotSegment>> empty(std::less<std::string>{});
	EXPECT_EQ(empty.root(), nullptr);
	EXPECT_TRUE(empty.items().empty());

	// The braces are needed: with round brackets this line would declare a function instead of a
	// map. The comparator is an empty std::function.
	RobotItemMap<std::shared_ptr<const RobotSegment>> broken{RobotNameComparer()};
	// The first insert passes because an empty map has nothing to compare the key with. The second
	// must compare "b" with "a", calls the empty function and throws. The null values play no
	// part, as ordering looks at keys only.
	broken.insert({"a", nullptr});
	EXPECT_THROW(broken.insert({"b", nullptr}), std::bad_function_call);
}

// A tip is a held segment none of whose direct children is held as well. In the first case A's
// children B and E are absent, and holding the grandchild C does not stop A from being a tip.
TEST(RobotSegmentMapTest, EndpointsAreTheTipsOfThePieceHeld)
{
	const Branches tree;
	// A and its grandchild C without B: both are tips of what the map holds.
	EXPECT_EQ(namesOf(tree.map({tree.a, tree.c}).endpoints()), (Names{"A", "C"}));
	EXPECT_EQ(namesOf(tree.map({tree.a, tree.b, tree.c, tree.d, tree.e}).endpoints()), (Names{"D", "E"}));
	// C has the child D, but D is not in this map, so C counts as the tip; B does not, because its
	// child C is held.
	EXPECT_EQ(namesOf(tree.map({tree.b, tree.c}).endpoints()), (Names{"C"}));
	// Leaves are leaves of the whole tree, whatever the map holds.
	EXPECT_EQ(namesOf(tree.map({tree.a, tree.b, tree.c}).leafs()), Names{});
	// A is held but has children, so it is no leaf. The result follows the map's order, not the
	// order E, A, D in which the segments were given.
	EXPECT_EQ(namesOf(tree.map({tree.e, tree.a, tree.d}).leafs()), (Names{"D", "E"}));
}

TEST(RobotSegmentMapTest, ActiveJointsDropOnlyFixedOnes)
{
	const RobotNameComparer byName = std::less<std::string>{};
	RobotSegmentMap map(byName);
	// The three segments differ in what might make a joint inactive: a fixed type, the passive
	// flag, and following another joint. All three share the parent "p", which is not in the map.
	map.insert({"fixed", makeSegment("fixed", "p", RobotJoint::Fixed)});
	map.insert({"passive", makeSegment("passive", "p", RobotJoint::Rotational, {}, true)});
	map.insert({"mimic", makeSegment("mimic", "p", RobotJoint::Prismatic, {}, false, std::string("passive_joint"))});

	const auto names = [](const std::vector<std::shared_ptr<const RobotJoint>>& joints)
	{
		Names result;
		for (const auto& joint : joints)
			result.push_back(joint->name());
		return result;
	};
	// Passive and mimicking joints still count as active here, so a caller who wants only
	// independently driven joints must filter further. The joints come in the order of their
	// segments' names.
	EXPECT_EQ(names(map.joints(true)), (Names{"mimic_joint", "passive_joint"}));
	EXPECT_EQ(names(map.joints(false)), (Names{"fixed_joint", "mimic_joint", "passive_joint"}));
}

TEST(RobotSegmentMapTest, SubtractionKeepsTheComparator)
{
	const Branches tree;
	const auto all = tree.map({tree.a, tree.b, tree.c, tree.d, tree.e});
	RobotSegmentMap strangers(std::less<std::string>{});
	// The key "X" holds segment A on purpose. Subtraction goes by key, so A stays in the result
	// although the very same object is in the map being subtracted.
	strangers.insert({"X", tree.a});

	EXPECT_EQ(all.subtraction(strangers).items(), all.items());
	EXPECT_EQ(namesOf(all.subtraction(tree.map({tree.b, tree.d})).items()), (Names{"A", "C", "E"}));

	// An empty result must still be usable. Had it lost its comparator, the second insert below
	// would throw, since that is the first one that has to compare two keys.
	auto none = all.subtraction(all);
	EXPECT_EQ(none.size(), 0u);
	none.insert({"E", tree.e});
	none.insert({"B", tree.b});
	EXPECT_EQ(namesOf(none.items()), (Names{"B", "E"}));
	EXPECT_FALSE(none.comp()("D", "B"));
}

TEST(RobotChainTest, QueriesRunFromBaseToTip)
{
	const Branches tree;
	// The chain is given base first; both the bounds and the indices are read from that order.
	const RobotChain chain({tree.a, tree.b, tree.c, tree.d});
	EXPECT_EQ(chain.boundsNames(), std::make_pair(std::string("A"), std::string("D")));
	EXPECT_EQ(chain.bounds().first, tree.a);
	EXPECT_EQ(chain.bounds().second, tree.d);
	EXPECT_EQ(chain.indexOfSegment("D"), 3);
	EXPECT_EQ(chain.indexOfSegment("A"), 0);
	// E hangs from A but is not on this chain, so it gives -1. The result must be checked before
	// it is used as an index.
	EXPECT_EQ(chain.indexOfSegment("E"), -1);
	EXPECT_EQ(chain.joints(false).size(), 4u);
	// A and B are fixed, so of the four joints only those of C and D remain, still counted from
	// the base. The assertion stops the test before the indexing below could run past the end.
	ASSERT_EQ(chain.joints(true).size(), 2u);
	EXPECT_EQ(chain.joints(true)[0]->name(), "C_joint");
}

TEST(RobotGroupTest, AsChainNeedsExactlyOneTip)
{
	const Branches tree;
	struct Case
	{
		// An empty optional in the second field means that no chain is expected.
		RobotSegmentMap segments;
		std::optional<Names> chain;
	};
	// The first row is given out of order and must still come out from base to tip. A lone segment
	// is a chain of one. A, B and E fork into the two tips B and E, and an empty map has no tip at
	// all, so neither gives a chain.
	const std::vector<Case> cases = {
		{tree.map({tree.d, tree.b, tree.a, tree.c}), Names{"A", "B", "C", "D"}},
		{tree.map({tree.c}), Names{"C"}},
		{tree.map({tree.a, tree.b, tree.e}), std::nullopt},
		{tree.map({}), std::nullopt},
	};
	for (const auto& test : cases)
	{
		const RobotGroup group("g", test.segments);
		const auto chain = group.asChain();
		// Stopping here on a mismatch also protects the comparison below, which reads the expected
		// names without checking that there are any.
		ASSERT_EQ(chain.has_value(), test.chain.has_value()) << test.segments.names().size();
		if (chain)
		{
			EXPECT_EQ(namesOf((*chain)->segments()), *test.chain);
		}
	}
}

TEST(RobotGroupTest, SubgroupsGiveSegmentsAndEndEffectorsButNotStates)
{
	const Branches tree;
	// "second" before "first" is the reverse of string order, so the order found in the parent
	// shows where its comparator came from.
	const auto effectorOrder = RobotTreeImpl::createComparer(std::vector<std::string>{"second", "first"});
	RobotEndEffectorMap effectors(effectorOrder);
	effectors.insert({"first", std::make_shared<const RobotEndEffector>("first", "sub", "D")});
	effectors.insert({"second", std::make_shared<const RobotEndEffector>("second", "sub", "C")});
	RobotGroupStateMap states(std::less<std::string>{});
	// The subgroup needs a state of its own; otherwise the parent's lack of states would prove
	// nothing.
	states.insert({"home", std::make_shared<const RobotGroupState>("home", "sub", std::map<std::string, std::vector<double>>{{"C_joint", {0.1}}})});
	const auto sub = std::make_shared<const RobotGroup>("sub", tree.map({tree.c, tree.d}), std::vector<std::shared_ptr<const RobotChain>>{},
		std::nullopt, states, effectors);

	RobotGroupMap subgroups(std::less<std::string>{});
	subgroups.insert({"sub", sub});
	const auto chain = std::make_shared<const RobotChain>(std::vector<SegmentPtr>{tree.a, tree.b});
	// The parent draws on three sources: E directly, A and B from the chain, C and D from the
	// subgroup. Its segment map is their union, sorted by tree position.
	const RobotGroup parent("parent", tree.map({tree.e}), {chain}, subgroups, std::nullopt, std::nullopt);

	EXPECT_EQ(parent.segments().names(), (Names{"A", "B", "C", "D", "E"}));
	EXPECT_EQ(parent.segments().item("C").value(), tree.c);
	EXPECT_FALSE(parent.states().has_value());
	ASSERT_TRUE(parent.endEffectors().has_value());
	// Taken over with the subgroup's own order, not string order.
	EXPECT_EQ(parent.endEffectors()->names(), (Names{"second", "first"}));
	// The parent shares the effector object with the subgroup rather than holding an equal one of
	// its own.
	EXPECT_EQ(parent.endEffectors()->item("first").value(), sub->endEffectors()->item("first").value());
	// The root is the first segment in map order, so it can come from the chain although the group
	// was given E directly.
	EXPECT_EQ(parent.root(), tree.a);
}

TEST(RobotGroupTest, AddAndInsertMergeWithoutReplacing)
{
	const Branches tree;
	RobotEndEffectorMap mine(std::less<std::string>{});
	const auto own = std::make_shared<const RobotEndEffector>("hand", "g", "A");
	mine.insert({"hand", own});
	RobotGroup group("g", tree.map({tree.a}), {}, std::nullopt, std::nullopt, mine);

	RobotEndEffectorMap theirs(std::less<std::string>{});
	theirs.insert({"hand", std::make_shared<const RobotEndEffector>("hand", "other", "B")});
	theirs.insert({"tool", std::make_shared<const RobotEndEffector>("tool", "other", "B")});
	// The added group brings segment B, a new "tool" and a second "hand". The last has to give way
	// to the effector already present.
	group.add(std::make_shared<const RobotGroup>("other", tree.map({tree.b}), std::vector<std::shared_ptr<const RobotChain>>{}, std::nullopt,
		std::nullopt, theirs));
	EXPECT_EQ(group.segments().names(), (Names{"A", "B"}));
	EXPECT_EQ(group.endEffectors()->names(), (Names{"hand", "tool"}));
	EXPECT_EQ(group.endEffectors()->item("hand").value(), own);

	RobotGroupStateMap states(std::less<std::string>{});
	states.insert({"s1", std::make_shared<const RobotGroupState>("s1", "g", std::map<std::string, std::vector<double>>{})});
	// The group was made without states, so this first insert has to create the map; the next one
	// merges into it, and "s0" sorts ahead of the earlier "s1".
	group.insert(states);
	RobotGroupStateMap more(std::less<std::string>{});
	more.insert({"s0", std::make_shared<const RobotGroupState>("s0", "g", std::map<std::string, std::vector<double>>{})});
	group.insert(more);
	EXPECT_EQ(group.states()->names(), (Names{"s0", "s1"}));

	// A is already held and only E is new, so the group grows from two segments to three.
	group.insert(tree.map({tree.e, tree.a}));
	EXPECT_EQ(group.segments().names(), (Names{"A", "B", "E"}));

	// Copy-assigning a group without states or end effectors removes them.
	const RobotGroup plain("plain", tree.map({tree.c}));
	// Assignment replaces where add and insert merge: name, segments and both optional maps all
	// come from the source.
	group = plain;
	EXPECT_EQ(group.name(), "plain");
	EXPECT_FALSE(group.states().has_value());
	EXPECT_FALSE(group.endEffectors().has_value());
	EXPECT_EQ(group.segments().names(), Names{"C"});
}
