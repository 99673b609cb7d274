#include "HostGui/GuiTestSupport.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace
{
	/// Reads from `process` until its output contains `text` or `timeoutMs` passed.
	bool readUntil(QProcess& process, QByteArray& output, const QByteArray& text, int timeoutMs)
	{
		QElapsedTimer clock;
		clock.start();
		while (!output.contains(text))
		{
			const int left = timeoutMs - static_cast<int>(clock.elapsed());
			if (left <= 0 || process.state() == QProcess::NotRunning)
				return output.contains(text);
			process.waitForReadyRead(std::min(left, 500));
			output += process.readAll();
		}
		return true;
	}
}

TEST(VantorelWindow, WithADisplayTheProgramOpensItsWindowAndEndsCleanlyWhenClosed)
{
#if defined(VANTOREL_APP) && defined(VANTOREL_TEST_PLUGIN_DIR)
	Vantorel::Testing::XvfbServer server;
	std::string problem;
	if (!server.start(problem))
	{
		if (Vantorel::Testing::xvfbRequired())
			FAIL() << problem;
		GTEST_SKIP() << problem << ", so vantorel's window is not opened on a display.";
	}

	QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
	environment.insert("DISPLAY", QString::fromStdString(server.display()));
	environment.remove("WAYLAND_DISPLAY");
	environment.remove("QT_QPA_PLATFORM");
	environment.remove("VANTOREL_PLUGIN_PATH");
	// In sanitizer builds the program reports leaks at its end; the slow unwinder lets the
	// project's suppressions (LSAN_OPTIONS, kept as it is) see the system libraries' frames.
	const QString asanOptions = environment.value("ASAN_OPTIONS");
	environment.insert("ASAN_OPTIONS", asanOptions.isEmpty() ? "fast_unwind_on_malloc=0" : asanOptions + ":fast_unwind_on_malloc=0");
	QProcess program;
	program.setProcessEnvironment(environment);
	program.setProcessChannelMode(QProcess::MergedChannels);
	program.start(VANTOREL_APP, {"--no-default-plugins", "--plugin-dir", VANTOREL_TEST_PLUGIN_DIR, "--verbose"});
	ASSERT_TRUE(program.waitForStarted(30000));
	QByteArray output;
	ASSERT_TRUE(readUntil(program, output, "The main window is open", 60000)) << output.toStdString();
	EXPECT_TRUE(output.contains("from 1 plug-ins.")) << output.toStdString();

	// SIGTERM closes the window the way a user does; the program then ends on its own.
	program.terminate();
	const bool finished = program.waitForFinished(60000);
	output += program.readAll();
	if (!finished)
		program.kill();
	ASSERT_TRUE(finished) << output.toStdString();
	EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output.toStdString();
	EXPECT_EQ(program.exitCode(), 0) << output.toStdString();
	EXPECT_FALSE(output.contains("Sanitizer")) << output.toStdString();
#else
	GTEST_SKIP() << "This build has no vantorel program or no test plug-in.";
#endif
}
