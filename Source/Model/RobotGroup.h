#pragma once
// A planning group of the robot description.

#include "Model/RobotChain.h"
#include "Model/RobotEndEffector.h"
#include "Model/RobotGroupState.h"
#include "Model/RobotItemMap.h"
#include "Model/RobotSegmentMap.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Vantorel::Robotics
{
	class RobotGroup;

	using RobotGroupMap = RobotItemMap<std::shared_ptr<const RobotGroup>>;
	using RobotGroupStateMap = RobotItemMap<std::shared_ptr<const RobotGroupState>>;
	using RobotEndEffectorMap = RobotItemMap<std::shared_ptr<const RobotEndEffector>>;

	/// A planning group: its segments (its own, its chains' and its subgroups'), its named
	/// configurations and the end effectors it makes up. States and end effectors are absent,
	/// not empty, when the group has none. Assembled with `add`/`insert` on one thread, then
	/// shared read-only.
	class RobotGroup
	{
	public:
		/// Subgroups give their segments and end effectors (not their states); chains give
		/// their segments. Segments already present keep their entry.
		RobotGroup(std::string name, RobotSegmentMap segments, const std::vector<std::shared_ptr<const RobotChain>>& chains = {},
			const std::optional<RobotGroupMap>& subgroups = std::nullopt, const std::optional<RobotGroupStateMap>& states = std::nullopt,
			const std::optional<RobotEndEffectorMap>& endEffectors = std::nullopt);

		std::string name() const { return m_name; }
		RobotSegmentMap segments() const { return m_segments; }
		/// The first segment in map order; empty for a group without segments.
		std::shared_ptr<const RobotSegment> root() const { return m_segments.root(); }
		std::optional<RobotGroupStateMap> states() const { return m_states; }
		std::optional<RobotEndEffectorMap> endEffectors() const { return m_endEffectors; }
		/// The group as one chain, when its segments end in exactly one tip (a single
		/// branch); a new chain per call, in the segment map's order.
		std::optional<std::shared_ptr<const RobotChain>> asChain() const;

		/// Takes over a subgroup's segments and end effectors; present names stay.
		void add(const std::shared_ptr<const RobotGroup>& group);
		/// Adds group states; present names stay.
		void insert(const RobotGroupStateMap& states);
		/// Adds segments; present names stay.
		void insert(const RobotSegmentMap& segments);

	private:
		std::string m_name;
		RobotSegmentMap m_segments;
		std::optional<RobotGroupStateMap> m_states;
		std::optional<RobotEndEffectorMap> m_endEffectors;
	};
}
