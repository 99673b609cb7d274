/*
 * Maps between a chain's joint vector and the tree's through an index table that the constructor
 * builds by matching joint names. chainValues reads entries out through it and merged writes them
 * back. Both return an error value on a wrong length, whereas a chain joint absent from the tree
 * makes the constructor throw.
 */
#include "Model/ChainJointLayout.h"

#include "Errors.h"

#include <stdexcept>

namespace Vantorel::Robotics
{
	ChainJointLayout::ChainJointLayout(const RobotChain& chain, const std::vector<std::shared_ptr<const RobotJoint>>& treeJoints)
		: m_joints(movableJoints(chain)), m_treeSize(static_cast<Eigen::Index>(treeJoints.size()))
	{
		const auto bounds = chain.boundsNames();
		m_name = bounds.first + "->" + bounds.second;
		for (const auto& joint : m_joints)
		{
			// -1 means not found yet; the search stops at the first joint of the same name.
			Eigen::Index index = -1;
			for (std::size_t i = 0; i < treeJoints.size() && index < 0; ++i)
				if (treeJoints[i]->name() == joint->name())
					index = static_cast<Eigen::Index>(i);
			if (index < 0)
				throw std::invalid_argument("The joint " + joint->name() + " of the chain " + m_name + " is not a movable joint of the tree");
			// One push per chain joint keeps entry i here paired with m_joints[i].
			m_treeIndices.push_back(index);
		}
	}

	std::vector<std::shared_ptr<const RobotJoint>> ChainJointLayout::movableJoints(const RobotChain& chain)
	{
		std::vector<std::shared_ptr<const RobotJoint>> joints;
		const auto segments = chain.segments();
		for (std::size_t i = 1; i < segments.size(); ++i)
			if (segments[i]->joint()->isActive())
				joints.push_back(segments[i]->joint());
		return joints;
	}

	Utils::Unexpected<ErrorFrontEnd> ChainJointLayout::lengthError(const std::string& what, Eigen::Index size) const
	{
		return makeError(SimpleErrorMessage(what + " has " + std::to_string(size) + " values; the chain " + m_name + " takes " +
				std::to_string(chainSize()) + " and the tree " + std::to_string(m_treeSize),
			__FILE__, __LINE__));
	}

	Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> ChainJointLayout::chainValues(const Eigen::VectorXd& q) const
	{
		// Where chain and tree have the same length, chainEntry takes the values in chain order
		// and bypasses the index table.
		if (!accepts(q.size()))
			return lengthError("The joint vector", q.size());
		Eigen::VectorXd chain(chainSize());
		for (Eigen::Index i = 0; i < chain.size(); ++i)
			chain[i] = chainEntry(q, i);
		return chain;
	}

	Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> ChainJointLayout::merged(const Eigen::VectorXd& chainValues, Eigen::VectorXd tree) const
	{
		if (chainValues.size() != chainSize())
			return lengthError("The chain's solution", chainValues.size());
		if (tree.size() != m_treeSize)
			return lengthError("The tree joint vector", tree.size());
		// With tree indices {2, 3}, the two chain values land in tree[2] and tree[3].
		for (Eigen::Index i = 0; i < chainValues.size(); ++i)
			tree[m_treeIndices[static_cast<std::size_t>(i)]] = chainValues[i];
		return tree;
	}
}
