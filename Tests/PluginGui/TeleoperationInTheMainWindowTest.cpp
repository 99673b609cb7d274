// Tele-operation in the main window, on a real X display: a simulated Panda made through the
// menu, the keyboard stream as master with Right bound to +x, and the tele-operation built on
// the two with the plug-in's panel. Holding Right moves the flange along base x as far as the
// keyboard's pose went; the goal is a red pose graph in the 3-D view that ends with the panel.
// The pictures stay under <build>/Testing/Pictures/.

#include "HostGui/GuiTestSupport.h"
#include "HostGui/PictureTestSupport.h"
#include "IO/TeleroboticsAlgorithm.h"
#include "IO/TeleroboticsController.h"
#include "PluginGui/PandaInTheMainWindow.h"
#include "RobotState.h"
#include "RobotStateStream.h"

#include <GL/GlPoseGraph.h>
#include <Gui/DisplayWidget.h>
#include <Gui/ImageView3D.h>
#include <Gui/MainWindow.h>
#include <Gui/PropertiesWidget.h>
#include <Gui/StreamControllerBase.h>
#include <Stream/TrackingStream.h>
#include <Stream/TrackingStreamData.h>

#include <QtCore/QElapsedTimer>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

using namespace Vantorel;
using namespace Vantorel::Robotics;
using Vantorel::Testing::processEventsUntil;

namespace
{
	/// Pixels of the pose graph's unlit red: red high, green and blue low.
	int redPixels(const QImage& picture)
	{
		return Testing::countPixels(picture, [](QRgb p) { return qRed(p) > 150 && qGreen(p) < 60 && qBlue(p) < 60; });
	}

	std::optional<double> flangeX(const RobotStateStream& robot)
	{
		const auto data = robot.lastData();
		if (!data || !data->robotState())
			return std::nullopt;
		const auto flange = data->robotState()->base_T_flange();
		if (!flange)
			return std::nullopt;
		return flange->translation().x();
	}

	/// Processes events until the flange's x has stayed within 1 µm for 300 ms of wall time.
	bool waitUntilSettled(const RobotStateStream& robot)
	{
		std::optional<double> held;
		QElapsedTimer since;
		return processEventsUntil(
			[&] {
				const auto x = flangeX(robot);
				if (!x)
					return false;
				if (!held || std::abs(*x - *held) > 1e-3)
				{
					held = x;
					since.start();
					return false;
				}
				return since.elapsed() >= 300;
			},
			std::chrono::seconds(30));
	}
}

// Runs in a child of this program on an X server of its own (see the test below).
TEST(TeleoperationInTheMainWindow, DISABLED_KeyboardDrivesThePandaOnDisplay)
{
	if (!std::getenv(Testing::childVariable()))
		GTEST_SKIP() << "Only run as the picture child.";

	Testing::PandaInTheMainWindow panda;
	{
		ASSERT_TRUE(panda.open());
		MainWindow& window = panda.window();
		RobotStateStream* robot = panda.robot();
		ImageView3D* view = window.display()->view3D(0);
		ASSERT_TRUE(view->hasOpenGL());

		// The keyboard stream, made from the menu's algorithm, Right bound to +x, started.
		Algorithm* keyboard = window.openAlgorithm("Robotics.Vantorel.IO.KeyboardTrackingStream");
		ASSERT_NE(keyboard, nullptr);
		auto* keyboardPanel = dynamic_cast<StreamControllerBase*>(window.controllerOf(keyboard));
		ASSERT_NE(keyboardPanel, nullptr);
		QTest::mouseClick(keyboardPanel->createButton(), Qt::LeftButton);
		auto* master = dynamic_cast<TrackingStream*>(keyboardPanel->stream());
		ASSERT_NE(master, nullptr);
		auto* binding = qobject_cast<QLineEdit*>(keyboardPanel->propertiesWidget()->editor("TranslationXPlus"));
		ASSERT_NE(binding, nullptr);
		binding->setText("Right");
		QTest::keyClick(binding, Qt::Key_Return);

		// Every pose the keyboard publishes, in order.
		std::mutex mutex;
		std::vector<double> keyboardXs;
		auto connection = master->signalStreamData.connect([&](std::shared_ptr<const StreamData> data) {
			const auto* tracking = dynamic_cast<const TrackingStreamData*>(data.get());
			if (!tracking)
				return;
			for (const auto& instrument : tracking->instruments())
				if (instrument.id.identifier == "keyboard-absolute")
				{
					std::lock_guard<std::mutex> lock(mutex);
					keyboardXs.push_back(instrument.matrix(0, 3));
				}
		});
		const auto published = [&] {
			std::lock_guard<std::mutex> lock(mutex);
			return std::make_pair(keyboardXs.size(), keyboardXs.empty() ? std::nan("") : keyboardXs.back());
		};
		QTest::mouseClick(keyboardPanel->startButton(), Qt::LeftButton);
		ASSERT_EQ(master->currentState(), Stream::State::Running);
		ASSERT_TRUE(processEventsUntil([&] { return published().first >= 2; })) << "the keyboard stream publishes";

		// The tele-operation on the keyboard and the Panda, with the plug-in's panel.
		auto* teleoperation = dynamic_cast<TeleroboticsAlgorithm*>(window.addAlgorithm(std::make_unique<TeleroboticsAlgorithm>(master, robot)));
		ASSERT_NE(teleoperation, nullptr);
		auto* panel = dynamic_cast<TeleroboticsController*>(window.controllerOf(teleoperation));
		ASSERT_NE(panel, nullptr) << "the plug-in's controller factory builds the panel";
		ASSERT_NE(panel->computeButton(), nullptr);
		EXPECT_EQ(panel->computeButton()->text(), "Start");

		ASSERT_TRUE(waitUntilSettled(*robot));
		const double flangeAtStart = *flangeX(*robot);
		QTest::mouseClick(panel->computeButton(), Qt::LeftButton);
		EXPECT_EQ(teleoperation->status(), 0);
		auto* enable = qobject_cast<QCheckBox*>(panel->propertiesWidget()->editor("enabled"));
		ASSERT_NE(enable, nullptr);
		enable->setChecked(true);
		ASSERT_TRUE(processEventsUntil([&] { return teleoperation->enabled.value(); }));
		// Enabling with the keyboard at rest keeps the robot where it is.
		ASSERT_TRUE(waitUntilSettled(*robot));
		const double flangeBefore = *flangeX(*robot);
		EXPECT_NEAR(flangeBefore, flangeAtStart, 0.01);
		const double keyboardBefore = published().second;

		// Right held, the window's events running, until the keyboard's pose has gone 10 mm: how
		// many cycles that takes of wall time depends on the machine, the distance does not.
		const std::size_t beforePress = published().first;
		QElapsedTimer held;
		held.start();
		QTest::keyPress(&window, Qt::Key_Right);
		const bool wentFar = processEventsUntil([&] { return published().second - keyboardBefore >= 10.0 - 1e-6; }, std::chrono::seconds(60));
		QTest::keyRelease(&window, Qt::Key_Right);
		const qint64 heldMs = held.elapsed();
		ASSERT_TRUE(wentFar) << "holding Right moves the keyboard's pose";
		// The keyboard's pose rests once the release has been seen by a cycle.
		const std::size_t afterRelease = published().first;
		ASSERT_TRUE(processEventsUntil([&] { return published().first >= afterRelease + 3; }));
		ASSERT_TRUE(waitUntilSettled(*robot));
		ASSERT_TRUE(teleoperation->enabled.value()) << "the keyboard kept publishing, so tele-operation stayed on";

		// Each cycle moved the pose by 10 ms at 10 mm/s while the key was held, or not at all; the
		// cycles are at least 10 ms apart, so no more of them than the hold's wall time holds saw
		// the key (one more for the rounding of milliseconds).
		std::vector<double> xs;
		{
			std::lock_guard<std::mutex> lock(mutex);
			// From the last pose before the press.
			xs.assign(keyboardXs.begin() + static_cast<std::ptrdiff_t>(beforePress) - 1, keyboardXs.end());
		}
		int movingCycles = 0;
		for (std::size_t i = 1; i < xs.size(); ++i)
		{
			const double step = xs[i] - xs[i - 1];
			if (std::abs(step) < 1e-9)
				continue;
			EXPECT_NEAR(step, 0.1, 1e-9) << "cycle " << i;
			++movingCycles;
		}
		const double keyboardTravel = published().second - keyboardBefore;
		const double flangeTravel = *flangeX(*robot) - flangeBefore;
		RecordProperty("keyboardTravelMm", std::to_string(keyboardTravel));
		RecordProperty("flangeTravelMm", std::to_string(flangeTravel));
		RecordProperty("heldMs", std::to_string(heldMs));
		EXPECT_NEAR(keyboardTravel, 0.1 * movingCycles, 1e-6);
		EXPECT_GE(keyboardTravel, 10.0 - 1e-6);
		EXPECT_LE(movingCycles, heldMs / 10 + 2) << "Right held for " << heldMs << " ms moves the pose at 10 mm/s at most";
		EXPECT_NEAR(flangeTravel, keyboardTravel, 0.5) << "the flange went along base x as far as the keyboard's pose";

		// The goal is drawn in red.
		Testing::flushEvents();
		const QImage withGraph = view->grabFramebuffer();
		Testing::savePicture(withGraph, "teleoperation-goal-shown.png");
		const int shownRed = redPixels(withGraph);
		RecordProperty("redPixels", shownRed);
		// The graph is a small axis cross at the flange: about 50 pixels at 1280 × 800.
		EXPECT_GE(shownRed, 20) << "the red pose graph of the goal is in the view";

		// Closing the tele-operation takes the graph out of the view.
		window.closeAlgorithm(teleoperation);
		ASSERT_TRUE(processEventsUntil([&] { return window.controllerOf(teleoperation) == nullptr; }));
		Testing::flushEvents();
		QImage withoutGraph;
		EXPECT_TRUE(processEventsUntil([&] {
			withoutGraph = view->grabFramebuffer();
			return redPixels(withoutGraph) <= shownRed / 20;
		})) << redPixels(withoutGraph) << " red pixels left of " << shownRed;
		Testing::savePicture(withoutGraph, "teleoperation-goal-gone.png");

		QTest::mouseClick(keyboardPanel->stopButton(), Qt::LeftButton);
		connection->disconnect();
	}
}

TEST(TeleoperationInTheMainWindow, KeyboardDrivesThePandaAndTheGoalIsDrawnUnderXvfb)
{
	VANTOREL_EXPECT_PASSES_UNDER_XVFB("TeleoperationInTheMainWindow.DISABLED_KeyboardDrivesThePandaOnDisplay");
}
