#include "Lib/GlobalSettings.h"

#include "Core/Configurable.h"
#include "Core/Filesystem.h"
#include "Core/Log.h"
#include "Core/Properties.h"
#include "Core/PropertiesIO.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

namespace Vantorel
{
	namespace
	{
		constexpr const char* LogCategory = "GlobalSettings";

		struct Store
		{
			std::mutex mutex;
			Properties settings{"GlobalSettings"};
			std::string file;
		};

		Store& settingsStore()
		{
			static Store s;
			return s;
		}

		// Reads the file into the store's memory (under the store's lock). A file that is not
		// there means no settings; one that cannot be parsed is reported and ignored.
		void readFile(Store& s)
		{
			s.settings.clear();
			const Filesystem::Path path(s.file);
			if (s.file.empty() || !path.isFile())
				return;
			const std::string text = Filesystem::File(path).readBinary().toString();
			auto loaded = PropertiesIO::loadFromString(text);
			if (!loaded)
			{
				VANTOREL_LOG(3, LogCategory, "Ignoring unreadable settings file: " << s.file);
				return;
			}
			s.settings = std::move(*loaded);
		}

		// Writes the whole store to a neighbouring file first and then renames it over the old
		// one, so that a crash mid-write never leaves a truncated settings file behind.
		bool writeFile(const Store& s)
		{
			std::error_code error;
			const std::filesystem::path target(s.file);
			if (target.has_parent_path())
				std::filesystem::create_directories(target.parent_path(), error);
			const std::filesystem::path temporary = target.string() + ".tmp";
			{
				std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
				out << PropertiesIO::saveToString(s.settings);
				if (!out.flush())
				{
					VANTOREL_LOG(3, LogCategory, "Could not write the settings file: " << s.file);
					return false;
				}
			}
			std::filesystem::rename(temporary, target, error);
			if (error)
			{
				std::filesystem::remove(temporary, error);
				VANTOREL_LOG(3, LogCategory, "Could not write the settings file: " << s.file);
				return false;
			}
			return true;
		}
	}

	bool GlobalSettings::load(const std::string& name, Configurable& target)
	{
		Properties values;
		{
			auto& s = settingsStore();
			std::lock_guard<std::mutex> lock(s.mutex);
			const Properties* stored = s.settings.subProperties(name);
			if (!stored)
				return false;
			values = *stored;
		}
		// Outside the lock: configuring may emit change signals whose receivers use the settings.
		target.configure(&values);
		return true;
	}

	bool GlobalSettings::store(const std::string& name, const Configurable& source)
	{
		Properties values(name);
		source.configuration(&values);
		auto& s = settingsStore();
		std::lock_guard<std::mutex> lock(s.mutex);
		Properties* stored = s.settings.subProperties(name);
		if (!stored)
			stored = s.settings.addSubProperties(name);
		stored->copyFrom(values);
		return s.file.empty() || writeFile(s);
	}

	void GlobalSettings::useFile(const std::string& path)
	{
		auto& s = settingsStore();
		std::lock_guard<std::mutex> lock(s.mutex);
		s.file = path;
		if (!path.empty())
			readFile(s);
	}

	std::string GlobalSettings::file()
	{
		auto& s = settingsStore();
		std::lock_guard<std::mutex> lock(s.mutex);
		return s.file;
	}

	std::string GlobalSettings::defaultFile()
	{
		std::string folder;
		if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
			folder = config;
		else if (const char* home = std::getenv("HOME"); home && *home)
			folder = std::string(home) + "/.config";
		else
			return std::string();
		return (Filesystem::Path(folder) / "Vantorel" / "GlobalSettings.xml").string();
	}

	void GlobalSettings::clear()
	{
		auto& s = settingsStore();
		std::lock_guard<std::mutex> lock(s.mutex);
		s.settings.clear();
	}
}
