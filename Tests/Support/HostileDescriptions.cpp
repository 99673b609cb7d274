/*
 * Builds URDF and SRDF texts in memory, some well formed and some broken on purpose, for tests of
 * robot loading. The small builders return whole documents, and refused() combines them with
 * inline XML into cases that pair a URDF and an SRDF with a piece of the expected error. Arguments
 * are pasted into the XML without escaping or checks, so a caller can pass broken content and must
 * keep the markup around it balanced. Nothing here holds state or recurses, so even the very deep
 * or long texts are built by plain loops.
 */
#include "Support/HostileDescriptions.h"

#include <sstream>

namespace Vantorel::Testing::HostileDescriptions
{
	namespace
	{
		// Wraps the body in the robot element. The name "tiny" is the one the SRDF builders use
		// too, so a URDF and an SRDF from here belong to the same robot.
		std::string robot(const std::string& body) { return "<?xml version=\"1.0\"?>\n<robot name=\"tiny\">\n" + body + "</robot>\n"; }

		// Puts `inside` ahead of the nested elements, as a sibling of the outermost one, so a URDF
		// can still have its link while the depth comes from the meaningless n elements alone.
		std::string nested(const std::string& root, const std::string& inside, int levels)
		{
			std::string text = "<?xml version=\"1.0\"?>\n<" + root + " name=\"tiny\">" + inside;
			// Each level adds 7 characters, 3 for the opening tag and 4 for the closing one;
			// 100000 levels thus reserve 700000 bytes at once, with 32 spare for the root's
			// closing tag.
			text.reserve(text.size() + static_cast<std::size_t>(levels) * 7 + 32);
			for (int i = 0; i < levels; ++i)
				text += "<n>";
			for (int i = 0; i < levels; ++i)
				text += "</n>";
			return text + "</" + root + ">\n";
		}

		// The ordinary joint for robotWithJoint(). refused() uses it where the SRDF is at fault,
		// so that the URDF gives no reason of its own for a refusal.
		const char* const kRevolute =
			R"(<joint name="j1" type="revolute"><parent link="base"/><child link="arm"/><axis xyz="0 0 1"/><limit lower="-1" upper="1" effort="1" velocity="1"/></joint>)";
	}

	std::string chainOfLinks(int links)
	{
		std::ostringstream body;
		for (int i = 0; i < links; ++i)
			body << "<link name=\"l" << i << "\"/>\n";
		// Starts at 1 because joint i ties link i - 1 to link i: 3 links give j1 from l0 to l1 and
		// j2 from l1 to l2, and a single link gives no joint.
		for (int i = 1; i < links; ++i)
			body << "<joint name=\"j" << i << "\" type=\"revolute\"><parent link=\"l" << i - 1 << "\"/><child link=\"l" << i
				 << "\"/><origin xyz=\"0 0 0.01\"/><axis xyz=\"0 0 1\"/><limit lower=\"-1\" upper=\"1\" effort=\"1\" velocity=\"1\"/></joint>\n";
		return robot(body.str());
	}

	std::string robotWithJoint(const std::string& joint)
	{
		return robot(R"(<link name="base"/><link name="arm"/><link name="tool"/>
)" + joint + R"(
<joint name="tool_joint" type="fixed"><parent link="arm"/><child link="tool"/><origin xyz="0 0 0.1"/></joint>
)");
	}

	// An empty `inertial` leaves the link arm without any inertial element, while the mass of tool
	// stays in place behind both joints.
	std::string armWithInertial(const std::string& inertial)
	{
		return robot(R"(<link name="base"/>
<link name="arm">)" + inertial + R"(</link>
<link name="tool"><inertial><mass value="1"/><origin xyz="0 0 0.05"/><inertia ixx="0.01" ixy="0" ixz="0" iyy="0.01" iyz="0" izz="0.01"/></inertial></link>
<joint name="j1" type="revolute"><parent link="base"/><child link="arm"/><axis xyz="0 1 0"/><limit lower="-2" upper="2" effort="1" velocity="1"/></joint>
<joint name="j2" type="revolute"><parent link="arm"/><child link="tool"/><origin xyz="0 0 0.3"/><axis xyz="0 1 0"/><limit lower="-2" upper="2" effort="1" velocity="1"/></joint>
)");
	}

	std::string singleLink() { return robot("<link name=\"solo\"/>\n"); }

	std::string allFixed()
	{
		// The offsets add up to a pose that can be checked by hand: a lies 0.1 above base, and b
		// lies at (0.2, 0, 0.1), turned a quarter turn about z.
		return robot(R"(<link name="base"/><link name="a"/><link name="b"/>
<joint name="fa" type="fixed"><parent link="base"/><child link="a"/><origin xyz="0 0 0.1"/></joint>
<joint name="fb" type="fixed"><parent link="a"/><child link="b"/><origin xyz="0.2 0 0" rpy="0 0 1.5707963267948966"/></joint>
)");
	}

	// The groups are siblings in the XML and refer to each other by name, so the element depth
	// stays the same however many there are; only following the references goes deep. That sets
	// this apart from nested(). With 2 levels, g0 names g1 and g1 holds the link.
	std::string nestedGroups(int levels, const std::string& link)
	{
		std::ostringstream srdf;
		srdf << "<?xml version=\"1.0\"?>\n<robot name=\"tiny\">\n";
		for (int i = 0; i < levels; ++i)
		{
			srdf << "<group name=\"g" << i << "\">";
			// The last group must hold the link instead of naming a further group, which would not
			// exist.
			if (i + 1 < levels)
				srdf << "<group name=\"g" << i + 1 << "\"/>";
			else
				srdf << "<link name=\"" << link << "\"/>";
			srdf << "</group>\n";
		}
		return srdf.str() + "</robot>\n";
	}

	std::string emptySrdf() { return "<?xml version=\"1.0\"?>\n<robot name=\"tiny\"/>\n"; }

	std::string srdfWithArmGroup(const std::string& members)
	{
		return "<?xml version=\"1.0\"?>\n<robot name=\"tiny\">\n<group name=\"arm\">" + members + "</group>\n</robot>\n";
	}

	// Each reason is matched as part of the error text, so it has to follow the loader's wording,
	// its limits and the names used in the case.
	std::vector<Refused> refused()
	{
		const std::string srdf = emptySrdf();
		const std::string urdf = robotWithJoint(kRevolute);
		// In the loop cases the reason depends on the shape. A loop that returns to a link already
		// joined to base gives that link two parents, whereas in the detached loop b and c have
		// one parent each, so only the loop itself can be reported. The names in the depth cases
		// follow from the limits: l0 to l1000 is 1001 links, one more than 1000, and g19899 stands
		// 100 levels above the last group, g19999. Changing a limit or a size therefore changes
		// the expected text.
		return {
			{"two_parents",
				robot(R"(<link name="base"/><link name="a"/><link name="b"/><link name="c"/>
<joint name="ja" type="fixed"><parent link="base"/><child link="a"/></joint>
<joint name="jb" type="fixed"><parent link="base"/><child link="b"/></joint>
<joint name="jca" type="fixed"><parent link="a"/><child link="c"/></joint>
<joint name="jcb" type="fixed"><parent link="b"/><child link="c"/></joint>
)"),
				srdf, "The URDF link c has more than one parent joint (jca, jcb)"},
			{"loop_back_to_the_first_link",
				robot(R"(<link name="base"/><link name="a"/><link name="b"/>
<joint name="j0" type="revolute"><parent link="base"/><child link="a"/><axis xyz="0 0 1"/><limit lower="-1" upper="1" effort="1" velocity="1"/></joint>
<joint name="j1" type="revolute"><parent link="a"/><child link="b"/><axis xyz="0 0 1"/><limit lower="-1" upper="1" effort="1" velocity="1"/></joint>
<joint name="j2" type="revolute"><parent link="b"/><child link="a"/><axis xyz="0 0 1"/><limit lower="-1" upper="1" effort="1" velocity="1"/></joint>
)"),
				srdf, "The URDF link a has more than one parent joint (j0, j2)"},
			{"detached_loop",
				robot(R"(<link name="base"/><link name="a"/><link name="b"/><link name="c"/>
<joint name="ja" type="fixed"><parent link="base"/><child link="a"/></joint>
<joint name="jbc" type="fixed"><parent link="b"/><child link="c"/></joint>
<joint name="jcb" type="fixed"><parent link="c"/><child link="b"/></joint>
)"),
				srdf, "The URDF joints form a loop through link b"},
			{"self_loop",
				robot(R"(<link name="base"/><link name="a"/>
<joint name="ja" type="fixed"><parent link="base"/><child link="base"/></joint>
<joint name="jb" type="fixed"><parent link="a"/><child link="a"/></joint>
)"),
				srdf, "Could not parse URDF"}, // urdfdom finds no root link
			{"chain_of_10000_links", chainOfLinks(10000), srdf, "The URDF has more than 1000 links on the path from l0 to l1000"},
			{"urdf_nested_100000_deep", nested("robot", "<link name=\"base\"/>", 100000), srdf, "The URDF nests XML elements deeper than 100 levels"},
			{"srdf_nested_100000_deep", urdf, nested("robot", "", 100000), "The SRDF nests XML elements deeper than 100 levels"},
			{"srdf_subgroups_20000_deep", urdf, nestedGroups(20000, "base"), "The SRDF group g19899 nests subgroups deeper than 100 levels"},
			{"zero_axis",
				robotWithJoint(
					R"(<joint name="j1" type="revolute"><parent link="base"/><child link="arm"/><axis xyz="0 0 0"/><limit lower="-1" upper="1" effort="1" velocity="1"/></joint>)"),
				srdf, "The URDF joint j1 has the axis (0 0 0), which gives no direction"},
			{"zero_axis_continuous",
				robotWithJoint(R"(<joint name="spin" type="continuous"><parent link="base"/><child link="arm"/><axis xyz="0 0 0"/></joint>)"), srdf,
				"The URDF joint spin has the axis (0 0 0)"},
			{"huge_limit",
				robotWithJoint(
					R"(<joint name="j1" type="revolute"><parent link="base"/><child link="arm"/><axis xyz="0 0 1"/><limit lower="-1e308" upper="1e308" effort="1" velocity="1"/></joint>)"),
				srdf, "The URDF joint j1 has the limit -1e+308, which is not finite or exceeds 1e+06 in magnitude"},
			{"huge_prismatic_limit",
				robotWithJoint(
					R"(<joint name="slide" type="prismatic"><parent link="base"/><child link="arm"/><axis xyz="1 0 0"/><limit lower="0" upper="1e300" effort="1" velocity="1"/></joint>)"),
				srdf, "The URDF joint slide has the limit 1e+300"},
			{"lower_above_upper",
				robotWithJoint(
					R"(<joint name="j1" type="revolute"><parent link="base"/><child link="arm"/><axis xyz="0 0 1"/><limit lower="1" upper="-1" effort="1" velocity="1"/></joint>)"),
				srdf, "The URDF joint j1 has its lower limit 1 above its upper limit -1"},
			{"huge_origin",
				robotWithJoint(
					R"(<joint name="j1" type="revolute"><parent link="base"/><child link="arm"/><origin xyz="0 1e308 0"/><axis xyz="0 0 1"/><limit lower="-1" upper="1" effort="1" velocity="1"/></joint>)"),
				srdf, "The URDF joint j1 has the origin (0 1e+308 0), which is not finite or exceeds 1e+06 m"},
			{"huge_fixed_origin",
				robot(R"(<link name="base"/><link name="arm"/>
<joint name="tool_joint" type="fixed"><parent link="base"/><child link="arm"/><origin xyz="-1e200 0 0"/></joint>
)"),
				srdf, "The URDF joint tool_joint has the origin (-1e+200 0 0)"},
		};
	}
}
