#include "HostGui/GuiTestSupport.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEvent>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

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
				if (!std::getenv(pictureVariable()))
					qputenv("QT_QPA_PLATFORM", "offscreen");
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

	void flushEvents()
	{
		// Deferred deletions are delivered only by an explicit request outside an event loop.
		for (int round = 0; round < 3; ++round)
		{
			QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
			QCoreApplication::processEvents(QEventLoop::AllEvents);
		}
	}

	const char* thirdPartyLeakSuppressions()
	{
		return "leak:libqoffscreen.so\n"
			   "leak:libdbus-1.so\n";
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
// System libraries are built without frame pointers: only the slow unwinder sees the library a
// leaked block came from, which the suppressions above match on.
extern "C" const char* __asan_default_options()
{
	return "fast_unwind_on_malloc=0";
}

extern "C" const char* __lsan_default_suppressions()
{
	return Vantorel::Testing::thirdPartyLeakSuppressions();
}
#endif
