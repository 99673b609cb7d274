#pragma once
// The description tree of one robot model, built from its URDF and SRDF texts.

#include "Model/RobotChain.h"
#include "Model/RobotGroup.h"
#include "Model/RobotItemMap.h"
#include "Model/RobotSegmentMap.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace KDL
{
	class Tree;
}
namespace urdf
{
	class ModelInterface;
}
namespace srdf
{
	class Model;
}

namespace Vantorel::Robotics
{
	class RobotTreeImpl;

	/// Answers every structural question about a robot (segments, joints, chains, planning
	/// groups, root, leaves) from a URDF text and an SRDF text. Complete when constructed and
	/// immutable afterwards: read from any thread without locks. Shared by pointer; the raw
	/// pointers it hands out live as long as the tree, the shared items may outlive it.
	class RobotTree
	{
	public:
		/// Builds the KDL-backed tree from the two texts (not file paths). Throws
		/// std::runtime_error: "Could not parse URDF", "Could not parse SRDF", "Could not build
		/// KDL tree from URDF model" or "Unsupported joint type".
		RobotTree(const std::string& urdf, const std::string& srdf);
		~RobotTree();
		RobotTree(const RobotTree&) = delete;
		RobotTree& operator=(const RobotTree&) = delete;

		/// A new chain from base to tip, base first; empty (and an error logged) when there is none.
		std::optional<std::shared_ptr<const RobotChain>> getChain(const std::string& base, const std::string& tip) const;
		/// Whether the tree yields a chain between the chain's two ends (the segments between are not compared).
		bool isChainValid(const std::shared_ptr<const RobotChain>& chain) const;

		/// Every segment, root included, in depth-first pre-order.
		const RobotSegmentMap* segments() const;
		std::optional<std::shared_ptr<const RobotSegment>> segment(const std::string& name) const;
		unsigned int numSegments() const;
		/// One joint per segment, or (activeOnly) one per non-fixed joint.
		unsigned int numJoints(bool activeOnly) const;
		std::vector<std::shared_ptr<const RobotSegment>> leafs() const;
		/// false: the segment of the URDF's root link. true: the segment of the URDF link with
		/// the smallest name (urdfdom orders links by name), the default robot base. Empty
		/// when no segment has that name; std::out_of_range (true) when the URDF has no link.
		std::shared_ptr<const RobotSegment> root(bool firstLinkByName) const;

		/// The SRDF groups that could be built, in SRDF order.
		const RobotGroupMap* groups() const;
		std::optional<std::shared_ptr<const RobotGroup>> group(const std::string& name) const;

		const urdf::ModelInterface* getUrdf() const;
		const srdf::Model* getSrdf() const;
		const RobotTreeImpl* impl() const { return m_impl.get(); }
		/// The KDL tree (metres), valid as long as this tree lives.
		KDL::Tree* tree() const;

	private:
		std::unique_ptr<RobotTreeImpl> m_impl;
	};
}
