#pragma once
// Small hostile robot descriptions: files that once crashed the host or loaded into a model
// that only gave NaN. Each refused one comes with a text that its refusal must contain.

#include <string>
#include <vector>

namespace Vantorel::Testing::HostileDescriptions
{
	struct Refused
	{
		std::string name; ///< what is wrong, for test traces and file names (no blanks)
		std::string urdf;
		std::string srdf;
		std::string reason; ///< a text the load error contains
	};

	/// Every description that loading must refuse with a reason.
	std::vector<Refused> refused();

	/// A serial chain of `links` links joined by revolute joints j1, j2, ... (l0 is the root).
	std::string chainOfLinks(int links);
	/// A robot "tiny" with links base, arm and tool: base -[the given joint]- arm -[fixed]- tool.
	/// `joint` is the XML text of the joint between base and arm (its parent and child included).
	std::string robotWithJoint(const std::string& joint);
	/// The robot base -[revolute j1]- arm -[revolute j2]- tool, with `inertial` (XML text) on the
	/// link arm, and regular inertia on tool.
	std::string armWithInertial(const std::string& inertial);
	/// One link, no joint.
	std::string singleLink();
	/// base -[fixed]- a -[fixed]- b: links and frames but nothing that moves.
	std::string allFixed();
	/// An SRDF of `levels` groups g0 ... in which each group holds the next as its subgroup and
	/// the last one holds the link `link`.
	std::string nestedGroups(int levels, const std::string& link);
	/// An SRDF of robot "tiny" without groups.
	std::string emptySrdf();
	/// An SRDF whose planning group "arm" holds `members` (SRDF group elements).
	std::string srdfWithArmGroup(const std::string& members);
}
