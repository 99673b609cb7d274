/*
 * Implements the parts of the control interfaces that need no particular robot: moving a status
 * object, checking rate limits, remembering the collision preset and keeping the list of
 * controllers. The members are read and written without a lock, so callers on different threads
 * must coordinate among themselves.
 */
#include "RobotControlInterfaces.h"

#include "RobotLocation.h"

#include <Core/Log.h>

#include <algorithm>
#include <cmath>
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
		// Destroys the location this object held before, so pointers obtained earlier from its
		// robotLocation() dangle afterwards.
		m_robotLocation = std::move(other.m_robotLocation);
		return *this;
	}

	// Defaulted here because destroying the unique_ptr needs the complete RobotLocation, which the
	// header only forward-declares.
	StatusInterface::~StatusInterface() = default;

	bool StatusInterface::setRateLimits(RateLimits limits)
	{
		// Written as a negation so that NaN is refused too; an infinite limit would switch
		// every guard that compares against it off.
		const auto usable = [](double limit) { return std::isfinite(limit) && limit > 0.0; };
		// All four limits are tested before anything is stored, so a single bad value, say a
		// rotational velocity of 0, refuses the whole set.
		if (!usable(limits.maxTranslationalVelocity) || !usable(limits.maxRotationalVelocity) || !usable(limits.maxTranslationalAcceleration)
			|| !usable(limits.maxRotationalAcceleration))
		{
			VANTOREL_LOG(4, "Robotics.StatusInterface",
				"Refused the rate limits (" << limits.maxTranslationalVelocity << " mm/s, " << limits.maxRotationalVelocity << " rad/s, "
											<< limits.maxTranslationalAcceleration << " mm/s², " << limits.maxRotationalAcceleration
											<< " rad/s²): every limit must be a finite positive number; the previous limits stay");
			return false;
		}
		m_rateLimits = limits;
		return true;
	}

	bool CollisionDetectionPresetInterface::activateCollisionPreset(const CollisionDetectionPreset& preset)
	{
		// The robot-specific step comes first; recording the preset before it would make
		// activeCollisionSetting() report a preset the robot had refused.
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
		// Hands out a copy, so the result stays valid even if m_controllers changes later.
		return *found;
	}

	bool ControllerConfigurationInterface::activateController(const ControllerConfiguration& configuration)
	{
		// Only records the choice and sends nothing to a robot; a deriving class has to read the
		// active configuration for it to take effect.
		m_active = configuration;
		return true;
	}
}
