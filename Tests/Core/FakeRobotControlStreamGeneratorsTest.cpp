// The simulated robot moved from outside the way the control panel and the demo move it: the
// streaming interfaces found by identifier, the library's own generators handed over.

#include "FakeRobotControlStreamTestSupport.h"

#include "CartesianInterpolationMotionGenerator.h"
#include "JointPositionMotionGenerator.h"

#include <Support/CapturingLogSink.h>

using namespace Vantorel::Robotics;
using namespace Vantorel::Testing::FakeRobot;

namespace
{
	RateLimits limits() { return RateLimits{100.0, 1.0, 200.0, 2.0}; }
}

TEST(FakeRobotWithGenerators, AJointMotionThenACartesianMotionReachTheirTargets)
{
	SimulatedRobot robot(pandaArm());
	ASSERT_TRUE(robot.open() && robot.start());
	auto* joints = robot.controlInterface<JointStreamingControlInterface>();
	auto* cartesian = robot.controlInterface<CartesianStreamingControlInterface>();
	ASSERT_TRUE(joints && cartesian);

	JointPositionMotionGenerator::Parameters jointGoal;
	jointGoal.target = (robot.jointPositions().array() + 0.2).matrix();
	jointGoal.target[3] = -1.0;
	jointGoal.rateLimits = limits();
	const Eigen::VectorXd jointTarget = jointGoal.target;
	EXPECT_TRUE(waitFor(joints->startMotion(std::make_unique<JointPositionMotionGenerator>(std::move(jointGoal)))));
	EXPECT_LT((robot.jointPositions() - jointTarget).cwiseAbs().maxCoeff(), 1e-9);

	// The next motion starts as soon as the previous one's result is in.
	const Eigen::Isometry3d start = *robot.lastRobotState()->world_T_effector();
	CartesianInterpolationMotionGenerator::Parameters poseGoal;
	poseGoal.target = Eigen::Translation3d(-40.0, 30.0, -20.0) * start * Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ());
	poseGoal.rateLimits = limits();
	const Eigen::Isometry3d poseTarget = poseGoal.target;
	EXPECT_TRUE(waitFor(cartesian->startMotion(std::make_unique<CartesianInterpolationMotionGenerator>(std::move(poseGoal)))));
	const Eigen::Isometry3d reached = *robot.lastRobotState()->world_T_effector();
	EXPECT_LT((reached.translation() - poseTarget.translation()).norm(), 1e-3);
	EXPECT_LT(Eigen::AngleAxisd(reached.linear().transpose() * poseTarget.linear()).angle(), 1e-5);
	robot.close();
}

TEST(FakeRobotWithGenerators, AStoppedMotionComesToRestShortOfItsTargetAndEndsWell)
{
	// On the steady clock, so that the stop arrives while the motion runs.
	SimulatedRobot robot(pandaArm(), 500.0, false);
	ASSERT_TRUE(robot.init());
	const Eigen::VectorXd start = robot.jointPositions();
	JointPositionMotionGenerator::Parameters goal;
	goal.target = start;
	goal.target[0] = start[0] + 2.0; // 2 rad at 0.5 rad/s: seconds of motion
	goal.rateLimits = RateLimits{100.0, 0.5, 200.0, 2.0};
	PublicationWatcher watcher(robot);
	const MotionResult result = robot.startMotion(std::make_unique<JointPositionMotionGenerator>(std::move(goal)));
	ASSERT_TRUE(result.future);
	ASSERT_TRUE(watcher.waitUntil([&](int, const Eigen::VectorXd& last) { return last.size() == 7 && last[0] > start[0] + 1e-3; }));
	robot.controlInterface<StatusInterface>()->stopMotion();
	EXPECT_TRUE(waitFor(result));
	EXPECT_LT(robot.jointPositions()[0], start[0] + 1.9);
	EXPECT_FALSE(robot.isMoving());
}
