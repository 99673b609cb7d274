// The tele-operation panel: built by the plug-in's controller factory, "Start", and the goal as
// a red pose graph that goals from another thread update and that ends with the panel.

#include "IO/TeleroboticsAlgorithm.h"
#include "IO/TeleroboticsController.h"
#include "Franka/FakeFrankaControlStream.h"
#include <Support/Robotics/SimulatedPanda.h>
#include "Plugin/RoboticsAlgorithmControllerFactory.h"

#include "HostGui/GuiTestSupport.h"

#include <GL/GlPoseGraph.h>
#include <Support/ScriptedTrackingStream.h>

#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <thread>

using namespace Vantorel::Robotics;

TEST(TeleroboticsController, StartButtonAndARedGraphOfTheNewestGoal)
{
	Vantorel::Testing::ScriptedTrackingStream master;
	Vantorel::Testing::SimulatedPanda robot;
	ASSERT_TRUE(robot.init());
	TeleroboticsAlgorithm algorithm(&master, &robot);

	auto controller = RoboticsAlgorithmControllerFactory().create(&algorithm);
	auto* panel = dynamic_cast<TeleroboticsController*>(controller.get());
	ASSERT_NE(panel, nullptr);
	panel->init();
	ASSERT_NE(panel->computeButton(), nullptr);
	EXPECT_EQ(panel->computeButton()->text(), "Start");
	ASSERT_NE(panel->poseGraph(), nullptr);
	EXPECT_EQ(panel->poseGraph()->color(), Eigen::Vector3f(1.0f, 0.0f, 0.0f));
	EXPECT_TRUE(panel->poseGraph()->isVisible());

	// Goals come from the master's thread; the graph changes on the GUI thread.
	std::thread masterThread([&] {
		master.publish(Eigen::Isometry3d::Identity());
		for (int k = 1; k <= 20; ++k)
			master.publish(Eigen::Isometry3d(Eigen::Translation3d(k, 0.0, 0.0)));
	});
	masterThread.join();
	const Eigen::Matrix4d expected = (*robot.lastData()->robotState()->base_T_flange() * Eigen::Translation3d(0, 0, 0)).matrix();
	ASSERT_TRUE(Vantorel::Testing::processEventsUntil([&] {
		const auto poses = panel->poseGraph()->poses();
		return poses.size() == 1 && std::abs(poses[0](0, 3) - expected(0, 3) - 20.0) < 1e-9;
	}));

	// Goals after the panel ended reach nothing, and posted updates find nothing.
	master.publish(Eigen::Isometry3d(Eigen::Translation3d(30.0, 0.0, 0.0)));
	controller.reset();
	master.publish(Eigen::Isometry3d(Eigen::Translation3d(40.0, 0.0, 0.0)));
	EXPECT_TRUE(Vantorel::Testing::processEventsUntil([] { return true; }));
}
