#pragma once
// Reads the built-in robot files straight from the source tree, for tests that must not
// depend on the embedded resources or the path handlers.

#include <string>

namespace Vantorel::Testing
{
	/// The text of Resources/<relativePath>; throws std::runtime_error when it cannot be read.
	std::string readSourceResource(const std::string& relativePath);

	inline std::string pandaArmUrdf() { return readSourceResource("Robots/franka/franka_description/urdf/panda_arm.urdf"); }
	inline std::string pandaArmSrdf() { return readSourceResource("Robots/franka/franka_description/urdf/panda_arm.srdf"); }
	inline std::string pandaArmHandUrdf() { return readSourceResource("Robots/franka/franka_description/urdf/panda_arm_hand.urdf"); }
	inline std::string pandaArmHandSrdf() { return readSourceResource("Robots/franka/franka_description/urdf/panda_arm_hand.srdf"); }
	inline std::string urUrdf(const std::string& model) { return readSourceResource("Robots/universal_robot/ur_description/urdf/" + model + "/" + model + ".urdf"); }
	inline std::string urSrdf(const std::string& model) { return readSourceResource("Robots/universal_robot/ur_description/urdf/" + model + "/" + model + ".srdf"); }
}
