#include "Plugin/RoboticsPluginSettings.h"

#include <Core/Platform.h>
#include <Core/Properties.h>
#include <Core/PropertiesIO.h>
#include <Lib/GlobalSettings.h>
#include <Lib/SettingsDialog.h>

#include <cmath>
#include <memory>
#include <typeinfo>

namespace Vantorel::Robotics
{
	namespace
	{
		/// Multiplies by π before dividing, so that whole fractions of a turn come out as the
		/// same doubles as π / n.
		double degreesToRadians(double degrees)
		{
			return degrees * M_PI / 180.0;
		}
	}

	RoboticsPluginSettings::RoboticsPluginSettings()
	{
		maxVelMmPerSec.setLabel("Max translational velocity (mm/s)");
		maxVelDegPerSec.setLabel("Max rotational velocity (deg/s)");
		maxAccMmPerSecSq.setLabel("Max translational acceleration (mm/s^2)");
		maxAccDegPerSecSq.setLabel("Max rotational acceleration (deg/s^2)");
		GlobalSettings::load(settingsName(), *this);
		m_loadedValues = valuesText();
	}

	RoboticsPluginSettings::RoboticsPluginSettings(const RoboticsPluginSettings& other) = default;

	RoboticsPluginSettings& RoboticsPluginSettings::operator=(const RoboticsPluginSettings& other)
	{
		// What this instance loaded stays its own: values taken over that differ from it are
		// stored when it ends.
		Configurable::operator=(other);
		maxVelMmPerSec = other.maxVelMmPerSec;
		maxVelDegPerSec = other.maxVelDegPerSec;
		maxAccMmPerSecSq = other.maxAccMmPerSecSq;
		maxAccDegPerSecSq = other.maxAccDegPerSecSq;
		return *this;
	}

	RoboticsPluginSettings::~RoboticsPluginSettings()
	{
		// Every user of the limits builds and drops an instance; writing back what was read
		// would rewrite the settings file each time, and write defaults where nothing (or an
		// unreadable file) was stored.
		if (valuesText() != m_loadedValues)
			GlobalSettings::store(settingsName(), *this);
	}

	std::string RoboticsPluginSettings::valuesText() const
	{
		Properties values;
		Configurable::configuration(&values);
		return PropertiesIO::saveToString(values);
	}

	void RoboticsPluginSettings::configuration(Properties* properties) const
	{
		Configurable::configuration(properties);
		if (properties)
			properties->setAttribute("label", "Robotics");
	}

	RateLimits RoboticsPluginSettings::hardRateLimits() const
	{
		RateLimits limits;
		limits.maxTranslationalVelocity = maxVelMmPerSec.value();
		limits.maxRotationalVelocity = degreesToRadians(maxVelDegPerSec.value());
		limits.maxTranslationalAcceleration = maxAccMmPerSecSq.value();
		limits.maxRotationalAcceleration = degreesToRadians(maxAccDegPerSecSq.value());
		return limits;
	}

	std::string RoboticsPluginSettings::settingsName()
	{
		const std::type_info& type = typeid(RoboticsPluginSettings);
		return Platform::demangleTypeName(type).value_or(type.name());
	}

	void RoboticsPluginSettings::addSettingsPage()
	{
		const std::string name = settingsName();
		if (SettingsDialog::m_customSettingsSchema.subProperties(name))
			return;
		auto page = std::make_unique<Properties>(name);
		const RoboticsPluginSettings settings;
		settings.configuration(page.get());
		SettingsDialog::addCustomSettings(std::move(page));
	}
}
