/*
 * Keeps the plug-ins' settings pages in one shared property set, where a page added under a taken
 * name replaces the old one.
 */
#include "Lib/SettingsDialog.h"

namespace Vantorel
{
	Properties SettingsDialog::m_customSettingsSchema("Custom Settings");

	void SettingsDialog::addCustomSettings(std::unique_ptr<Properties> page)
	{
		if (!page)
			return;
		if (const Properties* existing = m_customSettingsSchema.subProperties(page->name()))
			m_customSettingsSchema.removeSubProperties(existing);
		m_customSettingsSchema.addSubProperties(*page);
	}
}
