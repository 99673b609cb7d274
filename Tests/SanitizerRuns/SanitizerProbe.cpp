// Makes the report named by its argument, so that a test can check where the project's sanitizer
// runs put it, how the process ends, and that the run's suppressions leave it standing:
//   race          two threads write one variable
//   timer-race    a QTimer's function on the GUI thread and a thread of ours write one variable
//   queued-race   a thread queues a function to the GUI thread, then writes what it reads
//   copy-race     a thread assigns a string while another copies it, both through the C++
//                 library's string members, which come compiled in the uninstrumented library
//                 unless the build compiles them into ours
//   leak          a block that nothing points to any more
//   handler-leak  the same, made in a console_bridge output handler of ours while the URDF
//                 parser refuses a description with a joint loop (and leaves its parse tree behind)
//   paint-leak    the same, made in a widget's paint handler under Qt's offscreen platform
//   overflow      a signed integer overflow
// The Qt cases run the code of our own slots and handlers under Qt's event loop, whose frames a
// suppression of Qt's own reports must not match.

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <console_bridge/console.h>
#include <urdf_parser/urdf_parser.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace
{
	// Volatile, so that the optimiser keeps every access and every block.
	volatile int g_shared = 0;
	void* volatile g_block = nullptr;

	void bump()
	{
		for (int i = 0; i < 1000; ++i)
			g_shared = g_shared + 1;
	}

	void race()
	{
		std::thread writer(bump);
		bump();
		writer.join();
	}

	void timerRace(int argc, char** argv)
	{
		QCoreApplication application(argc, argv);
		std::thread writer(bump);
		QTimer::singleShot(0, &application, [&application] {
			bump();
			application.quit();
		});
		application.exec();
		writer.join();
	}

	void queuedRace(int argc, char** argv)
	{
		QCoreApplication application(argc, argv);
		std::thread writer([&application] {
			QMetaObject::invokeMethod(
				&application,
				[&application] {
					bump();
					application.quit();
				},
				Qt::QueuedConnection);
			bump();
		});
		application.exec();
		writer.join();
	}

	// Longer than any small-string buffer, so that assigning and copying it move its characters
	// with a library call.
	std::string g_text(256, 'a');

	void copyRace()
	{
		std::thread writer([] {
			char source[256];
			for (int i = 0; i < 1000; ++i)
			{
				std::memset(source, 'a' + i % 26, sizeof source);
				g_text.assign(source, sizeof source);
			}
		});
		std::size_t seen = 0;
		for (int i = 0; i < 1000; ++i)
		{
			const std::string copy = g_text;
			seen += static_cast<unsigned char>(copy[i % copy.size()]);
		}
		writer.join();
		std::printf("%zu\n", seen);
	}

	void leak()
	{
		g_block = std::malloc(64);
		g_block = nullptr;
	}

	class LeakingOutputHandler : public console_bridge::OutputHandler
	{
	public:
		void log(const std::string&, console_bridge::LogLevel, const char*, int) override { leak(); }
	};

	void handlerLeak()
	{
		LeakingOutputHandler handler;
		console_bridge::useOutputHandler(&handler);
		const auto model = urdf::parseURDF(R"(<robot name="loop"><link name="a"/><link name="b"/>
			<joint name="ab" type="fixed"><parent link="a"/><child link="b"/></joint>
			<joint name="ba" type="fixed"><parent link="b"/><child link="a"/></joint></robot>)");
		console_bridge::restorePreviousOutputHandler();
		std::printf("%s\n", model ? "accepted" : "refused");
	}

	class LeakingWidget : public QWidget
	{
	protected:
		void paintEvent(QPaintEvent*) override
		{
			QPainter painter(this);
			painter.fillRect(rect(), Qt::darkCyan);
			leak();
		}
	};

	void paintLeak(int argc, char** argv)
	{
		qputenv("QT_QPA_PLATFORM", "offscreen");
		QApplication application(argc, argv);
		LeakingWidget widget;
		widget.resize(64, 48);
		widget.show();
		// Shown under the offscreen platform, the widget is painted from the platform's expose.
		QTimer::singleShot(0, &application, &QCoreApplication::quit);
		application.exec();
	}

	void overflow(int bump)
	{
		int big = 0x7fffffff;
		big += bump;
		std::printf("%d\n", big);
	}
}

#if defined(__SANITIZE_ADDRESS__)
// As in the widget tests: the slow unwinder sees the frames inside Qt's libraries, which the leak
// suppressions match on.
extern "C" const char* __asan_default_options()
{
	return "fast_unwind_on_malloc=0";
}
#endif

int main(int argc, char** argv)
{
	const char* what = argc > 1 ? argv[1] : "";
	if (std::strcmp(what, "race") == 0)
		race();
	else if (std::strcmp(what, "timer-race") == 0)
		timerRace(argc, argv);
	else if (std::strcmp(what, "queued-race") == 0)
		queuedRace(argc, argv);
	else if (std::strcmp(what, "copy-race") == 0)
		copyRace();
	else if (std::strcmp(what, "leak") == 0)
		leak();
	else if (std::strcmp(what, "handler-leak") == 0)
		handlerLeak();
	else if (std::strcmp(what, "paint-leak") == 0)
		paintLeak(argc, argv);
	else if (std::strcmp(what, "overflow") == 0)
		overflow(argc - 1);
	else
		return 2;
	return 0;
}
