#include "RoboticsPluginSettings.h"

#include <Core/Log.h>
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
		const char* const LOG_CATEGORY = "Robotics.PluginSettings";

		/// Multiplies by π before dividing, so that whole fractions of a turn come out as the
		/// same doubles as π / n.
		double degreesToRadians(double degrees)
		{
			return degrees * M_PI / 180.0;
		}

		/// Takes the stored page as it is, texts included, to see values a parameter could not
		/// read.
		class StoredPage : public Configurable
		{
		public:
			void configure(const Properties* properties) override
			{
				if (properties)
					page = *properties;
			}
			Properties page;
		};
	}

	RoboticsPluginSettings::RoboticsPluginSettings()
	{
		maxVelMmPerSec.setLabel("Max translational velocity (mm/s)");
		maxVelDegPerSec.setLabel("Max rotational velocity (deg/s)");
		maxAccMmPerSecSq.setLabel("Max translational acceleration (mm/s^2)");
		maxAccDegPerSecSq.setLabel("Max rotational acceleration (deg/s^2)");
		// The stored page is looked at as text first: a limit that is not a positive number would
		// switch the guards that use it off, and one that is no number at all ("fast", "1e999") is
		// as unusable. Such a value is left out of the load, so that one warning names it.
		StoredPage stored;
		GlobalSettings::load(settingsName(), stored);
		for (Parameter<double>* limit : {&maxVelMmPerSec, &maxVelDegPerSec, &maxAccMmPerSecSq, &maxAccDegPerSecSq})
		{
			const std::string* text = stored.page.paramText(limit->name());
			double value = 0.0;
			if (!text || (PropertiesDetail::ValueText<double>::fromText(*text, value) && std::isfinite(value) && value > 0.0))
				continue;
			VANTOREL_LOG(3, LOG_CATEGORY,
				"The stored setting " << limit->name() << " = \"" << *text << "\" is not a positive number; the default " << limit->defaultValue()
									  << " is used and stored instead, and the settings file holding the old value is kept beside the new one");
			stored.page.removeParam(limit->name());
			m_replacesStoredValues = true;
		}
		configure(&stored.page);
		// What a store would leave unchanged; a replaced value differs from what is stored, and
		// the instance's end stores the default in its place.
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
		// A stored value that could not be used is replaced, the file holding it kept aside.
		if (m_replacesStoredValues)
			GlobalSettings::storeReplacing(settingsName(), *this);
		else if (valuesText() != m_loadedValues)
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
