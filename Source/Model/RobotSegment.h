#pragma once
// A segment: a link together with the joint that carries it.

#include "Model/RobotJoint.h"
#include "Model/RobotLink.h"

#include <memory>
#include <string>

namespace Vantorel::Robotics
{
	/// A link and the joint that connects it to its parent segment. A segment is named
	/// after its link. Every segment built by the tree has a joint, the root's included
	/// (the root's joint names the root itself as parent).
	class RobotSegment
	{
	public:
		RobotSegment(RobotLink link, std::shared_ptr<const RobotJoint> joint);

		std::string name() const { return m_link.name(); }
		const RobotLink& link() const { return m_link; }
		const std::shared_ptr<const RobotJoint>& joint() const { return m_joint; }
		/// The name of the parent segment, read from the joint.
		std::string parent() const { return m_joint->parent(); }
		/// True when nothing hangs from this segment anywhere in the tree.
		bool isLeaf() const { return m_link.m_children.empty(); }

	private:
		RobotLink m_link;
		std::shared_ptr<const RobotJoint> m_joint;
	};
}
