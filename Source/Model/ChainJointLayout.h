#pragma once
// Which entries of a tree joint vector belong to one chain.

#include "ErrorInterface.h"
#include "Model/RobotChain.h"

#include <Core/Expected.h>

#include <Eigen/Core>

#include <memory>
#include <string>
#include <vector>

namespace Vantorel::Robotics
{
	/// The layout of a chain's joint vector inside the tree's joint vector: the one place that
	/// decides which tree entries are the chain's. A chain joint vector holds one value per
	/// movable joint below the chain's base (the base segment's own joint moves the base
	/// itself), base to tip; a tree joint vector one per movable joint of the tree, in the
	/// tree's segment order. Immutable after construction; read from any thread.
	class ChainJointLayout
	{
	public:
		/// `treeJoints`: the movable joints of the whole tree, in tree order.
		ChainJointLayout(const RobotChain& chain, const std::vector<std::shared_ptr<const RobotJoint>>& treeJoints);

		/// The movable joints below the chain's base, base to tip.
		static std::vector<std::shared_ptr<const RobotJoint>> movableJoints(const RobotChain& chain);

		const std::vector<std::shared_ptr<const RobotJoint>>& joints() const { return m_joints; }
		Eigen::Index chainSize() const { return static_cast<Eigen::Index>(m_joints.size()); }
		Eigen::Index treeSize() const { return m_treeSize; }
		/// For each chain entry, its index in the tree joint vector.
		const std::vector<Eigen::Index>& treeIndices() const { return m_treeIndices; }

		/// Whether `size` is the length of a chain or of a tree joint vector.
		bool accepts(Eigen::Index size) const { return size == chainSize() || size == m_treeSize; }
		/// The error for a vector of any other length; it names both lengths.
		Utils::Unexpected<ErrorFrontEnd> lengthError(const std::string& what, Eigen::Index size) const;
		/// Entry `i` of the chain out of a chain or tree joint vector (`accepts(q.size())` must hold).
		double chainEntry(const Eigen::Ref<const Eigen::VectorXd>& q, Eigen::Index i) const
		{
			return q[q.size() == chainSize() ? i : m_treeIndices[static_cast<std::size_t>(i)]];
		}
		/// The chain's values of a chain or tree joint vector; the length error otherwise.
		Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> chainValues(const Eigen::VectorXd& q) const;
		/// `tree` with the chain's entries replaced by `chainValues` and every other joint kept;
		/// the length error when either vector has the wrong length.
		Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> merged(const Eigen::VectorXd& chainValues, Eigen::VectorXd tree) const;

	private:
		std::string m_name;
		std::vector<std::shared_ptr<const RobotJoint>> m_joints;
		std::vector<Eigen::Index> m_treeIndices;
		Eigen::Index m_treeSize = 0;
	};
}
