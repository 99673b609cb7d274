// vantorel: the host program. Loads the plug-in libraries it finds and offers their
// algorithms on the command line (see `vantorel --help`).

#include "App/CommandLine.h"
#include "App/StreamPrinter.h"
#include "App/Window.h"

#include <Core/Log.h>
#include <Core/Platform.h>
#include <Lib/DataModel.h>
#include <Lib/FactoryRegistry.h>
#include <Lib/GlobalSettings.h>
#include <Lib/PluginLoader.h>
#include <Stream/Stream.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Vantorel::App
{
	namespace
	{
		enum ExitCode : int
		{
			Success = 0,
			Failure = 1,
			UsageError = 2
		};

		volatile std::sig_atomic_t g_interrupted = 0;

		extern "C" void onInterrupt(int)
		{
			g_interrupted = 1;
		}

		// Counts the warnings and errors logged while it is alive.
		class WarningCounter : public Log::Sink
		{
		public:
			void write(int level, const std::string&, const std::string&, const std::string&, int) override
			{
				if (level >= Log::Warning)
					++count;
			}
			std::atomic<int> count{0};
		};

		std::string typeName(const Data& data)
		{
			return Platform::demangleTypeName(typeid(data)).value_or(typeid(data).name());
		}

		void loadPlugins(const CommandLine& line, PluginLoader& loader)
		{
			std::vector<std::string> folders;
			if (line.defaultPlugins)
				folders = PluginLoader::defaultFolders();
			folders.insert(folders.end(), line.pluginFolders.begin(), line.pluginFolders.end());
			std::set<std::string> seen;
			for (const auto& folder : folders)
				if (seen.insert(folder).second)
					loader.loadFolder(folder);
			for (const auto& file : line.pluginFiles)
				loader.load(file);
		}

		int listPlugins(const PluginLoader& loader)
		{
			if (loader.plugins().empty())
				std::cout << "No plug-in is loaded." << std::endl;
			for (const auto& loaded : loader.plugins())
			{
				std::cout << loaded.id << std::endl;
				std::cout << "  vendor:       " << loaded.plugin->vendor() << std::endl;
				std::cout << "  description:  " << loaded.plugin->description() << std::endl;
				std::cout << "  dependencies:";
				for (const auto& dependency : loaded.plugin->dependencies())
					std::cout << " " << dependency;
				std::cout << std::endl;
				std::cout << "  version:      " << (loaded.descriptor.pluginVersion.empty() ? "(none)" : loaded.descriptor.pluginVersion)
						  << ", for host " << loaded.descriptor.hostVersion << std::endl;
				std::cout << "  descriptor:   " << loaded.descriptor.text << std::endl;
				std::cout << "  library:      " << loaded.path << std::endl;
			}
			for (const auto& refusal : loader.refused())
				std::cout << "Refused " << refusal.path << ": " << refusal.reason << std::endl;
			return Success;
		}

		int listAlgorithms()
		{
			const auto descriptors = FactoryRegistry::get().algorithmDescriptors();
			if (descriptors.empty())
				std::cout << "No algorithm is registered." << std::endl;
			for (const auto& descriptor : descriptors)
				std::cout << descriptor.name << "    (" << descriptor.id << ")" << std::endl;
			return Success;
		}

		/// The identifier of the algorithm the user named by category and name or identifier.
		std::optional<std::string> findAlgorithm(const std::string& name)
		{
			auto& registry = FactoryRegistry::get();
			if (registry.algorithmDescriptor(name))
				return name;
			for (const auto& descriptor : registry.algorithmDescriptors())
				if (descriptor.name == name)
					return descriptor.id;
			return std::nullopt;
		}

		/// Keeps the streams running for the given time, or until interrupted, while printing.
		void keepRunning(const std::vector<Stream*>& streams, double seconds, double rate)
		{
			StreamPrinter printer(std::cout, rate);
			for (Stream* stream : streams)
				printer.watch(*stream);
			std::signal(SIGINT, &onInterrupt);
			std::signal(SIGTERM, &onInterrupt);
			using Clock = std::chrono::steady_clock;
			// About three years at most, so that the end time cannot overflow the clock.
			const auto wait = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::min(seconds, 1e8)));
			const auto until = Clock::now() + wait;
			// The program's main thread only waits here (and looks for Ctrl+C now and then);
			// the streams publish on their own threads.
			while (!g_interrupted && Clock::now() < until)
				std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(50), until - Clock::now()));
			std::signal(SIGINT, SIG_DFL);
			std::signal(SIGTERM, SIG_DFL);
			// The totals count exactly the records printed above.
			printer.stopWatching();
			if (g_interrupted)
				std::cout << "Interrupted." << std::endl;
			printer.printTotals();
		}

		int runAlgorithm(const CommandLine& line, DataModel& model)
		{
			const auto id = findAlgorithm(line.algorithm);
			if (!id)
			{
				std::cerr << "Unknown algorithm '" << line.algorithm << "'. 'vantorel algorithms' lists the registered ones." << std::endl;
				return UsageError;
			}
			auto algorithm = FactoryRegistry::get().instantiateAlgorithm(*id, DataList());
			if (!algorithm)
			{
				std::cerr << "The algorithm '" << line.algorithm << "' could not be created for an empty data selection." << std::endl;
				return Failure;
			}

			// Properties that an algorithm cannot read are reported by the host as warnings.
			auto counter = std::make_shared<WarningCounter>();
			Log::addSink(counter);
			algorithm->configure(&line.properties);
			Log::removeSink(counter);
			if (counter->count > 0)
			{
				std::cerr << "The algorithm could not read all of the given properties (see above)." << std::endl;
				return UsageError;
			}
			Properties configuration;
			algorithm->configuration(&configuration);
			for (const auto& key : line.propertyKeys)
				if (key.find(':') == std::string::npos && !configuration.hasParam(key))
					std::cerr << "Note: the algorithm shows no parameter '" << key << "'; it may ignore it." << std::endl;

			std::cout << "Running " << algorithm->factoryInfo().name << " (" << algorithm->factoryInfo().id << ")" << std::endl;
			try
			{
				algorithm->compute();
			}
			catch (const std::exception& e)
			{
				std::cerr << "The algorithm failed: " << e.what() << std::endl;
				return Failure;
			}
			const int status = algorithm->status();
			std::cout << "Status: " << status << (status == 0 ? " (success)" : status == 1 ? " (failure)" : "") << std::endl;

			OwningDataList output = algorithm->takeOutput();
			std::vector<Stream*> streams;
			std::size_t index = 0;
			for (auto& item : output.extractAll())
			{
				std::cout << "Output " << ++index << ": " << item->name() << " (" << typeName(*item) << ")" << std::endl;
				if (auto* stream = dynamic_cast<Stream*>(item.get()))
					streams.push_back(stream);
				model.add(std::move(item));
			}
			if (index == 0)
				std::cout << "No output." << std::endl;

			if (line.keepRunningSeconds)
			{
				if (streams.empty())
					std::cout << "No stream was created; nothing to keep running." << std::endl;
				else
					keepRunning(streams, *line.keepRunningSeconds, line.rate);
			}
			// Streams end before the algorithm that made them.
			for (Stream* stream : streams)
				stream->close();
			model.clear();
			return status == 0 ? Success : Failure;
		}
	}

	int main(int argc, char** argv)
	{
		const CommandLine line = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
		// Options alone, with a display: the main window (App/Window.h).
		if (const auto window = windowCommandLine(std::vector<std::string>(argv + 1, argv + argc), line))
			return runWindow(*window, argc, argv);
		if (!line.error.empty())
		{
			std::cerr << "vantorel: " << line.error << std::endl << "Try 'vantorel --help'." << std::endl;
			return UsageError;
		}
		if (line.command == "help")
		{
			std::cout << helpText();
			return Success;
		}
		Log::setConsoleLevel(line.consoleLevel);
		GlobalSettings::useFile(GlobalSettings::defaultFile());

		int result = Success;
		{
			// The model ends before the plug-ins whose code its data runs.
			PluginLoader loader;
			loadPlugins(line, loader);
			DataModel model;
			if (line.command == "plugins")
				result = listPlugins(loader);
			else if (line.command == "algorithms")
				result = listAlgorithms();
			else if (line.command == "run")
				result = runAlgorithm(line, model);
		}
		return result;
	}
}

int main(int argc, char** argv)
{
	return Vantorel::App::main(argc, argv);
}
