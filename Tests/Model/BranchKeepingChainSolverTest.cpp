// The branch-keeping chain solver: its forward kinematics against KDL's own solver on the same
// chain, round trips from a nearby seed, the bounds it keeps, and no allocation once its
// workspace is made. On the Panda (also with its hand, whose tree is longer than the arm's
// chain), a UR5e and the tiny robot, whose arm has a prismatic joint.

#include "Model/BranchKeepingChainSolver.h"

#include "Files/PathHandler.h"
#include "Franka/FrankaModels.h"
#include "Model/RobotGroup.h"
#include "Model/RobotModel.h"
#include "Model/RobotTree.h"
#include "RobotInstance.h"
#include "UniversalRobots/URModels.h"

#include <Support/AllocationCounter.h>
#include <Support/TinyRobot.h>

#include <gtest/gtest.h>

#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/tree.hpp>

#include <functional>
#include <memory>
#include <random>

using namespace Vantorel::Robotics;
using Vantorel::Testing::AllocationCounter;

namespace
{
	/// A robot's active chain with its tree and the KDL chain between the same ends.
	struct ChainCase
	{
		std::string name;
		std::shared_ptr<const RobotTree> tree;
		std::shared_ptr<const RobotChain> chain;
		KDL::Chain kdlChain;
		/// Whether each joint is prismatic (its values in millimetres).
		std::vector<bool> prismatic;
	};

	ChainCase makeCase(const std::string& name, std::shared_ptr<const RobotTree> tree, std::shared_ptr<const RobotChain> chain)
	{
		ChainCase c{name, std::move(tree), std::move(chain), {}, {}};
		const auto [base, tip] = c.chain->boundsNames();
		EXPECT_TRUE(c.tree->tree()->getChain(base, tip, c.kdlChain)) << name;
		for (const auto& joint : c.chain->joints(true))
			c.prismatic.push_back(joint->type() == RobotJoint::Prismatic);
		return c;
	}

	ChainCase fromModel(const std::string& name, const std::function<std::shared_ptr<const RobotModel>()>& load)
	{
		static const bool registered = [] {
			IO::registerDefaultPathHandlers();
			return true;
		}();
		(void)registered;
		const auto model = load();
		const RobotInstance instance(model);
		return makeCase(name, model->robotTree(), *instance.activeGroup()->asChain());
	}

	std::vector<ChainCase> chainCases()
	{
		std::vector<ChainCase> cases;
		cases.push_back(fromModel("Panda", frankaPandaArmRobotModel));
		cases.push_back(fromModel("Panda with hand", frankaPandaArmHandRobotModel));
		cases.push_back(fromModel("UR5e", UR5eArmRobotModel));
		auto tiny = std::make_shared<const RobotTree>(Vantorel::Testing::TinyRobot::urdf(), Vantorel::Testing::TinyRobot::srdf());
		cases.push_back(makeCase("tiny robot (prismatic joint)", tiny, *(*tiny->group("arm"))->asChain()));
		return cases;
	}

	/// Joint values drawn within the inner 80 % of each joint's range (π either way for a joint
	/// without limits).
	Eigen::VectorXd drawWithinLimits(const BranchKeepingChainSolver& solver, std::mt19937& random)
	{
		Eigen::VectorXd q(solver.jointCount());
		for (Eigen::Index i = 0; i < q.size(); ++i)
		{
			double lower = solver.lowerLimits()[i], upper = solver.upperLimits()[i];
			if (!(upper > lower))
				lower = -3.14, upper = 3.14;
			const double margin = 0.1 * (upper - lower);
			q[i] = std::uniform_real_distribution<double>(lower + margin, upper - margin)(random);
		}
		return q;
	}

	/// KDL's own forward kinematics of the chain (millimetres).
	Eigen::Isometry3d kdlTipPose(const ChainCase& c, const Eigen::VectorXd& q)
	{
		KDL::JntArray joints(static_cast<unsigned int>(q.size()));
		for (Eigen::Index i = 0; i < q.size(); ++i)
			joints(static_cast<unsigned int>(i)) = c.prismatic[static_cast<std::size_t>(i)] ? q[i] / 1000.0 : q[i];
		KDL::Frame frame;
		KDL::ChainFkSolverPos_recursive(c.kdlChain).JntToCart(joints, frame);
		Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
		for (int row = 0; row < 3; ++row)
		{
			for (int column = 0; column < 3; ++column)
				pose.linear()(row, column) = frame.M(row, column);
			pose.translation()[row] = frame.p[row] * 1000.0;
		}
		return pose;
	}
}

TEST(BranchKeepingChainSolver, TipPoseIsKdlsAndNearbySeedsReturnToTheJointsOfThePose)
{
	std::mt19937 random(81);
	for (const auto& c : chainCases())
	{
		SCOPED_TRACE(c.name);
		const auto solver = BranchKeepingChainSolver::create(*c.tree, *c.chain);
		ASSERT_TRUE(solver);
		ASSERT_EQ(solver->jointCount(), static_cast<Eigen::Index>(c.kdlChain.getNrOfJoints()));
		auto workspace = solver->makeWorkspace();
		for (int sample = 0; sample < 20; ++sample)
		{
			const Eigen::VectorXd q = drawWithinLimits(*solver, random);
			const Eigen::Isometry3d pose = solver->tipPose(q);
			const Eigen::Isometry3d expected = kdlTipPose(c, q);
			EXPECT_LE((pose.translation() - expected.translation()).norm(), 1e-9) << q.transpose();
			EXPECT_LE((pose.linear() - expected.linear()).cwiseAbs().maxCoeff(), 1e-12) << q.transpose();

			// A seed a little off (0.03 rad, 1 mm for a prismatic joint) comes back to q.
			Eigen::VectorXd seed = q;
			for (Eigen::Index i = 0; i < q.size(); ++i)
				seed[i] += (i % 2 == 0 ? 1.0 : -1.0) * (c.prismatic[static_cast<std::size_t>(i)] ? 1.0 : 0.03);
			ASSERT_TRUE(solver->solve(pose, seed, workspace)) << q.transpose();
			const Eigen::Isometry3d reached = kdlTipPose(c, workspace.solution());
			EXPECT_LE((reached.translation() - pose.translation()).norm(), 1e-6);
			EXPECT_LE(Eigen::AngleAxisd(reached.linear() * pose.linear().transpose()).angle(), 1e-9);
			if (q.size() <= 6)
				// Without redundancy the pose fixes the joints of the branch next to the seed.
				EXPECT_LE((workspace.solution() - q).cwiseAbs().maxCoeff(), 1e-6) << workspace.solution().transpose();
			else
				// A redundant arm may end elsewhere on the pose's self-motion, but next to the seed.
				EXPECT_LE((workspace.solution() - seed).cwiseAbs().maxCoeff(), 0.15) << "stays next to the seed";
		}
	}
}

TEST(BranchKeepingChainSolver, JointsStayWithinTheirLimitsOrTheGivenBounds)
{
	const auto c = fromModel("UR5e", UR5eArmRobotModel);
	const auto solver = BranchKeepingChainSolver::create(*c.tree, *c.chain);
	ASSERT_TRUE(solver);
	auto workspace = solver->makeWorkspace();
	Eigen::VectorXd q(6);
	q << 0.3, -1.2, 1.4, -1.5, -1.4, 0.2;
	const Eigen::Isometry3d pose = solver->tipPose(q);
	Eigen::VectorXd seed = q;
	seed[2] -= 0.05;

	// Bounds around the joints of the pose: solved; bounds that the elbow must leave: refused,
	// even though the steps would arrive.
	struct BoundsCase
	{
		const char* name;
		double elbowLower;
		double elbowUpper;
		bool solved;
	};
	for (const BoundsCase& bounds : {BoundsCase{"around", 1.3, 1.5, true}, BoundsCase{"short of the pose", 1.3, 1.38, false}})
	{
		SCOPED_TRACE(bounds.name);
		Eigen::VectorXd lower = solver->lowerLimits(), upper = solver->upperLimits();
		lower[2] = bounds.elbowLower;
		upper[2] = bounds.elbowUpper;
		EXPECT_EQ(solver->solveWithin(pose, seed, lower, upper, workspace), bounds.solved);
		if (bounds.solved)
		{
			EXPECT_NEAR(workspace.solution()[2], q[2], 1e-6);
		}
	}

	// Beyond a joint limit: the joint stops at the limit, the solve fails, nothing passes it.
	const double upperElbow = solver->upperLimits()[2];
	Eigen::VectorXd beyond = q;
	beyond[2] = upperElbow + 0.2;
	seed = beyond;
	seed[2] = upperElbow - 0.05;
	EXPECT_FALSE(solver->solve(solver->tipPose(beyond), seed, workspace));
	EXPECT_LE(workspace.solution()[2], upperElbow);
}

TEST(BranchKeepingChainSolver, BoundsClearOfLimitsKeepAMarginOrHalfTheRoom)
{
	const auto c = fromModel("Panda", frankaPandaArmRobotModel);
	const auto solver = BranchKeepingChainSolver::create(*c.tree, *c.chain);
	ASSERT_TRUE(solver);
	const Eigen::VectorXd& lower = solver->lowerLimits();
	const Eigen::VectorXd& upper = solver->upperLimits();
	Eigen::VectorXd q = (lower + upper) / 2.0;
	q[0] = lower[0];        // at its lower limit
	q[1] = lower[1] + 0.04; // less than twice the margin from its lower limit
	q[2] = upper[2] - 0.02; // less than twice the margin from its upper limit
	Eigen::VectorXd clearLower(q.size()), clearUpper(q.size());
	solver->boundsClearOfLimits(q, 0.05, clearLower, clearUpper);
	EXPECT_DOUBLE_EQ(clearLower[0], lower[0]);
	EXPECT_DOUBLE_EQ(clearUpper[0], upper[0] - 0.05);
	EXPECT_NEAR(clearLower[1], lower[1] + 0.02, 1e-12);
	EXPECT_NEAR(clearUpper[2], upper[2] - 0.01, 1e-12);
	EXPECT_DOUBLE_EQ(clearLower[3], lower[3] + 0.05);
	EXPECT_DOUBLE_EQ(clearUpper[3], upper[3] - 0.05);
}

TEST(BranchKeepingChainSolver, SolvesWithoutAllocatingOnceItsWorkspaceIsMade)
{
	if (!AllocationCounter::available())
		GTEST_SKIP() << "allocations cannot be counted in this build";
	const auto c = fromModel("Panda", frankaPandaArmRobotModel);
	const auto solver = BranchKeepingChainSolver::create(*c.tree, *c.chain);
	ASSERT_TRUE(solver);
	auto workspace = solver->makeWorkspace();
	Eigen::VectorXd q(7);
	q << 0.1, -0.7, 0.1, -2.3, 0.1, 1.6, 0.8;
	Eigen::VectorXd seed = q.array() + 0.02;
	Eigen::VectorXd lower(7), upper(7);
	AllocationCounter counter;
	const Eigen::Isometry3d pose = solver->tipPose(q);
	const bool solved = solver->solve(pose, seed, workspace);
	solver->boundsClearOfLimits(q, 0.05, lower, upper);
	const bool within = solver->solveWithin(pose, seed, lower, upper, workspace);
	const bool outOfReach = solver->solve(pose * Eigen::Translation3d(0.0, 0.0, 2000.0), seed, workspace);
	EXPECT_EQ(counter.count(), 0u);
	EXPECT_TRUE(solved);
	EXPECT_TRUE(within);
	EXPECT_FALSE(outOfReach);
}
