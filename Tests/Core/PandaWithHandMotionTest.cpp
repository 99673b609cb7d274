// The simulated Panda with hand: nine joints in the tree, seven on the arm's chain. Cartesian
// motions move the arm and leave the fingers where they were.

#include "FakeRobotControlStreamTestSupport.h"

#include "CartesianInterpolationMotionGenerator.h"
#include "Controllers/RuckigCartesianStreamingMotionGenerator.h"
#include "JointTrajectoryDataComponent.h"
#include "RobotTrajectory.h"

#include <Lib/TrackingSequence.h>

using namespace Vantorel::Robotics;
using namespace Vantorel::Testing::FakeRobot;

namespace
{
	std::shared_ptr<const RobotModel> pandaHand()
	{
		static const auto model = std::make_shared<const RobotModel>(
			RobotModel::loadFromBuffers(std::string(VANTOREL_SOURCE_DIR) + "/Resources/Robots/franka/franka_description",
				Vantorel::Testing::pandaArmHandUrdf(), Vantorel::Testing::pandaArmHandSrdf(), "panda_manipulator",
				{"panda_link0", "panda_link8", "panda_hand_tcp"}));
		return model;
	}

	/// The ready pose with the fingers 20 mm open.
	Eigen::VectorXd start()
	{
		Eigen::VectorXd q(9);
		q << 0, -M_PI / 4, 0, -3 * M_PI / 4, 0, M_PI / 2, M_PI / 4, 20.0, 20.0;
		return q;
	}

	/// The effector's world pose at the robot's current joints (not the last publication, which
	/// may still be on its way).
	Eigen::Isometry3d effectorOf(const SimulatedRobot& robot)
	{
		return robot.instance()->world_T_base() * *robot.instance()->forwardKinematics(robot.jointPositions())->base_T_effector;
	}

	/// Opened, at the start joints, running.
	bool startAt(SimulatedRobot& robot, const Eigen::VectorXd& q)
	{
		if (!robot.init() || !robot.open())
			return false;
		robot.setJointPositions(q);
		return robot.start() && robot.jointPositions() == q;
	}
}

TEST(PandaWithHandMotion, CartesianInterpolationOf100MillimetresEndsOnTargetWithTheFingersUnchanged)
{
	SimulatedRobot robot(pandaHand());
	ASSERT_TRUE(startAt(robot, start()));
	const Eigen::Isometry3d target = Eigen::Translation3d(60.0, -80.0, 0.0) * effectorOf(robot); // 100 mm

	// Cartesian streaming: the robot solves each set-point's inverse kinematics for the arm.
	CartesianInterpolationMotionGenerator::Parameters goal;
	goal.target = target;
	goal.rateLimits = RateLimits{100.0, 1.0, 200.0, 2.0};
	EXPECT_TRUE(waitFor(robot.controlInterface<CartesianStreamingControlInterface>()->startMotion(
		std::make_unique<CartesianInterpolationMotionGenerator>(std::move(goal)))));
	EXPECT_LT((effectorOf(robot).translation() - target.translation()).norm(), 1.0);
	const Eigen::VectorXd reached = robot.jointPositions();
	ASSERT_EQ(reached.size(), 9);
	EXPECT_EQ(reached.tail(2), start().tail(2));
	robot.close();
}

TEST(PandaWithHandMotion, StreamingGeneratorGoalEndsOnTargetWithTheFingersUnchanged)
{
	SimulatedRobot robot(pandaHand(), 1000.0);
	ASSERT_TRUE(startAt(robot, start()));
	const Eigen::Isometry3d target = Eigen::Translation3d(0.0, 60.0, -80.0) * effectorOf(robot);

	RuckigCartesianStreamingMotionGenerator::Parameters parameters;
	parameters.maxVelocity = 1.0;
	parameters.maxAcceleration = 3.0;
	parameters.maxJerk = 30.0;
	auto generator = std::make_unique<RuckigCartesianStreamingMotionGenerator>(std::move(parameters), robot.instance());
	ASSERT_TRUE(generator->setEndMotionWhenGoalReached(true));
	// The goal names the chain's tip, the hand's tool centre, which the model's effector is.
	ASSERT_TRUE(generator->updateGoal(target));
	EXPECT_TRUE(waitFor(robot.controlInterface<JointStreamingControlInterface>()->startMotion(std::move(generator))));
	EXPECT_LT((effectorOf(robot).translation() - target.translation()).norm(), 1.0);
	const Eigen::VectorXd reached = robot.jointPositions();
	ASSERT_EQ(reached.size(), 9);
	EXPECT_EQ(reached.tail(2), start().tail(2));
	robot.close();
}

TEST(PandaWithHandMotion, CartesianPoseAndTrajectorySamplesGiveWholeJointVectors)
{
	SimulatedRobot robot(pandaHand());
	ASSERT_TRUE(startAt(robot, start()));
	const Eigen::Isometry3d target = Eigen::Translation3d(-30.0, 0.0, 40.0) * effectorOf(robot);
	EXPECT_TRUE(robot.setCartesianPose(target));
	EXPECT_LT((effectorOf(robot).translation() - target.translation()).norm(), 0.05);
	EXPECT_EQ(robot.jointPositions().tail(2), start().tail(2));

	// Trajectory samples seed from the midpoints, so the fingers take theirs.
	LinearCartesianTrajectory trajectory(robot.instance());
	const Eigen::Isometry3d base_T_from = *robot.instance()->forwardKinematics(start())->base_T_effector;
	ASSERT_TRUE(trajectory.addPose(std::make_unique<RobotCartesianPose>(0.0, base_T_from)));
	ASSERT_TRUE(trajectory.addPose(std::make_unique<RobotCartesianPose>(1.0, Eigen::Translation3d(0.0, 50.0, 0.0) * base_T_from)));
	const auto sequence = trajectory.toTrackingSequence(3);
	ASSERT_TRUE(sequence);
	const auto* joints = sequence->components().dataComponent<JointTrajectoryDataComponent>();
	ASSERT_NE(joints, nullptr);
	ASSERT_EQ(joints->trajectory().size(), 3u);
	const Eigen::VectorXd midpoints = pandaHand()->validJointState(RobotModel::Midpoints).position.measured;
	for (std::size_t i = 0; i < 3; ++i)
	{
		SCOPED_TRACE(i);
		ASSERT_EQ(joints->trajectory()[i].size(), 9);
		EXPECT_EQ(joints->trajectory()[i].tail(2), midpoints.tail(2));
		const Eigen::Isometry3d sample(sequence->matrix(i));
		const auto reached = robot.instance()->forwardKinematics(joints->trajectory()[i]);
		ASSERT_TRUE(reached);
		EXPECT_LT((reached->base_T_effector->translation() - sample.translation()).norm(), 0.05);
	}
	robot.close();
}
