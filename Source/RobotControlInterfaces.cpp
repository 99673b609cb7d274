#include "RobotControlInterfaces.h"

#include "RobotLocation.h"

#include <algorithm>
#include <utility>

namespace Vantorel::Robotics
{
	// Out of line so that the type information every lookup's cross cast relies on has one home.
	ControlInterfaceBase::~ControlInterfaceBase() = default;

	StatusInterface::StatusInterface(RateLimits rateLimits) : m_rateLimits(rateLimits) {}

	// Host signals copy as new, unconnected signals: listeners stay with the moved-from object.
	StatusInterface::StatusInterface(StatusInterface&& other)
		: ControlInterfaceBase(other)
		, motionStarted(other.motionStarted)
		, motionFinished(other.motionFinished)
		, m_rateLimits(other.m_rateLimits)
		, m_robotLocation(std::move(other.m_robotLocation))
	{
	}

	StatusInterface& StatusInterface::operator=(StatusInterface&& other)
	{
		motionStarted = other.motionStarted;
		motionFinished = other.motionFinished;
		m_rateLimits = other.m_rateLimits;
		m_robotLocation = std::move(other.m_robotLocation);
		return *this;
	}

	StatusInterface::~StatusInterface() = default;

	void StatusInterface::setRateLimits(RateLimits limits)
	{
		m_rateLimits = limits;
	}

	bool CollisionDetectionPresetInterface::activateCollisionPreset(const CollisionDetectionPreset& preset)
	{
		if (!activateCollisionPresetImpl(preset))
			return false;
		m_activePreset = preset;
		return true;
	}

	ControllerConfigurationInterface::ControllerConfigurationInterface(std::vector<ControllerConfiguration> controllers)
		: m_controllers(std::move(controllers))
	{
	}

	ControllerConfigurationInterface::~ControllerConfigurationInterface() = default;

	std::optional<ControllerConfiguration> ControllerConfigurationInterface::controllerWithName(const std::string& name) const
	{
		const auto found = std::find_if(m_controllers.begin(), m_controllers.end(),
			[&name](const ControllerConfiguration& configuration) { return configuration.name == name; });
		if (found == m_controllers.end())
			return std::nullopt;
		return *found;
	}

	bool ControllerConfigurationInterface::activateController(const ControllerConfiguration& configuration)
	{
		m_active = configuration;
		return true;
	}
}
