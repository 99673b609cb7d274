#include "UniversalRobots/FakeURControlStream.h"
#include "UniversalRobots/URRobotStreamWidget.h"

#include "HostGui/GuiTestSupport.h"

#include <Gui/DisplayWidget.h>
#include <Gui/ViewOverlay.h>

#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

using namespace Vantorel;
using namespace Vantorel::Robotics;

namespace
{
	/// The environment variable through which the child learns where the overlay was drawn.
	const char* const kAreaFileVariable = "VANTOREL_UR_PICTURE_AREA";

	/// Colours in `area` of `image` that differ from the view's backdrop: the backdrop is a
	/// dark grey-blue gradient, so anything saturated or bright is drawn over it.
	std::size_t overlayColours(const QImage& image, const QRect& area)
	{
		std::set<QRgb> colours;
		const QRect inside = area.intersected(image.rect());
		for (int y = inside.top(); y <= inside.bottom(); ++y)
			for (int x = inside.left(); x <= inside.right(); ++x)
			{
				const QColor colour = image.pixelColor(x, y);
				if (colour.hsvSaturation() > 120 || colour.value() > 180)
					colours.insert(colour.rgb() & 0xffffffu);
			}
		return colours.size();
	}

	std::size_t orangePixels(const QImage& image, const QRect& area)
	{
		std::size_t count = 0;
		const QRect inside = area.intersected(image.rect());
		for (int y = inside.top(); y <= inside.bottom(); ++y)
			for (int x = inside.left(); x <= inside.right(); ++x)
				count += image.pixelColor(x, y) == QColor(240, 150, 30) ? 1 : 0;
		return count;
	}
}

// Runs in a child of this program on the X display of xvfb-run (see the test below): a simulated
// UR5e with its panel beside a 3-D view, photographed through the X server.
TEST(URPanelPicture, DISABLED_TakePictureOnDisplay)
{
	const char* file = std::getenv(Testing::pictureVariable());
	const char* areaFile = std::getenv(kAreaFileVariable);
	if (!file || !areaFile)
		GTEST_SKIP() << "Only run as the picture child.";
	FakeURControlStream stream;
	ASSERT_TRUE(stream.init());
	ASSERT_TRUE(stream.open());
	ASSERT_TRUE(stream.start());
	{
		QWidget window;
		auto* layout = new QHBoxLayout(&window);
		auto* view = new ImageView3D();
		view->setMinimumSize(480, 360);
		layout->addWidget(view, 1);
		auto* panel = new URRobotStreamWidget(&stream, view);
		layout->addWidget(panel);
		window.resize(900, 420);
		window.show();
		ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

		URRobotState::AnalogIoState state;
		state.input0 = {ToolAnalogType::Current, 12.0};
		state.input1 = {ToolAnalogType::Voltage, 7.5};
		stream.setAnalogIoState(state);

		const QRect area(view->mapTo(&window, panel->overlay()->placement(view->rect()).topLeft()), panel->overlay()->placement(view->rect()).size());
		QImage picture;
		ASSERT_TRUE(Testing::processEventsUntil([&] {
			picture = window.screen()->grabWindow(window.winId()).toImage();
			return orangePixels(picture, area) > 100;
		})) << "the bars were not drawn on the X display; saved: " << picture.save(QString::fromLocal8Bit(file));
		ASSERT_TRUE(picture.save(QString::fromLocal8Bit(file)));
		std::ofstream(areaFile) << area.x() << " " << area.y() << " " << area.width() << " " << area.height() << "\n";
		delete panel;
	}
	stream.stop();
	stream.close();
}

TEST(URPanelPicture, PanelBarsAreDrawnOverTheViewUnderXvfb)
{
	QTemporaryDir folder;
	ASSERT_TRUE(folder.isValid());
	const QString file = QString::fromStdString(Testing::picturesFolder()) + "/ur-panel.png";
	const QString areaFile = folder.filePath("area.txt");
	const Testing::ChildTestRun run = Testing::runTestUnderXvfb("URPanelPicture.DISABLED_TakePictureOnDisplay",
		{{Testing::pictureVariable(), file.toStdString()}, {kAreaFileVariable, areaFile.toStdString()}});
	VANTOREL_SKIP_UNLESS_XVFB_RAN(run);
	const std::string& output = run.child.output;
	ASSERT_TRUE(run.passed()) << output;

const QImage picture(file);
	ASSERT_FALSE(picture.isNull()) << output;
	int x = 0, y = 0, width = 0, height = 0;
	std::ifstream(areaFile.toStdString()) >> x >> y >> width >> height;
	const QRect area(x, y, width, height);
	ASSERT_GT(area.width(), 50) << output;
	// The bars' fill, frame and text: more than the backdrop's colours where the bars are,
	// and nothing of the kind in the same place of the view's other side.
	EXPECT_GE(overlayColours(picture, area), 3u);
	EXPECT_GT(orangePixels(picture, area), 100u);
	EXPECT_EQ(orangePixels(picture, area.translated(0, area.height() + 20)), 0u);
}
