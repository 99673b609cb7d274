#pragma once
// The host's settings dialog, as far as plug-ins reach it: the custom settings pages that they
// add. This host shows no dialog yet; the pages are kept for the user-interface layer.

#include <Core/Properties.h>

#include <memory>

namespace Vantorel
{
	/// Custom settings pages: each page is a property set named after the settings it edits
	/// (the settings' global-settings name), holding their parameters with labels.
	///
	/// Threads: the user-interface thread only.
	class SettingsDialog
	{
	public:
		/// Every custom page as a sub-properties of this set, in the order they were added.
		static Properties m_customSettingsSchema;

		/// Adds `page` as the last custom page (an empty pointer adds nothing). A page whose name
		/// is taken replaces the earlier page of that name, so a plug-in set up twice shows
		/// one page.
		static void addCustomSettings(std::unique_ptr<Properties> page);
	};
}
