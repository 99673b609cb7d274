/*
 * Loads Panda and tiny robot models from description texts and checks what a RobotModel answers,
 * either against fixed numbers, against the solver called directly, or by feeding an inverse
 * result back into forward kinematics. Two distinctions run through the tests. Joint vectors may
 * have the length of the whole tree (9 for the Panda with hand) or of the main chain (7), and
 * prismatic values and poses are in millimetres at the model but in metres in the solver's chain
 * functions. A log sink is created after the model has loaded, so that the expected message counts
 * cover the queries alone.
 */
#include "Model/RobotModel.h"
#include "Model/RobotSolver.h"
#include "Model/RobotSolverAsync.h"
#include "Model/RobotTree.h"

#include <Support/CapturingLogSink.h>
#include <Support/ResourceFiles.h>
#include <Support/TinyRobot.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	const std::string kFrankaRoot = std::string(VANTOREL_SOURCE_DIR) + "/Resources/Robots/franka/franka_description";
	// Joint angles in radians, in chain order. The finished() call turns Eigen's comma initializer
	// into an actual vector.
	const Eigen::VectorXd kPandaReady = (Eigen::VectorXd(7) << 0, -M_PI / 4, 0, -3 * M_PI / 4, 0, M_PI / 2, M_PI / 4).finished();

	RobotModel pandaArm()
	{
		// The three names are base, flange and end effector, in that order. Flange and effector
		// are the same link here, so their poses must coincide.
		return RobotModel::loadFromBuffers(kFrankaRoot, Vantorel::Testing::pandaArmUrdf(), Vantorel::Testing::pandaArmSrdf(), "panda_arm",
			{"panda_link0", "panda_link8", "panda_link8"});
	}

	RobotModel pandaHand()
	{
		// The flange stays at panda_link8 while the effector moves on to the tool centre point, so
		// the transform between them is not the identity. The tree also gains two finger joints,
		// which makes full joint vectors 9 long instead of 7.
		return RobotModel::loadFromBuffers(kFrankaRoot, Vantorel::Testing::pandaArmHandUrdf(), Vantorel::Testing::pandaArmHandSrdf(), "panda_manipulator",
			{"panda_link0", "panda_link8", "panda_hand_tcp"});
	}

	/// The tiny robot's arm group, a chain from base_link to tool: joint_1, joint_2 and joint_3
	/// (prismatic) on the main chain, the two fingers beside it.
	RobotModel tinyRobot(const std::string& flange = "link_3")
	{
		// The empty base and effector names leave those frames for the loader to choose; just the
		// flange is named.
		return RobotModel::loadFromBuffers("", Vantorel::Testing::TinyRobot::urdf(), Vantorel::Testing::TinyRobot::srdf(), "arm", {"", flange, ""});
	}

	/// A configuration within 0.3 of the limit midpoints (and within the limits): close enough
	/// to a midpoint seed that the solver's 10 ms budget holds also on a slow or busy machine.
	Eigen::VectorXd randomNearMidpoints(const RobotModel& model, std::mt19937& rng)
	{
		// The model gives limits in its own units, so for a finger the offset of 0.3 is in
		// millimetres, for a revolute joint in radians. Clamping matters for a joint whose half
		// range is below 0.3. The generator is taken by reference so that successive calls
		// continue its sequence and give different configurations.
		const Eigen::VectorXd lower = model.validJointState(RobotModel::LowerLimits).position.measured;
		const Eigen::VectorXd upper = model.validJointState(RobotModel::UpperLimits).position.measured;
		Eigen::VectorXd q = (lower + upper) * 0.5;
		for (Eigen::Index i = 0; i < q.size(); ++i)
			q[i] = std::clamp(q[i] + std::uniform_real_distribution<double>(-0.3, 0.3)(rng), lower[i], upper[i]);
		return q;
	}
}

TEST(RobotModelQueries, ValidJointStatesFromTheLimits)
{
	const auto model = pandaArm();
	const auto midpoints = model.validJointState(RobotModel::Midpoints);
	ASSERT_EQ(midpoints.position.measured.size(), 7);
	const Eigen::VectorXd expected = (Eigen::VectorXd(7) << 0, 0, 0, -1.5708, 0, 1.8675, 0).finished();
	EXPECT_LT((midpoints.position.measured - expected).cwiseAbs().maxCoeff(), 1e-4) << midpoints.position.measured.transpose();
	EXPECT_FALSE(midpoints.velocity);
	EXPECT_FALSE(midpoints.torque);
	EXPECT_FALSE(midpoints.position.desired);

	// A value cast in from outside the three kinds used here gives zeros of the model's length
	// instead of an error.
	EXPECT_EQ(model.validJointState(static_cast<RobotModel::ValidStateType>(7)).position.measured, Eigen::VectorXd::Zero(7));

	// With true, joints() lists the movable joints in the order of the position vector, which is
	// what lets one index serve both. The limits are compared without tolerance.
	const auto joints = model.robotTreeRef()->segments()->joints(true);
	const Eigen::VectorXd lower = model.validJointState(RobotModel::LowerLimits).position.measured;
	const Eigen::VectorXd upper = model.validJointState(RobotModel::UpperLimits).position.measured;
	for (std::size_t i = 0; i < joints.size(); ++i)
	{
		EXPECT_EQ(lower[static_cast<Eigen::Index>(i)], joints[i]->limits().first);
		EXPECT_EQ(upper[static_cast<Eigen::Index>(i)], joints[i]->limits().second);
	}
	// The overload taking a double applies one value to every joint and clamps it to that joint's
	// limits: 5.0 ends at the upper limits, -5.0 at the lower ones.
	EXPECT_EQ(model.validJointState(5.0).position.measured, upper);
	EXPECT_EQ(model.validJointState(-5.0).position.measured, lower);
	// NaN must end at a real limit. Comparisons with NaN are false, so a bare std::clamp would
	// return the NaN and pass it on into the kinematics.
	EXPECT_EQ(model.validJointState(std::numeric_limits<double>::quiet_NaN()).position.measured, lower);
	const Eigen::VectorXd inside = model.validJointState(0.01).position.measured;
	// Joint 4 and joint 6 cannot reach 0.01; the others can.
	EXPECT_EQ(inside[0], 0.01);
	EXPECT_EQ(inside[3], upper[3]);
	// The range of joint 6 includes 0.01, so the value comes back unchanged, whereas joint 4 above
	// is clamped down to its upper limit.
	EXPECT_EQ(inside[5], 0.01);
}

TEST(RobotModelQueries, ValidJointStatesInModelUnitsForPrismaticJoints)
{
	const auto model = tinyRobot();
	// joint_1 (-1, 1), joint_2 continuous, joint_3 (-100, 200) mm, two fingers (0, 40) mm.
	const Eigen::VectorXd midpoints = model.validJointState(RobotModel::Midpoints).position.measured;
	ASSERT_EQ(midpoints.size(), 5);
	// (-100 + 200) / 2 = 50 for joint_3 and (0 + 40) / 2 = 20 for the first finger. The fingers
	// count here although they are not on the main chain.
	EXPECT_DOUBLE_EQ(midpoints[2], 50.0);
	EXPECT_DOUBLE_EQ(midpoints[3], 20.0);
}

TEST(RobotModelQueries, ForwardKinematicsRejectsAVectorOfTheWrongLength)
{
	const auto model = pandaArm();
	// One value too many, one too few, and none. The sink is created inside the loop, so each
	// length is checked against its own two messages, for example "8 != 7" as the second.
	for (const int length : {8, 6, 0})
	{
		SCOPED_TRACE(length);
		CapturingLogSink log;
		EXPECT_FALSE(model.forwardKinematics(Eigen::VectorXd::Zero(length)));
		const auto messages = log.messages();
		ASSERT_EQ(messages.size(), 2u);
		EXPECT_EQ(messages[0].level, 4);
		EXPECT_EQ(messages[0].category, "RobotArmCartesianState");
		EXPECT_EQ(messages[0].message, "Wrong number of joint positions!");
		EXPECT_EQ(messages[1].level, 4);
		EXPECT_EQ(messages[1].category, "RobotArmCartesianState");
		EXPECT_EQ(messages[1].message, std::to_string(length) + " != 7");
	}
}

TEST(RobotModelQueries, ForwardKinematicsGivesEveryMainChainSegmentInMillimetres)
{
	auto model = pandaArm();
	const auto solver = model.generateSolver();
	// The chain is fetched with the same base and tip as the model's frames, so its segment
	// indices line up with the entries of state->links.
	const auto chain = *model.robotTreeRef()->getChain("panda_link0", "panda_link8");
	CapturingLogSink log;
	const auto state = model.forwardKinematics(kPandaReady);
	ASSERT_TRUE(state);
	const auto segments = chain->segments();
	ASSERT_EQ(state->links.size(), segments.size());
	for (std::size_t i = 0; i < segments.size(); ++i)
	{
		EXPECT_EQ(state->links[i].first, segments[i]->name());
		// The solver's pose of segment i is in metres, so its translation is scaled by 1000 before
		// comparing: 0.30689 m becomes 306.89 mm. Rotations have no unit and are compared
		// directly.
		const Eigen::Isometry3d metres = *solver->chainFkPos(chain, kPandaReady, static_cast<int>(i));
		EXPECT_TRUE(state->links[i].second.translation().isApprox(metres.translation() * 1000.0, 1e-12));
		EXPECT_TRUE(state->links[i].second.linear().isApprox(metres.linear(), 1e-12));
	}
	ASSERT_TRUE(state->base_T_flange && state->base_T_effector);
	EXPECT_NEAR(state->base_T_flange->translation().x(), 306.89, 1e-2);
	EXPECT_NEAR(state->base_T_flange->translation().z(), 590.28, 1e-2);
	EXPECT_TRUE(state->base_T_effector->isApprox(*state->base_T_flange));
	EXPECT_TRUE(log.messages().empty());
}

TEST(RobotModelQueries, ForwardKinematicsOfATreeWithMoreJointsThanTheMainChain)
{
	const auto model = pandaHand();
	Eigen::VectorXd q(9);
	// Arm joints come first, then the two fingers at 35 mm each. The flange must still land at x =
	// 306.89, as in the model without a hand.
	q << kPandaReady, 35, 35;
	CapturingLogSink log;
	const auto state = model.forwardKinematics(q);
	ASSERT_TRUE(state);
	ASSERT_TRUE(state->base_T_flange);
	ASSERT_TRUE(state->base_T_effector);
	EXPECT_NEAR(state->base_T_flange->translation().x(), 306.89, 1e-2);
	// The fixed flange-to-effector transform is applied on the right, since it is expressed in the
	// flange frame.
	EXPECT_TRUE(state->base_T_effector->isApprox(*state->base_T_flange * model.flange_T_effector_original(), 1e-12));
	EXPECT_EQ(state->links.back().first, "panda_hand_tcp");
	EXPECT_TRUE(log.messages().empty());

	// The fingers are not on the main chain: their values change nothing.
	Eigen::VectorXd closed = q;
	closed.tail(2).setZero();
	EXPECT_TRUE(model.forwardKinematics(closed)->base_T_effector->isApprox(*state->base_T_effector, 1e-12));
	// Seven values would be enough for the main chain, but forward kinematics insists on the
	// length of the tree, which is 9 here.
	EXPECT_FALSE(model.forwardKinematics(kPandaReady));
}

TEST(RobotModelQueries, ForwardKinematicsWithoutFlangeLogsOnceAndKeepsTheEffector)
{
	// The empty second name leaves the model without a flange. That costs the flange pose and one
	// log message, while the link poses and the effector pose are still computed.
	const auto model = RobotModel::loadFromBuffers(kFrankaRoot, Vantorel::Testing::pandaArmUrdf(), Vantorel::Testing::pandaArmSrdf(), "panda_arm",
		{"panda_link0", "", "panda_link8"});
	EXPECT_EQ(model.flangeName(), std::nullopt);
	CapturingLogSink log;
	const auto state = model.forwardKinematics(kPandaReady);
	ASSERT_TRUE(state);
	EXPECT_EQ(state->links.size(), 9u);
	EXPECT_FALSE(state->base_T_flange);
	EXPECT_TRUE(state->base_T_effector);
	ASSERT_EQ(log.messages().size(), 1u);
	EXPECT_EQ(log.count(1, "", "The robot model doesn't specify a flange frame, can't perform forward kinematics"), 1);
}

TEST(RobotModelQueries, PrismaticJointValuesAreMillimetres)
{
	const auto model = tinyRobot();
	Eigen::VectorXd q = Eigen::VectorXd::Zero(5);
	const auto atZero = model.forwardKinematics(q);
	// With the other main chain joints at zero, joint_3 slides along the base's z axis, so 100
	// must move the flange by exactly 100 mm.
	q[2] = 100.0;
	q[4] = 30.0; // finger_b is beside the main chain
	const auto extended = model.forwardKinematics(q);
	ASSERT_TRUE(atZero && extended);
	ASSERT_TRUE(atZero->base_T_flange && extended->base_T_flange);
	EXPECT_TRUE((extended->base_T_flange->translation() - atZero->base_T_flange->translation()).isApprox(Eigen::Vector3d(0, 0, 100), 1e-9));

	// IK of that pose answers in millimetres too.
	const auto solution = model.inverseKinematics(*extended->base_T_effector, Eigen::VectorXd());
	ASSERT_TRUE(solution) << solution.error().message();
	ASSERT_EQ(solution->size(), 3);
	// The solution holds the three chain joints, but forward kinematics needs all five, so the
	// fingers are filled with zeros. Poses are compared rather than joint values, because
	// different joint values may reach the same pose.
	Eigen::VectorXd reached = Eigen::VectorXd::Zero(5);
	reached.head(3) = *solution;
	const auto reachedState = model.forwardKinematics(reached);
	ASSERT_TRUE(reachedState && reachedState->base_T_effector);
	EXPECT_LT((reachedState->base_T_effector->translation() - extended->base_T_effector->translation()).norm(), 0.1) << solution->transpose();
}

TEST(RobotModelQueries, InverseKinematicsReachesPosesOfBothPandaModels)
{
	// The fixed seed repeats the same sequence of draws on each run with a given standard library.
	// Both models share the generator, so the second one continues where the first stopped.
	std::mt19937 rng(11);
	for (const bool withHand : {false, true})
	{
		SCOPED_TRACE(withHand ? "arm with hand" : "arm");
		const auto model = withHand ? pandaHand() : pandaArm();
		for (int trial = 0; trial < 5; ++trial)
		{
			const Eigen::VectorXd q = randomNearMidpoints(model, rng);
			const Eigen::Isometry3d target = *model.forwardKinematics(q)->base_T_effector;
			// An empty seed (the chain's midpoints) and a seed of the tree's length both work.
			for (const Eigen::VectorXd& seed : {Eigen::VectorXd(), model.validJointState(RobotModel::Midpoints).position.measured})
			{
				const auto solution = model.inverseKinematics(target, seed);
				ASSERT_TRUE(solution) << solution.error().message();
				ASSERT_EQ(solution->size(), 7);
				// Starting from q keeps the finger values where the tree has them. For the arm
				// alone, head(7) replaces the whole vector.
				Eigen::VectorXd full = q;
				full.head(7) = *solution;
				const Eigen::Isometry3d reached = *model.forwardKinematics(full)->base_T_effector;
				EXPECT_LT((reached.translation() - target.translation()).norm(), 0.05);
				// The transposed reached rotation times the target is the rotation still missing
				// between them. Its angle is zero when both agree, whatever the axis.
				EXPECT_LT(Eigen::AngleAxisd(reached.linear().transpose() * target.linear()).angle(), 1e-4);
			}
		}
	}
}

TEST(RobotModelQueries, VelocityIkConvertsUnitsAndTakesTheRotationVectorOfAStep)
{
	auto model = pandaArm();
	const auto solver = model.generateSolver();
	const auto chain = *model.robotTreeRef()->getChain("panda_link0", "panda_link8");
	const auto jacobian = model.computeJacobian(kPandaReady);
	ASSERT_TRUE(jacobian);

	// 10 mm/s along x reaches the solver as 0.01 m/s.
	const auto linear = model.inverseKinematicsVel(Eigen::Vector3d(10, 0, 0), Eigen::Vector3d::Zero(), kPandaReady);
	ASSERT_TRUE(linear);
	Eigen::Matrix<double, 6, 1> twist;
	twist << 0.01, 0, 0, 0, 0, 0;
	EXPECT_TRUE(linear->isApprox(*solver->chainIkVel(chain, twist, kPandaReady), 1e-12));
	// Multiplying the Jacobian by the joint velocities gives back the twist they produce, with the
	// linear part in the first three rows and the angular part in the last three. Seven joints for
	// six rows leave many solutions, so the twist is the meaningful thing to check.
	EXPECT_TRUE((*jacobian * *linear).isApprox(twist, 1e-6)) << (*jacobian * *linear).transpose();

	struct Case
	{
		const char* name;
		Eigen::Matrix4d step;
		Eigen::Matrix<double, 6, 1> expected;
	};
	Eigen::Matrix4d turn = Eigen::Matrix4d::Identity();
	turn.topLeftCorner<3, 3>() = Eigen::AngleAxisd(-0.01, Eigen::Vector3d::UnitX()).toRotationMatrix();
	Eigen::Matrix4d turnAndShift = turn;
	turnAndShift.topRightCorner<3, 1>() = Eigen::Vector3d(0, 5, 0);
	// This case tells a rotation vector from Euler angles. The expected twist has 0.02 / sqrt(2),
	// about 0.01414, in x and y and zero in z, while Euler angles of the same turn would put about
	// 0.0001 in z, far above the tolerance of 1e-6.
	Eigen::Matrix4d tilted = Eigen::Matrix4d::Identity();
	tilted.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.02, Eigen::Vector3d(1, 1, 0).normalized()).toRotationMatrix();
	const std::vector<Case> cases = {
		{"identity", Eigen::Matrix4d::Identity(), Eigen::Matrix<double, 6, 1>::Zero()},
		{"-0.01 rad about x", turn, (Eigen::Matrix<double, 6, 1>() << 0, 0, 0, -0.01, 0, 0).finished()},
		{"turn and shift", turnAndShift, (Eigen::Matrix<double, 6, 1>() << 0, 0.005, 0, -0.01, 0, 0).finished()},
		{"0.02 rad about (1, 1, 0)", tilted, (Eigen::Matrix<double, 6, 1>() << 0, 0, 0, 0.02 / std::sqrt(2.0), 0.02 / std::sqrt(2.0), 0).finished()},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		// The step's translation is in millimetres and counts as a velocity in metres per second:
		// a shift of 5 gives 0.005.
		const auto velocities = model.inverseKinematicsVel(c.step, kPandaReady);
		ASSERT_TRUE(velocities);
		const Eigen::Matrix<double, 6, 1> achieved = *jacobian * *velocities;
		EXPECT_LT((achieved - c.expected).cwiseAbs().maxCoeff(), 1e-6) << achieved.transpose();
	}
}

TEST(RobotModelQueries, JacobianAndDynamicsOfTheMainChainAlsoFromATreeVector)
{
	auto arm = pandaArm();
	const auto hand = pandaHand();
	const auto solver = arm.generateSolver();
	const auto chain = *arm.robotTreeRef()->getChain("panda_link0", "panda_link8");
	// The tree vectors append finger values to the chain's seven. The model must pick out the
	// chain's part itself, so results keep 7 columns or entries.
	Eigen::VectorXd treeVector(9);
	treeVector << kPandaReady, 10, 10;
	const Eigen::VectorXd qdot = Eigen::VectorXd::Constant(7, 0.5);
	Eigen::VectorXd treeVelocities(9);
	treeVelocities << qdot, 0, 0;

	const auto jacobian = arm.computeJacobian(kPandaReady);
	const auto gravity = arm.computeGravity(kPandaReady);
	const auto coriolis = arm.computeCoriolis(kPandaReady, qdot);
	ASSERT_TRUE(jacobian && gravity && coriolis);
	EXPECT_EQ(jacobian->cols(), 7);
	EXPECT_TRUE(jacobian->isApprox(*solver->chainJac(chain, kPandaReady)));
	EXPECT_TRUE(gravity->isApprox(*solver->chainGravity(chain, kPandaReady)));
	EXPECT_TRUE(coriolis->isApprox(*solver->chainCoriolis(chain, kPandaReady, qdot)));

	// The hand model's main chain ends 0.1034 m further on: the Jacobian differs, its size does not.
	const auto handJacobian = hand.computeJacobian(treeVector);
	ASSERT_TRUE(handJacobian) << handJacobian.error().message();
	EXPECT_EQ(handJacobian->cols(), 7);
	const auto handGravity = hand.computeGravity(treeVector);
	ASSERT_TRUE(handGravity);
	EXPECT_EQ(handGravity->size(), 7);
	const auto handCoriolis = hand.computeCoriolis(treeVector, treeVelocities);
	ASSERT_TRUE(handCoriolis);
	EXPECT_EQ(handCoriolis->size(), 7);

	EXPECT_FALSE(arm.computeGravity(Eigen::VectorXd::Zero(3)));
}

TEST(RobotModelQueries, FramesGroupsAndJoints)
{
	const auto model = pandaHand();
	EXPECT_EQ(model.numberOfJoints(), 9u);
	const auto active = model.jointNames(true);
	ASSERT_EQ(active.size(), 9u);
	EXPECT_EQ(active.front(), "panda_joint1");
	EXPECT_EQ(active.back(), "panda_finger_joint2");
	// With false, fixed joints are listed too, which gives one name per segment of the tree.
	EXPECT_EQ(model.jointNames(false).size(), model.robotTreeRef()->numSegments());

	EXPECT_EQ(model.planningGroupNames(), (std::vector<std::string>{"panda_manipulator", "panda_arm", "hand"}));
	EXPECT_EQ(model.groups()->names(), (std::vector<std::string>{"panda_manipulator", "panda_arm", "hand"}));
	EXPECT_EQ(model.group()->name(), "panda_manipulator");
	ASSERT_TRUE(model.group("hand"));
	EXPECT_EQ((*model.group("hand"))->name(), "hand");
	EXPECT_FALSE(model.group("no_such_group"));
	// The main group is separate from the SRDF's groups: "main" does not appear in the names
	// above.
	EXPECT_EQ(model.mainGroup()->name(), "main");

	// "ready" and "extended" are defined for two groups each: the first in the SRDF wins.
	const auto states = model.groupStates();
	ASSERT_EQ(states.size(), 4u);
	EXPECT_EQ(states.at("ready").group, "panda_manipulator");
	EXPECT_EQ(states.at("open").group, "hand");
	// Group states are not converted to model units: the finger stays at 0.035 instead of becoming
	// 35 mm.
	EXPECT_EQ(states.at("open").jointValues.at("panda_finger_joint1"), std::vector<double>{0.035});
}

TEST(RobotModelQueries, PlanningGroupNamesListGroupsTheTreeCouldNotBuild)
{
	// The group ghost names a link that the URDF lacks. Loading still succeeds and the name stays
	// listed, so a listed name is no proof that groups() holds the group.
	const std::string srdf = Vantorel::Testing::TinyRobot::srdfWith(R"(
  <group name="arm"><chain base_link="base_link" tip_link="tool"/></group>
  <group name="ghost"><link name="no_such_link"/></group>)");
	const auto model = RobotModel::loadFromBuffers("", Vantorel::Testing::TinyRobot::urdf(), srdf, "arm", {});
	EXPECT_EQ(model.planningGroupNames(), (std::vector<std::string>{"arm", "ghost"}));
	EXPECT_FALSE(model.groups()->has("ghost"));
}

TEST(RobotModelQueries, GeneratedSolversShareTheModelsTree)
{
	const auto model = pandaArm();
	const auto solver = model.generateSolver();
	ASSERT_NE(solver, nullptr);
	const auto poses = solver->treeFk(kPandaReady);
	ASSERT_TRUE(poses);
	// Unlike chainFkPos, treeFk already answers in millimetres, so no scaling is needed.
	EXPECT_TRUE(poses->at("panda_link8").isApprox(*model.forwardKinematics(kPandaReady)->base_T_flange, 1e-9));

	const auto async = model.generateSolverAsync();
	ASSERT_NE(async, nullptr);
	// Not started: a request answers at once with the stopped error.
	auto stopped = async->requestFk(model.mainGroup(), kPandaReady);
	// A wait of zero seconds is ready only if the answer was set before the request returned. A
	// request left in a queue would fail here.
	ASSERT_EQ(stopped.wait_for(std::chrono::seconds(0)), std::future_status::ready);
	EXPECT_FALSE(stopped.get());
	ASSERT_TRUE(async->start());
	auto running = async->requestFk(model.mainGroup(), kPandaReady);
	// The 30 seconds are an upper bound, so that a worker that never answers fails the test
	// instead of blocking it in get().
	ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
	const auto asyncPoses = running.get();
	ASSERT_TRUE(asyncPoses);
	EXPECT_TRUE(asyncPoses->at("panda_link8").isApprox(poses->at("panda_link8"), 1e-12));
}
