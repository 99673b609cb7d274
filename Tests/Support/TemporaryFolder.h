#pragma once
// A fresh temporary folder per test, removed with everything in it when the object ends.

#include <Support/TinyRobot.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace Vantorel::Testing
{
	/// A new, empty temporary folder, removed with everything in it when the object ends.
	class TemporaryFolder
	{
	public:
		TemporaryFolder()
		{
			std::string pattern = (std::filesystem::temp_directory_path() / "vantorel-test-XXXXXX").string();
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
