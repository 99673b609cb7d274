#pragma once
// The plug-in's global settings: the hard limits on speed and acceleration of robot motions.

#include "RateLimits.h"

#include <Core/Configurable.h>
#include <Core/Parameter.h>

#include <string>

namespace Vantorel::Robotics
{
	/// The hard limits that the control panel applies to every stream it drives, kept in the
	/// host's global settings under `settingsName()` and edited on the settings page "Robotics".
	///
	/// A short-lived value: an instance loads the stored values when it is built and, when they
	/// were changed, stores its values back when it ends, so construct one where the limits are
	/// needed and drop it at once; values changed in the settings dialog reach the instances built
	/// afterwards. An instance that only reads the limits writes nothing.
	/// The parameters hold the settings' own units (mm/s, deg/s, mm/s², deg/s²);
	/// `hardRateLimits` converts degrees to radians.
	///
	/// Threads: the GUI thread only.
	class RoboticsPluginSettings : public Vantorel::Configurable
	{
	public:
		/// Registers the four limits with their defaults and labels, then loads what is stored.
		/// A stored limit that is not a finite positive number (nan, inf, -50, or no number at
		/// all such as "fast" or "1e999") is replaced by its default, with one warning naming
		/// its key; the instance's end stores the default in its place and the settings file
		/// holding the old value is kept beside the new one.
		RoboticsPluginSettings();
		/// Copies the values (and what the original loaded); loads nothing.
		RoboticsPluginSettings(const RoboticsPluginSettings& other);
		RoboticsPluginSettings& operator=(const RoboticsPluginSettings& other);
		/// Stores the current values when they differ from those loaded or replace unusable ones.
		~RoboticsPluginSettings() override;

		/// The four limits; a present `properties` also gets the attributes of the settings page.
		void configuration(Vantorel::Properties* properties) const override;

		/// The limits in the units of motions: mm/s, rad/s, mm/s², rad/s².
		RateLimits hardRateLimits() const;

		/// The name under which the settings are stored and their page is known: the readable
		/// name of this class, else the compiler's name of it.
		static std::string settingsName();

		/// Adds the settings page "Robotics" to the host's settings dialog, unless a page of
		/// `settingsName()` is there already.
		static void addSettingsPage();

		Vantorel::Parameter<double> maxVelMmPerSec{"Robotics/maxVelMmPerSec", 50.0, this};
		Vantorel::Parameter<double> maxVelDegPerSec{"Robotics/maxVelDegPerSec", 30.0, this};
		Vantorel::Parameter<double> maxAccMmPerSecSq{"Robotics/maxAccMmPerSecSq", 50.0, this};
		Vantorel::Parameter<double> maxAccDegPerSecSq{"Robotics/maxAccDegPerSecSq", 30.0, this};

	private:
		/// The four values as text.
		std::string valuesText() const;

		/// `valuesText()` right after loading: what a store would leave unchanged.
		std::string m_loadedValues;
		/// A stored value could not be used and was replaced by its default.
		bool m_replacesStoredValues = false;
	};
}
