#pragma once
// The description tree backed by a KDL tree.

#include "Model/RobotTreeImpl.h"

#include <kdl/chain.hpp>
#include <kdl/tree.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Vantorel::Robotics
{
	/// Turns the parsed URDF into a KDL tree and builds from it, once, every segment (in
	/// depth-first pre-order) and every SRDF group that can be resolved (in SRDF order).
	/// The KDL tree and its chains keep the URDF's metres; joint limits of prismatic joints
	/// are reported in millimetres. Read-only after construction; the solver backend
	/// serialises its own use of the KDL tree.
	class RobotTreeKDL : public RobotTreeImpl
	{
	public:
		/// Throws std::runtime_error "Could not build KDL tree from URDF model" or "Unsupported
		/// joint type", besides the parse errors of RobotTreeImpl. Logs a warning for each link
		/// whose inertial data are not physical.
		RobotTreeKDL(const std::string& urdf, const std::string& srdf);
		~RobotTreeKDL() override;

		/// A new chain per call: the base segment, then the KDL chain's segments.
		std::optional<std::shared_ptr<const RobotChain>> getChain(const std::pair<std::string, std::string>& bounds) const override;
		const RobotSegmentMap* getSegments() const override { return m_segments.get(); }
		const RobotGroupMap* getGroups() const override { return m_groups.get(); }

		/// The KDL chain from base to tip (metres); empty, with an error logged, when the tree has none.
		std::optional<KDL::Chain> getKDLChain(const std::string& base, const std::string& tip) const;
		/// Valid as long as this object lives.
		KDL::Tree* tree() const { return m_tree.get(); }
		KDL::Segment root() const;
		/// The joint index KDL gave the segment of that name; empty when there is no such segment.
		std::optional<int> robotSegmentQNr(const std::string& segment) const;
		/// Lower and upper limit of the URDF joint: radians, millimetres for prismatic joints;
		/// (0, 0) for fixed, unsupported or unknown joints.
		std::pair<double, double> jointLimits(const std::string& jointName) const;
		/// Why the dynamics of the chain cannot be computed (a link of it whose inertial data
		/// are not physical); empty when they can.
		std::optional<std::string> dynamicsRefusal(const KDL::Chain& chain) const;

	private:
		using TreeElementIterator = KDL::SegmentMap::const_iterator;

		void buildSegments();
		void walkSegments(TreeElementIterator element, std::unordered_map<std::string, int>& nameToIndex, RobotSegmentMap& converted) const;
		void buildGroups();

		RobotJoint::Type jointType(const KDL::Joint& joint) const;
		std::shared_ptr<const RobotJoint> kdlToRobotJoint(const KDL::Joint& joint, const KDL::TreeElement& element) const;
		std::shared_ptr<const RobotSegment> kdlToRobotSegment(const RobotSegmentMap& segmentMap, const KDL::TreeElement& element) const;
		std::shared_ptr<const RobotChain> kdlToRobotChain(const KDL::Chain& chain, const std::string& base) const;
		RobotGroupStateMap groupStates(const std::string& groupName) const;
		std::optional<std::shared_ptr<const RobotGroup>> constructGroupsRec(const srdf::Model::Group& group);
		/// `inProgress` holds the groups being built further up, so that a subgroup cycle
		/// fails instead of recursing forever.
		std::optional<std::shared_ptr<const RobotGroup>> constructGroupsRec(const srdf::Model::Group& group, std::vector<std::string>& inProgress);
		std::optional<std::shared_ptr<const RobotGroup>> buildGroup(const srdf::Model::Group& group, std::vector<std::string>& inProgress);

		std::unique_ptr<KDL::Tree> m_tree;
		std::unique_ptr<RobotSegmentMap> m_segments;
		std::unique_ptr<RobotGroupMap> m_groups;
		/// Per link name, the warning that its inertial data are not physical.
		std::map<std::string, std::string> m_unphysicalInertias;
	};
}
