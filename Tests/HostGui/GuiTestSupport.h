#pragma once
// The Qt application of the widget tests and helpers to let its event loop run.

#include <Support/XvfbServer.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Vantorel::Testing
{
	/// Runs the event loop until `done` holds or `timeout` passed; returns whether it holds.
	bool processEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));
	/// Lets queued work (deferred deletions, queued calls) run.
	void flushEvents();

	/// Counts, while alive, the functions queued for the main thread without a context
	/// (`QtHelpers::runOnMainThread`) that its event loop takes up, also those that find the
	/// object they were posted for gone and do nothing. Main thread only.
	class QueuedFunctionCounter
	{
	public:
		QueuedFunctionCounter();
		~QueuedFunctionCounter();
		QueuedFunctionCounter(const QueuedFunctionCounter&) = delete;
		QueuedFunctionCounter& operator=(const QueuedFunctionCounter&) = delete;
		int count() const;

	private:
		class Filter;
		std::unique_ptr<Filter> m_filter;
	};

	/// The environment variable that makes this test program the child that takes a picture
	/// of the main window on a real X display; holds the picture's file name.
	inline const char* pictureVariable() { return "VANTOREL_GUI_PICTURE"; }

	/// The folder where GUI tests leave pictures for a person to look at:
	/// <build>/Testing/Pictures, made when missing.
	std::string picturesFolder();

	/// The test plug-in library; empty when this build has none.
	std::string testPluginFile();

	/// Set in a child of this program that runs on a platform of its own choosing (an X
	/// server, or the offscreen platform without a display): the child keeps the platform it
	/// was given instead of switching to the offscreen one.
	inline const char* childVariable() { return "VANTOREL_TEST_CHILD"; }
	/// Set (to anything but "0") by scripts/test: a missing Xvfb fails the tests that need it
	/// instead of skipping them.
	inline const char* requireXvfbVariable() { return "VANTOREL_REQUIRE_XVFB"; }
	bool xvfbRequired();

	/// One test of this program run in a child.
	struct ChildTestRun
	{
		/// Set when the child could not run at all (Xvfb missing or not starting).
		std::string unavailable;
		ChildRun child;
		/// The child ran exactly that one test and it passed.
		bool passed() const;
	};
	/// Runs the test `name` (disabled tests included) in a child on an Xvfb of its own, with
	/// QT_QPA_PLATFORM=xcb and LIBGL_ALWAYS_SOFTWARE=1, plus `environment`.
	ChildTestRun runTestUnderXvfb(const std::string& name, const std::vector<std::pair<std::string, std::string>>& environment = {});
	/// Runs the test `name` in a child on the offscreen platform with DISPLAY unset: a process
	/// without OpenGL.
	ChildTestRun runTestWithoutOpenGL(const std::string& name);
}

/// Ends the test when `run` could not start its child on an X server: a skip, or a failure
/// when `scripts/test` asked for Xvfb.
#define VANTOREL_SKIP_UNLESS_XVFB_RAN(run)                                                                              \
	do                                                                                                                 \
	{                                                                                                                  \
		if (!(run).unavailable.empty())                                                                                \
		{                                                                                                              \
			if (::Vantorel::Testing::xvfbRequired())                                                                   \
				FAIL() << (run).unavailable;                                                                           \
			GTEST_SKIP() << (run).unavailable;                                                                         \
		}                                                                                                              \
	} while (0)

/// Runs a test in a child on its own X server and expects it to pass; skips when Xvfb is
/// missing, unless `scripts/test` asked for it (then that fails).
#define VANTOREL_EXPECT_PASSES_UNDER_XVFB(name)                                                                        \
	do                                                                                                                 \
	{                                                                                                                  \
		const ::Vantorel::Testing::ChildTestRun vantorelRun_ = ::Vantorel::Testing::runTestUnderXvfb(name);           \
		VANTOREL_SKIP_UNLESS_XVFB_RAN(vantorelRun_);                                                                   \
		EXPECT_TRUE(vantorelRun_.passed()) << vantorelRun_.child.output;                                               \
	} while (0)

namespace Vantorel::Testing
{
}
