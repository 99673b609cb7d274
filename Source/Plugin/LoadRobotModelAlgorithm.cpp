#include "Plugin/LoadRobotModelAlgorithm.h"

#include "Plugin/CustomModelFakeRobotControlStream.h"
#include "Model/RobotModel.h"

#include <Core/Filesystem.h>
#include <Core/Log.h>
#include <Core/Properties.h>

#include <exception>

namespace Vantorel::Robotics
{
	LoadRobotModelAlgorithm::LoadRobotModelAlgorithm()
	{
		prefix.setType(Vantorel::PropertiesDetail::Path);
		prefix.setLabel("Description folder");
		urdf.setType(Vantorel::PropertiesDetail::Path);
		urdf.setLabel("URDF Relative Filepath");
		srdf.setType(Vantorel::PropertiesDetail::Path);
		srdf.setLabel("SRDF Relative Filepath");
		group.setLabel("Planning group");
	}

	LoadRobotModelAlgorithm::~LoadRobotModelAlgorithm() = default;

	bool LoadRobotModelAlgorithm::createCompatible(const Vantorel::DataList&, Vantorel::Algorithm** algorithm)
	{
		if (algorithm)
			*algorithm = new LoadRobotModelAlgorithm();
		return true;
	}

	void LoadRobotModelAlgorithm::compute()
	{
		setStatus(StatusFailure);
		// A failed compute must not hand out the stream of an earlier one as its result.
		m_output.reset();

		// The files the model loader will read.
		const Vantorel::Filesystem::File urdfFile(RobotModel::descriptionLocation(prefix.value(), Vantorel::Filesystem::Path(urdf.value())));
		const Vantorel::Filesystem::File srdfFile(RobotModel::descriptionLocation(prefix.value(), Vantorel::Filesystem::Path(srdf.value())));
		// Only a regular file is read: a folder has no bytes, and a pipe or device could block
		// or never end.
		if (!urdfFile.exists())
		{
			VANTOREL_LOG(4, "", "URDF file " << (urdfFile.path().exists() ? "is not a regular file: " : "does not exist: ") << urdfFile.path().string());
			return;
		}
		if (!srdfFile.exists())
		{
			VANTOREL_LOG(4, "", "SRDF file " << (srdfFile.path().exists() ? "is not a regular file: " : "does not exist: ") << srdfFile.path().string());
			return;
		}

		auto stream = std::make_unique<CustomModelFakeRobotControlStream>(name.value(), name.value() + " Control Stream");
		try
		{
			// The stream takes the description's place from the algorithm's own keys and reads
			// the model while it is configured.
			Vantorel::Properties configuration;
			this->configuration(&configuration);
			stream->configure(&configuration);
		}
		catch (const std::exception& e)
		{
			VANTOREL_LOG(4, "", "Could not load the robot model: " << e.what());
			return;
		}
		if (!stream->robotInstance())
			return; // unreadable or unparsable description, logged by the stream; it could never start

		// Opened and started on the stream's own thread; not awaited.
		stream->startAsync();
		m_output = std::move(stream);
		setStatus(StatusSuccess);
	}

	Vantorel::OwningDataList LoadRobotModelAlgorithm::takeOutput()
	{
		return Vantorel::OwningDataList(std::move(m_output));
	}
}
