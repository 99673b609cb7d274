#include "Plugin/CreateRobotStreamAlgorithm.h"

#include "RobotFactory.h"
#include "RobotStateStream.h"

#include <Core/Log.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kStreamPropertiesName = "Stream Properties";

		std::string joined(const std::vector<std::string>& names, const std::string& separator = ",")
		{
			std::string text;
			for (const std::string& name : names)
			{
				if (!text.empty())
					text += separator;
				text += name;
			}
			return text;
		}

		/// The stream types in the order of their values, as the "values" attribute shows them.
		const std::vector<std::string>& streamTypeNames()
		{
			static const std::vector<std::string> names{"Simulated", "State", "Control"};
			return names;
		}

		std::string describe(RobotStreamType type)
		{
			const int value = static_cast<int>(type);
			const auto& names = streamTypeNames();
			std::string text = std::to_string(value);
			if (value >= 0 && value < static_cast<int>(names.size()))
				text += " (" + names[static_cast<std::size_t>(value)] + ")";
			return text;
		}

		/// Why the factory gives no stream for this choice, in words a user can act on.
		std::string whyNoStream(RobotStreamType type, const std::string& robot)
		{
			const std::vector<std::string> robots = RobotFactory::instance().supportedRobots();
			if (std::find(robots.begin(), robots.end(), robot) == robots.end())
			{
				if (robots.empty())
					return "Unknown robot type '" + robot + "': no robot type is registered";
				return "Unknown robot type '" + robot + "'. Robot types: " + joined(robots, ", ");
			}
			const int value = static_cast<int>(type);
			if (value < 0 || value >= static_cast<int>(streamTypeNames().size()))
			{
				std::vector<std::string> accepted;
				for (int i = 0; i < static_cast<int>(streamTypeNames().size()); ++i)
					accepted.push_back(describe(static_cast<RobotStreamType>(i)));
				return "Unknown stream type " + std::to_string(value) + ". Stream types: " + joined(accepted, ", ");
			}
			return "The robot type '" + robot + "' gave no stream of type " + describe(type);
		}
	}

	CreateRobotStreamAlgorithm::CreateRobotStreamAlgorithm()
	{
		streamType.setLabel("Stream type");
		streamType.setAttribute("values", joined(streamTypeNames(), ", "));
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
		// The stream type may be given by a name of its values list as well as by its number.
		std::optional<Vantorel::Properties> named;
		if (properties)
		{
			if (const std::string* text = properties->paramText(streamType.name()))
			{
				const auto& names = streamTypeNames();
				const auto found = std::find(names.begin(), names.end(), *text);
				if (found != names.end())
				{
					named = *properties;
					named->setParamText(streamType.name(), std::to_string(found - names.begin()));
					properties = &*named;
				}
			}
		}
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

	void CreateRobotStreamAlgorithm::presetStream(RobotStreamType type, const std::string& robot,
		const Vantorel::Properties& properties)
	{
		streamType = type;
		robotType = robot;
		m_streamProperties = properties;
		m_streamProperties.setName(kStreamPropertiesName);
	}

	void CreateRobotStreamAlgorithm::compute()
	{
		setStatus(StatusFailure);
		m_output.reset();
		m_output = RobotFactory::instance().createStream(streamType, robotType, m_streamProperties);
		if (!m_output)
		{
			VANTOREL_LOG(4, "CreateRobotStreamWidget", whyNoStream(streamType, robotType));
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
