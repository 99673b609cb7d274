#pragma once
// A tiny robot description for the model tests: a URDF with a serial arm, a fixed tool and
// a two-finger branch, and an SRDF whose groups, states and end effectors exercise the
// description tree.
//
// Tree (joint type in brackets), in depth-first pre-order:
//   world -[fixed world_joint]- base_link -[revolute joint_1 (-1, 1)]- link_1
//   -[continuous joint_2]- link_2 -[prismatic joint_3 (-0.1, 0.2) m]- link_3
//   -[fixed tool_joint]- tool, which carries
//     -[prismatic finger_joint_a (0, 0.04) m]- finger_a -[fixed pad_joint]- pad_a
//     -[prismatic finger_joint_b, mimics finger_joint_a, SRDF-passive]- finger_b

#include <string>

namespace Vantorel::Testing::TinyRobot
{
	/// The URDF text.
	std::string urdf();
	/// The SRDF text: groups arm (chain base_link to tool), hand (tool, fingers, pad),
	/// arm_hand (subgroups arm and hand), hand_only (subgroup hand), in this order; states
	/// ready and extended of arm, open of hand; end effectors gripper (group hand, on tool)
	/// and aux (group hand, on link_3); finger_joint_b passive.
	std::string srdf();
	/// An SRDF of the tiny robot holding only the given elements.
	std::string srdfWith(const std::string& body);

	/// The tiny robot with mesh visuals over the files that `writeVisualMeshes` puts into
	/// `meshFolder` (an absolute path):
	/// - base_link: "box_m.obj";
	/// - link_1: first "missing.obj" (never written) at xyz (0, 0, 0.01), then "box_m.obj" at
	///   xyz (0.02, 0, 0), rpy (0, 0, π/2), coloured (0.2, 0.4, 0.6, 0.5);
	/// - link_2: "box_mm.obj" with scale (0.001, 0.001, 0.001);
	/// - link_3: "box_m.obj" at xyz (0, 0, -0.01).
	std::string urdfWithVisuals(const std::string& meshFolder);
	/// Writes "box_m.obj", a box from (0, 0, 0) to (0.1, 0.05, 0.02) in metres, and
	/// "box_mm.obj", the same box in millimetres, into `folder`.
	void writeVisualMeshes(const std::string& folder);
}
