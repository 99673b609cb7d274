/*
 * Keeps the algorithm's stream properties matched to the selected robot and stream type, and runs
 * the algorithm from the panel. The constructor snapshots configuration and selection; each
 * parameter change is compared with the last applied selection, and a differing one swaps the
 * property set and refreshes the widget. Compute takes the widget's values first, then makes and
 * hands over the stream.
 */
#include "Plugin/CreateRobotStreamController.h"

#include "Plugin/CreateRobotStreamAlgorithm.h"
#include "Plugin/RobotStreamHandOver.h"
#include "RobotFactory.h"

#include <Core/Log.h>
#include <Gui/PropertiesWidget.h>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kStreamPropertiesName = "Stream Properties";
	}

	CreateRobotStreamController::CreateRobotStreamController(CreateRobotStreamAlgorithm* algorithm)
		: DefaultAlgorithmController(algorithm, std::string(), true, false)
		, m_algorithm(algorithm)
		, m_openingSelection{RobotStreamType::Simulated, std::string()}
	{
		if (m_algorithm)
		{
			m_algorithm->configuration(&m_savedConfiguration);
			m_openingSelection = currentSelection();
		}
		m_lastAppliedSelection = m_openingSelection;
	}

	CreateRobotStreamController::~CreateRobotStreamController() = default;

	CreateRobotStreamController::Selection CreateRobotStreamController::currentSelection() const
	{
		return {m_algorithm->streamType.value(), m_algorithm->robotType.value()};
	}

	void CreateRobotStreamController::onCompute()
	{
		if (!m_algorithm)
			return;
		if (m_algorithm->robotType.value().empty())
		{
			VANTOREL_LOG(3, "", "Select a valid robot type.");
			return;
		}
		Vantorel::Properties shown;
		propertiesWidget()->configuration(&shown);
		m_algorithm->configure(&shown);

		m_algorithm->compute();
		handOverRobotStream(m_algorithm->takeOutput(), application());
		closeAlgorithm(true);
	}

	void CreateRobotStreamController::onParameterChanged(const std::string& name)
	{
		DefaultAlgorithmController::onParameterChanged(name);
		if (!m_algorithm)
			return;
		const Selection current = currentSelection();
		// Toggling "start", for example, leaves the selection equal, so edited stream properties
		// survive.
		if (current == m_lastAppliedSelection)
			return;
		// Opened on Simulated, switching to State loads the blueprint's set; switching back
		// restores the snapshot, not edits made since opening.
		if (current == m_openingSelection)
		{
			if (const Vantorel::Properties* saved = m_savedConfiguration.subProperties(kStreamPropertiesName))
				m_algorithm->setStreamProperties(*saved);
		}
		else
		{
			// Without blueprint properties an empty set replaces the old one, so the previous
			// robot's values do not linger.
			Vantorel::Properties properties =
				RobotFactory::instance().streamCreationProperties(current.streamType, current.robotType).value_or(Vantorel::Properties());
			properties.setName(kStreamPropertiesName);
			m_algorithm->setStreamProperties(properties);
		}
		// Also after going back to the opening choice: otherwise every later edit (of the
		// address, say) would be overwritten by the saved properties again.
		m_lastAppliedSelection = current;
		// Runs after the selection is recorded: a change notification raised during the refresh
		// would find it equal and return.
		updatePropertiesWidget();
	}
}
