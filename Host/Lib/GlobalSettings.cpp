#include "Lib/GlobalSettings.h"

#include "Core/Configurable.h"
#include "Core/Filesystem.h"
#include "Core/Log.h"
#include "Core/Properties.h"
#include "Core/PropertiesIO.h"

#include <cerrno>
#include <chrono>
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
#include <tuple>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vantorel
{
	namespace
	{
		constexpr const char* LogCategory = "GlobalSettings";
		// As many links as the system itself follows before it gives up on a loop.
		constexpr int MaxSymlinkHops = 40;

		/// How long a store waits for the lock while the writer holding it makes no progress
		/// (writes no file): a writer stopped or hung with the lock in hand, or a program that
		/// just holds it. Then the store gives up and keeps its change for the next store.
		constexpr std::chrono::milliseconds LockWait{5000};
		/// The longest a store waits in any case, also while other writers take turns and make
		/// progress (many programs storing at once on a slow machine).
		constexpr std::chrono::milliseconds LockWaitWithProgress{60000};

		/// What identifies one version of the settings file: each write renames a new file
		/// into place. Empty while there is none.
		std::optional<std::tuple<dev_t, ino_t, long, long, off_t>> fileVersion(const std::filesystem::path& target)
		{
			struct stat status{};
			if (::stat(target.c_str(), &status) != 0)
				return std::nullopt;
			return std::make_tuple(status.st_dev, status.st_ino, static_cast<long>(status.st_mtim.tv_sec), static_cast<long>(status.st_mtim.tv_nsec), status.st_size);
		}

		struct Store
		{
			/// Guards the fields below; held only for moments, never while waiting for the file.
			std::mutex mutex;
			Properties settings{"GlobalSettings"};
			std::string file;
			// The file was there but could not be read. It is left exactly as it is until a
			// setting changes; then it is moved aside before the new file takes its place.
			bool fileUnreadable = false;
			// The pages this program changed that the file does not hold yet: a write takes
			// these from memory and every other page from the file as it is then.
			std::set<std::string> changedPages;
			// Memory was cleared: the next write replaces the file with memory alone.
			bool replaceWhole = false;
			// The next write keeps the file as it was beside it: it held values the program
			// replaced because it could not use them.
			bool keepPrevious = false;
			/// Serialises the writers of this program; they wait for it as long as for the lock
			/// file, so that a writer stuck on the file blocks neither readers nor, beyond that
			/// time, other writers.
			std::timed_mutex writing;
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
			s.changedPages.clear();
			s.replaceWhole = false;
			s.keepPrevious = false;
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

		// An exclusive lock on "<file>.lock" beside the settings file, held while a program reads
		// the file again and replaces it, so that writers take turns. The lock file stays: removing
		// it would let a waiting writer lock a file that no longer has the name. It is never
		// followed when it is a symbolic link (that could create a file anywhere), and the wait
		// for it is bounded: LockWait without progress (a writer that holds it for ever, stopped
		// or hung, costs a failed store, not a hung program), at most `deadline` while other
		// writers take turns and the file keeps changing.
		class FileLock
		{
		public:
			FileLock(const std::filesystem::path& target, std::chrono::steady_clock::time_point deadline) : m_path(target.string() + ".lock")
			{
				m_descriptor = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
				if (m_descriptor < 0)
				{
					m_problem = errno == ELOOP ? std::string("it is a symbolic link, which is not followed") : errorText(errno);
					return;
				}
				struct stat status{};
				if (::fstat(m_descriptor, &status) != 0 || !S_ISREG(status.st_mode))
				{
					m_problem = "it is no regular file";
					return;
				}
				auto version = fileVersion(target);
				auto stalled = std::chrono::steady_clock::now() + LockWait;
				for (auto pause = std::chrono::milliseconds(1);; pause = std::min(pause * 2, std::chrono::milliseconds(4)))
				{
					if (::flock(m_descriptor, LOCK_EX | LOCK_NB) == 0)
					{
						m_locked = true;
						return;
					}
					if (errno != EWOULDBLOCK && errno != EINTR)
					{
						m_problem = errorText(errno);
						return;
					}
					const auto now = std::chrono::steady_clock::now();
					// Another writer wrote the file: the lock changes hands, so waiting goes on.
					if (const auto current = fileVersion(target); current != version)
					{
						version = current;
						stalled = now + LockWait;
					}
					if (now >= stalled || now >= deadline)
					{
						m_problem = now >= stalled ? "another program has held it for more than " + std::to_string(LockWait.count() / 1000) + " s without writing"
												   : "other programs have kept it for more than " + std::to_string(LockWaitWithProgress.count() / 1000) + " s";
						return;
					}
					std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, std::min(stalled, deadline) - now));
				}
			}
			~FileLock()
			{
				if (m_descriptor >= 0)
					::close(m_descriptor); // releases the lock
			}
			FileLock(const FileLock&) = delete;
			FileLock& operator=(const FileLock&) = delete;

			bool locked() const { return m_locked; }
			/// Why the lock was not taken.
			const std::string& problem() const { return m_problem; }
			const std::string& path() const { return m_path; }

		private:
			std::string m_path;
			int m_descriptor = -1;
			bool m_locked = false;
			std::string m_problem;
		};

		// Temporary files are written only under the lock and renamed or removed before it is
		// released: any found while holding it belong to a writer that died mid-write.
		void removeStaleTemporaries(const std::filesystem::path& target)
		{
			const std::string folder = target.has_parent_path() ? target.parent_path().string() : std::string(".");
			const std::string prefix = target.filename().string() + ".tmp-";
			DIR* directory = ::opendir(folder.c_str());
			if (!directory)
				return;
			std::vector<std::string> stale;
			while (const dirent* entry = ::readdir(directory))
			{
				if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
					stale.emplace_back(entry->d_name);
			}
			::closedir(directory);
			for (const std::string& name : stale)
			{
				const std::string path = folder + "/" + name;
				struct stat status{};
				if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
					::unlink(path.c_str());
			}
		}

		// A free name beside `target` with `suffix` ("….unreadable", then "….unreadable-2", …).
		std::filesystem::path freeNameBeside(const std::filesystem::path& target, const std::string& suffix)
		{
			std::error_code error;
			std::filesystem::path name = target.string() + suffix;
			for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(name, error)); ++n)
				name = target.string() + suffix + "-" + std::to_string(n);
			return name;
		}

		// Keeps the file as it is under a name of its own beside it ("….replaced", …): it holds
		// values the program replaces because it could not use them. A hard link: the rename
		// that follows leaves the old contents under the new name.
		bool keepPreviousAside(const std::filesystem::path& target)
		{
			std::error_code error;
			if (!std::filesystem::exists(std::filesystem::symlink_status(target, error)))
				return true;
			const std::filesystem::path backup = freeNameBeside(target, ".replaced");
			if (::link(target.c_str(), backup.c_str()) != 0)
			{
				VANTOREL_LOG(3, LogCategory, "Could not keep the settings file " << target.string() << " as " << backup.string() << ": " << errorText(errno)
																				 << "; the settings are not written.");
				return false;
			}
			VANTOREL_LOG(2, LogCategory, "The settings file as it was before values were replaced is kept as " << backup.string());
			return true;
		}

		// Moves the unreadable file out of the way under a name of its own ("….unreadable", then
		// "….unreadable-2", …), so that what it held is still there for the user.
		bool moveUnreadableAside(const std::filesystem::path& target)
		{
			const std::filesystem::path backup = freeNameBeside(target, ".unreadable");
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

		// Writes `text` to a temporary file of its own in the target's folder, renamed over the
		// target: readers and other programs see the old file or the new one, never a part. The
		// new file keeps the permissions of the one it replaces. Gives the reason of a failure.
		std::optional<std::string> replaceFile(const std::filesystem::path& target, const std::string& text)
		{
			std::string temporary = target.string() + ".tmp-XXXXXX";
			const int descriptor = ::mkstemp(temporary.data());
			if (descriptor < 0)
				return errorText(errno);
			struct stat existing{};
			const mode_t mode = ::stat(target.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0644;
			const bool written = writeAll(descriptor, text) && ::fchmod(descriptor, mode) == 0 && ::fsync(descriptor) == 0;
			const int writeError = errno;
			if (::close(descriptor) != 0 || !written)
			{
				const int error = written ? errno : writeError;
				::unlink(temporary.c_str());
				return errorText(error);
			}
			if (::rename(temporary.c_str(), target.c_str()) != 0)
			{
				const int renameError = errno;
				::unlink(temporary.c_str());
				return errorText(renameError);
			}
			return std::nullopt;
		}

		// What a write takes from memory: the pages to bring into the file, and whether memory
		// replaces the file whole or the file is to be kept beside it.
		struct Pending
		{
			std::set<std::string> pages;
			bool replaceWhole = false;
			bool keepPrevious = false;
		};

		// Gives a failed write's pages back to memory, for the next store.
		void restore(Store& s, const Pending& pending)
		{
			std::lock_guard<std::mutex> lock(s.mutex);
			s.changedPages.insert(pending.pages.begin(), pending.pages.end());
			s.replaceWhole = s.replaceWhole || pending.replaceWhole;
			s.keepPrevious = s.keepPrevious || pending.keepPrevious;
		}

		// Brings the page `name` (and every page changed earlier that the file does not hold yet)
		// into the file. Under the lock file it reads the file as it is now and compares: the file
		// is written only when it lacks what memory holds for those pages, so that the later
		// store wins also over another program's write in between. Memory takes every other page
		// from the file. Waits for other writers as FileLock says; on a failure the change stays
		// in memory for the next store.
		bool writeFile(Store& s, const std::string& file, const std::string& name, std::chrono::steady_clock::time_point deadline)
		{
			auto fail = [&file](const std::string& reason) {
				VANTOREL_LOG(3, LogCategory, "Could not write the settings file: " << file << " (" << reason << "); the change is kept and written by a later store");
				return false;
			};
			std::unique_lock<std::timed_mutex> writer(s.writing, deadline);
			if (!writer.owns_lock())
				return fail("another store of this program has waited for the lock for more than " + std::to_string(LockWaitWithProgress.count() / 1000) + " s");
			const std::filesystem::path target = linkTarget(file);
			if (target.empty())
				return fail("its symbolic links form a loop");
			std::error_code error;
			if (target.has_parent_path())
				std::filesystem::create_directories(target.parent_path(), error);
			const FileLock lock(target, deadline);
			if (!lock.locked())
				return fail("the lock file " + lock.path() + " cannot be used: " + lock.problem());
			removeStaleTemporaries(target);

			bool unreadable = false;
			const std::unique_ptr<Properties> current = parseFile(target.string(), unreadable);
			Pending pending;
			std::string text;
			bool needed = false;
			{
				std::lock_guard<std::mutex> guard(s.mutex);
				if (s.file != file)
					return true; // another file was chosen meanwhile; this change belongs to memory
				pending.pages = s.changedPages;
				pending.pages.insert(name);
				pending.replaceWhole = s.replaceWhole;
				pending.keepPrevious = s.keepPrevious;
				Properties merged("GlobalSettings");
				if (pending.replaceWhole || !current)
					merged = s.settings;
				else
				{
					merged = *current;
					for (const std::string& page : pending.pages)
					{
						const Properties* mine = s.settings.subProperties(page);
						if (!mine)
							continue;
						Properties* theirs = merged.subProperties(page);
						if (!theirs)
							theirs = merged.addSubProperties(page);
						theirs->copyFrom(*mine);
					}
				}
				text = PropertiesIO::saveToString(merged);
				// An unreadable file is replaced only for a change; a readable or missing one
				// whenever it does not hold what memory does.
				if (unreadable)
					needed = pending.replaceWhole || !s.changedPages.empty();
				else
					needed = pending.replaceWhole || (current ? text != PropertiesIO::saveToString(*current) : !merged.subProperties().empty());
				s.settings = std::move(merged);
				s.fileUnreadable = unreadable;
				s.changedPages.clear();
				s.replaceWhole = false;
				s.keepPrevious = false;
			}
			if (!needed)
				return true;
			if (unreadable && !moveUnreadableAside(target))
			{
				restore(s, pending);
				return false;
			}
			if (!unreadable && pending.keepPrevious && !keepPreviousAside(target))
			{
				restore(s, pending);
				return false;
			}
			if (const std::optional<std::string> problem = replaceFile(target, text))
			{
				restore(s, pending);
				return fail(*problem);
			}
			std::lock_guard<std::mutex> guard(s.mutex);
			s.fileUnreadable = false;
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

	bool GlobalSettings::store(const std::string& name, const Configurable& source) { return store(name, source, false); }

	bool GlobalSettings::storeReplacing(const std::string& name, const Configurable& source) { return store(name, source, true); }

	bool GlobalSettings::store(const std::string& name, const Configurable& source, bool keepPrevious)
	{
		const auto deadline = std::chrono::steady_clock::now() + LockWaitWithProgress;
		Properties values(name);
		source.configuration(&values);
		auto& s = settingsStore();
		std::string file;
		{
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
			if (s.file.empty())
				return true;
			s.keepPrevious = s.keepPrevious || keepPrevious;
			file = s.file;
		}
		// The file is compared and written outside the memory's lock: readers never wait for it.
		return writeFile(s, file, name, deadline);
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
			s.fileUnreadable = s.replaceWhole = s.keepPrevious = false;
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
		s.replaceWhole = true;
	}
}
