#pragma once
// The collection type of segments: the tree's, a group's.

#include "Model/RobotItemMap.h"
#include "Model/RobotJoint.h"
#include "Model/RobotSegment.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Vantorel::Robotics
{
	/// Segments by name, in the order of the comparator given (tree order for every map the
	/// tree builds), with the structural queries the model and the solvers use.
	class RobotSegmentMap : public RobotItemMap<std::shared_ptr<const RobotSegment>>
	{
	public:
		using SegmentEntry = std::pair<const std::string, std::shared_ptr<const RobotSegment>>;

		/// True when the entry's segment carries a rotational or prismatic joint.
		static const std::function<bool(const SegmentEntry&)> ActiveJoints;
		/// The entry's segment's joint.
		static const std::function<std::shared_ptr<const RobotJoint>(const SegmentEntry&)> GetJoints;
		/// True when the entry's segment has no children in the whole tree.
		static const std::function<bool(const SegmentEntry&)> GetLeafs;

		explicit RobotSegmentMap(const RobotNameComparer& comparer);

		/// The tips of the piece of tree held here: leaves, and segments none of whose
		/// children is in this map. In map order.
		std::vector<std::shared_ptr<const RobotSegment>> endpoints() const;
		/// The segments that are leaves of the whole tree, in map order.
		std::vector<std::shared_ptr<const RobotSegment>> leafs() const;
		/// The joints in map order; `activeOnly` drops fixed joints (passive and mimicking ones stay).
		std::vector<std::shared_ptr<const RobotJoint>> joints(bool activeOnly) const;
		/// A copy of this map (same order) without the names that `other` holds.
		RobotSegmentMap subtraction(const RobotSegmentMap& other) const;
	};
}
