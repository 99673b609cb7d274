/*
 * Merges segments, states and end effectors from several sources into one group. The constructor
 * starts with the group's own segments, then adds the subgroups and last the chains, so on a name
 * clash the earlier source wins.
 */
#include "Model/RobotGroup.h"

namespace Vantorel::Robotics
{
	RobotGroup::RobotGroup(std::string name, RobotSegmentMap segments, const std::vector<std::shared_ptr<const RobotChain>>& chains,
		const std::optional<RobotGroupMap>& subgroups, const std::optional<RobotGroupStateMap>& states,
		const std::optional<RobotEndEffectorMap>& endEffectors)
		: m_name(std::move(name)), m_segments(std::move(segments)), m_states(states), m_endEffectors(endEffectors)
	{
		if (subgroups)
		{
			for (const auto& subgroup : subgroups->items())
				add(subgroup);
		}
		for (const auto& chain : chains)
		{
			for (const auto& segment : chain->segments())
				m_segments.insert({segment->name(), segment});
		}
	}

	std::optional<std::shared_ptr<const RobotChain>> RobotGroup::asChain() const
	{
		// Any count but one gives nullopt: with two tips the segments fork and have no single
		// base-to-tip order.
		if (m_segments.endpoints().size() != 1)
			return std::nullopt;
		return std::make_shared<const RobotChain>(m_segments.items());
	}

	void RobotGroup::add(const std::shared_ptr<const RobotGroup>& group)
	{
		m_segments.add(group->m_segments);
		// The segments are merged before this return, so a subgroup without end effectors still
		// contributes them.
		if (!group->m_endEffectors)
			return;
		if (m_endEffectors)
			m_endEffectors->add(*group->m_endEffectors);
		else
			m_endEffectors = group->m_endEffectors;
	}

	void RobotGroup::insert(const RobotGroupStateMap& states)
	{
		if (m_states)
			m_states->add(states);
		else
			m_states = states;
	}

	void RobotGroup::insert(const RobotSegmentMap& segments)
	{
		m_segments.add(segments);
	}
}
