// Which entries of a tree joint vector belong to a chain, on trees whose chain is shorter.

#include "Model/ChainJointLayout.h"
#include "Model/RobotTree.h"

#include <Support/ResourceFiles.h>
#include <Support/TinyRobot.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Vantorel::Robotics;

TEST(ChainJointLayout, PicksTheChainsEntriesByJointAndMergesASolutionBack)
{
	struct Case
	{
		const char* name;
		std::string urdf;
		std::string srdf;
		std::string base;
		std::string tip;
		// Positions in the tree's joint vector, listed in the order of the chain's joints.
		std::vector<Eigen::Index> indices;
		Eigen::Index treeSize;
	};
	// Tiny robot tree order: joint_1, joint_2, joint_3, finger_joint_a, finger_joint_b.
	const std::vector<Case> cases = {
		{"Panda with hand: the arm's seven of nine", Vantorel::Testing::pandaArmHandUrdf(), Vantorel::Testing::pandaArmHandSrdf(), "panda_link0",
			"panda_link8", {0, 1, 2, 3, 4, 5, 6}, 9},
		{"tiny robot: a chain whose base moves", Vantorel::Testing::TinyRobot::urdf(), Vantorel::Testing::TinyRobot::srdf(), "link_1", "finger_a",
			{1, 2, 3}, 5},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		RobotTree robot(c.urdf, c.srdf);
		// The tree's active joints set both the positions and the tree size, so tree vectors
		// passed to the layout must follow this same order.
		const ChainJointLayout layout(**robot.getChain(c.base, c.tip), robot.segments()->joints(true));
		EXPECT_EQ(layout.treeIndices(), c.indices);
		EXPECT_EQ(layout.treeSize(), c.treeSize);
		const Eigen::Index chainSize = static_cast<Eigen::Index>(c.indices.size());

		// Distinct values 1, 2, 3 and so on expose a wrong index: the tiny robot's chain must pick
		// 2, 3, 4 out of 1 to 5.
		const Eigen::VectorXd tree = Eigen::VectorXd::LinSpaced(c.treeSize, 1.0, static_cast<double>(c.treeSize));
		const auto picked = layout.chainValues(tree);
		ASSERT_TRUE(picked);
		for (Eigen::Index i = 0; i < chainSize; ++i)
			EXPECT_EQ((*picked)[i], tree[c.indices[static_cast<std::size_t>(i)]]);
		EXPECT_EQ(*layout.chainValues(*picked), *picked) << "a chain vector is taken as it is";

		// -7 does not occur in the tree vector, so replaced entries stand out: the tiny robot's
		// merge gives 1, -7, -7, -7, 5.
		const Eigen::VectorXd solution = Eigen::VectorXd::Constant(chainSize, -7.0);
		const auto merged = layout.merged(solution, tree);
		ASSERT_TRUE(merged);
		for (Eigen::Index i = 0; i < c.treeSize; ++i)
		{
			const bool onChain = std::find(c.indices.begin(), c.indices.end(), i) != c.indices.end();
			EXPECT_EQ((*merged)[i], onChain ? -7.0 : tree[i]) << i;
		}

		// One value more than the tree fits neither accepted size: 10 for the Panda, 6 for the
		// tiny robot.
		const auto wrong = layout.chainValues(Eigen::VectorXd::Zero(c.treeSize + 1));
		ASSERT_FALSE(wrong);
		EXPECT_EQ(wrong.error().message(), "The joint vector has " + std::to_string(c.treeSize + 1) + " values; the chain " + c.base + "->" +
				c.tip + " takes " + std::to_string(chainSize) + " and the tree " + std::to_string(c.treeSize));
		// chainValues took this short vector, but merging needs the joints off the chain, which it
		// does not hold.
		EXPECT_FALSE(layout.merged(solution, *picked)) << "a solution merges only into a tree vector";
	}
}
