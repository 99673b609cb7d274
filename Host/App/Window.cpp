#include "App/Window.h"

#include <Core/Log.h>
#include <Gui/MainWindow.h>
#include <Lib/DataModel.h>
#include <Lib/FactoryRegistry.h>
#include <Lib/GlobalSettings.h>
#include <Lib/PluginLoader.h>

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <csignal>
#include <cstdlib>
#include <set>

namespace Vantorel::App
{
	namespace
	{
		volatile std::sig_atomic_t g_closeRequested = 0;

		extern "C" void onCloseSignal(int)
		{
			g_closeRequested = 1;
		}

		bool isSet(const char* variable)
		{
			const char* value = std::getenv(variable);
			return value && *value;
		}

		void loadPlugins(const CommandLine& options, PluginLoader& loader)
		{
			std::vector<std::string> folders;
			if (options.defaultPlugins)
				folders = PluginLoader::defaultFolders();
			folders.insert(folders.end(), options.pluginFolders.begin(), options.pluginFolders.end());
			std::set<std::string> seen;
			for (const auto& folder : folders)
				if (seen.insert(folder).second)
					loader.loadFolder(folder);
			for (const auto& file : options.pluginFiles)
				loader.load(file);
		}
	}

	bool hasDisplay()
	{
		return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
	}

	std::optional<CommandLine> windowCommandLine(const std::vector<std::string>& arguments, const CommandLine& parsed)
	{
		if (!parsed.command.empty() || !hasDisplay())
			return std::nullopt;
		// The arguments are options only exactly when they parse once a command is added.
		auto withCommand = arguments;
		withCommand.push_back("plugins");
		CommandLine options = parseCommandLine(withCommand);
		if (!options.error.empty() || options.command != "plugins")
			return std::nullopt;
		options.command.clear();
		return options;
	}

	int runWindow(const CommandLine& options, int& argc, char** argv)
	{
		Log::setConsoleLevel(options.consoleLevel);
		GlobalSettings::useFile(GlobalSettings::defaultFile());
		// Views and worker threads share OpenGL objects (meshes loaded on workers are drawn in
		// the 3-D view); Qt needs to know before the application exists.
		QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
		QApplication application(argc, argv);
		int result = 0;
		{
			// Destroyed last to first: the window (algorithms and their panels), then the data,
			// then the plug-ins whose code both run.
			PluginLoader loader;
			DataModel model;
			MainWindow window(model);
			loader.setApplicationController(&window);
			loadPlugins(options, loader);
			window.refreshAlgorithmMenu();
			window.show();

			// Ctrl+C in the terminal closes the window as the user would, so that running
			// streams are stopped and closed rather than cut off.
			g_closeRequested = 0;
			std::signal(SIGINT, &onCloseSignal);
			std::signal(SIGTERM, &onCloseSignal);
			QTimer closeCheck;
			QObject::connect(&closeCheck, &QTimer::timeout, &window, [&window] {
				if (g_closeRequested)
					window.close();
			});
			closeCheck.start(100);

			VANTOREL_LOG(1, "vantorel", "The main window is open with " << FactoryRegistry::get().algorithmDescriptors().size()
																		 << " algorithms from " << loader.plugins().size() << " plug-ins.");
			result = QApplication::exec();
			closeCheck.stop();
			std::signal(SIGINT, SIG_DFL);
			std::signal(SIGTERM, SIG_DFL);
			window.close();
			model.clear();
		}
		return result;
	}
}
