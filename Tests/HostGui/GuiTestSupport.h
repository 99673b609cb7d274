#pragma once
// The Qt application of the widget tests and helpers to let its event loop run.

#include <chrono>
#include <functional>
#include <string>

namespace Vantorel::Testing
{
	/// Runs the event loop until `done` holds or `timeout` passed; returns whether it holds.
	bool processEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));
	/// Lets queued work (deferred deletions, queued calls) run.
	void flushEvents();

	/// The environment variable that makes this test program the child that takes a picture
	/// of the main window on a real X display; holds the picture's file name.
	inline const char* pictureVariable() { return "VANTOREL_GUI_PICTURE"; }
	/// LeakSanitizer suppressions (one "leak:<library>" a line) for memory that system
	/// libraries loaded by Qt never free: Qt's offscreen platform keeps its screen objects, and
	/// the D-Bus library keeps a buffer, past the end of the program. Every other leak is
	/// reported. The test programs apply them to themselves; children get them as a file.
	const char* thirdPartyLeakSuppressions();

	/// The test plug-in library; empty when this build has none.
	std::string testPluginFile();
}
