/*
 * Supplies the tiny robot's description as text and writes the meshes its visuals refer to. The
 * plain URDF is one fixed string, and `urdfWithVisuals` derives its variant by replacing empty
 * link elements in that string, so the kinematics stay the same in both. Every SRDF goes through
 * `srdfWith`, which gives it the same robot name as the URDF. The functions keep no state, and
 * only `writeVisualMeshes` touches the disk.
 */
#include "Support/TinyRobot.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace Vantorel::Testing::TinyRobot
{
	std::string urdf()
	{
		// With all joints at zero the tool lies at z = 0.1 + 0.2 + 0.3 + 0.05 = 0.65 m. The
		// fingers slide along opposite axes, so finger_joint_a = 0.04 puts them at y = +0.04 and,
		// through the mimic joint, -0.04.
		return R"(<?xml version="1.0"?>
<robot name="tiny">
  <link name="world"/>
  <link name="base_link"/>
  <link name="link_1"/>
  <link name="link_2"/>
  <link name="link_3"/>
  <link name="tool"/>
  <link name="finger_a"/>
  <link name="pad_a"/>
  <link name="finger_b"/>
  <joint name="world_joint" type="fixed">
    <parent link="world"/><child link="base_link"/>
  </joint>
  <joint name="joint_1" type="revolute">
    <parent link="base_link"/><child link="link_1"/>
    <origin xyz="0 0 0.1"/><axis xyz="0 0 1"/>
    <limit lower="-1" upper="1" effort="10" velocity="1"/>
  </joint>
  <joint name="joint_2" type="continuous">
    <parent link="link_1"/><child link="link_2"/>
    <origin xyz="0 0 0.2"/><axis xyz="0 1 0"/>
  </joint>
  <joint name="joint_3" type="prismatic">
    <parent link="link_2"/><child link="link_3"/>
    <origin xyz="0 0 0.3"/><axis xyz="0 0 1"/>
    <limit lower="-0.1" upper="0.2" effort="10" velocity="1"/>
  </joint>
  <joint name="tool_joint" type="fixed">
    <parent link="link_3"/><child link="tool"/>
    <origin xyz="0 0 0.05"/>
  </joint>
  <joint name="finger_joint_a" type="prismatic">
    <parent link="tool"/><child link="finger_a"/>
    <axis xyz="0 1 0"/>
    <limit lower="0" upper="0.04" effort="10" velocity="1"/>
  </joint>
  <joint name="pad_joint" type="fixed">
    <parent link="finger_a"/><child link="pad_a"/>
  </joint>
  <joint name="finger_joint_b" type="prismatic">
    <parent link="tool"/><child link="finger_b"/>
    <axis xyz="0 -1 0"/>
    <limit lower="0" upper="0.04" effort="10" velocity="1"/>
    <mimic joint="finger_joint_a"/>
  </joint>
</robot>
)";
	}

	std::string srdf()
	{
		// The states "open" and "extended" put finger_joint_a (0.04) and joint_3 (0.2) exactly on
		// their upper limits. "open" leaves out finger_joint_b, whose value follows from the
		// mimic.
		return srdfWith(R"(
  <group name="arm">
    <chain base_link="base_link" tip_link="tool"/>
  </group>
  <group name="hand">
    <link name="tool"/>
    <link name="finger_a"/>
    <link name="pad_a"/>
    <link name="finger_b"/>
  </group>
  <group name="arm_hand">
    <group name="arm"/>
    <group name="hand"/>
  </group>
  <group name="hand_only">
    <group name="hand"/>
  </group>
  <group_state name="ready" group="arm">
    <joint name="joint_1" value="0.5"/>
    <joint name="joint_2" value="-0.25"/>
    <joint name="joint_3" value="0.01"/>
  </group_state>
  <group_state name="open" group="hand">
    <joint name="finger_joint_a" value="0.04"/>
  </group_state>
  <group_state name="extended" group="arm">
    <joint name="joint_1" value="0"/>
    <joint name="joint_2" value="0"/>
    <joint name="joint_3" value="0.2"/>
  </group_state>
  <end_effector name="gripper" parent_link="tool" group="hand" parent_group="arm"/>
  <end_effector name="aux" parent_link="link_3" group="hand"/>
  <passive_joint name="finger_joint_b"/>
)");
	}

	// Inserts `body` as it is, without escaping, so it must be well-formed XML.
	std::string srdfWith(const std::string& body)
	{
		return "<?xml version=\"1.0\"?>\n<robot name=\"tiny\">" + body + "</robot>\n";
	}

	namespace
	{
		// Replaces the first occurrence only. A missing `what` throws, so an edit to the URDF
		// string that breaks a replacement shows up at once instead of silently losing a visual.
		std::string replaced(std::string text, const std::string& what, const std::string& with)
		{
			const std::size_t at = text.find(what);
			if (at == std::string::npos)
				throw std::logic_error("TinyRobot: no " + what);
			return text.replace(at, what.size(), with);
		}

		/// A closed box of 12 triangles, outward facing, from the origin to `size`.
		std::string boxObj(double x, double y, double z)
		{
			std::ostringstream obj;
			// 17 significant digits let each double be read back exactly.
			obj.precision(17);
			// Bits 0, 1 and 2 of `corner` choose x, y and z. Corner 3 is (x, y, 0) and becomes
			// vertex 4, since OBJ counts from 1.
			for (int corner = 0; corner < 8; ++corner)
				obj << "v " << ((corner & 1) ? x : 0.0) << " " << ((corner & 2) ? y : 0.0) << " " << ((corner & 4) ? z : 0.0) << "\n";
			// The vertex order sets the facing: 1 3 4 runs (0, 0, 0), (0, y, 0), (x, y, 0), whose
			// normal points to -z, out of the bottom.
			obj << "f 1 3 4\nf 1 4 2\nf 5 6 8\nf 5 8 7\nf 1 2 6\nf 1 6 5\n"
				   "f 3 7 8\nf 3 8 4\nf 1 5 7\nf 1 7 3\nf 2 4 8\nf 2 8 6\n";
			return obj.str();
		}
	}

	std::string urdfWithVisuals(const std::string& meshFolder)
	{
		const auto visual = [&meshFolder](const std::string& file, const std::string& extra) {
			return "<visual>" + extra + "<geometry><mesh filename=\"" + meshFolder + "/" + file + "\"" +
				   (file == "box_mm.obj" ? " scale=\"0.001 0.001 0.001\"" : "") + "/></geometry></visual>";
		};
		std::string text = urdf();
		text = replaced(text, "<link name=\"base_link\"/>", "<link name=\"base_link\">" + visual("box_m.obj", "") + "</link>");
		// The turn by π/2 maps the second box to x from -0.05 to 0 and y from 0 to 0.1; the shift
		// then moves x to -0.03 to 0.02.
		text = replaced(text, "<link name=\"link_1\"/>",
			"<link name=\"link_1\">" + visual("missing.obj", "<origin xyz=\"0 0 0.01\"/>") +
				visual("box_m.obj", "<origin xyz=\"0.02 0 0\" rpy=\"0 0 1.5707963267948966\"/><material name=\"blue\"><color rgba=\"0.2 0.4 0.6 0.5\"/></material>") +
				"</link>");
		text = replaced(text, "<link name=\"link_2\"/>", "<link name=\"link_2\">" + visual("box_mm.obj", "") + "</link>");
		text = replaced(text, "<link name=\"link_3\"/>", "<link name=\"link_3\">" + visual("box_m.obj", "<origin xyz=\"0 0 -0.01\"/>") + "</link>");
		return text;
	}

	void writeVisualMeshes(const std::string& folder)
	{
		// The folder must already exist. Each temporary stream closes at the end of its statement,
		// so the files are complete on return.
		std::ofstream(folder + "/box_m.obj") << boxObj(0.1, 0.05, 0.02);
		std::ofstream(folder + "/box_mm.obj") << boxObj(100.0, 50.0, 20.0);
	}
}
