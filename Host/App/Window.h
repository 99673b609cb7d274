#pragma once
// `vantorel` with a display and without a command: the main window.

#include "App/CommandLine.h"

#include <optional>
#include <string>
#include <vector>

namespace Vantorel::App
{
	/// Whether a display is there to show a window on (DISPLAY or WAYLAND_DISPLAY is set).
	bool hasDisplay();

	/// The options of the main window when the user asked for it: the command line `parsed`
	/// from `arguments` has no command but only options, and a display is there. Nothing
	/// otherwise, so that every command and every other mistake behaves as without a display.
	std::optional<CommandLine> windowCommandLine(const std::vector<std::string>& arguments, const CommandLine& parsed);

	/// Shows the main window with the plug-ins that `options` names (each handed the window as
	/// its application) until the window is closed, or SIGINT or SIGTERM closes it; then ends
	/// the algorithms, the data and the plug-ins in that order. Returns the exit status.
	int runWindow(const CommandLine& options, int& argc, char** argv);
}
