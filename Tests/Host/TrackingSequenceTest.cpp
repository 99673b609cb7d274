/*
 * Checks how a tracking sequence stores matrices with their time stamps and how it holds attached
 * components, one for each component class. The helpers build small joint components and matrices
 * whose x translation marks them, so a sample can be recognised by one number. The component tests
 * follow object addresses as well as contents, to tell assignment into a held object from
 * replacement and a clone from a shared object.
 */
#include <Lib/DataComponent.h>
#include <Lib/TrackingSequence.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

using namespace Vantorel;

namespace
{
	struct JointsComponent : DataComponent<JointsComponent>
	{
		std::vector<Eigen::VectorXd> positions;
		// Serves only as an address to compare and is not dereferenced. Equality below leaves it
		// out.
		const void* robot = nullptr;
		std::string id() const override { return "JointsComponent"; }
		bool operator==(const JointsComponent& other) const { return positions == other.positions; }
	};

	std::unique_ptr<JointsComponent> joints(int count, double value, const void* robot)
	{
		auto component = std::make_unique<JointsComponent>();
		component->positions.assign(count, Eigen::VectorXd::Constant(7, value));
		component->robot = robot;
		return component;
	}

	Eigen::Matrix4d translation(double x)
	{
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		// The top right element is the x translation, which the tests read back as (0, 3).
		m(0, 3) = x;
		return m;
	}
}

TEST(TrackingSequence, KeepsSamplesInOrderWithTheirTimestamps)
{
	TrackingSequence sequence;
	EXPECT_TRUE(sequence.empty());
	EXPECT_EQ(sequence.name(), "");
	EXPECT_EQ(sequence.kind(), Data::Kind::TrackingSequence);

	sequence.add(translation(1), 0.5);
	sequence.add(translation(2), 1.5);
	// Order is that of adding, not of time: this sample has time 0 but stays behind the one at
	// 1.5.
	sequence.add(translation(3));

	ASSERT_EQ(sequence.size(), 3u);
	EXPECT_EQ(sequence.matrix(1), translation(2));
	EXPECT_EQ(sequence.timestamp(0), 0.5);
	EXPECT_EQ(sequence.timestamp(1), 1.5);
	EXPECT_EQ(sequence.timestamp(2), 0.0) << "a sample added without a time stamp has 0";

	std::vector<double> xs;
	for (const TrackingTuple& tuple : sequence)
		xs.push_back(tuple.matrix()(0, 3));
	EXPECT_EQ(xs, (std::vector<double>{1, 2, 3}));

	// Index 3 equals the size and is the first invalid one.
	EXPECT_THROW(sequence.matrix(3), std::out_of_range);
	EXPECT_THROW(sequence.timestamp(3), std::out_of_range);
}

TEST(TrackingSequence, ASecondComponentOfTheSameClassIsAssignedIntoTheFirst)
{
	TrackingSequence sequence("trajectory");
	int robotA = 0, robotB = 0;
	DataComponentBase* first = sequence.components().addDataComponent(joints(3, 0.1, &robotA));
	DataComponentBase* second = sequence.components().addDataComponent(joints(5, 0.2, &robotB));

	// The held object keeps its address and takes over the new contents, 5 positions in place of
	// 3, so pointers obtained earlier stay usable.
	EXPECT_EQ(second, first);
	ASSERT_EQ(sequence.components().size(), 1u);
	auto* held = sequence.components().dataComponent<JointsComponent>();
	ASSERT_EQ(held, first);
	EXPECT_EQ(held->positions.size(), 5u);
	EXPECT_EQ(held->positions[0][0], 0.2);
	EXPECT_EQ(held->robot, &robotB) << "assignment takes over every member, the robot too";
}

TEST(TrackingSequence, CopyHoldsTheSamplesAndIndependentComponentClones)
{
	TrackingSequence original("path");
	original.add(translation(1), 10);
	original.add(translation(2), 20);
	original.components().addDataComponent(joints(2, 0.5, nullptr));

	TrackingSequence copy(original);
	// The original is changed only after the copy was made. Shared storage would show up as a
	// third sample or as emptied positions in the copy.
	original.add(translation(3), 30);
	original.components().dataComponent<JointsComponent>()->positions.clear();

	EXPECT_EQ(copy.name(), "path");
	ASSERT_EQ(copy.size(), 2u);
	EXPECT_EQ(copy.timestamp(1), 20);
	ASSERT_NE(copy.components().dataComponent<JointsComponent>(), nullptr);
	EXPECT_EQ(copy.components().dataComponent<JointsComponent>()->positions.size(), 2u);
}
