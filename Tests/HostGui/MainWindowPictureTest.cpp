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

// Runs in a child of this program on an X server of its own (see the test below): the window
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
		EXPECT_TRUE(window.display()->view3D(0)->hasOpenGL());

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
			const ImageView3D* view = window.display()->view3D(0);
			const QRect scene(view->mapTo(&window, QPoint(0, 0)), view->size());
			return dock->isVisible() && dock->width() > 50 && looksDrawn(picture) && hasContent(picture.copy(dock->geometry())) &&
				   hasContent(picture.copy(list)) && census(picture.copy(scene)).colours > 1;
		})) << "the window with its controller was not drawn on the X display; dock visible " << dock->isVisible() << ", geometry "
			<< dock->geometry().x() << "," << dock->geometry().y() << " " << dock->width() << "x" << dock->height() << ", picture "
			<< picture.width() << "x" << picture.height() << ", 3-D view OpenGL " << window.display()->view3D(0)->hasOpenGL() << " saved: " << picture.save(QString::fromLocal8Bit(file));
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
	QTemporaryDir folder;
	ASSERT_TRUE(folder.isValid());
	const QString file = folder.filePath("main-window.png");
	const Testing::ChildTestRun run = Testing::runTestUnderXvfb("MainWindowPicture.DISABLED_TakePictureOnDisplay",
		{{Testing::pictureVariable(), file.toStdString()}});
	VANTOREL_SKIP_UNLESS_XVFB_RAN(run);
	ASSERT_TRUE(run.passed()) << "the window did not end cleanly:\n" << run.child.output;

	const QImage picture(file);
	ASSERT_FALSE(picture.isNull()) << run.child.output;
	EXPECT_GE(picture.width(), 600);
	EXPECT_GE(picture.height(), 400);
	const ColourCensus result = census(picture);
	EXPECT_GE(result.colours, 16u);
	EXPECT_LT(result.commonest, 0.9);
}
