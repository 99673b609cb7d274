/*
 * Answers structural questions about a set of segments: its tips, its leaves, its joints and its
 * difference from another set. Each query walks the map in its comparator's order, so results keep
 * that order. Results share the segment and joint objects with the map; nothing is cloned.
 */
#include "Model/RobotSegmentMap.h"

namespace Vantorel::Robotics
{
	const std::function<bool(const RobotSegmentMap::SegmentEntry&)> RobotSegmentMap::ActiveJoints = [](const SegmentEntry& entry)
	{ return entry.second->joint()->isActive(); };

	const std::function<std::shared_ptr<const RobotJoint>(const RobotSegmentMap::SegmentEntry&)> RobotSegmentMap::GetJoints =
		[](const SegmentEntry& entry) { return entry.second->joint(); };

	const std::function<bool(const RobotSegmentMap::SegmentEntry&)> RobotSegmentMap::GetLeafs = [](const SegmentEntry& entry)
	{ return entry.second->isLeaf(); };

	RobotSegmentMap::RobotSegmentMap(const RobotNameComparer& comparer) : RobotItemMap(comparer)
	{
	}

	std::vector<std::shared_ptr<const RobotSegment>> RobotSegmentMap::endpoints() const
	{
		std::vector<std::shared_ptr<const RobotSegment>> result;
		for (const auto& entry : (*this)())
		{
			bool childInside = false;
			for (const auto& child : entry.second->link().children())
			{
				// Membership in this map decides, not the child's existence: for a-b-c with only a
				// and b held, b is a tip although it has a child.
				if (has(child->name()))
				{
					childInside = true;
					break;
				}
			}
			if (!childInside)
				result.push_back(entry.second);
		}
		return result;
	}

	std::vector<std::shared_ptr<const RobotSegment>> RobotSegmentMap::leafs() const
	{
		return items(GetLeafs);
	}

	std::vector<std::shared_ptr<const RobotJoint>> RobotSegmentMap::joints(bool activeOnly) const
	{
		std::vector<std::shared_ptr<const RobotJoint>> result;
		for (const auto& entry : (*this)())
		{
			if (!activeOnly || ActiveJoints(entry))
				result.push_back(GetJoints(entry));
		}
		return result;
	}

	RobotSegmentMap RobotSegmentMap::subtraction(const RobotSegmentMap& other) const
	{
		RobotSegmentMap result(*this);
		auto& entries = result();
		for (auto it = entries.begin(); it != entries.end();)
		{
			// erase returns the next iterator; advancing the erased one would be undefined.
			if (other.has(it->first))
				it = entries.erase(it);
			else
				++it;
		}
		return result;
	}
}
