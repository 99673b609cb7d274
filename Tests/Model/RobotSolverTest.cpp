/*
 * Checks the kinematics and dynamics of the synchronous solver against known poses, gravity
 * torques worked out by hand, and round trips through its own queries. Units need care: chain
 * poses come in metres, whereas tree poses and the targets of inverse kinematics are in
 * millimetres. Joint values are radians, or millimetres for prismatic joints, while the Jacobian
 * and twists are SI. Queries report failure in their result, and only the constructor is expected
 * to throw. A solver works on a pointer to its tree, so each test builds the tree first and keeps
 * it alive for as long as the solver.
 */
#include "Model/RobotSolver.h"
#include "Model/RobotTree.h"
#include "Model/RobotTreeKDL.h"

#include <Support/CapturingLogSink.h>
#include <Support/ResourceFiles.h>
#include <Support/TinyRobot.h>

#include <Support/Retried.h>

#include <gtest/gtest.h>

#include <kdl/tree.hpp>

#include <cmath>
#include <random>
#include <thread>

using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	const Eigen::VectorXd kPandaReady = (Eigen::VectorXd(7) << 0, -M_PI / 4, 0, -3 * M_PI / 4, 0, M_PI / 2, M_PI / 4).finished();

	struct Panda
	{
		explicit Panda(bool withHand = false)
			: tree(withHand ? Vantorel::Testing::pandaArmHandUrdf() : Vantorel::Testing::pandaArmUrdf(),
				  withHand ? Vantorel::Testing::pandaArmHandSrdf() : Vantorel::Testing::pandaArmSrdf()),
			  solver(&tree), arm(*tree.getChain("panda_link0", "panda_link8"))
		{
		}
		// The order matters: the solver takes the address of the tree and the chain is looked up
		// in it, so the tree has to be built first and destroyed last.
		RobotTree tree;
		RobotSolver solver;
		std::shared_ptr<const RobotChain> arm;
	};

	using Vantorel::Testing::retried;

	/// Gravity torques computed by hand from the link masses and centres of mass: each joint
	/// must hold the weight of everything beyond it.
	Eigen::VectorXd gravityByHand(const RobotTree& tree, const RobotSolver& solver, const Eigen::VectorXd& q)
	{
		const auto chain = *tree.getChain("panda_link0", "panda_link8");
		const auto segments = chain->segments();
		const KDL::Tree& kdl = *tree.tree();
		// Gravity in m/s², pointing down the z axis of the base. The frames below are in metres,
		// so the torques come out in newton metres.
		Eigen::Vector3d g(0, 0, -9.81);
		std::vector<Eigen::Isometry3d> frames;
		for (size_t i = 0; i < segments.size(); ++i)
			frames.push_back(*solver.chainFkPos(chain, q, static_cast<int>(i)));
		Eigen::VectorXd tau = Eigen::VectorXd::Zero(q.size());
		// Counts only the joints that move. Fixed segments are skipped in the loop without using
		// up an entry of the result, so the entries stay in line with q.
		int joint = 0;
		// Segment 0 is the base of the chain. The joint it hangs from is not part of the chain, so
		// the loop starts at 1.
		for (size_t i = 1; i < segments.size(); ++i)
		{
			if (!segments[i]->joint()->isActive())
				continue;
			// Joint i turns about the z axis of segment i's frame (the URDF joint axes are z).
			const Eigen::Vector3d axis = frames[i].linear().col(2);
			const Eigen::Vector3d origin = frames[i].translation();
			double torque = 0;
			// The sum starts at i itself, because the link of segment i already turns with joint
			// i.
			for (size_t j = i; j < segments.size(); ++j)
			{
				// KDL gives the centre of mass in the segment's own frame, so it is carried into
				// the base frame before the lever arm is taken.
				const KDL::RigidBodyInertia inertia = kdl.getSegment(segments[j]->name())->second.segment.getInertia();
				const Eigen::Vector3d com = frames[j] * Eigen::Vector3d(inertia.getCOG().x(), inertia.getCOG().y(), inertia.getCOG().z());
				// The joint has to oppose the weight, hence the minus. For 1 kg at 0.5 m along x
				// and an axis along y, the weight's moment is 4.905 Nm, so the joint contributes
				// -4.905 Nm.
				torque -= axis.dot((com - origin).cross(inertia.getMass() * g));
			}
			tau[joint++] = torque;
		}
		return tau;
	}
}

TEST(RobotSolver, PandaFlangePosesMatchTheKinematicFigures)
{
	Panda panda;
	// An index of -1 asks for the last segment of the chain, here the flange, and 0 asks for the
	// base.
	const auto zero = panda.solver.chainFkPos(panda.arm, Eigen::VectorXd::Zero(7), -1);
	ASSERT_TRUE(zero);
	EXPECT_TRUE(zero->translation().isApprox(Eigen::Vector3d(0.088, 0, 0.926), 1e-9));
	// This matrix is a half turn about x: the flange's z axis points straight down when all joints
	// are at zero.
	EXPECT_TRUE(zero->linear().isApprox(Eigen::Vector3d(1, -1, -1).asDiagonal().toDenseMatrix(), 1e-9));

	const auto ready = panda.solver.chainFkPos(panda.arm, kPandaReady, -1);
	ASSERT_TRUE(ready);
	// The expected figures are rounded to five decimals, so the tolerance is 1e-5 m and no
	// tighter.
	EXPECT_NEAR(ready->translation().x(), 0.30689, 1e-5);
	EXPECT_NEAR(ready->translation().y(), 0.0, 1e-5);
	EXPECT_NEAR(ready->translation().z(), 0.59028, 1e-5);

	const auto base = panda.solver.chainFkPos(panda.arm, kPandaReady, 0);
	ASSERT_TRUE(base);
	EXPECT_TRUE(base->isApprox(Eigen::Isometry3d::Identity()));
}

TEST(RobotSolver, JacobianAndDynamicsOfThePanda)
{
	Panda panda;
	const auto jacobian = panda.solver.chainJac(panda.arm, kPandaReady);
	ASSERT_TRUE(jacobian);
	EXPECT_EQ(jacobian->rows(), 6);
	EXPECT_EQ(jacobian->cols(), 7);

	const auto gravity = panda.solver.chainGravity(panda.arm, kPandaReady);
	ASSERT_TRUE(gravity);
	// Without this lower bound the comparison below could also pass if both sides were zero.
	EXPECT_GT(gravity->norm(), 1.0);
	const Eigen::VectorXd expected = gravityByHand(panda.tree, panda.solver, kPandaReady);
	EXPECT_LT((*gravity - expected).cwiseAbs().maxCoeff(), 1e-6) << gravity->transpose() << "\n" << expected.transpose();

	// Coriolis torques are quadratic in the joint velocities, so they vanish when the arm is at
	// rest.
	const auto atRest = panda.solver.chainCoriolis(panda.arm, kPandaReady, Eigen::VectorXd::Zero(7));
	ASSERT_TRUE(atRest);
	EXPECT_LT(atRest->norm(), 1e-12);
	const auto moving = panda.solver.chainCoriolis(panda.arm, kPandaReady, Eigen::VectorXd::Constant(7, 1.0));
	ASSERT_TRUE(moving);
	EXPECT_GT(moving->norm(), 1e-3);
}

TEST(RobotSolver, PositionIkReachesPosesFromRandomJointsAndRejectsUnreachableOnes)
{
	Panda panda;
	// A fixed seed produces the same ten poses in every run with the same standard library, so a
	// failure can be repeated.
	std::mt19937 rng(7);
	const auto joints = panda.arm->joints(true);
	for (int trial = 0; trial < 10; ++trial)
	{
		Eigen::VectorXd q(7);
		for (int j = 0; j < 7; ++j)
		{
			const auto [lower, upper] = joints[j]->limits();
			// The joints stay 0.1 rad inside their limits. The seed below adds 0.05 rad to each,
			// so it remains within the limits too.
			q[j] = std::uniform_real_distribution<double>(lower + 0.1, upper - 0.1)(rng);
		}
		Eigen::Isometry3d target = *panda.solver.chainFkPos(panda.arm, q, -1);
		target.translation() *= 1000.0;
		const Eigen::VectorXd seed = q + Eigen::VectorXd::Constant(7, 0.05);
		const auto solved = retried([&] { return panda.solver.chainIkPos(panda.arm, target, seed); });
		ASSERT_TRUE(solved) << solved.error().message();
		Eigen::Isometry3d reached = *panda.solver.chainFkPos(panda.arm, *solved, -1);
		// The bound allows 1e-5 m on each axis. In millimetres that is 0.01, and times the square
		// root of three it is about 0.017 along the diagonal.
		EXPECT_LT((reached.translation() * 1000.0 - target.translation()).norm(), 1e-5 * 1000.0 * std::sqrt(3.0));
		// The product is the rotation still left between the reached and the wanted pose, and its
		// angle says how far they are apart in radians.
		EXPECT_LT(Eigen::AngleAxisd(reached.linear().transpose() * target.linear()).angle(), 1e-4);
	}

	Eigen::Isometry3d far = Eigen::Isometry3d::Identity();
	// Five metres from the base is far beyond the arm's reach, so the search has to give up with
	// an error from the solver library.
	far.translation() = Eigen::Vector3d(5000, 0, 0);
	const auto unreachable = panda.solver.chainIkPos(panda.arm, far, std::nullopt);
	ASSERT_FALSE(unreachable);
	EXPECT_EQ(unreachable.error().domain(), "TRAK_IK");
	EXPECT_EQ(unreachable.error().id(), -3);
	EXPECT_EQ(unreachable.error().message(), "Failed to find a solution");
}

TEST(RobotSolver, DefaultIkSeedComesFromTheChainOnAModelWithMoreJoints)
{
	// With the hand the tree has nine movable joints but the chain only seven. A default seed made
	// from the tree's joints would have the wrong length for the chain.
	Panda panda(true);
	Eigen::Isometry3d target = *panda.solver.chainFkPos(panda.arm, kPandaReady, -1);
	target.translation() *= 1000.0;
	const auto solved = retried([&] { return panda.solver.chainIkPos(panda.arm, target, std::nullopt); });
	ASSERT_TRUE(solved) << solved.error().message();
	EXPECT_EQ(solved->size(), 7);
}

TEST(RobotSolver, UnknownChainIsAnErrorFromEveryQuery)
{
	Panda panda;
	// A chain object naming segments the tree does not have.
	const auto hand = *panda.tree.getChain("panda_link0", "panda_link8");
	// The joints are real ones borrowed from the arm, but the link names do not occur in the tree,
	// so looking up the chain must fail.
	auto bogus = std::make_shared<const RobotChain>(std::vector<std::shared_ptr<const RobotSegment>>{
		std::make_shared<const RobotSegment>(RobotLink("nowhere", {}), hand->segments().front()->joint()),
		std::make_shared<const RobotSegment>(RobotLink("nothing", {}), hand->segments().back()->joint())});
	CapturingLogSink log;
	const Eigen::VectorXd q = Eigen::VectorXd::Zero(7);
	EXPECT_FALSE(panda.solver.chainFkPos(bogus, q, -1));
	EXPECT_FALSE(panda.solver.chainIkPos(bogus, Eigen::Isometry3d::Identity(), std::nullopt));
	EXPECT_FALSE(panda.solver.chainIkVel(bogus, Eigen::Matrix<double, 6, 1>::Zero(), q));
	EXPECT_FALSE(panda.solver.chainJac(bogus, q));
	EXPECT_FALSE(panda.solver.chainCoriolis(bogus, q, q));
	EXPECT_FALSE(panda.solver.chainGravity(bogus, q));
	// Six queries give six entries: each of them reports the bad chain once, in addition to the
	// error in its result.
	EXPECT_EQ(log.count("Invalid chain in tree"), 6);
}

TEST(RobotSolver, RejectsTreesItCannotSolve)
{
	try
	{
		RobotSolver solver(nullptr);
		FAIL() << "expected an exception";
	}
	catch (const std::runtime_error& e)
	{
		// There is no object to carry an error when construction fails, so a missing tree is the
		// one case in these tests that ends in an exception.
		EXPECT_STREQ(e.what(), "RobotSolver: Unsupported solver");
	}
}

TEST(RobotSolverTree, TreeFkGivesOnePosePerSegmentInMillimetres)
{
	RobotTree tree(Vantorel::Testing::TinyRobot::urdf(), Vantorel::Testing::TinyRobot::srdf());
	RobotSolver solver(&tree);
	const unsigned movable = tree.numJoints(true);
	Eigen::VectorXd q = Eigen::VectorXd::Zero(movable);
	const auto at0 = solver.treeFk(q);
	ASSERT_TRUE(at0);
	EXPECT_EQ(at0->size(), tree.numSegments());
	for (const auto& name : tree.segments()->names())
		EXPECT_EQ(at0->count(name), 1u) << name;

	// joint_3 is the third movable joint in tree order and prismatic: 100 mm moves link_3 by 100 mm.
	const auto joints = tree.segments()->joints(true);
	// The position is looked up by name and not assumed. It stays -1 if joint_3 is missing, and
	// the assertion below then stops the test before q is indexed with it.
	int prismatic = -1;
	for (size_t i = 0; i < joints.size(); ++i)
		if (joints[i]->name() == "joint_3")
			prismatic = static_cast<int>(i);
	ASSERT_GE(prismatic, 0);
	q[prismatic] = 100.0;
	const auto moved = solver.treeFk(q);
	ASSERT_TRUE(moved);
	EXPECT_NEAR((moved->at("link_3").translation() - at0->at("link_3").translation()).norm(), 100.0, 1e-9);
	// The link before the sliding joint must stay where it was. Otherwise the 100 mm would have
	// been given to the wrong joint.
	EXPECT_NEAR((moved->at("link_2").translation() - at0->at("link_2").translation()).norm(), 0.0, 1e-9);

	CapturingLogSink log;
	// The vector is one value too short for the tree. The query has to answer with an error.
	EXPECT_FALSE(solver.treeFk(Eigen::VectorXd::Zero(movable - 1))) << "a short joint vector is refused, never read past its end";
}

TEST(RobotSolverTree, GroupIkSolvesTheArmAndKeepsTheFingersOfTheSeed)
{
	Panda panda(true);
	const auto group = *panda.tree.group("panda_arm");
	const unsigned movable = panda.tree.numJoints(true);
	// The vectors below are written out with nine values, so the test stops here if the model has
	// another number of joints.
	ASSERT_EQ(movable, 9u);
	Eigen::VectorXd seed(9);
	seed << 0, -0.5, 0, -2.0, 0, 1.5, 0.5, 20.0, 20.0;  // fingers in millimetres
	Eigen::VectorXd goal(9);
	goal << kPandaReady, 20.0, 20.0;
	// The goal joints are turned into a pose by the tree query. The target is thus known to be
	// reachable and is already in millimetres.
	const auto poses = panda.solver.treeFk(goal);
	ASSERT_TRUE(poses);
	const auto solved = retried([&] { return panda.solver.groupIk(group, {{"panda_link8", poses->at("panda_link8")}}, seed); });
	ASSERT_TRUE(solved) << solved.error().message();
	ASSERT_EQ(solved->size(), 9);
	// The fingers lie outside the arm group, so they are compared for equality with the seed and
	// not within a solver tolerance.
	EXPECT_DOUBLE_EQ((*solved)[7], 20.0);
	EXPECT_DOUBLE_EQ((*solved)[8], 20.0);
	const auto reached = panda.solver.treeFk(*solved);
	EXPECT_LT((reached->at("panda_link8").translation() - poses->at("panda_link8").translation()).norm(), 1e-2);
}

TEST(RobotSolverTree, GroupIkOfAnUnknownGroupIsAnError)
{
	Panda panda(true);
	// The group has a name the tree does not know and no segments. Its map needs the comparator
	// passed in because it starts empty.
	auto unknown = std::make_shared<const RobotGroup>("no_such_group", RobotSegmentMap(std::less<std::string>()));
	CapturingLogSink log;
	const auto result = panda.solver.groupIk(unknown, {}, std::nullopt);
	EXPECT_FALSE(result);
}

TEST(RobotSolver, ConcurrentQueriesOnOneSolverAgree)
{
	Panda panda;
	Eigen::Isometry3d target = *panda.solver.chainFkPos(panda.arm, kPandaReady, -1);
	target.translation() *= 1000.0;
	std::vector<std::thread> threads;
	// The worker threads only count failures, and the test thread checks the total after joining
	// them. The counter is atomic because four threads may raise it together.
	std::atomic<int> failures{0};
	for (int t = 0; t < 4; ++t)
		threads.emplace_back([&] {
			for (int i = 0; i < 5; ++i)
			{
				// The seed already is a solution for the target, so the search is short and the
				// test concentrates on sharing one solver between threads.
				if (!retried([&] { return panda.solver.chainIkPos(panda.arm, target, kPandaReady); }))
					++failures;
				if (!panda.solver.chainGravity(panda.arm, kPandaReady))
					++failures;
			}
		});
	// The threads use local variables of this test by reference, so all of them must have ended
	// before it returns.
	for (auto& t : threads)
		t.join();
	EXPECT_EQ(failures.load(), 0);
}

TEST(RobotSolver, ChainWhoseBaseHasAMovingJointSolvesWithTheChainsOwnJoints)
{
	RobotTree tree(Vantorel::Testing::TinyRobot::urdf(), Vantorel::Testing::TinyRobot::srdf());
	RobotSolver solver(&tree);
	// link_1 hangs from the moving joint_1, which is not part of the chain below link_1.
	const auto chain = *tree.getChain("link_1", "tool");
	// Only joint_2 and joint_3 belong to this chain, so the vector has two values and no entry for
	// joint_1 above the base.
	const Eigen::VectorXd q = (Eigen::VectorXd(2) << 0.3, 0.05).finished();
	Eigen::Isometry3d target = *solver.chainFkPos(chain, q, -1);
	target.translation() *= 1000.0;
	// With no seed given, the solver has to make one for the chain's own two joints.
	const auto solved = retried([&] { return solver.chainIkPos(chain, target, std::nullopt); });
	ASSERT_TRUE(solved) << solved.error().message();
	EXPECT_EQ(solved->size(), 2);
}

TEST(RobotSolver, ChainQueriesTakeTheChainsOrTheTreesJointVectorAndNameBothLengthsOtherwise)
{
	Panda panda(true);
	Eigen::VectorXd tree(9);
	// The chain's joints come first in the tree's order here, followed by the two fingers. The
	// chain query has to pick its own seven values and ignore the rest.
	tree << kPandaReady, 30.0, 30.0; // fingers in millimetres
	const auto fromChain = panda.solver.chainFkPos(panda.arm, kPandaReady, -1);
	const auto fromTree = panda.solver.chainFkPos(panda.arm, tree, -1);
	ASSERT_TRUE(fromChain && fromTree);
	EXPECT_TRUE(fromTree->isApprox(*fromChain, 1e-12));
	EXPECT_TRUE(panda.solver.chainJac(panda.arm, tree)->isApprox(*panda.solver.chainJac(panda.arm, kPandaReady)));

	// A seed of the tree's length seeds the chain from its own entries.
	Eigen::Isometry3d target = *fromChain;
	target.translation() *= 1000.0;
	const auto solved = panda.solver.chainIkPos(panda.arm, target, tree);
	ASSERT_TRUE(solved) << solved.error().message();
	EXPECT_EQ(solved->size(), 7);

	// Eight values fit neither the chain's seven nor the tree's nine, so the solver cannot tell
	// which entries are meant and has to refuse.
	const Eigen::VectorXd eight = Eigen::VectorXd::Zero(8);
	for (const auto& error : {panda.solver.chainFkPos(panda.arm, eight, -1).error(), panda.solver.chainGravity(panda.arm, eight).error()})
		EXPECT_EQ(error.message(), "The joint vector has 8 values; the chain panda_link0->panda_link8 takes 7 and the tree 9");
	// The same length rule applies to seeds and velocities, but the message starts with the name
	// of the vector that was wrong.
	const auto badSeed = panda.solver.chainIkPos(panda.arm, target, eight);
	ASSERT_FALSE(badSeed);
	EXPECT_EQ(badSeed.error().message(), "The seed has 8 values; the chain panda_link0->panda_link8 takes 7 and the tree 9");
	// The positions have the right length, so the error must come from the velocity vector.
	const auto badVelocities = panda.solver.chainCoriolis(panda.arm, kPandaReady, eight);
	ASSERT_FALSE(badVelocities);
	EXPECT_EQ(badVelocities.error().message(),
		"The joint velocity vector has 8 values; the chain panda_link0->panda_link8 takes 7 and the tree 9");
}

TEST(RobotSolver, PrismaticChainValuesAreMillimetresInAndOut)
{
	RobotTree tree(Vantorel::Testing::TinyRobot::urdf(), Vantorel::Testing::TinyRobot::srdf());
	RobotSolver solver(&tree);
	// joint_1, joint_2 and the prismatic joint_3 along the z axis of link_2.
	const auto chain = *tree.getChain("base_link", "tool");
	// The first two entries are radians and the third is millimetres, in the order of the chain's
	// joints.
	const Eigen::Vector3d q0(0.0, 0.0, 0.0);
	const Eigen::Vector3d q100(0.0, 0.0, 100.0);
	const auto at0 = solver.chainFkPos(chain, q0, -1);
	const auto at100 = solver.chainFkPos(chain, q100, -1);
	ASSERT_TRUE(at0 && at100);
	// 100 mm of joint_3 moves the tool by 0.1 m (chainFkPos answers in metres), straight up.
	EXPECT_TRUE((at100->translation() - at0->translation()).isApprox(Eigen::Vector3d(0, 0, 0.1), 1e-12));

	// IK gives the joint back in millimetres: the URDF's 0.05 m is 50.
	const Eigen::Vector3d q(0.2, -0.3, 50.0);
	Eigen::Isometry3d target = *solver.chainFkPos(chain, q, -1);
	target.translation() *= 1000.0;
	const auto solved = retried([&] { return solver.chainIkPos(chain, target, Eigen::VectorXd(Eigen::Vector3d(0.1, -0.2, 10.0))); });
	ASSERT_TRUE(solved) << solved.error().message();
	// An answer left in metres would be 0.05 here, a thousand times too small, and would miss the
	// tolerance of 0.01 mm.
	EXPECT_NEAR((*solved)[2], 50.0, 1e-2);
	Eigen::Isometry3d reached = *solver.chainFkPos(chain, *solved, -1);
	EXPECT_LT((reached.translation() * 1000.0 - target.translation()).norm(), 0.05);

	// The tool's twist when joint_3 alone moves at 0.01 m/s (the Jacobian is SI) comes back as 10 mm/s.
	const auto jacobian = solver.chainJac(chain, q);
	ASSERT_TRUE(jacobian);
	// Multiplying by a vector with a single entry picks out the third column of the Jacobian,
	// scaled to 0.01 m/s. The first three rows of the twist are the linear part.
	const Eigen::Matrix<double, 6, 1> twist = *jacobian * Eigen::Vector3d(0.0, 0.0, 0.01);
	EXPECT_NEAR(twist.head<3>().norm(), 0.01, 1e-12) << "joint_3 slides the tool";
	const auto velocities = solver.chainIkVel(chain, twist, q);
	ASSERT_TRUE(velocities) << velocities.error().message();
	// The solver turns the prismatic rate back from SI, so 0.01 m/s comes out as 10 mm/s while the
	// two rotary joints stay at zero.
	EXPECT_TRUE(velocities->isApprox(Eigen::Vector3d(0.0, 0.0, 10.0), 1e-9)) << velocities->transpose();
}

TEST(RobotSolver, VelocityIkOfChainsWithFewerThanSixJointsIsTheLeastSquaresAnswer)
{
	RobotTree tree(Vantorel::Testing::TinyRobot::urdf(), Vantorel::Testing::TinyRobot::srdf());
	RobotSolver solver(&tree);
	std::mt19937 rng(3);
	std::uniform_real_distribution<double> any(-0.5, 0.5);
	// The three tips give chains with one, two and three joints. The twist has six components, so
	// there are more equations than unknowns in each case.
	for (const char* tip : {"link_1", "link_2", "tool"})
	{
		SCOPED_TRACE(tip);
		const auto chain = *tree.getChain("base_link", tip);
		const auto jointCount = static_cast<Eigen::Index>(chain->joints(true).size());
		Eigen::VectorXd q(jointCount);
		for (Eigen::Index i = 0; i < jointCount; ++i)
			q[i] = any(rng);
		const auto jacobian = solver.chainJac(chain, q);
		ASSERT_TRUE(jacobian);
		ASSERT_EQ(jacobian->cols(), jointCount);

		// A twist the joints can make exactly comes back as those joint velocities.
		Eigen::VectorXd velocitiesSI(jointCount);
		for (Eigen::Index i = 0; i < jointCount; ++i)
			velocitiesSI[i] = any(rng);
		// A twist built as Jacobian times velocities can be made exactly by the joints. The least
		// squares answer then has no residual and must return the velocities it was built from.
		const Eigen::Matrix<double, 6, 1> reachable = *jacobian * velocitiesSI;
		const auto solved = solver.chainIkVel(chain, reachable, q);
		ASSERT_TRUE(solved) << solved.error().message();
		Eigen::VectorXd solvedSI = *solved;
		// Only the chain with three joints contains the prismatic one. Its rate comes back in mm/s
		// and is divided by 1000 before it is compared or multiplied with the SI Jacobian.
		if (jointCount == 3)
			solvedSI[2] /= 1000.0; // joint_3 is prismatic: mm/s
		EXPECT_TRUE(solvedSI.isApprox(velocitiesSI, 1e-9)) << solvedSI.transpose() << " vs " << velocitiesSI.transpose();

		// Any other twist gets the velocities whose twist is closest to it: the residual is
		// orthogonal to every column of the Jacobian (the normal equations).
		Eigen::Matrix<double, 6, 1> twist;
		twist << 0.1, -0.2, 0.3, 0.4, -0.5, 0.6;
		const auto closest = solver.chainIkVel(chain, twist, q);
		ASSERT_TRUE(closest);
		Eigen::VectorXd closestSI = *closest;
		if (jointCount == 3)
			closestSI[2] /= 1000.0;
		// Multiplying the residual by the transposed Jacobian gives one number per joint. If all
		// of them are zero, no change of a joint velocity can bring the twist closer.
		EXPECT_LT((jacobian->transpose() * (twist - *jacobian * closestSI)).cwiseAbs().maxCoeff(), 1e-9);
	}
}

TEST(RobotSolverTree, TreeQueriesRefuseVectorsOfAnotherLengthAndGroupIkWithoutTargets)
{
	Panda panda(true);
	// Ten values are one more than the tree's nine. A vector that is too long is refused as well,
	// and its extra entries are not silently dropped.
	const Eigen::VectorXd ten = Eigen::VectorXd::Zero(10);
	const auto link = *panda.tree.segment("panda_link3");
	const auto segment = panda.solver.segmentFk(link, ten);
	ASSERT_FALSE(segment);
	EXPECT_EQ(segment.error().message(), "The joint vector has 10 values; the tree has 9 movable joints");
	const auto all = panda.solver.treeFk(ten);
	ASSERT_FALSE(all);
	EXPECT_EQ(all.error().message(), "The joint vector has 10 values; the tree has 9 movable joints");

	const auto group = *panda.tree.group("panda_arm");
	// The group and its target are valid, so the error has to come from the length of the seed.
	const auto seed = panda.solver.groupIk(group, {{"panda_link8", Eigen::Isometry3d::Identity()}}, ten);
	ASSERT_FALSE(seed);
	EXPECT_EQ(seed.error().message(), "The seed has 10 values; the tree has 9 movable joints");
	// With no target any joint vector would satisfy the request, so the solver reports an error
	// that names the group.
	const auto noTargets = panda.solver.groupIk(group, {}, std::nullopt);
	ASSERT_FALSE(noTargets) << "no target is no success";
	EXPECT_EQ(noTargets.error().message(), "Inverse kinematics of group panda_arm needs at least one target");
}

TEST(RobotSolver, AllFramesOfAChainAndOfTheTreeInOnePassMatchKdlsOwnSolvers)
{
	Panda panda(true);
	std::mt19937 rng(5);
	std::uniform_real_distribution<double> any(-1.0, 1.0);
	for (int trial = 0; trial < 5; ++trial)
	{
		Eigen::VectorXd q(9);
		for (Eigen::Index i = 0; i < 7; ++i)
			q[i] = any(rng);
		// Both fingers get the same position, between 10 and 30 mm.
		q[7] = q[8] = 20.0 + 10.0 * any(rng);

		// Chain frames against KDL's chain solver, one segment at a time.
		std::vector<Eigen::Isometry3d> frames;
		// One call fills "frames" with the pose of each segment in chain order and returns how
		// many there are. The vector is passed in and belongs to the caller.
		const auto count = panda.solver.chainFkAll(panda.arm, q, frames);
		ASSERT_TRUE(count);
		ASSERT_EQ(*count, panda.arm->segments().size());
		ASSERT_EQ(frames.size(), *count);
		// The index into "frames" is the same segment index that chainFkPos takes, so frame 0 is
		// the base and the last one is the flange.
		for (std::size_t i = 0; i < frames.size(); ++i)
			EXPECT_TRUE(frames[i].isApprox(*panda.solver.chainFkPos(panda.arm, q, static_cast<int>(i)), 1e-12)) << i;

		// Tree frames against KDL's tree solver, one segment at a time.
		const auto poses = panda.solver.treeFk(q);
		ASSERT_TRUE(poses);
		ASSERT_EQ(poses->size(), panda.tree.numSegments());
		for (const auto& [name, pose] : *poses)
		{
			// The query for a single segment answers in millimetres like treeFk, so the two poses
			// are compared without scaling.
			const auto expected = panda.solver.segmentFk(*panda.tree.segment(name), q);
			ASSERT_TRUE(expected) << name;
			EXPECT_TRUE(pose.isApprox(*expected, 1e-12)) << name;
		}
	}
}
