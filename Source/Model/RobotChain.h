#pragma once
// A serial chain of segments, base first.

#include "Model/RobotJoint.h"
#include "Model/RobotSegment.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Vantorel::Robotics
{
	/// The segments of one branch from a base segment down to a tip segment, the base
	/// itself first. Every chain the system builds holds at least its base; `bounds` and
	/// `boundsNames` must not be asked of an empty one.
	class RobotChain
	{
	public:
		explicit RobotChain(const std::vector<std::shared_ptr<const RobotSegment>>& segments);

		std::vector<std::shared_ptr<const RobotSegment>> segments() const { return m_segments; }
		/// The base (first) and the tip (last) segment.
		std::pair<std::shared_ptr<const RobotSegment>, std::shared_ptr<const RobotSegment>> bounds() const;
		std::pair<std::string, std::string> boundsNames() const;
		/// 0-based position of the first segment of that name, counted from the base; -1 when absent.
		int indexOfSegment(const std::string& name) const;
		/// Each segment's joint from base to tip, the base's included; `activeOnly` skips fixed joints.
		std::vector<std::shared_ptr<const RobotJoint>> joints(bool activeOnly) const;

	private:
		std::vector<std::shared_ptr<const RobotSegment>> m_segments;
	};
}
