/*
 * Ties an algorithm to its global settings: the load uses whatever name the virtual
 * globalSettingsName returns.
 */
#include "Lib/IoAlgorithm.h"

#include "Lib/GlobalSettings.h"

namespace Vantorel
{
	IoAlgorithm::~IoAlgorithm() = default;

	bool IoAlgorithm::configureFromGlobalSettings()
	{
		return GlobalSettings::load(globalSettingsName(), *this);
	}

	std::string IoAlgorithm::globalSettingsName() const
	{
		return factoryInfo().id.empty() ? std::string("IoAlgorithm") : factoryInfo().id;
	}
}
