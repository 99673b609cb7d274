#pragma once
// Folders of robot description files for the tests of model loading: a fresh temporary folder
// per test, and the built-in UR5e description in the source tree.

#include <Support/TinyRobot.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace Vantorel::Testing
{
	/// The absolute folder of the built-in UR5e description ("ur5e.urdf", "ur5e.srdf").
	inline std::string ur5eDescriptionFolder()
	{
		return std::string(VANTOREL_SOURCE_DIR) + "/Resources/Robots/universal_robot/ur_description/urdf/ur5e";
	}

	/// A new, empty temporary folder, removed with everything in it when the object ends.
	class TemporaryFolder
	{
	public:
		TemporaryFolder()
		{
			std::string pattern = (std::filesystem::temp_directory_path() / "vantorel-robot-XXXXXX").string();
			if (!mkdtemp(pattern.data()))
				throw std::runtime_error("cannot make a temporary folder");
			m_path = pattern;
		}
		~TemporaryFolder()
		{
			std::error_code ignored;
			std::filesystem::remove_all(m_path, ignored);
		}
		TemporaryFolder(const TemporaryFolder&) = delete;
		TemporaryFolder& operator=(const TemporaryFolder&) = delete;

		const std::string& path() const { return m_path; }
		/// The absolute path of `name` inside the folder.
		std::string file(const std::string& name) const { return m_path + "/" + name; }
		/// Writes `text` into `name` (folders in the name are made) and returns its path.
		std::string write(const std::string& name, const std::string& text) const
		{
			const std::string path = file(name);
			std::filesystem::create_directories(std::filesystem::path(path).parent_path());
			std::ofstream(path) << text;
			return path;
		}
		/// The tiny robot's URDF and SRDF under the given names.
		void writeTinyRobot(const std::string& urdfName = "tiny.urdf", const std::string& srdfName = "tiny.srdf") const
		{
			write(urdfName, TinyRobot::urdf());
			write(srdfName, TinyRobot::srdf());
		}

	private:
		std::string m_path;
	};
}
