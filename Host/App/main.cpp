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
#include <Lib/TrackingSequence.h>
#include <Stream/Stream.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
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

		/// While it lives, Ctrl+C and SIGTERM set g_interrupted instead of ending the program.
		struct CatchInterrupts
		{
			CatchInterrupts()
			{
				std::signal(SIGINT, &onInterrupt);
				std::signal(SIGTERM, &onInterrupt);
			}
			~CatchInterrupts()
			{
				std::signal(SIGINT, SIG_DFL);
				std::signal(SIGTERM, SIG_DFL);
			}
			CatchInterrupts(const CatchInterrupts&) = delete;
			CatchInterrupts& operator=(const CatchInterrupts&) = delete;
		};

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
			using Clock = std::chrono::steady_clock;
			// About three years at most, so that the end time cannot overflow the clock.
			const auto wait = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::min(seconds, 1e8)));
			const auto until = Clock::now() + wait;
			{
				const CatchInterrupts interrupts;
				// The program's main thread only waits here (and looks for Ctrl+C now and then);
				// the streams publish on their own threads.
				while (!g_interrupted && Clock::now() < until)
					std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(50), until - Clock::now()));
			}
			// The totals count exactly the records printed above.
			printer.stopWatching();
			if (g_interrupted)
				std::cout << "Interrupted." << std::endl;
			printer.printTotals();
		}

		/// What one step of `run` left: its algorithm and the data it handed over (owned by the
		/// model), or the exit status that ends the run.
		struct StepResult
		{
			std::unique_ptr<Algorithm> algorithm;
			std::vector<Data*> outputs;
			int exitCode = Success;
		};

		std::string describeSelection(const DataList& selection)
		{
			if (selection.empty())
				return "an empty data selection";
			return "the " + std::to_string(selection.size()) + " output(s) of the step before";
		}

		/// Creates, configures and computes one algorithm for `selection`; its outputs go to the
		/// model.
		StepResult runStep(const CommandLine::Step& step, const DataList& selection, DataModel& model)
		{
			StepResult result;
			const auto id = findAlgorithm(step.algorithm);
			if (!id)
			{
				std::cerr << "Unknown algorithm '" << step.algorithm << "'. 'vantorel algorithms' lists the registered ones." << std::endl;
				result.exitCode = UsageError;
				return result;
			}
			auto algorithm = FactoryRegistry::get().instantiateAlgorithm(*id, selection);
			if (!algorithm)
			{
				std::cerr << "The algorithm '" << step.algorithm << "' could not be created for " << describeSelection(selection) << "."
						  << std::endl;
				result.exitCode = Failure;
				return result;
			}

			// Properties that an algorithm cannot read are reported by the host as warnings.
			auto counter = std::make_shared<WarningCounter>();
			Log::addSink(counter);
			algorithm->configure(&step.properties);
			Log::removeSink(counter);
			if (counter->count > 0)
			{
				std::cerr << "The algorithm could not read all of the given properties (see above)." << std::endl;
				result.exitCode = UsageError;
				return result;
			}
			Properties configuration;
			algorithm->configuration(&configuration);
			for (const auto& key : step.propertyKeys)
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
				result.exitCode = Failure;
				return result;
			}
			const int status = algorithm->status();
			std::cout << "Status: " << status << (status == 0 ? " (success)" : status == 1 ? " (failure)" : "") << std::endl;

			OwningDataList output = algorithm->takeOutput();
			for (auto& item : output.extractAll())
			{
				std::cout << "Output " << result.outputs.size() + 1 << ": " << item->name() << " (" << typeName(*item);
				// The sample count lets a run be checked from the terminal.
				if (const auto* sequence = dynamic_cast<const TrackingSequence*>(item.get()))
					std::cout << ", " << sequence->size() << " samples";
				std::cout << ")" << std::endl;
				result.outputs.push_back(item.get());
				model.add(std::move(item));
			}
			if (result.outputs.empty())
				std::cout << "No output." << std::endl;
			result.algorithm = std::move(algorithm);
			result.exitCode = status == 0 ? Success : Failure;
			return result;
		}

		/// Waits for the start that the creating algorithm gave `stream` (if it gave one) and
		/// says whether the stream failed. Ctrl+C ends the wait; the stream then counts as failed
		/// unless it runs.
		bool startFailed(const Stream& stream)
		{
			const std::shared_future<bool> started = stream.lastAsyncStart();
			if (!started.valid())
				return false;
			{
				const CatchInterrupts interrupts;
				while (!g_interrupted && started.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
				{
				}
			}
			if (started.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
				return !stream.isRunning();
			try
			{
				return !started.get();
			}
			catch (const std::exception& e)
			{
				std::cerr << "Starting the stream '" << stream.name() << "' threw: " << e.what() << std::endl;
				return true;
			}
		}

		int runAlgorithms(const CommandLine& line, DataModel& model)
		{
			std::vector<std::unique_ptr<Algorithm>> algorithms;
			std::vector<Stream*> streams;
			// The streams that ran once their start was over: each must still run at the end.
			std::vector<Stream*> running;
			int exitCode = Success;
			DataList selection;
			for (const auto& step : line.steps)
			{
				StepResult result = runStep(step, selection, model);
				algorithms.push_back(std::move(result.algorithm));
				exitCode = result.exitCode;
				for (Data* item : result.outputs)
				{
					auto* stream = dynamic_cast<Stream*>(item);
					if (!stream)
						continue;
					streams.push_back(stream);
					if (startFailed(*stream))
					{
						std::cerr << "The stream '" << stream->name() << "' could not be started (see the log above)." << std::endl;
						exitCode = Failure;
					}
					else if (stream->isRunning())
						running.push_back(stream);
				}
				if (exitCode != Success)
					break;
				selection = DataList(result.outputs);
			}

			if (line.keepRunningSeconds && exitCode == Success)
			{
				if (streams.empty())
					std::cout << "No stream was created; nothing to keep running." << std::endl;
				else
					keepRunning(streams, *line.keepRunningSeconds, line.rate);
				for (const Stream* stream : running)
				{
					if (!stream->isRunning())
					{
						std::cerr << "The stream '" << stream->name() << "' stopped working during the run (see the log above)." << std::endl;
						exitCode = Failure;
					}
				}
			}
			// Streams end before the algorithms that made them, the later ones (which may follow
			// the earlier ones) first.
			for (auto stream = streams.rbegin(); stream != streams.rend(); ++stream)
				(*stream)->close();
			model.clear();
			while (!algorithms.empty())
				algorithms.pop_back();
			return exitCode;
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
				result = runAlgorithms(line, model);
		}
		return result;
	}
}

int main(int argc, char** argv)
{
	return Vantorel::App::main(argc, argv);
}
