#include "Lib/GlobalSettings.h"

#include "Core/Configurable.h"
#include "Core/Filesystem.h"
#include "Core/Log.h"
#include "Core/Properties.h"
#include "Core/PropertiesIO.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vantorel
{
	namespace
	{
		constexpr const char* LogCategory = "GlobalSettings";
		// As many links as the system itself follows before it gives up on a loop.
		constexpr int MaxSymlinkHops = 40;

		struct Store
		{
			std::mutex mutex;
			Properties settings{"GlobalSettings"};
			std::string file;
			// The file was there but could not be read. It is left exactly as it is until a
			// setting changes; then it is moved aside before the new file takes its place.
			bool fileUnreadable = false;
			// Memory holds changes that the file does not (its last write failed).
			bool fileBehind = false;
			// The pages this program changed since the file was last read or written: a write
			// takes these from memory and every other page from the file as it is then.
			std::set<std::string> changedPages;
			// Memory was cleared: the next write replaces the file with memory alone.
			bool replaceWhole = false;
		};

		Store& settingsStore()
		{
			static Store s;
			return s;
		}

		std::string errorText(int error) { return std::generic_category().message(error); }

		// The file that a write must replace: the end of the chain of symbolic links starting at
		// `path` (itself when it is no link), so that the link stays and its target is updated.
		// Empty when the links loop.
		std::filesystem::path linkTarget(const std::filesystem::path& path)
		{
			std::filesystem::path current = path;
			for (int hop = 0; hop < MaxSymlinkHops; ++hop)
			{
				std::error_code error;
				if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, error)))
					return current;
				const std::filesystem::path next = std::filesystem::read_symlink(current, error);
				if (error)
					return current;
				current = next.is_absolute() ? next : current.parent_path() / next;
			}
			return std::filesystem::path();
		}

		// The settings in `file`: nothing when it is not there, empty with `unreadable` set when
		// it is there but cannot be read or parsed.
		std::unique_ptr<Properties> parseFile(const std::string& file, bool& unreadable)
		{
			unreadable = false;
			std::error_code error;
			const auto status = std::filesystem::status(file, error);
			if (!std::filesystem::exists(status))
				return nullptr;
			std::optional<std::string> text;
			if (std::filesystem::is_regular_file(status))
			{
				std::ifstream in(file, std::ios::binary);
				std::ostringstream bytes;
				if (in && (bytes << in.rdbuf()))
					text = bytes.str();
				else if (in && in.peek() == std::char_traits<char>::eof())
					text = std::string(); // an empty file: read, and then refused as unparsable
			}
			auto loaded = text ? PropertiesIO::loadFromString(*text) : nullptr;
			unreadable = !loaded;
			return loaded;
		}

		// Reads the file into the store's memory (under the store's lock). A file that is not
		// there means no settings; one that is there but cannot be read or parsed is kept as
		// it is, reported once, and never overwritten unread.
		void readFile(Store& s)
		{
			s.settings.clear();
			s.fileBehind = false;
			s.changedPages.clear();
			s.replaceWhole = false;
			auto loaded = parseFile(s.file, s.fileUnreadable);
			if (s.fileUnreadable)
			{
				VANTOREL_LOG(3, LogCategory,
					"Ignoring unreadable settings file: " << s.file << ". It is kept as it is; when a setting changes, it is moved aside and a new file is written.");
				return;
			}
			if (loaded)
				s.settings = std::move(*loaded);
		}

		// Takes every page this program did not change from the file as it is now, so that pages
		// other programs wrote since it was read are kept. An unreadable file is moved aside by
		// the write that follows; a missing one leaves memory as it is.
		void mergeFromFile(Store& s, const std::filesystem::path& target)
		{
			bool unreadable = false;
			auto current = parseFile(target.string(), unreadable);
			s.fileUnreadable = unreadable;
			if (!current)
				return;
			for (const std::string& name : s.changedPages)
			{
				if (const Properties* theirs = current->subProperties(name))
					current->removeSubProperties(theirs);
				if (const Properties* mine = s.settings.subProperties(name))
					current->addSubProperties(*mine);
			}
			s.settings = std::move(*current);
		}

		// An exclusive lock on "<file>.lock" beside the settings file, held while a program reads
		// the file again and replaces it, so that writers take turns. The lock file stays: removing
		// it would let a waiting writer lock a file that no longer has the name.
		class FileLock
		{
		public:
			explicit FileLock(const std::filesystem::path& target)
			{
				const std::string path = target.string() + ".lock";
				m_descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
				if (m_descriptor < 0)
				{
					VANTOREL_LOG(3, LogCategory, "Could not open the settings lock file " << path << " (" << errorText(errno) << "); writing without it");
					return;
				}
				while (::flock(m_descriptor, LOCK_EX) != 0)
				{
					if (errno == EINTR)
						continue;
					VANTOREL_LOG(3, LogCategory, "Could not lock the settings lock file " << path << " (" << errorText(errno) << "); writing without it");
					break;
				}
			}
			~FileLock()
			{
				if (m_descriptor >= 0)
					::close(m_descriptor); // releases the lock
			}
			FileLock(const FileLock&) = delete;
			FileLock& operator=(const FileLock&) = delete;

		private:
			int m_descriptor = -1;
		};

		// Moves the unreadable file out of the way under a name of its own ("….unreadable", then
		// "….unreadable-2", …), so that what it held is still there for the user.
		bool moveUnreadableAside(const std::filesystem::path& target)
		{
			std::error_code error;
			std::filesystem::path backup = target.string() + ".unreadable";
			for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(backup, error)); ++n)
				backup = target.string() + ".unreadable-" + std::to_string(n);
			// link() fails rather than replace a backup that appeared meanwhile; the name is
			// free once the old one is gone.
			if (::link(target.c_str(), backup.c_str()) != 0 && ::rename(target.c_str(), backup.c_str()) != 0)
			{
				VANTOREL_LOG(3, LogCategory, "Could not move the unreadable settings file " << target.string() << " aside: " << errorText(errno)
																							 << "; the settings are not written.");
				return false;
			}
			VANTOREL_LOG(3, LogCategory, "The unreadable settings file was moved to " << backup.string());
			return true;
		}

		bool writeAll(int descriptor, const std::string& text)
		{
			std::size_t written = 0;
			while (written < text.size())
			{
				const ssize_t n = ::write(descriptor, text.data() + written, text.size() - written);
				if (n < 0 && errno == EINTR)
					continue;
				if (n <= 0)
					return false;
				written += static_cast<std::size_t>(n);
			}
			return true;
		}

		// Under the lock file, reads the file again, keeps its pages but those this program
		// changed, and writes the result to a temporary file of its own in the target's folder,
		// renamed over the target: readers and other programs see the old file or the new one,
		// never a part, and two writers never share a temporary file nor lose each other's pages.
		bool writeFile(Store& s)
		{
			const std::filesystem::path target = linkTarget(s.file);
			auto fail = [&s](const std::string& reason) {
				VANTOREL_LOG(3, LogCategory, "Could not write the settings file: " << s.file << " (" << reason << ")");
				s.fileBehind = true;
				return false;
			};
			if (target.empty())
				return fail("its symbolic links form a loop");
			std::error_code error;
			if (target.has_parent_path())
				std::filesystem::create_directories(target.parent_path(), error);
			const FileLock lock(target);
			if (!s.replaceWhole)
				mergeFromFile(s, target);
			if (s.fileUnreadable)
			{
				if (!moveUnreadableAside(target))
				{
					s.fileBehind = true;
					return false;
				}
				s.fileUnreadable = false;
			}

			std::string temporary = target.string() + ".tmp-XXXXXX";
			const int descriptor = ::mkstemp(temporary.data());
			if (descriptor < 0)
				return fail(errorText(errno));
			// The new file keeps the permissions of the one it replaces.
			struct stat existing{};
			const mode_t mode = ::stat(target.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0644;
			const bool written = writeAll(descriptor, PropertiesIO::saveToString(s.settings)) && ::fchmod(descriptor, mode) == 0 && ::fsync(descriptor) == 0;
			const int writeError = errno;
			if (::close(descriptor) != 0 || !written)
			{
				::unlink(temporary.c_str());
				return fail(errorText(written ? errno : writeError));
			}
			if (::rename(temporary.c_str(), target.c_str()) != 0)
			{
				const int renameError = errno;
				::unlink(temporary.c_str());
				return fail(errorText(renameError));
			}
			s.fileBehind = false;
			s.changedPages.clear();
			s.replaceWhole = false;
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
		bool changed = false;
		if (!stored)
		{
			stored = s.settings.addSubProperties(name);
			changed = true;
		}
		const std::string before = changed ? std::string() : PropertiesIO::saveToString(*stored);
		stored->copyFrom(values);
		changed = changed || PropertiesIO::saveToString(*stored) != before;
		if (changed)
			s.changedPages.insert(name);
		if (s.file.empty() || (!changed && !s.fileBehind))
			return true;
		return writeFile(s);
	}

	void GlobalSettings::useFile(const std::string& path)
	{
		auto& s = settingsStore();
		std::lock_guard<std::mutex> lock(s.mutex);
		s.file = path;
		if (!path.empty())
			readFile(s);
		else
		{
			s.fileUnreadable = s.fileBehind = s.replaceWhole = false;
			s.changedPages.clear();
		}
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
		s.fileBehind = true;
		s.replaceWhole = true;
	}
}
