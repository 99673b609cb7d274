#include "HostGui/GuiTestSupport.h"

#include <Gui/QtHelpers.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEvent>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace Vantorel::Testing
{
	namespace
	{
		/// One QApplication for the whole program, made and ended on the main thread. Widget
		/// tests draw offscreen; only the picture child uses the X display it was started on.
		class QtApplicationEnvironment : public ::testing::Environment
		{
		public:
			void SetUp() override
			{
				// Views and worker threads share OpenGL objects; Qt must know before it starts.
				QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
				if (!std::getenv(pictureVariable()) && !std::getenv(childVariable()))
				{
					qputenv("QT_QPA_PLATFORM", "offscreen");
					// The offscreen platform makes GLX contexts whenever an X display is
					// reachable; the widget suites run without OpenGL, the same on every machine.
					qunsetenv("DISPLAY");
				}
				m_application = std::make_unique<QApplication>(m_argc, m_argv);
			}
			void TearDown() override
			{
				flushEvents();
				m_application.reset();
			}

		private:
			int m_argc = 1;
			char m_name[16] = "HostGuiTests";
			char* m_argv[2] = {m_name, nullptr};
			std::unique_ptr<QApplication> m_application;
		};

		const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment());
	}

	bool processEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
	{
		QElapsedTimer clock;
		clock.start();
		while (!done())
		{
			if (clock.elapsed() > timeout.count())
				return false;
			QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
		}
		return true;
	}

	class QueuedFunctionCounter::Filter : public QObject
	{
	public:
		bool eventFilter(QObject*, QEvent* event) override
		{
			if (QtHelpers::isQueuedFunctionFor(event, nullptr))
				++count;
			return false;
		}
		int count = 0;
	};

	QueuedFunctionCounter::QueuedFunctionCounter() : m_filter(std::make_unique<Filter>())
	{
		QCoreApplication::instance()->installEventFilter(m_filter.get());
	}

	QueuedFunctionCounter::~QueuedFunctionCounter()
	{
		QCoreApplication::instance()->removeEventFilter(m_filter.get());
	}

	int QueuedFunctionCounter::count() const
	{
		return m_filter->count;
	}

	void flushEvents()
	{
		// Deferred deletions are delivered only by an explicit request outside an event loop.
		for (int round = 0; round < 3; ++round)
		{
			QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
			QCoreApplication::processEvents(QEventLoop::AllEvents);
		}
	}

	std::string picturesFolder()
	{
		const std::string folder = VANTOREL_PICTURES_DIR;
		std::error_code ignored;
		std::filesystem::create_directories(folder, ignored);
		return folder;
	}

	bool xvfbRequired()
	{
		const char* value = std::getenv(requireXvfbVariable());
		return value && *value && std::string(value) != "0";
	}

	bool ChildTestRun::passed() const
	{
		return unavailable.empty() && child.started && !child.timedOut && child.exitCode == 0 &&
			   child.output.find("[  PASSED  ] 1 test.") != std::string::npos;
	}

	namespace
	{
		std::string thisProgram()
		{
			char path[4096];
			const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
			return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
		}

		std::vector<std::string> childArguments(const std::string& name)
		{
			return {thisProgram(), "--gtest_also_run_disabled_tests", "--gtest_filter=" + name};
		}
	}

	ChildTestRun runTestUnderXvfb(const std::string& name, const std::vector<std::pair<std::string, std::string>>& environment)
	{
		ChildTestRun run;
		XvfbServer server;
		std::string error;
		if (!server.start(error))
		{
			run.unavailable = error + ", so the test on a real X display (" + name + ") does not run";
			return run;
		}
		std::vector<std::pair<std::string, std::string>> variables = {{"DISPLAY", server.display()}, {"QT_QPA_PLATFORM", "xcb"},
			{"LIBGL_ALWAYS_SOFTWARE", "1"}, {childVariable(), "1"}, {"WAYLAND_DISPLAY", ""}};
#if defined(__SANITIZE_ADDRESS__)
		// Mesa's default software renderer compiles shaders with a JIT that registers its unwind
		// tables through libgcc, which the address sanitizer's slow unwinder (see below) holds
		// locked while it allocates: the child would hang. The other software renderer compiles
		// nothing.
		variables.emplace_back("GALLIUM_DRIVER", "softpipe");
#endif
		variables.insert(variables.end(), environment.begin(), environment.end());
		run.child = runChild(childArguments(name), variables, std::chrono::seconds(240));
		return run;
	}

	ChildTestRun runTestWithoutOpenGL(const std::string& name)
	{
		ChildTestRun run;
		run.child = runChild(childArguments(name), {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", "offscreen"}, {childVariable(), "1"}},
			std::chrono::seconds(240));
		return run;
	}

	std::string testPluginFile()
	{
#ifdef VANTOREL_TEST_PLUGIN_DIR
		return std::string(VANTOREL_TEST_PLUGIN_DIR) + "/libVantorelTestPlugin.so";
#else
		return std::string();
#endif
	}
}

#if defined(__SANITIZE_ADDRESS__)
// System libraries are built without frame pointers: only the slow unwinder sees the frames of a
// leaked block inside them, which the suppressions in scripts/sanitizers/lsan.supp match on.
extern "C" const char* __asan_default_options()
{
	return "fast_unwind_on_malloc=0";
}
#endif
