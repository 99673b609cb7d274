#pragma once
// Folders of robot description files for the tests of model loading: a fresh temporary folder
// per test (Support/TemporaryFolder.h), and the built-in UR5e description in the source tree.

#include <Support/TemporaryFolder.h>

#include <gtest/gtest.h>

#include <string>

namespace Vantorel::Testing
{
	/// The absolute folder of the built-in UR5e description ("ur5e.urdf", "ur5e.srdf").
	inline std::string ur5eDescriptionFolder()
	{
		return std::string(VANTOREL_SOURCE_DIR) + "/Resources/Robots/universal_robot/ur_description/urdf/ur5e";
	}
}
