#include "HostGui/GuiTestSupport.h"

#include <Gui/DefaultAlgorithmController.h>
#include <Gui/DisplayWidget.h>
#include <Gui/MainWindow.h>
#include <Lib/DataModel.h>
#include <Lib/PluginLoader.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

using namespace Vantorel;

namespace
{
	/// How many pixels the most frequent colour covers, as a fraction, and how many colours
	/// there are: a blank or half-drawn window has one colour almost everywhere.
	struct ColourCensus
	{
		std::size_t colours = 0;
		double commonest = 1.0;
	};

	ColourCensus census(const QImage& image)
	{
		std::map<QRgb, std::size_t> counts;
		for (int y = 0; y < image.height(); ++y)
			for (int x = 0; x < image.width(); ++x)
				++counts[image.pixel(x, y) & 0xffffffu];
		std::size_t most = 0;
		for (const auto& entry : counts)
			most = std::max(most, entry.second);
		const double pixels = static_cast<double>(image.width()) * image.height();
		return {counts.size(), pixels > 0 ? most / pixels : 1.0};
	}

	bool looksDrawn(const QImage& image)
	{
		const ColourCensus result = census(image);
		return result.colours >= 16 && result.commonest < 0.9;
	}

	/// Text and controls on a plain panel: a handful of colours at least.
	bool hasContent(const QImage& image)
	{
		return census(image).colours >= 8;
	}
}

// Runs in a child of this program on the X display of xvfb-run (see the test below): the window
// with an algorithm's controller open, photographed through the X server, then closed the way
// a user closes it.
TEST(MainWindowPicture, DISABLED_TakePictureOnDisplay)
{
	const char* file = std::getenv(Testing::pictureVariable());
	if (!file)
		GTEST_SKIP() << "Only run as the picture child.";
	PluginLoader loader;
	DataModel model;
	{
		MainWindow window(model);
		loader.setApplicationController(&window);
		ASSERT_TRUE(loader.load(Testing::testPluginFile()));
		window.refreshAlgorithmMenu();
		window.display()->show3DView(true);
		window.show();
		ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

		Algorithm* algorithm = window.openAlgorithm("Test.CounterStream");
		ASSERT_NE(algorithm, nullptr);
		auto* panel = dynamic_cast<DefaultAlgorithmController*>(window.controllerOf(algorithm));
		ASSERT_NE(panel, nullptr);
		QTest::mouseClick(panel->computeButton(), Qt::LeftButton);
		window.refreshDataList();
		ASSERT_EQ(window.dataList()->count(), 1);
		QDockWidget* dock = window.dockOf(algorithm);

		// Drawing reaches the X server some event-loop turns after the window changes; the
		// controller's dock must be on the picture, not only the display.
		QImage picture;
		ASSERT_TRUE(Testing::processEventsUntil([&] {
			picture = window.screen()->grabWindow(window.winId()).toImage();
			const QRect list(window.dataList()->mapTo(&window, QPoint(0, 0)), window.dataList()->size());
			return dock->isVisible() && dock->width() > 50 && looksDrawn(picture) && hasContent(picture.copy(dock->geometry())) &&
				   hasContent(picture.copy(list));
		})) << "the window with its controller was not drawn on the X display; dock visible " << dock->isVisible() << ", geometry "
			<< dock->geometry().x() << "," << dock->geometry().y() << " " << dock->width() << "x" << dock->height() << ", picture "
			<< picture.width() << "x" << picture.height() << " saved: " << picture.save(QString::fromLocal8Bit(file));
		ASSERT_TRUE(picture.save(QString::fromLocal8Bit(file)));

		QTimer::singleShot(0, &window, &QWidget::close);
		QApplication::exec();
		EXPECT_TRUE(window.openAlgorithms().empty());
	}
	model.clear();
	loader.unloadAll();
}

TEST(MainWindowPicture, MainWindowWithAControllerIsDrawnUnderXvfb)
{
	if (Testing::testPluginFile().empty())
		GTEST_SKIP() << "This build has no test plug-in.";
	const QString xvfbRun = QStandardPaths::findExecutable("xvfb-run");
	if (xvfbRun.isEmpty() || QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("xauth").isEmpty())
		GTEST_SKIP() << "Xvfb is not available here (xvfb-run, Xvfb and xauth are needed; Debian package xvfb), "
						"so the picture of the main window on a real X display is not taken.";

	QTemporaryDir folder;
	ASSERT_TRUE(folder.isValid());
	const QString file = folder.filePath("main-window.png");
	QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
	environment.insert(Testing::pictureVariable(), file);
	environment.insert("QT_QPA_PLATFORM", "xcb");
	QProcess child;
	child.setProcessEnvironment(environment);
	child.setProcessChannelMode(QProcess::MergedChannels);
	child.start(xvfbRun, {"-a", "-s", "-screen 0 1280x800x24", QCoreApplication::applicationFilePath(), "--gtest_also_run_disabled_tests",
							 "--gtest_filter=MainWindowPicture.DISABLED_TakePictureOnDisplay"});
	ASSERT_TRUE(child.waitForStarted(30000)) << child.errorString().toStdString();
	const bool finished = child.waitForFinished(180000);
	const std::string output = child.readAll().toStdString();
	if (!finished)
		child.kill();
	ASSERT_TRUE(finished) << output;
	ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
	ASSERT_EQ(child.exitCode(), 0) << "the window did not end cleanly:\n" << output;

	const QImage picture(file);
	ASSERT_FALSE(picture.isNull()) << output;
	EXPECT_GE(picture.width(), 600);
	EXPECT_GE(picture.height(), 400);
	const ColourCensus result = census(picture);
	EXPECT_GE(result.colours, 16u);
	EXPECT_LT(result.commonest, 0.9);
}
