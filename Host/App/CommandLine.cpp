/*
 * Turns the program's arguments into a CommandLine in one pass from left to right. Options are
 * recognised anywhere; the first plain argument is the command, and for "run" the next one is an
 * algorithm and the following ones its properties, which addProperty stores in the last step.
 * Errors come back as text with an empty command. Checks that depend on the whole line wait until
 * the loop has ended, because options may precede the command.
 */
#include "App/CommandLine.h"

#include <Core/Filesystem.h>
#include <Core/StringUtils.h>

#include <cmath>
#include <sstream>

namespace Vantorel::App
{
	namespace
	{
		// Writes `value` only on success, so a caller's default survives bad text. The finite
		// check is needed for NaN, which would pass both comparisons with zero.
		bool parsePositive(const std::string& text, double& value, bool allowZero)
		{
			double parsed = 0.0;
			if (!PropertiesDetail::parseNumber(text, parsed) || !std::isfinite(parsed) || parsed < 0.0 || (!allowZero && parsed == 0.0))
				return false;
			value = parsed;
			return true;
		}
	}

	std::string addProperty(const std::string& argument, Properties& properties)
	{
		// Only the first '=' separates, so "a=b=c" sets "a" to "b=c". An '=' in first place means
		// there is no key.
		const auto equals = argument.find('=');
		if (equals == std::string::npos || equals == 0)
			return "Malformed property '" + argument + "': expected key=value";
		const std::string value = argument.substr(equals + 1);
		const auto path = String::split(std::string_view(argument).substr(0, equals), ":");
		// Walks down the groups and stops at the last part, which is the key. For "g:h:k=1" it
		// enters or creates "g", then "h" inside it, and sets "k" to "1" there.
		Properties* target = &properties;
		for (std::size_t i = 0; i < path.size(); ++i)
		{
			if (path[i].empty())
				return "Malformed property '" + argument + "': empty key or group name";
			if (i + 1 == path.size())
				break;
			Properties* group = target->subProperties(path[i]);
			target = group ? group : target->addSubProperties(path[i]);
		}
		target->setParamText(path.back(), value);
		return std::string();
	}

	CommandLine parseCommandLine(const std::vector<std::string>& arguments)
	{
		CommandLine line;
		// Clearing the command marks the result as failed; the other fields keep what was read
		// before the error.
		auto fail = [&line](const std::string& error) {
			line.command.clear();
			line.error = error;
			return line;
		};
		for (std::size_t i = 0; i < arguments.size(); ++i)
		{
			const std::string& argument = arguments[i];
			// Moves the loop's index on, so the value isn't read again as an argument. It takes
			// whatever follows, even text starting with '-'; a caller that minds must check, as
			// --then does.
			auto nextValue = [&](std::string& value) {
				if (i + 1 >= arguments.size())
					return false;
				value = arguments[++i];
				return true;
			};
			std::string value;
			if (argument == "--help" || argument == "-h")
			{
				// Returns at once: later arguments are not read and the final checks are skipped,
				// but an error earlier on the line has already been returned.
				line.command = "help";
				return line;
			}
			else if (argument == "--plugin-dir")
			{
				if (!nextValue(value))
					return fail("--plugin-dir needs a folder");
				// Named by the user, so a mistake there is worth stopping for: otherwise the
				// plug-ins would quietly be missing.
				const Filesystem::Path folder(value);
				if (!folder.exists())
					return fail("--plugin-dir: the folder '" + value + "' does not exist");
				if (!folder.isDirectory())
					return fail("--plugin-dir: '" + value + "' is not a folder");
				line.pluginFolders.push_back(value);
			}
			else if (argument == "--plugin")
			{
				if (!nextValue(value))
					return fail("--plugin needs a library file");
				line.pluginFiles.push_back(value);
			}
			else if (argument == "--no-default-plugins")
				line.defaultPlugins = false;
			else if (argument == "--verbose" || argument == "-v")
				line.consoleLevel = 1;
			else if (argument == "--keep-running")
			{
				double seconds = 0.0;
				if (!nextValue(value) || !parsePositive(value, seconds, true))
					return fail("--keep-running needs a number of seconds (0 or more)");
				line.keepRunningSeconds = seconds;
			}
			else if (argument == "--rate")
			{
				// Parses straight into line.rate, which is left alone on failure.
				if (!nextValue(value) || !parsePositive(value, line.rate, true))
					return fail("--rate needs a number of lines per second (0 prints every record)");
			}
			else if (argument == "--then")
			{
				// A new step needs a finished one before it. In "run A x=1 --then B y=2", x goes
				// to A, and after --then adds B as the last step, y goes to B.
				if (line.command != "run" || line.steps.empty())
					return fail("--then follows the algorithm of the command run");
				// Refusing a leading '-' catches a forgotten name, which would otherwise swallow
				// the next option.
				if (!nextValue(value) || value.empty() || value[0] == '-')
					return fail("--then needs an algorithm");
				line.steps.push_back(CommandLine::Step{value, Properties(), {}});
			}
			else if (argument.size() > 1 && argument[0] == '-')
				return fail("Unknown option '" + argument + "'");
			else if (line.command.empty())
			{
				if (argument != "plugins" && argument != "algorithms" && argument != "run" && argument != "help")
					return fail("Unknown command '" + argument + "'");
				line.command = argument;
			}
			else if (line.command == "run" && line.steps.empty())
				line.steps.push_back(CommandLine::Step{argument, Properties(), {}});
			else if (line.command == "run")
			{
				// The last step is the one being configured. The reference is used only within
				// this branch, since adding a step can move the vector's elements.
				CommandLine::Step& step = line.steps.back();
				const std::string error = addProperty(argument, step.properties);
				if (!error.empty())
					return fail(error);
				// The key is recorded with its groups, as in "g:k". addProperty has accepted the
				// argument, so an '=' is present.
				step.propertyKeys.push_back(argument.substr(0, argument.find('=')));
			}
			else
				return fail("Unexpected argument '" + argument + "' after the command '" + line.command + "'");
		}
		if (line.command.empty())
			return fail("No command given");
		if (line.command == "run" && line.steps.empty())
			return fail("run needs an algorithm: its category and name (\"Test;Sum of Two\") or its identifier");
		// The rate has no mark for having been given, so a difference from the default stands for
		// it. This 2.0 must match the default in CommandLine, and the help text repeats it too.
		if (line.command != "run" && (line.keepRunningSeconds || line.rate != 2.0))
			return fail("--keep-running and --rate belong to the command run");
		return line;
	}

	std::string helpText()
	{
		// A raw string, printed exactly as laid out here. Defaults, option names and exit codes
		// are written by hand, so a change to them elsewhere has to be repeated in this text.
		return R"(Usage: vantorel [options] <command> [arguments]

Loads the plug-in libraries it finds and offers their algorithms without a display.

Commands:
  plugins      List the loaded plug-ins (identifier, vendor, description, dependencies,
               descriptor, library file) and the libraries that were refused, with the reason.
  algorithms   List the registered algorithms: category and name, then the identifier.
  run <algorithm> [key=value ...] [--then <algorithm> [key=value ...]]...
      [--keep-running SECONDS] [--rate HZ]
               Create the algorithm, named by its category and name ("Robotics;Create Robot
               Stream") or by its identifier ("Robotics.CreateRobotStream"), for an empty data
               selection; configure it with the key=value properties ("group:key=value" sets a
               key in the sub-properties "group"); compute it; report its status and outputs.
               Each --then runs one more algorithm the same way, created for the outputs of the
               one before as its data selection ("Robotics;Create Robot Tracking Stream" on the
               robot stream just created); a step that fails ends the run.
               With --keep-running, the streams among the outputs are kept for that many
               seconds (Ctrl+C ends earlier) while a one-line summary of their records is
               printed, at most HZ lines per second and stream (default 2; 0 prints every
               record). The streams are then stopped and closed.
  help         Show this text (also --help, -h).

Options (before or after the command):
  --plugin-dir DIR       Also load the plug-in libraries in DIR, which must exist (repeatable).
  --plugin FILE          Also load the plug-in library FILE (repeatable).
  --no-default-plugins   Skip the default plug-in folders: those listed in VANTOREL_PLUGIN_PATH
                         (separated by ':') and the folder "plugins" beside this program.
  --verbose, -v          Also print the log's notes, not only warnings and errors.

Exit status:
  0  success;
  1  the algorithm could not be created, failed (status other than 0) or a stream failed;
  2  the command line was not understood (unknown command, option or algorithm, malformed
     key=value, properties the algorithm could not read).
)";
	}
}
