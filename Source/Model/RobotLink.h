#pragma once
// A link of a robot description and the segments directly below it.

#include <memory>
#include <string>
#include <vector>

namespace Vantorel::Robotics
{
	class RobotSegment;

	/// A link: its name and the segments that hang from it, in the tree's order.
	/// Holds its children (downwards only), so links and segments form no ownership cycle.
	class RobotLink
	{
	public:
		RobotLink(std::string name, const std::vector<std::shared_ptr<const RobotSegment>>& children);

		std::string name() const { return m_name; }
		std::vector<std::shared_ptr<const RobotSegment>> children() const { return m_children; }

	private:
		friend class RobotSegment; // asks for emptiness without copying the children
		std::string m_name;
		std::vector<std::shared_ptr<const RobotSegment>> m_children;
	};
}
