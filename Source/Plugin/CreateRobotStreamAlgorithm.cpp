#include "Plugin/CreateRobotStreamAlgorithm.h"

#include "RobotFactory.h"
#include "RobotStateStream.h"

#include <Core/Log.h>

#include <vector>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kStreamPropertiesName = "Stream Properties";

		std::string joined(const std::vector<std::string>& names)
		{
			std::string text;
			for (const std::string& name : names)
			{
				if (!text.empty())
					text += ',';
				text += name;
			}
			return text;
		}
	}

	CreateRobotStreamAlgorithm::CreateRobotStreamAlgorithm()
	{
		streamType.setLabel("Stream type");
		streamType.setAttribute("values", "Simulated, State, Control");
		streamType.setType(Vantorel::PropertiesDetail::Enumeration);
		robotType.setLabel("Robot type");
		robotType.setType(Vantorel::PropertiesDetail::TextChoice);
		start.setLabel("Start");

		const RobotFactory& factory = RobotFactory::instance();
		const std::vector<std::string> robots = factory.supportedRobots();
		if (!robots.empty())
		{
			robotType = robots.front();
			const std::string choices = joined(robots);
			robotType.setAttribute("values", choices);
			robotType.setAttribute("keys", choices);
		}
		m_streamProperties = factory.streamCreationProperties(streamType, robotType).value_or(Vantorel::Properties());
	}

	CreateRobotStreamAlgorithm::~CreateRobotStreamAlgorithm() = default;

	bool CreateRobotStreamAlgorithm::createCompatible(const Vantorel::DataList& data, Vantorel::Algorithm** slot)
	{
		if (!data.empty())
			return false;
		if (slot)
			*slot = new CreateRobotStreamAlgorithm();
		return true;
	}

	void CreateRobotStreamAlgorithm::configure(const Vantorel::Properties* properties)
	{
		Algorithm::configure(properties);
		if (!properties)
			return;
		if (const Vantorel::Properties* stored = properties->subProperties(kStreamPropertiesName))
			m_streamProperties = *stored;
	}

	void CreateRobotStreamAlgorithm::configuration(Vantorel::Properties* properties) const
	{
		Algorithm::configuration(properties);
		if (!properties)
			return;
		// Named here rather than taken from the held set: properties that came without a name
		// (an empty set, a blueprint's unnamed set) must still be found under it when read back.
		properties->addSubProperties(m_streamProperties)->setName(kStreamPropertiesName);
	}

	void CreateRobotStreamAlgorithm::compute()
	{
		setStatus(StatusFailure);
		m_output.reset();
		m_output = RobotFactory::instance().createStream(streamType, robotType, m_streamProperties);
		if (!m_output)
		{
			VANTOREL_LOG(4, "CreateRobotStreamWidget", "Could not create robot stream");
			return;
		}
		// The start (which opens the new stream first) runs on the stream's own thread and is
		// not awaited: its outcome shows in the stream's state.
		if (start)
			m_output->startAsync();
		setStatus(StatusSuccess);
	}

	Vantorel::OwningDataList CreateRobotStreamAlgorithm::takeOutput()
	{
		return Vantorel::OwningDataList(std::move(m_output));
	}
}
