// The goal ghost in the main window's 3-D view, on a real X display: a simulated Panda's
// management panel draws the orange ghost of the goal, "Show Goal State" takes it out and puts
// it back, and a joint slider moves it. The pictures stay under <build>/Testing/Pictures/.

#include "GUI/JointGoalSubcontroller.h"
#include "GUI/JointSliderWidget.h"
#include "GUI/RobotGoalSubcontroller.h"
#include "HostGui/GuiTestSupport.h"
#include "HostGui/PictureTestSupport.h"
#include "Plugin/ManageRobotStreamController.h"
#include "PluginGui/PandaInTheMainWindow.h"
#include "RobotStateStream.h"
#include "ui_JointSliderWidget.h"
#include "ui_RobotGoalSubcontroller.h"

#include <GL/GlView.h>
#include <Gui/DisplayWidget.h>
#include <Gui/MainWindow.h>
#include <Lib/DataModel.h>
#include <Lib/FactoryRegistry.h>

#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Vantorel;
using namespace Vantorel::Robotics;
using Vantorel::Testing::differentPixels;
using Vantorel::Testing::processEventsUntil;

namespace
{
	/// Pixels of the ghost's orange, (245, 141, 66) as lit and shaded: red well above green,
	/// green well above blue.
	int orangePixels(const QImage& picture)
	{
		return Testing::countPixels(picture, [](QRgb p) { return qRed(p) > 60 && qRed(p) > qGreen(p) + 30 && qGreen(p) > qBlue(p) + 20; });
	}
}

// Runs in a child of this program on an X server of its own (see the test below).
TEST(GoalPanelPicture, DISABLED_TheGhostOnDisplay)
{
	if (!std::getenv(Testing::childVariable()))
		GTEST_SKIP() << "Only run as the picture child.";

	Testing::PandaInTheMainWindow panda;
	{
		ASSERT_TRUE(panda.open());
		MainWindow& window = panda.window();
		ManageRobotStreamController* panel = panda.panel();
		auto* goal = dynamic_cast<RobotGoalSubcontroller*>(panel->goalPanel());
		ASSERT_NE(goal, nullptr);
		ASSERT_NE(panel->showGoalStateCheckBox(), nullptr);
		ASSERT_TRUE(panel->showGoalStateCheckBox()->isChecked());

		ImageView3D* view = window.display()->view3D(0);
		ASSERT_TRUE(view->hasOpenGL());
		// Only the ghost: the current state's robot is taken out.
		if (panel->showCurrentStateCheckBox())
			panel->showCurrentStateCheckBox()->setChecked(false);
		Testing::flushEvents();

		const QImage shown = view->grabFramebuffer();
		Testing::savePicture(shown, "goal-ghost-shown.png");
		const int viewPixels = shown.width() * shown.height();
		EXPECT_GE(orangePixels(shown), viewPixels / 200) << "the orange ghost covers at least 0.5 % of the view";

		panel->showGoalStateCheckBox()->setChecked(false);
		Testing::flushEvents();
		const QImage hidden = view->grabFramebuffer();
		Testing::savePicture(hidden, "goal-ghost-hidden.png");
		EXPECT_LT(orangePixels(hidden), orangePixels(shown) / 20) << "no ghost left";
		EXPECT_TRUE(goal->isHidden());

		panel->showGoalStateCheckBox()->setChecked(true);
		Testing::flushEvents();
		const QImage shownAgain = view->grabFramebuffer();
		EXPECT_GE(orangePixels(shownAgain), viewPixels / 200);

		// A joint slider moves the ghost.
		const auto& sliders = goal->form().widget_jointPosition->jointSliders();
		ASSERT_GE(sliders.size(), 4u);
		QDoubleSpinBox* first = sliders[0]->form().doubleSpinBox;
		first->setValue(first->value() + 50.0);
		QDoubleSpinBox* fourth = sliders[3]->form().doubleSpinBox;
		fourth->setValue(fourth->value() + 30.0);
		QImage moved;
		EXPECT_TRUE(processEventsUntil([&] {
			moved = view->grabFramebuffer();
			return differentPixels(shownAgain, moved) >= viewPixels / 200;
		})) << "the picture changed by " << differentPixels(shownAgain, moved) << " pixels of " << viewPixels;
		// The tool-centre cross-hair follows through the event queue.
		Testing::flushEvents();
		moved = view->grabFramebuffer();
		Testing::savePicture(moved, "goal-ghost-moved.png");
		EXPECT_GE(orangePixels(moved), viewPixels / 200);
	}
}

TEST(GoalPanelPicture, TheGhostIsShownHiddenAndMovedUnderXvfb)
{
	VANTOREL_EXPECT_PASSES_UNDER_XVFB("GoalPanelPicture.DISABLED_TheGhostOnDisplay");
}
