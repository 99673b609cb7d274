#pragma once
// The host's global settings: values that outlive the program, kept per name (a settings
// class's readable type name, for instance). Each name holds the parameters that a
// configurable wrote into it, under their own keys ("Robotics/maxVelMmPerSec").
//
// Storage: in memory only until a program chooses a file with `useFile`; the host program
// uses `defaultFile()`, a file in the user's configuration folder. The file is read when it is
// chosen and written whole by a `store` that changes something; memory stays the reference in
// between, so values survive a file that cannot be written. Keeping libraries and tests off the
// user's file by default means a test never sees or changes what a user stored.
//
// Several programs share the file: a write takes an exclusive lock on "<file>.lock" beside it,
// reads the file again and replaces only the pages (names) this program changed since it last
// read or wrote the file, keeping every other page as the file holds it then. After `clear` the
// next write replaces the file with what memory holds.
//
// Nothing is lost on the way: a file that is there but cannot be read (cut short, not a
// property file, not a regular file) is reported once and left exactly as it is; the first
// store that changes a setting moves it aside to "<file>.unreadable" (or "<file>.unreadable-2",
// …) before the new file is written. A file that is a symbolic link stays one: its target is
// replaced. Each write goes to a temporary file of its own in the same folder, renamed over the
// old file when complete, so that readers and other programs writing the same file only ever
// see a whole file.
//
// Threads: every operation is safe from any thread.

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
		/// and keeping other keys stored there; writes the file when one is used and something
		/// changed (or an earlier write failed). Returns false when the file could not be written
		/// (the values are still kept in memory).
		static bool store(const std::string& name, const Configurable& source);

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
	};
}
