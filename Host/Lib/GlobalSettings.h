#pragma once
// The host's global settings: values that outlive the program, kept per name (a settings
// class's readable type name, for instance). Each name holds the parameters that a
// configurable wrote into it, under their own keys ("Robotics/maxVelMmPerSec").
//
// Storage: in memory only until a program chooses a file with `useFile`; the host program
// uses `defaultFile()`, a file in the user's configuration folder. The file is read when it is
// chosen; memory stays the reference in between, so values survive a file that cannot be
// written. Keeping libraries and tests off the user's file by default means a test never sees or
// changes what a user stored.
//
// Several programs share the file: every `store` takes an exclusive lock on "<file>.lock" beside
// it, reads the file again and compares: it writes only when the file does not hold what this
// program stores (so the later store wins, also over another program's write since this one read
// the file), bringing in the pages this program changed and keeping every other page as the file
// holds it then (memory takes those pages too). After `clear` the next write replaces the file
// with what memory holds. The wait for the lock is bounded: a store gives up after 5 s during
// which the program holding the lock wrote nothing (a program that just holds it, or a writer
// stopped mid-write), and after 60 s in any case (many programs taking turns on a slow machine);
// it then fails with one warning naming the lock file and the change stays in memory for the next
// store. The lock file is never followed when it is a symbolic link: such a lock is refused with a
// warning, and the store fails.
//
// Nothing is lost on the way: a file that is there but cannot be read (cut short, not a
// property file, not a regular file) is reported once and left exactly as it is; the first
// store that changes a setting moves it aside to "<file>.unreadable" (or "<file>.unreadable-2",
// …) before the new file is written. A file that is a symbolic link stays one: its target is
// replaced. Each write goes to a temporary file of its own in the same folder, renamed over the
// old file when complete, so that readers and other programs writing the same file only ever
// see a whole file; temporary files left by writers that died mid-write are removed by the next
// store that holds the lock.
//
// Threads: every operation is safe from any thread. Loads never wait for a store's file work.

#include <string>

namespace Vantorel
{
	class Configurable;

	class GlobalSettings
	{
	public:
		/// Configures `target` from the values stored under `name`. Returns false, and leaves the
		/// target as it is, when nothing is stored under that name. Keys that are not stored keep
		/// the target's values.
		static bool load(const std::string& name, Configurable& target);
		/// Stores the configuration of `source` under `name`, replacing the values of equal keys
		/// and keeping other keys stored there; when a file is used, writes it unless it holds
		/// these values already (and the changes of earlier stores that failed). Returns false
		/// when the file could not be written (the values are still kept in memory).
		static bool store(const std::string& name, const Configurable& source);
		/// As `store`, for values that replace stored ones the program could not use (not a
		/// number, out of range): the write that takes them to the file first keeps the file as
		/// it was beside it ("<file>.replaced", "<file>.replaced-2", …), so that what the user
		/// wrote is not lost. Returns false, as `store`, when the file could not be written; the
		/// copy is then made by the write that follows.
		static bool storeReplacing(const std::string& name, const Configurable& source);

		/// Keeps the settings in `path` from now on (empty: in memory only). What the file holds
		/// replaces what was kept in memory; a missing or unreadable file means no settings.
		static void useFile(const std::string& path);
		/// The file in use; empty while the settings live in memory only.
		static std::string file();
		/// "GlobalSettings.xml" in the folder "Vantorel" of the user's configuration folder
		/// ($XDG_CONFIG_HOME, else $HOME/.config); empty when neither variable is set.
		static std::string defaultFile();
		/// Forgets every value kept in memory; a file in use is rewritten with what is kept at the
		/// next `store`.
		static void clear();

	private:
		static bool store(const std::string& name, const Configurable& source, bool keepPrevious);
	};
}
