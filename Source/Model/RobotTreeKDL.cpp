/*
 * Turns a parsed URDF and SRDF into a KDL tree and, from that, into linked descriptions of
 * segments, joints, chains and groups. The constructor works in a fixed order: KDL tree, segment
 * map, then groups, which look up chains and links in both. Segments are converted bottom-up so
 * that a parent can hold its children, and groups recurse into their subgroups. Later queries only
 * read this state; a chain is cut from the KDL tree on request and filled with the shared segments
 * of the map.
 */
#include "Model/RobotTreeKDL.h"

#include "Model/RobotDescriptionChecks.h"

#include <Core/Log.h>

#include <kdl_parser/kdl_parser.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace Vantorel::Robotics
{
	RobotTreeKDL::RobotTreeKDL(const std::string& urdf, const std::string& srdf)
		: RobotTreeImpl(urdf, srdf), m_tree(std::make_unique<KDL::Tree>("root"))
	{
		// The parser replaces the tree with one named after the URDF's root link, so the "root"
		// given in the initializer does not survive as a segment name.
		if (!kdl_parser::treeFromUrdfModel(*this->urdf(), *m_tree))
			throw std::runtime_error("Could not build KDL tree from URDF model");
		buildSegments();
		buildGroups();
		// Kinematics do not depend on the inertia, so such a robot still loads; its dynamics
		// would be numbers without meaning and are refused instead.
		// The KDL conversion makes floating and planar joints fixed: the robot loads without
		// the freedom its description gives it.
		for (const auto& [name, joint] : this->urdf()->joints_)
		{
			if (joint && (joint->type == urdf::Joint::FLOATING || joint->type == urdf::Joint::PLANAR))
				VANTOREL_LOG(3, "", "The URDF joint " << name << " is " << (joint->type == urdf::Joint::FLOATING ? "floating" : "planar")
															 << ", which the kinematics do not support: it is taken as a fixed joint");
		}
		for (const auto& [link, reason] : DescriptionChecks::unphysicalInertias(*this->urdf(), urdf))
		{
			std::string warning = "Link " + link + " has " + reason + ": the dynamics of chains through it are not computed";
			VANTOREL_LOG(3, "", warning);
			m_unphysicalInertias.emplace(link, std::move(warning));
		}
	}

	RobotTreeKDL::~RobotTreeKDL()
	{
		// Groups share segments, segments describe the KDL tree: release in that order.
		m_groups.reset();
		m_segments.reset();
		m_tree.reset();
	}

	void RobotTreeKDL::buildSegments()
	{
		std::unordered_map<std::string, int> nameToIndex;
		// Children are converted before their parents, while later pre-order indices are
		// still unknown, so the converted segments wait in a map of plain string order.
		RobotSegmentMap converted(std::less<std::string>{});
		walkSegments(m_tree->getRootSegment(), nameToIndex, converted);
		// The index is complete only now; adding the converted segments to a map with this
		// comparer sorts them into pre-order.
		m_segments = std::make_unique<RobotSegmentMap>(createComparer(std::move(nameToIndex)));
		m_segments->add(converted);
	}

	// Numbers segments on the way down and converts them on the way up. A root A with children B
	// and C, where B has a child D, gives A=0, B=1, D=2, C=3, while the conversions finish in the
	// order D, B, C, A.
	void RobotTreeKDL::walkSegments(TreeElementIterator element, std::unordered_map<std::string, int>& nameToIndex, RobotSegmentMap& converted) const
	{
		const std::string& name = element->first;
		nameToIndex.emplace(name, static_cast<int>(nameToIndex.size()));
		for (const auto& child : GetTreeElementChildren(element->second))
			walkSegments(child, nameToIndex, converted);
		// Must stay after the loop: kdlToRobotSegment looks up each child in converted and
		// dereferences the result unchecked.
		converted.insert({name, kdlToRobotSegment(converted, element->second)});
	}

	void RobotTreeKDL::buildGroups()
	{
		const auto& srdfGroups = srdf()->getGroups();
		std::vector<std::string> names;
		names.reserve(srdfGroups.size());
		for (const auto& group : srdfGroups)
			names.push_back(group.name_);
		// The comparer needs all group names up front. A subgroup built early, while its parent is
		// under way, still sorts at its own SRDF position.
		m_groups = std::make_unique<RobotGroupMap>(createComparer(std::move(names)));
		for (const auto& group : srdfGroups)
			constructGroupsRec(group);
	}

	std::optional<std::shared_ptr<const RobotChain>> RobotTreeKDL::getChain(const std::pair<std::string, std::string>& bounds) const
	{
		const auto chain = getKDLChain(bounds.first, bounds.second);
		if (!chain)
			return std::nullopt;
		return kdlToRobotChain(*chain, bounds.first);
	}

	std::optional<KDL::Chain> RobotTreeKDL::getKDLChain(const std::string& base, const std::string& tip) const
	{
		KDL::Chain chain;
		if (!m_tree->getChain(base, tip, chain))
		{
			VANTOREL_LOG(4, "", "Could not get the chain " << base << "->" << tip);
			return std::nullopt;
		}
		return chain;
	}

	KDL::Segment RobotTreeKDL::root() const
	{
		return GetTreeElementSegment(m_tree->getRootSegment()->second);
	}

	// The number counts joints over the whole tree, not along a chain. The root and segments on
	// fixed joints yield a number too, although no joint variable is theirs, so it says nothing
	// about whether the segment moves.
	std::optional<int> RobotTreeKDL::robotSegmentQNr(const std::string& segment) const
	{
		const auto element = m_tree->getSegment(segment);
		if (element == m_tree->getSegments().end())
			return std::nullopt;
		return static_cast<int>(GetTreeElementQNr(element->second));
	}

	// An unknown name or an unsupported type is logged and gives {0, 0}, the same pair as a fixed
	// joint, so the result alone does not reveal a failure.
	std::pair<double, double> RobotTreeKDL::jointLimits(const std::string& jointName) const
	{
		const auto joint = urdf()->getJoint(jointName);
		if (!joint)
		{
			VANTOREL_LOG(1, "RobotTreeImpl::jointLimits", "Invalid urdf joint \"" << jointName << "\": the URDF has no joint of that name");
			return {0.0, 0.0};
		}
		switch (joint->type)
		{
		case urdf::Joint::CONTINUOUS:
			return {-M_PI, M_PI};
		case urdf::Joint::REVOLUTE:
			// urdfdom refuses revolute and prismatic joints without limits; the check only
			// keeps a hand-made model from crashing here.
			if (joint->limits)
				return {joint->limits->lower, joint->limits->upper};
			return {0.0, 0.0};
		// URDF lengths are metres: limits of -0.1 and 0.25 become -100 and 250 mm.
		case urdf::Joint::PRISMATIC:
			if (joint->limits)
				return {joint->limits->lower * 1000.0, joint->limits->upper * 1000.0};
			return {0.0, 0.0};
		case urdf::Joint::FIXED:
			return {0.0, 0.0};
		default:
			VANTOREL_LOG(1, "RobotTreeImpl::jointLimits", "Unsupported joint type");
			return {0.0, 0.0};
		}
	}

	// A KDL chain does not list its base, so an unphysical inertia on the base link alone refuses
	// nothing. Otherwise the first hit from base to tip supplies the reason.
	std::optional<std::string> RobotTreeKDL::dynamicsRefusal(const KDL::Chain& chain) const
	{
		for (const auto& segment : chain.segments)
		{
			const auto fault = m_unphysicalInertias.find(segment.getName());
			if (fault != m_unphysicalInertias.end())
				return fault->second;
		}
		return std::nullopt;
	}

	RobotJoint::Type RobotTreeKDL::jointType(const KDL::Joint& joint) const
	{
		RobotJoint::Type type;
		switch (joint.getType())
		{
		case KDL::Joint::RotAxis:
		case KDL::Joint::RotX:
		case KDL::Joint::RotY:
		case KDL::Joint::RotZ:
			type = RobotJoint::Rotational;
			break;
		case KDL::Joint::TransAxis:
		case KDL::Joint::TransX:
		case KDL::Joint::TransY:
		case KDL::Joint::TransZ:
			type = RobotJoint::Prismatic;
			break;
		case KDL::Joint::Fixed:
			type = RobotJoint::Fixed;
			break;
		default:
			throw std::runtime_error("Unsupported joint type");
		}
		// A joint that KDL holds as fixed is checked against the URDF: one declared continuous
		// there is reported as rotational, while floating and planar joints stay fixed.
		if (type == RobotJoint::Fixed)
		{
			const auto urdfJoint = urdf()->getJoint(joint.getName());
			if (urdfJoint && urdfJoint->type == urdf::Joint::CONTINUOUS)
				type = RobotJoint::Rotational;
		}
		return type;
	}

	std::shared_ptr<const RobotJoint> RobotTreeKDL::kdlToRobotJoint(const KDL::Joint& joint, const KDL::TreeElement& element) const
	{
		const std::string& name = joint.getName();
		const auto& passiveJoints = srdf()->getPassiveJoints();
		const bool passive = std::any_of(passiveJoints.begin(), passiveJoints.end(), [&name](const srdf::Model::PassiveJoint& passiveJoint)
			{ return passiveJoint.name_ == name; });

		std::optional<std::string> mimics;
		const auto urdfJoint = urdf()->getJoint(name);
		if (urdfJoint && urdfJoint->mimic)
			mimics = urdfJoint->mimic->joint_name;

		const std::string& segment = GetTreeElementSegment(element).getName();
		// The root element has no parent; its joint hangs from the root itself.
		const bool isRoot = segment == m_tree->getRootSegment()->first;
		std::string parent = isRoot ? segment : GetTreeElementParent(element)->first;

		// The root's joint is the tree's placeholder, not a joint of the URDF: it has no limits to look up.
		const std::pair<double, double> limits = isRoot ? std::pair<double, double>(0.0, 0.0) : jointLimits(name);
		return std::make_shared<const RobotJoint>(name, segment, std::move(parent), jointType(joint), limits, passive, std::move(mimics));
	}

	std::shared_ptr<const RobotSegment> RobotTreeKDL::kdlToRobotSegment(const RobotSegmentMap& segmentMap, const KDL::TreeElement& element) const
	{
		const KDL::Segment segment = GetTreeElementSegment(element);
		std::vector<std::shared_ptr<const RobotSegment>> children;
		children.reserve(GetTreeElementChildren(element).size());
		for (const auto& child : GetTreeElementChildren(element))
			children.push_back(*segmentMap.item(child->first));
		auto joint = kdlToRobotJoint(segment.getJoint(), element);
		return std::make_shared<const RobotSegment>(RobotLink(segment.getName(), children), std::move(joint));
	}

	std::shared_ptr<const RobotChain> RobotTreeKDL::kdlToRobotChain(const KDL::Chain& chain, const std::string& base) const
	{
		std::vector<std::shared_ptr<const RobotSegment>> segments;
		// One more than KDL's count, because a KDL chain leaves out its base: from link0 to link2
		// it holds link1 and link2, and the result is link0, link1, link2. An empty KDL chain
		// gives the base alone.
		segments.reserve(chain.getNrOfSegments() + 1);
		auto baseSegment = m_segments->item(base);
		// A base name missing from the map is replaced by the parent of the chain's first segment;
		// the root is excluded because it has no parent to step to.
		if (!baseSegment && chain.getNrOfSegments() > 0)
		{
			const auto first = m_tree->getSegment(chain.getSegment(0).getName());
			if (first != m_tree->getSegments().end() && first != m_tree->getRootSegment())
				baseSegment = m_segments->item(GetTreeElementParent(first->second)->first);
		}
		if (baseSegment)
			segments.push_back(*baseSegment);
		for (unsigned int i = 0; i < chain.getNrOfSegments(); ++i)
		{
			// Every segment of a chain taken from our own tree is in the map; skipping a
			// stranger keeps a null out of the chain should that ever change.
			if (auto segment = m_segments->item(chain.getSegment(i).getName()))
				segments.push_back(*segment);
		}
		return std::make_shared<const RobotChain>(segments);
	}

	RobotGroupStateMap RobotTreeKDL::groupStates(const std::string& groupName) const
	{
		std::vector<const srdf::Model::GroupState*> states;
		std::vector<std::string> names;
		for (const auto& state : srdf()->getGroupStates())
		{
			if (state.group_ == groupName)
			{
				states.push_back(&state);
				names.push_back(state.name_);
			}
		}
		// The comparer is made from the complete list of names, which is why the states are
		// collected first and inserted in a second pass.
		RobotGroupStateMap result(createComparer(std::move(names)));
		for (const auto* state : states)
			result.insert({state->name_, std::make_shared<const RobotGroupState>(state->name_, state->group_, state->joint_values_)});
		return result;
	}

	std::optional<std::shared_ptr<const RobotGroup>> RobotTreeKDL::constructGroupsRec(const srdf::Model::Group& group)
	{
		std::vector<std::string> inProgress;
		return constructGroupsRec(group, inProgress);
	}

	// If A contains B and B contains A, building A opens A, then B, then meets A again: it logs
	// the cycle and returns empty, which makes B and then A fail in turn.
	std::optional<std::shared_ptr<const RobotGroup>> RobotTreeKDL::constructGroupsRec(const srdf::Model::Group& group, std::vector<std::string>& inProgress)
	{
		if (auto built = m_groups->item(group.name_))
			return built;
		const auto onCycle = std::find(inProgress.begin(), inProgress.end(), group.name_);
		if (onCycle != inProgress.end())
		{
			std::ostringstream cycle;
			// Starting at the repeated name leaves out groups that merely lead to the cycle: with
			// C, A and B open and A requested again, the message reads A->B->A.
			for (auto it = onCycle; it != inProgress.end(); ++it)
				cycle << *it << "->";
			VANTOREL_LOG(4, "", "The SRDF groups " << cycle.str() << group.name_ << " contain each other as subgroups");
			return std::nullopt;
		}
		inProgress.push_back(group.name_);
		auto built = buildGroup(group, inProgress);
		// Keeps the list to the open path; otherwise a finished sibling subgroup would show up in
		// the message of a later cycle.
		inProgress.pop_back();
		return built;
	}

	// All or nothing: one missing chain, link, joint or subgroup returns empty before the group is
	// stored, and a group that contains this one then fails too.
	std::optional<std::shared_ptr<const RobotGroup>> RobotTreeKDL::buildGroup(const srdf::Model::Group& group, std::vector<std::string>& inProgress)
	{
		std::vector<std::shared_ptr<const RobotChain>> chains;
		for (const auto& bounds : group.chains_)
		{
			auto chain = getChain(bounds);
			if (!chain)
				return std::nullopt;
			chains.push_back(std::move(*chain));
		}

		std::vector<std::shared_ptr<const RobotSegment>> found;
		for (const auto& link : group.links_)
		{
			auto segment = m_segments->item(link);
			if (!segment)
				return std::nullopt;
			found.push_back(std::move(*segment));
		}
		for (const auto& jointName : group.joints_)
		{
			const auto joint = urdf()->getJoint(jointName);
			if (!joint)
				return std::nullopt;
			auto segment = m_segments->item(joint->parent_link_name);
			if (!segment)
				return std::nullopt;
			found.push_back(std::move(*segment));
		}
		// The comparer puts the segments in tree order whatever the order of listing, and a link
		// found both directly and through a joint becomes one entry.
		RobotSegmentMap segments(m_segments->comp());
		for (const auto& segment : found)
			segments.insert({segment->name(), segment});

		RobotGroupMap subgroups(m_groups->comp());
		for (const auto& subgroupName : group.subgroups_)
		{
			const auto srdfSubgroup = getSrdfGroup(subgroupName);
			if (!srdfSubgroup)
				return std::nullopt;
			const auto subgroup = constructGroupsRec(*srdfSubgroup, inProgress);
			if (!subgroup)
				return std::nullopt;
			subgroups.insert({(*subgroup)->name(), *subgroup});
		}

		// Stays empty, rather than holding an empty map, when no end effector names this group as
		// its component group.
		std::optional<RobotEndEffectorMap> endEffectors;
		const auto& srdfEndEffectors = srdf()->getEndEffectors();
		std::vector<std::string> endEffectorNames;
		for (const auto& endEffector : srdfEndEffectors)
			endEffectorNames.push_back(endEffector.name_);
		for (const auto& endEffector : srdfEndEffectors)
		{
			if (endEffector.component_group_ != group.name_)
				continue;
			if (!endEffectors)
				endEffectors.emplace(createComparer(endEffectorNames));
			endEffectors->insert(
				{endEffector.name_, std::make_shared<const RobotEndEffector>(endEffector.name_, endEffector.component_group_, endEffector.parent_link_)});
		}

		auto built = std::make_shared<const RobotGroup>(group.name_, std::move(segments), chains, subgroups, groupStates(group.name_), endEffectors);
		// Stored only once complete; from here on the lookup in constructGroupsRec hands this same
		// object to each parent that lists the group.
		m_groups->insert({group.name_, built});
		return built;
	}
}
