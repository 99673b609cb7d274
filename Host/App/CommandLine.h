#pragma once
// The command line of `vantorel`: options, the command and its arguments.

#include <Core/Properties.h>

#include <optional>
#include <string>
#include <vector>

namespace Vantorel::App
{
	/// What the user asked for. Parsing never exits: errors are returned as text.
	struct CommandLine
	{
		/// "help", "plugins", "algorithms" or "run"; empty when parsing failed.
		std::string command;
		/// Extra plug-in folders (`--plugin-dir`), searched after the default ones.
		std::vector<std::string> pluginFolders;
		/// Single plug-in libraries (`--plugin`).
		std::vector<std::string> pluginFiles;
		/// Whether the default folders are searched (`--no-default-plugins` clears it).
		bool defaultPlugins = true;
		/// Log messages from this level on are printed (`--verbose` lowers it to 1).
		int consoleLevel = 3;

		/// One algorithm of `run`: the algorithm ("Category;Name" or identifier) and its
		/// properties.
		struct Step
		{
			std::string algorithm;
			Properties properties;
			/// The keys given, in order, as written (with their groups).
			std::vector<std::string> propertyKeys;
		};
		/// `run`: the algorithms in order (`--then` starts the next one); each after the first
		/// is created for the outputs of the one before.
		std::vector<Step> steps;
		/// `run`: how long the created streams are kept running, in seconds (`--keep-running`).
		std::optional<double> keepRunningSeconds;
		/// `run`: summary lines per second and stream (`--rate`); 0 prints every record.
		double rate = 2.0;

		/// Why the command line was refused; empty when it was accepted.
		std::string error;
	};

	/// Parses the arguments after the program name.
	CommandLine parseCommandLine(const std::vector<std::string>& arguments);

	/// Sets one "key=value" argument in `properties`: "group:key=value" sets the key in the
	/// sub-properties "group" (created when missing; groups may nest). Returns an error text
	/// when the argument is not of that form, else an empty text.
	std::string addProperty(const std::string& argument, Properties& properties);

	/// The text that `vantorel --help` prints.
	std::string helpText();
}
