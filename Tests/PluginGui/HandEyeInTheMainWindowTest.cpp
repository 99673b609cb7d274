// The hand-eye tools as a user reaches them: the host's live panels that the controller factory
// gives the plug-in's hand-eye algorithms.

#include "Calibration/HandEyeCalibrationAlgorithm.h"
#include "Calibration/HandEyeEvaluationAlgorithm.h"
#include "Plugin/RoboticsAlgorithmControllerFactory.h"
#include "RobotTrackingStream.h"

#include "HostGui/GuiTestSupport.h"

#include <Gui/LiveHandEyeCalibrationController.h>
#include <Gui/LiveHandEyeEvaluationController.h>
#include <Support/HandFedTrackingStream.h>

#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <memory>

using namespace Vantorel;
using namespace Vantorel::Robotics;

TEST(HandEyeControllersTest, TheHandEyeAlgorithmsGetTheHostsLivePanels)
{
	RobotTrackingStream robot(static_cast<RobotStateStream*>(nullptr), "Robot Tracking Stream");
	Testing::HandFedTrackingStream camera("Camera", {"marker"});
	const RoboticsAlgorithmControllerFactory factory;

	HandEyeCalibrationAlgorithm calibration(&robot, &camera);
	const auto calibrationPanel = factory.create(&calibration);
	auto* calibrationController = dynamic_cast<LiveHandEyeCalibrationController*>(calibrationPanel.get());
	ASSERT_NE(calibrationController, nullptr);
	EXPECT_EQ(calibrationController->algorithm(), &calibration);
	EXPECT_EQ(calibrationController->actionButton()->text(), "Calibrate");

	HandEyeEvaluationAlgorithm evaluation(&robot, &camera);
	const auto evaluationPanel = factory.create(&evaluation);
	auto* evaluationController = dynamic_cast<LiveHandEyeEvaluationController*>(evaluationPanel.get());
	ASSERT_NE(evaluationController, nullptr);
	EXPECT_EQ(evaluationController->algorithm(), &evaluation);
	EXPECT_EQ(evaluationController->actionButton()->text(), "Evaluate");

	// The host's own algorithms are not the plug-in's: the host's factories serve them.
	LiveHandEyeCalibrationAlgorithm hostCalibration(&robot, &camera);
	EXPECT_EQ(factory.create(&hostCalibration), nullptr);
}
