/*
 * Checks timed pose trajectories from ordering and lookup up to conversion into a tracking
 * sequence with joint positions. Poses go in through addPose, are kept in time order, and come out
 * by index, by time or as even samples. Most tests use trajectories built with a null robot and
 * compare plain x coordinates. Only the two conversion tests load an arm model, because inverse
 * kinematics needs one. The list tests then cover several trajectories held together and ordered
 * by their start times.
 */
#include "RobotTrajectory.h"

#include "JointTrajectoryDataComponent.h"
#include "Model/RobotModel.h"
#include "RobotInstance.h"

#include <Lib/TrackingSequence.h>
#include <Support/ResourceFiles.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Vantorel::Robotics;

namespace
{
	// The macro must expand to a string literal. Wrapping it in std::string makes the + a
	// concatenation, since two literals cannot be added.
	const std::string kFrankaRoot = std::string(VANTOREL_SOURCE_DIR) + "/Resources/Robots/franka/franka_description";

	// The function-local static loads the model on the first call and hands the same object to
	// later callers. It is shared as const, so one test cannot change it for another.
	std::shared_ptr<const RobotModel> pandaArm()
	{
		static const auto model = std::make_shared<const RobotModel>(RobotModel::loadFromBuffers(
			kFrankaRoot, Vantorel::Testing::pandaArmUrdf(), Vantorel::Testing::pandaArmSrdf(), "panda_arm", {"panda_link0", "panda_link8", "panda_link8"}));
		return model;
	}

	// Eigen applies both calls on the right, so the order matters. Translating first leaves the
	// position at (x, 0, 0) for any angle; with the rotation first, x = 10 and 90° would end up at
	// y = 10.
	Eigen::Isometry3d poseAtX(double x, double angleAboutZ = 0.0)
	{
		Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
		pose.translate(Eigen::Vector3d(x, 0.0, 0.0));
		pose.rotate(Eigen::AngleAxisd(angleAboutZ, Eigen::Vector3d::UnitZ()));
		return pose;
	}

	std::unique_ptr<RobotPose> cartesian(double time, const Eigen::Isometry3d& pose)
	{
		return std::make_unique<RobotCartesianPose>(time, pose);
	}

	// The cast to a reference throws std::bad_cast for any other pose type. The result refers into
	// the argument, so a temporary pose may be used only within the same full expression.
	const RobotCartesianPose& asCartesian(const RobotPose& pose) { return dynamic_cast<const RobotCartesianPose&>(pose); }

	// Keeps the iteration order of the set, so comparing the result with a vector checks the order
	// as well as the values.
	std::vector<double> timesOf(const RobotPoseSet& poses)
	{
		std::vector<double> times;
		for (const auto& pose : poses)
			times.push_back(pose->time);
		return times;
	}

	// Goes through poseAtIndex for each entry, so a comparison also proves that index order is
	// time order.
	std::vector<double> timesOf(const RobotTrajectory& trajectory)
	{
		std::vector<double> times;
		for (int i = 0; i < static_cast<int>(trajectory.numberOfPoses()); ++i)
			times.push_back(trajectory.poseAtIndex(i)->time);
		return times;
	}

	/// A trajectory without a robot: everything but the tracking-sequence conversion.
	std::unique_ptr<LinearCartesianTrajectory> trajectoryOf(const std::vector<std::pair<double, Eigen::Isometry3d>>& poses)
	{
		auto trajectory = std::make_unique<LinearCartesianTrajectory>(nullptr);
		// A refused pose is reported as a failure but does not stop the loop; the trajectory then
		// comes back without it.
		for (const auto& [time, pose] : poses)
			EXPECT_TRUE(trajectory->addPose(cartesian(time, pose)));
		return trajectory;
	}

	/// Poses at 2 s (x = 0, unturned) and 4 s (x = 10 mm, turned 90° about z).
	std::unique_ptr<LinearCartesianTrajectory> twoPoses() { return trajectoryOf({{2.0, poseAtX(0.0)}, {4.0, poseAtX(10.0, M_PI / 2)}}); }
}

TEST(RobotPose, OrdersByTimeOnly)
{
	EXPECT_TRUE(RobotPose(1.0) < RobotPose(2.0));
	EXPECT_FALSE(RobotPose(2.0) < RobotPose(1.0));
	EXPECT_FALSE(RobotPose(1.0) < RobotPose(1.0));
	// NaN compares false in both directions, just as two equal times do. An ordered set would
	// therefore take a NaN time for a duplicate of any other, which is why addPose has to refuse
	// it separately.
	EXPECT_FALSE(RobotPose(std::nan("")) < RobotPose(1.0));
	EXPECT_FALSE(RobotPose(1.0) < RobotPose(std::nan("")));
	const RobotCartesianPose standard;
	EXPECT_EQ(standard.time, 0.0);
	EXPECT_TRUE(standard.pose.isApprox(Eigen::Isometry3d::Identity()));
}

TEST(LinearCartesianTrajectory, PoseAtBlendsPositionsAndKeepsTheEarlierRotation)
{
	const auto trajectory = twoPoses();
	struct Case
	{
		double time;
		double x;
		double angle;
	};
	// The exact times of both poses are inside and return those poses with their own rotation.
	for (const Case& c : {Case{2.0, 0.0, 0.0}, Case{2.5, 2.5, 0.0}, Case{3.0, 5.0, 0.0}, Case{3.9, 9.5, 0.0}, Case{4.0, 10.0, M_PI / 2}})
	{
		SCOPED_TRACE(c.time);
		const auto result = trajectory->poseAt(c.time);
		ASSERT_TRUE(result);
		const auto& pose = asCartesian(*result);
		EXPECT_DOUBLE_EQ(pose.time, c.time);
		// At 2.5 s the fraction is (2.5 - 2) / (4 - 2) = 0.25, giving x = 0.25 * 10 = 2.5. The
		// angle is not blended: it is still 0 at 3.9 s and becomes 90° at exactly 4 s.
		EXPECT_LT((pose.pose.translation() - Eigen::Vector3d(c.x, 0.0, 0.0)).norm(), 1e-12);
		EXPECT_TRUE(pose.pose.linear().isApprox(poseAtX(0.0, c.angle).linear(), 1e-12));
	}
	// NaN is neither below the first time nor above the last, so a lookup that tests only for
	// those two cases would let it through.
	for (double outside : {1.99, 4.5, -std::numeric_limits<double>::infinity(), std::nan("")})
		EXPECT_FALSE(trajectory->poseAt(outside)) << outside;
}

TEST(LinearCartesianTrajectory, PoseAtFindsTheBracketAmongManyPoses)
{
	// x = t² mm at t = 0 … 6: every bracket blends its own two poses.
	std::vector<std::pair<double, Eigen::Isometry3d>> poses;
	for (int t = 6; t >= 0; --t) // inserted backwards: the trajectory orders them
		poses.emplace_back(t, poseAtX(t * t));
	const auto trajectory = trajectoryOf(poses);
	ASSERT_EQ(timesOf(*trajectory), (std::vector<double>{0, 1, 2, 3, 4, 5, 6}));
	// Stops before 6 because 6.25 would lie past the last pose and have no answer.
	for (int t = 0; t < 6; ++t)
	{
		const double time = t + 0.25;
		// For t = 2 this is 4 + 0.25 * (9 - 4) = 5.25, while the curve itself would give 5.0625.
		// Each bracket has its own slope, so blending the wrong pair of poses shows up.
		const double expected = t * t + 0.25 * ((t + 1) * (t + 1) - t * t);
		EXPECT_NEAR(asCartesian(*trajectory->poseAt(time)).pose.translation().x(), expected, 1e-12) << time;
		EXPECT_DOUBLE_EQ(asCartesian(*trajectory->poseAt(t)).pose.translation().x(), t * t) << t;
	}
}

TEST(LinearCartesianTrajectory, OnePoseAnswersOnlyItsOwnTime)
{
	const auto trajectory = trajectoryOf({{1.5, poseAtX(7.0)}});
	const auto at = trajectory->poseAt(1.5);
	ASSERT_TRUE(at);
	EXPECT_DOUBLE_EQ(asCartesian(*at).pose.translation().x(), 7.0);
	EXPECT_FALSE(trajectory->poseAt(1.6));
	// First and last time coincide, so five requested samples come back as a single pose.
	EXPECT_EQ(trajectory->samplePoses(5).size(), 1u);
}

TEST(RobotTrajectory, AddPoseRefusesEmptyDuplicateForeignAndNaNPoses)
{
	auto trajectory = twoPoses();
	EXPECT_FALSE(trajectory->addPose(nullptr));
	EXPECT_FALSE(trajectory->addPose(cartesian(2.0, poseAtX(99.0))));
	// The time 3.0 is still free, so the refusal can only come from the pose not being a Cartesian
	// one.
	EXPECT_FALSE(trajectory->addPose(std::make_unique<RobotPose>(3.0)));
	EXPECT_FALSE(trajectory->addPose(cartesian(std::nan(""), poseAtX(1.0))));
	EXPECT_EQ(trajectory->numberOfPoses(), 2u);
	// The refused duplicate had x = 99; finding 0 here shows that the pose already stored was not
	// overwritten.
	EXPECT_DOUBLE_EQ(asCartesian(*trajectory->poseAtIndex(0)).pose.translation().x(), 0.0);

	// The earlier refusal at 3 s left nothing behind that would block this time. Negative times
	// are valid and sort to the front.
	EXPECT_TRUE(trajectory->addPose(cartesian(3.0, poseAtX(1.0))));
	EXPECT_TRUE(trajectory->addPose(cartesian(-1.0, poseAtX(1.0))));
	EXPECT_EQ(timesOf(*trajectory), (std::vector<double>{-1, 2, 3, 4}));
}

TEST(RobotTrajectory, IndexQueriesOutsideTheRangeFail)
{
	auto trajectory = twoPoses();
	// With two poses, index 2 is the first one past the end.
	for (int index : {-1, 2, std::numeric_limits<int>::min()})
	{
		EXPECT_FALSE(trajectory->removePose(index)) << index;
		EXPECT_EQ(trajectory->poseAtIndex(index), nullptr) << index;
	}
	EXPECT_EQ(trajectory->numberOfPoses(), 2u);
	EXPECT_TRUE(trajectory->removePose(0));
	EXPECT_EQ(timesOf(*trajectory), (std::vector<double>{4}));
	// Removal moves the later poses down by one, so index 0 now means the pose at 4 s.
	EXPECT_TRUE(trajectory->removePose(0));
	EXPECT_EQ(trajectory->numberOfPoses(), 0u);
	// From here on the trajectory is empty: it has no ends, contains no time and counts every
	// queried time as outside.
	EXPECT_FALSE(trajectory->firstAndLastPose());
	EXPECT_FALSE(trajectory->containsTime(0.0));
	EXPECT_TRUE(trajectory->isOutsideTimeRange(0.0));
	EXPECT_TRUE(trajectory->samplePoses(3).empty());
	EXPECT_FALSE(trajectory->poseAt(0.0));
}

TEST(RobotTrajectory, TimeRangeIncludesItsBounds)
{
	const auto trajectory = twoPoses();
	const auto ends = trajectory->firstAndLastPose();
	ASSERT_TRUE(ends);
	EXPECT_EQ(ends->first->time, 2.0);
	EXPECT_EQ(ends->second->time, 4.0);
	for (double inside : {2.0, 3.0, 4.0})
	{
		EXPECT_TRUE(trajectory->containsTime(inside)) << inside;
		EXPECT_FALSE(trajectory->isOutsideTimeRange(inside)) << inside;
	}
	// The upper bound has no tolerance: a millionth of a second past 4 s is already outside.
	for (double outside : {1.0, 4.000001})
	{
		EXPECT_FALSE(trajectory->containsTime(outside)) << outside;
		EXPECT_TRUE(trajectory->isOutsideTimeRange(outside)) << outside;
	}
}

TEST(RobotTrajectory, SamplePosesSpreadsEvenlyFromFirstToLast)
{
	const auto trajectory = trajectoryOf({{0.0, poseAtX(0.0)}, {10.0, poseAtX(100.0)}});
	const auto three = trajectory->samplePoses(3);
	// Three samples make two steps of 10 / (3 - 1) = 5 s, with both ends included.
	EXPECT_EQ(timesOf(three), (std::vector<double>{0, 5, 10}));
	std::vector<double> xs;
	for (const auto& pose : three)
		xs.push_back(asCartesian(*pose).pose.translation().x());
	EXPECT_EQ(xs, (std::vector<double>{0, 50, 100}));

	// A single sample has no step to divide the range by, and it falls on the first pose.
	EXPECT_EQ(timesOf(trajectory->samplePoses(1)), (std::vector<double>{0}));
	EXPECT_TRUE(trajectory->samplePoses(0).empty());
	EXPECT_TRUE(trajectory->samplePoses(-2).empty());

	// Steps that do not add up exactly still end on the last pose.
	const auto odd = trajectoryOf({{0.1, poseAtX(0.0)}, {0.7, poseAtX(1.0)}});
	const auto seven = odd->samplePoses(7);
	ASSERT_EQ(seven.size(), 7u);
	// The comparison is exact because a last sample rounded even slightly above 0.7 would lie
	// outside the range, where poseAt gives nothing.
	EXPECT_EQ((*seven.rbegin())->time, 0.7);
}

TEST(LinearCartesianTrajectory, ToTrackingSequenceCarriesSamplesAndTheirJointPositions)
{
	const auto instance = std::make_shared<RobotInstance>(pandaArm());
	const Eigen::VectorXd ready = (Eigen::VectorXd(7) << 0, -M_PI / 4, 0, -3 * M_PI / 4, 0, M_PI / 2, M_PI / 4).finished();
	// Taking the start from forward kinematics ensures that at least one joint setting reaches it.
	const Eigen::Isometry3d start = *instance->forwardKinematics(ready)->base_T_effector;
	Eigen::Isometry3d end = start;
	// Moves about 37 mm in a straight line and leaves the rotation unchanged.
	end.translation() += Eigen::Vector3d(30.0, -20.0, 10.0);

	LinearCartesianTrajectory trajectory(instance);
	ASSERT_TRUE(trajectory.addPose(cartesian(1.0, start)));
	ASSERT_TRUE(trajectory.addPose(cartesian(3.0, end)));
	const auto sequence = trajectory.toTrackingSequence(5);
	ASSERT_TRUE(sequence);
	EXPECT_EQ(sequence->name(), "");
	ASSERT_EQ(sequence->size(), 5u);
	const auto* joints = sequence->components().dataComponent<JointTrajectoryDataComponent>();
	ASSERT_NE(joints, nullptr);
	ASSERT_EQ(joints->trajectory().size(), 5u);
	EXPECT_EQ(joints->robot(), instance.get());
	for (std::size_t i = 0; i < 5; ++i)
	{
		SCOPED_TRACE(i);
		EXPECT_DOUBLE_EQ(sequence->timestamp(i), 1.0 + 0.5 * static_cast<double>(i));
		const Eigen::Isometry3d sample(sequence->matrix(i));
		EXPECT_TRUE(sample.isApprox(asCartesian(*trajectory.poseAt(sequence->timestamp(i))).pose, 1e-12));
		// A seven-joint arm can reach one pose with many joint settings, so the solution is not
		// compared with fixed angles. It is sent back through forward kinematics, and the reached
		// position must match the sample within 0.01 mm.
		const auto reached = instance->forwardKinematics(joints->trajectory()[i]);
		ASSERT_TRUE(reached);
		EXPECT_LT((reached->base_T_effector->translation() - sample.translation()).norm(), 1e-2);
	}
}

TEST(LinearCartesianTrajectory, ToTrackingSequenceFailsWholeOnOneUnreachableSample)
{
	const auto instance = std::make_shared<RobotInstance>(pandaArm());
	LinearCartesianTrajectory trajectory(instance);
	ASSERT_TRUE(trajectory.addPose(cartesian(0.0, poseAtX(400.0))));
	ASSERT_TRUE(trajectory.addPose(cartesian(1.0, poseAtX(5000.0)))); // far beyond the arm's reach
	// The samples fall at x = 400, 2700 and 5000 mm. A sample without a solution makes the whole
	// conversion fail instead of giving a shorter sequence.
	EXPECT_FALSE(trajectory.toTrackingSequence(3));

	EXPECT_FALSE(twoPoses()->toTrackingSequence(3)); // no robot to solve with
}

TEST(RobotTrajectoryList, OrdersByStartTimeAndSpansAllTrajectories)
{
	RobotTrajectoryList list;
	// An empty list reports the range 0 to 0 yet does not contain 0, so the range alone cannot
	// tell whether there is anything in the list.
	EXPECT_EQ(list.timeRange(), std::make_pair(0.0, 0.0));
	EXPECT_FALSE(list.containsTime(0.0));

	// The later trajectory goes in first, so index 0 below can only be right if the list orders by
	// start time.
	EXPECT_TRUE(list.addTrajectory(trajectoryOf({{10.0, poseAtX(0.0)}, {20.0, poseAtX(1.0)}})));
	EXPECT_TRUE(list.addTrajectory(trajectoryOf({{0.0, poseAtX(0.0)}, {5.0, poseAtX(1.0)}})));
	EXPECT_EQ(list.numberOfTrajectories(), 2u);
	EXPECT_EQ(list.trajectoryAtIndex(0)->firstAndLastPose()->first->time, 0.0);
	EXPECT_EQ(list.trajectoryAtIndex(1)->firstAndLastPose()->first->time, 10.0);
	EXPECT_EQ(list.trajectoryAtIndex(2), nullptr);
	EXPECT_EQ(list.trajectoryAtIndex(-1), nullptr);

	EXPECT_EQ(list.timeRange(), std::make_pair(0.0, 20.0));
	// 7 s lies in the gap between the trajectories ending at 5 s and starting at 10 s. It still
	// counts as contained, because the test is against the overall span.
	for (double inside : {0.0, 7.0, 20.0})
		EXPECT_TRUE(list.containsTime(inside)) << inside;
	EXPECT_FALSE(list.containsTime(20.5));
	EXPECT_FALSE(list.poseAt(3.0));
}

TEST(RobotTrajectoryList, RefusesEmptyAndSameStartTrajectories)
{
	RobotTrajectoryList list;
	EXPECT_FALSE(list.addTrajectory(nullptr));
	// A trajectory without poses has no start time to be ordered by.
	EXPECT_FALSE(list.addTrajectory(std::make_unique<LinearCartesianTrajectory>(nullptr)));
	EXPECT_TRUE(list.addTrajectory(trajectoryOf({{0.0, poseAtX(0.0)}, {30.0, poseAtX(1.0)}})));
	// The start time alone decides: different poses and a different end do not make it acceptable.
	EXPECT_FALSE(list.addTrajectory(trajectoryOf({{0.0, poseAtX(5.0)}})));
	// An earlier trajectory that ends later than the last one still bounds the range.
	EXPECT_TRUE(list.addTrajectory(trajectoryOf({{10.0, poseAtX(0.0)}, {20.0, poseAtX(1.0)}})));
	EXPECT_EQ(list.numberOfTrajectories(), 2u);
	EXPECT_EQ(list.timeRange(), std::make_pair(0.0, 30.0));
	EXPECT_TRUE(list.containsTime(25.0));
}

TEST(RobotTrajectoryList, FollowsChangesMadeThroughItsTrajectories)
{
	RobotTrajectoryList list;
	ASSERT_TRUE(list.addTrajectory(trajectoryOf({{0.0, poseAtX(0.0)}, {5.0, poseAtX(1.0)}})));
	ASSERT_TRUE(list.addTrajectory(trajectoryOf({{10.0, poseAtX(0.0)}, {20.0, poseAtX(1.0)}})));
	// The second trajectory now starts first; the first loses its poses.
	ASSERT_TRUE(list.trajectoryAtIndex(1)->addPose(cartesian(-3.0, poseAtX(2.0))));
	// The order is worked out from the current poses, so adding one through a trajectory can
	// change the index of its neighbours.
	EXPECT_EQ(list.trajectoryAtIndex(0)->firstAndLastPose()->first->time, -3.0);
	auto* formerFirst = list.trajectoryAtIndex(1);
	ASSERT_TRUE(formerFirst->removePose(0));
	ASSERT_TRUE(formerFirst->removePose(0));
	// The emptied trajectory adds nothing to the range and moves behind those that have poses, but
	// it stays in the list.
	EXPECT_EQ(list.timeRange(), std::make_pair(-3.0, 20.0));
	EXPECT_EQ(list.trajectoryAtIndex(0)->numberOfPoses(), 3u);
	EXPECT_EQ(list.trajectoryAtIndex(1)->numberOfPoses(), 0u);
}
