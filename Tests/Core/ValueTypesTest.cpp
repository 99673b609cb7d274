/*
 * Checks the plain value types for joint and Cartesian quantities, rate limits, arm state and
 * motion results. The two fallback tests share one table of four cases and the addressOf helper,
 * and compare addresses so that a returned copy would fail. The others cover default values, copy
 * and move, link lookup by name, the shared completion of a motion result and the fixed numbers of
 * the enumerations.
 */
#include "CartesianQuantities.h"
#include "JointQuantities.h"
#include "MotionResult.h"
#include "RateLimits.h"
#include "RobotArmCartesianState.h"
#include "RobotEnumerations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

using namespace Vantorel::Robotics;

namespace
{
	// Which member the fallback helpers must pick, for every combination of reported values.
	struct FallbackCase
	{
		bool hasDesired;
		bool hasCommanded;
		const char* expectCommandedOrDesiredOrMeasured;
		const char* expectDesiredOrMeasured;
	};

	// Commanded wins over desired and desired over measured; the second helper skips commanded, so
	// with a commanded value alone it falls back to measured.
	const std::vector<FallbackCase> fallbackCases = {
		{false, false, "measured", "measured"},
		{true, false, "desired", "desired"},
		{false, true, "commanded", "measured"},
		{true, true, "commanded", "desired"},
	};

	// Returns the address as void so that one helper serves vectors and poses. The named optional
	// has to hold a value, since it is dereferenced; other names mean measured.
	template <typename Quantities>
	const void* addressOf(const Quantities& q, const std::string& member)
	{
		if (member == "commanded")
			return &*q.commanded;
		if (member == "desired")
			return &*q.desired;
		return &q.measured;
	}

	Eigen::Isometry3d translation(double x, double y, double z)
	{
		return Eigen::Isometry3d(Eigen::Translation3d(x, y, z));
	}
}

TEST(JointQuantities, FallbackHelpersReturnTheRightMemberByReference)
{
	for (const auto& c : fallbackCases)
	{
		JointQuantities q;
		q.measured = Eigen::VectorXd::Constant(3, 1.0);
		if (c.hasDesired)
			q.desired = Eigen::VectorXd::Constant(3, 2.0);
		if (c.hasCommanded)
			q.commanded = Eigen::VectorXd::Constant(3, 3.0);

		// Identity, not equality: callers keep the reference for the whole cycle.
		EXPECT_EQ(&q.commandedOrDesiredOrMeasured(), addressOf(q, c.expectCommandedOrDesiredOrMeasured))
			<< "desired " << c.hasDesired << ", commanded " << c.hasCommanded;
		EXPECT_EQ(&q.desiredOrMeasured(), addressOf(q, c.expectDesiredOrMeasured))
			<< "desired " << c.hasDesired << ", commanded " << c.hasCommanded;
	}
}

TEST(CartesianQuantities, FallbackHelpersReturnTheRightMemberByReference)
{
	for (const auto& c : fallbackCases)
	{
		CartesianQuantities q;
		q.measured = translation(1, 0, 0);
		if (c.hasDesired)
			q.desired = translation(2, 0, 0);
		if (c.hasCommanded)
			q.commanded = translation(3, 0, 0);

		EXPECT_EQ(&q.commandedOrDesiredOrMeasured(), addressOf(q, c.expectCommandedOrDesiredOrMeasured))
			<< "desired " << c.hasDesired << ", commanded " << c.hasCommanded;
		EXPECT_EQ(&q.desiredOrMeasured(), addressOf(q, c.expectDesiredOrMeasured))
			<< "desired " << c.hasDesired << ", commanded " << c.hasCommanded;
	}
}

TEST(ValueTypes, DefaultsAreEmptyAndZero)
{
	const JointState joints;
	EXPECT_EQ(joints.position.measured.size(), 0);
	EXPECT_FALSE(joints.position.desired || joints.position.commanded);
	EXPECT_FALSE(joints.velocity || joints.torque || joints.tauDesiredWithoutGravity);

	const CartesianQuantities pose;
	// Looks at the bottom row of the homogeneous matrix only; the remaining entries are not
	// compared, so this promises no identity pose.
	EXPECT_TRUE(pose.measured.matrix().row(3).isApprox(Eigen::RowVector4d(0, 0, 0, 1)));
	EXPECT_FALSE(pose.desired || pose.commanded);

	const RobotArmCartesianState arm;
	EXPECT_TRUE(arm.links.empty() && arm.attachedObjects.empty());
	EXPECT_FALSE(arm.base_T_flange || arm.base_T_effector);

	const RateLimits limits;
	EXPECT_EQ(limits.maxTranslationalVelocity, 0.0);
	EXPECT_EQ(limits.maxRotationalVelocity, 0.0);
	EXPECT_EQ(limits.maxTranslationalAcceleration, 0.0);
	EXPECT_EQ(limits.maxRotationalAcceleration, 0.0);

	EXPECT_FALSE(MotionResult().future.has_value());
}

TEST(ValueTypes, CopiesAreDeepAndMovesEmptyTheSourceVectors)
{
	JointState original;
	original.position.measured = Eigen::VectorXd::LinSpaced(7, 0.0, 6.0);
	// In the order measured, desired, commanded; desired stays empty.
	original.velocity = JointQuantities{Eigen::VectorXd::Zero(7), std::nullopt, Eigen::VectorXd::Ones(7)};

	JointState copy = original;
	// Writing through the copy has to leave the original at 0.0, the first of the values 0 to 6,
	// and its commanded velocity at 1.0.
	copy.position.measured[0] = 42.0;
	(*copy.velocity->commanded)[0] = 42.0;
	EXPECT_EQ(original.position.measured[0], 0.0);
	EXPECT_EQ((*original.velocity->commanded)[0], 1.0);

	const JointState moved = std::move(original);
	EXPECT_EQ(moved.position.measured.size(), 7);
	ASSERT_TRUE(moved.velocity && moved.velocity->commanded);
	EXPECT_EQ(moved.velocity->commanded->size(), 7);
	// Moving takes over the vector's storage and leaves the source with size 0, which is what this
	// line pins.
	EXPECT_EQ(original.position.measured.size(), 0); // NOLINT(bugprone-use-after-move)
}

TEST(RobotArmCartesianState, NamedLinkLookup)
{
	RobotArmCartesianState arm;
	EXPECT_FALSE(arm.base_T_namedLink("link0")) << "empty link list";

	// link1 appears twice, with z 333 and 999; the lookup has to yield the 333 that comes first in
	// the list.
	arm.links = {
		{"link0", translation(0, 0, 0)},
		{"link1", translation(0, 0, 333)},
		{"link1", translation(0, 0, 999)},
		{"Link2", translation(0, 0, 666)},
	};

	const auto first = arm.base_T_namedLink("link1");
	ASSERT_TRUE(first);
	EXPECT_DOUBLE_EQ(first->translation().z(), 333.0) << "a repeated name yields its first entry";

	const auto last = arm.base_T_namedLink("Link2");
	ASSERT_TRUE(last);
	EXPECT_DOUBLE_EQ(last->translation().z(), 666.0);

	// The match is on the whole name: wrong case, a shorter prefix, a trailing blank and the empty
	// name all find nothing.
	for (const std::string miss : {"link2", "LINK1", "link", "link1 ", ""})
		EXPECT_FALSE(arm.base_T_namedLink(miss)) << "'" << miss << "' must not match";
}

TEST(MotionResult, CopiesObserveTheSameCompletion)
{
	std::promise<bool> done;
	// share() turns the one-time future into a shared_future, which can be copied and read by each
	// holder.
	MotionResult result{done.get_future().share()};
	const MotionResult copy = result;

	MotionResult moved = std::move(result);
	// Moving a std::optional leaves it engaged, so has_value alone would prove nothing; the
	// shared_future inside is what must be invalid.
	EXPECT_FALSE(result.future && result.future->valid()); // NOLINT(bugprone-use-after-move)

	ASSERT_TRUE(copy.future && moved.future);
	// A zero wait only polls: nothing has been set yet, so it reports timeout.
	EXPECT_EQ(copy.future->wait_for(std::chrono::seconds(0)), std::future_status::timeout);

	done.set_value(true);
	// The value is already set, so this returns at once; ten seconds is just an upper bound.
	ASSERT_EQ(copy.future->wait_for(std::chrono::seconds(10)), std::future_status::ready);
	EXPECT_TRUE(copy.future->get());
	EXPECT_TRUE(moved.future->get());
}

TEST(RobotEnumerations, NumericValuesAreStable)
{
	// Stored in configurations and used as list indices.
	EXPECT_EQ(static_cast<int>(RobotStreamType::Simulated), 0);
	EXPECT_EQ(static_cast<int>(RobotStreamType::State), 1);
	EXPECT_EQ(static_cast<int>(RobotStreamType::Control), 2);
	EXPECT_EQ(static_cast<int>(ReferenceFrame::World), 0);
	EXPECT_EQ(static_cast<int>(ReferenceFrame::Base), 1);
	EXPECT_EQ(static_cast<int>(ReferenceFrame::Flange), 2);
	EXPECT_EQ(static_cast<int>(ReferenceFrame::Effector), 3);
	EXPECT_EQ(static_cast<int>(CollisionDetectionPreset::Off), 0);
	EXPECT_EQ(static_cast<int>(CollisionDetectionPreset::Careful), 1);
	EXPECT_EQ(static_cast<int>(CollisionDetectionPreset::Compliant), 2);
}
