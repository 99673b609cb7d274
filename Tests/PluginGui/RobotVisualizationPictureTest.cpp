// The robot in the main window's 3-D view, on a real X display: a simulated Panda's management
// panel draws the robot where its meshes project, "Show Current State" takes it out and puts it
// back, and a joint motion moves it. The pictures stay under <build>/Testing/Pictures/.

#include "GUI/RobotVisualization.h"
#include "GUI/RobotVisualizationSubcontroller.h"
#include "HostGui/GuiTestSupport.h"
#include "HostGui/PictureTestSupport.h"
#include "JointPositionMotionGenerator.h"
#include "Plugin/ManageRobotStreamController.h"
#include "PluginGui/PandaInTheMainWindow.h"
#include "RobotControlInterfaces.h"
#include "RobotStateStream.h"

#include <GL/GlView.h>
#include <Gui/DisplayWidget.h>
#include <Gui/MainWindow.h>
#include <Lib/DataModel.h>
#include <Lib/FactoryRegistry.h>

#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace Vantorel;
using namespace Vantorel::Robotics;
using Vantorel::Testing::processEventsUntil;

namespace
{
	/// The pixels that differ between two pictures of the same size.
	struct Difference
	{
		int pixels = 0;
		QRect bounds;
	};

	Difference difference(const QImage& a, const QImage& b)
	{
		Difference result;
		for (int y = 0; y < std::min(a.height(), b.height()); ++y)
			for (int x = 0; x < std::min(a.width(), b.width()); ++x)
				if ((a.pixel(x, y) & 0xffffffu) != (b.pixel(x, y) & 0xffffffu))
				{
					++result.pixels;
					result.bounds |= QRect(x, y, 1, 1);
				}
		return result;
	}

	/// Where the box around the robot's meshes appears in the view's picture (device pixels).
	QRect projectedBounds(const ImageView3D& view, const Eigen::AlignedBox3d& box)
	{
		QRectF area;
		for (int corner = 0; corner < 8; ++corner)
			if (const auto point = view.projectToWidget(box.corner(static_cast<Eigen::AlignedBox3d::CornerType>(corner))))
				area |= QRectF(*point, QSizeF(0.001, 0.001));
		const double scale = view.devicePixelRatioF();
		return QRectF(area.topLeft() * scale, area.bottomRight() * scale).toAlignedRect();
	}
}

// Runs in a child of this program on an X server of its own (see the test below).
TEST(RobotVisualizationPicture, DISABLED_ShowCurrentStateAndAMotionOnDisplay)
{
	if (!std::getenv(Testing::childVariable()))
		GTEST_SKIP() << "Only run as the picture child.";

	Testing::PandaInTheMainWindow panda;
	{
		ASSERT_TRUE(panda.open());
		MainWindow& window = panda.window();
		RobotStateStream* robot = panda.robot();
		ManageRobotStreamController* panel = panda.panel();
		auto* current = dynamic_cast<RobotVisualizationSubcontroller*>(panel->visualizationPanel());
		ASSERT_NE(current, nullptr);

		ImageView3D* view = window.display()->view3D(0);
		ASSERT_TRUE(view->hasOpenGL());
		// The current state's robot alone: the goal ghost is taken out.
		if (panel->showGoalStateCheckBox())
			panel->showGoalStateCheckBox()->setChecked(false);
		GlVolumeView* scene = view->volumeView();
		ASSERT_EQ(scene->objects().size(), 8u) << "the Panda's eight link meshes";
		const Eigen::AlignedBox3d robotBox = scene->visibleBounds();
		ASSERT_FALSE(robotBox.isEmpty());

		const QImage shown = view->grabFramebuffer();
		Testing::savePicture(shown, "robot-shown.png");
		panel->showCurrentStateCheckBox()->setChecked(false);
		const QImage hidden = view->grabFramebuffer();
		Testing::savePicture(hidden, "robot-hidden.png");
		panel->showCurrentStateCheckBox()->setChecked(true);
		const QImage shownAgain = view->grabFramebuffer();

		const Difference toggled = difference(shown, hidden);
		const int viewPixels = shown.width() * shown.height();
		EXPECT_GE(toggled.pixels, viewPixels / 100) << "at least 1 % of the view is the robot";
		const QRect allowed = projectedBounds(*view, robotBox).adjusted(-2, -2, 2, 2);
		EXPECT_TRUE(allowed.contains(toggled.bounds)) << "changes within " << allowed.x() << "," << allowed.y() << " " << allowed.width() << "x"
													  << allowed.height() << "; found " << toggled.bounds.x() << "," << toggled.bounds.y() << " "
													  << toggled.bounds.width() << "x" << toggled.bounds.height();
		EXPECT_EQ(difference(shown, shownAgain).pixels, 0) << "shown again, the same picture";

		// A joint motion from code: the robot is drawn where it went.
		JointPositionMotionGenerator::Parameters parameters;
		parameters.target = robot->lastRobotState()->jointState().position.measured;
		parameters.target[0] += 0.6;
		parameters.target[3] -= 0.3;
		parameters.rateLimits = RateLimits{200.0, 2.0, 400.0, 4.0};
		auto* joints = robot->controlInterface<JointStreamingControlInterface>();
		ASSERT_NE(joints, nullptr);
		const MotionResult result = joints->startMotion(std::make_unique<JointPositionMotionGenerator>(std::move(parameters)));
		ASSERT_TRUE(result.future);
		ASSERT_EQ(result.future->wait_for(std::chrono::seconds(60)), std::future_status::ready);
		EXPECT_TRUE(result.future->get());
		QImage moved;
		EXPECT_TRUE(processEventsUntil([&] {
			moved = view->grabFramebuffer();
			return difference(shownAgain, moved).pixels >= viewPixels / 200;
		})) << "the picture changed by " << difference(shownAgain, moved).pixels << " pixels of " << viewPixels;
		Testing::savePicture(moved, "robot-moved.png");
	}
}

TEST(RobotVisualizationPicture, TheRobotIsDrawnToggledAndMovedUnderXvfb)
{
	VANTOREL_EXPECT_PASSES_UNDER_XVFB("RobotVisualizationPicture.DISABLED_ShowCurrentStateAndAMotionOnDisplay");
}
