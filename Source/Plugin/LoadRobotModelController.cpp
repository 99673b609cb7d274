/*
 * An edit passes through the base controller, then `fillIn`, which writes derived values straight
 * into the algorithm's parameters, and finally the widget is updated to show them. Compute runs
 * the other way: the widget's values are read into the algorithm, it computes, and its output goes
 * to `handOverRobotStream` before the panel closes. With an algorithm of another type the cast in
 * the constructor yields null, and both paths then skip the model-specific work.
 */
#include "Plugin/LoadRobotModelController.h"

#include "Plugin/LoadRobotModelAlgorithm.h"
#include "Plugin/RobotStreamHandOver.h"

#include <Core/Directory.h>
#include <Core/Filesystem.h>
#include <Core/Properties.h>
#include <Gui/PropertiesWidget.h>

#include <optional>

namespace Vantorel::Robotics
{
	namespace
	{
		using Vantorel::Filesystem::Path;

		/// The name of the first file (by name) in `folder` whose extension is exactly
		/// `extension`; none for a relative folder, which would depend on the working folder.
		std::optional<std::string> firstFileWithExtension(const Path& folder, const std::string& extension)
		{
			if (!folder.isAbsolute())
				return std::nullopt;
			const auto matches = Vantorel::Filesystem::Directory(folder).scan(
				[&extension](const Path& entry) { return entry.isFile() && entry.extension() == extension; }, Vantorel::Filesystem::Directory::ByName);
			if (matches.empty())
				return std::nullopt;
			return Vantorel::Filesystem::File(matches.front()).name();
		}
	}

	LoadRobotModelController::LoadRobotModelController(Vantorel::Algorithm* algorithm)
		: DefaultAlgorithmController(algorithm, std::string(), true, true)
		, m_algorithm(dynamic_cast<LoadRobotModelAlgorithm*>(algorithm))
	{
	}

	void LoadRobotModelController::onParameterChanged(const std::string& name)
	{
		DefaultAlgorithmController::onParameterChanged(name);
		if (m_algorithm)
			fillIn(name);
		updatePropertiesWidget();
	}

	void LoadRobotModelController::fillIn(const std::string& name)
	{
		LoadRobotModelAlgorithm& algorithm = *m_algorithm;
		if (name == "Prefix")
		{
			const Path chosen(algorithm.prefix.value());
			if (chosen.isFile())
				algorithm.prefix = chosen.parentDirectory().string();
		}
		// With an empty prefix, a "URDF" of /robots/arm/arm.urdf gives the prefix /robots/arm and
		// the file arm.urdf. A prefix that is already set stays, and so does a relative path.
		if ((name == "URDF" || name == "SRDF") && algorithm.prefix->empty())
		{
			Vantorel::Parameter<std::string>& file = name == "URDF" ? algorithm.urdf : algorithm.srdf;
			const Path chosen(file.value());
			if (chosen.isAbsolute())
			{
				algorithm.prefix = chosen.parentDirectory().string();
				file = chosen.filename();
			}
		}

		// Built after both branches above, since either may have just set the prefix that the
		// searches below look in.
		const Path folder(algorithm.prefix.value());
		if (algorithm.urdf->empty())
		{
			if (auto found = firstFileWithExtension(folder, "urdf"))
				algorithm.urdf = *found;
		}
		if (algorithm.srdf->empty())
		{
			if (auto found = firstFileWithExtension(folder, "srdf"))
				algorithm.srdf = *found;
		}
		// Comes last so that a URDF found by the search above can supply the name too: arm.urdf
		// gives arm.
		if (algorithm.name->empty() && !algorithm.urdf->empty())
			algorithm.name = Path(algorithm.urdf.value()).fullBaseName();
	}

	void LoadRobotModelController::onCompute()
	{
		if (!m_algorithm)
			return;
		Vantorel::Properties shown;
		propertiesWidget()->configuration(&shown);
		m_algorithm->configure(&shown);
		m_algorithm->compute();
		handOverRobotStream(m_algorithm->takeOutput(), application());
		// Must follow `takeOutput`, which still needs the algorithm.
		closeAlgorithm(true);
	}
}
