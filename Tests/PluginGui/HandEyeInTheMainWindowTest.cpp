// The hand-eye tools as a user reaches them: the host's live panels that the controller factory
// gives the plug-in's hand-eye algorithms, and a whole calibration and evaluation in the main
// window on a simulated Panda that carries a synthetic camera.

#include "Calibration/HandEyeCalibrationAlgorithm.h"
#include "Calibration/HandEyeEvaluationAlgorithm.h"
#include "Plugin/CreateRobotStreamAlgorithm.h"
#include "Plugin/CreateRobotStreamController.h"
#include "Plugin/RoboticsAlgorithmControllerFactory.h"
#include "Plugin/RoboticsAlgorithmFactory.h"
#include "Plugin/TrackingStreamAlgorithms.h"
#include "RobotState.h"
#include "RobotStateStream.h"
#include "RobotTrackingStream.h"

#include "HostGui/GuiTestSupport.h"
#include "Plugin/RobotTypesForTests.h"
#include "Support/Robotics/HandEyeRobotSide.h"
#include "Support/Robotics/SyntheticCameraTrackingStream.h"

#include <Core/Properties.h>
#include <Gui/DefaultAlgorithmController.h>
#include <Gui/LiveHandEyeCalibrationController.h>
#include <Gui/LiveHandEyeEvaluationController.h>
#include <Gui/MainWindow.h>
#include <Gui/PropertiesWidget.h>
#include <Lib/DataModel.h>
#include <Lib/FactoryRegistry.h>
#include <Support/HandFedTrackingStream.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace Vantorel;
using namespace Vantorel::Robotics;
using Vantorel::Testing::processEventsUntil;

namespace
{
	constexpr double kPi = 3.14159265358979323846;

	/// The plug-in's factories in the host's registry, and the Franka robot type, while alive.
	class HandEyeInTheMainWindow : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			Testing::RobotTypes::registerFranka();
			FactoryRegistry::get().addAlgorithmControllerFactory(std::make_unique<RoboticsAlgorithmControllerFactory>(), this);
			FactoryRegistry::get().addAlgorithmFactory(std::make_unique<RoboticsAlgorithmFactory>(), this);
		}
		void TearDown() override
		{
			window.reset();
			Testing::flushEvents();
			model.clear();
			FactoryRegistry::get().removeFactoriesOf(this);
		}

		/// Selects the items of the data list at `rows` (and only those).
		void select(const std::vector<int>& rows)
		{
			window->refreshDataList();
			window->dataList()->clearSelection();
			for (const int row : rows)
				window->dataList()->item(row)->setSelected(true);
		}

		DataModel model;
		std::unique_ptr<MainWindow> window;
	};

	/// Moves the robot to `pose` and waits until the camera, the last listener of the robot,
	/// has published the resting state there: from then on every record of both tracking
	/// streams holds that pose.
	void moveAndSettle(Testing::HandEyeRobotSide& side, const Testing::SyntheticCameraTrackingStream& camera, const Eigen::Isometry3d& pose)
	{
		ASSERT_TRUE(side.moveToPose(pose, true));
		ASSERT_TRUE(processEventsUntil([&] {
			const auto reached = side.lastFlangePose();
			const auto seen = camera.lastFlangePose();
			return reached && seen && seen->isApprox(*reached, 1e-15);
		}));
	}

	double angleBetween(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b)
	{
		const Eigen::Quaterniond q(a.transpose() * b);
		return 2.0 * std::atan2(q.vec().norm(), std::abs(q.w()));
	}
}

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

TEST_F(HandEyeInTheMainWindow, ACameraOnTheSimulatedPandaIsCalibratedAndEvaluatedFromTheMenu)
{
	window = std::make_unique<MainWindow>(model);
	window->refreshAlgorithmMenu();

	// The simulated Panda from "Robotics;Create Robot Stream" and its tracking stream.
	auto* create = dynamic_cast<CreateRobotStreamAlgorithm*>(window->openAlgorithm("Robotics.CreateRobotStream"));
	ASSERT_NE(create, nullptr);
	auto* createPanel = dynamic_cast<CreateRobotStreamController*>(window->controllerOf(create));
	ASSERT_NE(createPanel, nullptr);
	QTest::mouseClick(createPanel->computeButton(), Qt::LeftButton);
	ASSERT_EQ(model.size(), 1u);
	auto* robot = dynamic_cast<RobotStateStream*>(model.topLevelData().get(0));
	ASSERT_NE(robot, nullptr);
	ASSERT_TRUE(processEventsUntil([&] { return robot->currentState() == Stream::State::Running && robot->lastRobotState(); }));

	select({0});
	auto* trackingAlgorithm = dynamic_cast<CreateRobotTrackingStreamAlgorithm*>(window->openAlgorithm("Robotics.CreateRobotTrackingStream"));
	ASSERT_NE(trackingAlgorithm, nullptr);
	auto* trackingPanel = dynamic_cast<DefaultAlgorithmController*>(window->controllerOf(trackingAlgorithm));
	ASSERT_NE(trackingPanel, nullptr);
	QTest::mouseClick(trackingPanel->computeButton(), Qt::LeftButton);
	ASSERT_EQ(model.size(), 2u);
	auto* tracking = dynamic_cast<RobotTrackingStream*>(model.topLevelData().get(1));
	ASSERT_NE(tracking, nullptr);

	// The camera on the flange, seeing the standing marker, without noise.
	const auto setup = Testing::SyntheticCameraTrackingStream::pandaSetup();
	auto cameraOwner = std::make_unique<Testing::SyntheticCameraTrackingStream>(robot, setup);
	auto* camera = cameraOwner.get();
	ASSERT_TRUE(camera->start());
	model.add(std::move(cameraOwner));

	// Both tracking streams selected: the live calibration opens in the host's panel.
	select({1, 2});
	auto* calibration = dynamic_cast<HandEyeCalibrationAlgorithm*>(window->openAlgorithm("Robotics.HandEyeCalibration"));
	ASSERT_NE(calibration, nullptr);
	auto* calibrationPanel = dynamic_cast<LiveHandEyeCalibrationController*>(window->controllerOf(calibration));
	ASSERT_NE(calibrationPanel, nullptr);
	EXPECT_EQ(calibration->robotStream(), tracking);
	EXPECT_EQ(calibration->trackingStream(), camera);
	EXPECT_EQ(calibration->robotInstrument.value(), "robot-flange");
	EXPECT_EQ(calibration->trackingInstrument.value(), "marker");

	// Twelve poses: at four star points around the start, 15 degrees about each flange axis.
	Testing::HandEyeRobotSide side(*robot, RateLimits{200.0, 1.5, 400.0, 3.0});
	const auto start = side.lastFlangePose();
	ASSERT_TRUE(start);
	const double turn = 15.0 * kPi / 180.0;
	const Eigen::Vector3d offsets[] = {{40, 0, 0}, {0, 40, 0}, {-40, 0, 0}, {0, -40, 0}};
	std::vector<Eigen::Isometry3d> poses;
	for (const auto& offset : offsets)
		for (int axis = 0; axis < 3; ++axis)
		{
			Eigen::Isometry3d pose = *start;
			pose.translation() += offset;
			poses.push_back(pose * Eigen::AngleAxisd(turn, Eigen::Vector3d::Unit(axis)));
		}
	for (std::size_t i = 0; i < poses.size(); ++i)
	{
		SCOPED_TRACE("pose " + std::to_string(i));
		moveAndSettle(side, *camera, poses[i]);
		QTest::mouseClick(calibrationPanel->addSampleButton(), Qt::LeftButton);
		ASSERT_EQ(calibration->sampleCount(), i + 1) << calibration->message();
	}
	EXPECT_EQ(calibrationPanel->sampleCountLabel()->text(), "Samples: 12");

	QTest::mouseClick(calibrationPanel->actionButton(), Qt::LeftButton);
	ASSERT_EQ(calibration->status(), 0) << calibration->message();
	ASSERT_TRUE(calibration->result());
	const Eigen::Isometry3d flange_T_camera = calibration->result()->handEye;
	EXPECT_LE((flange_T_camera.translation() - setup.flange_T_camera.translation()).norm(), 1e-6);
	EXPECT_LE(angleBetween(flange_T_camera.linear(), setup.flange_T_camera.linear()), 1e-8);
	EXPECT_LE((calibration->result()->fixed.translation() - setup.world_T_marker.translation()).norm(), 1e-6);

	// The evaluation on the same streams, with that result typed into its panel.
	select({1, 2});
	auto* evaluation = dynamic_cast<HandEyeEvaluationAlgorithm*>(window->openAlgorithm("Robotics.HandEyeEvaluation"));
	ASSERT_NE(evaluation, nullptr);
	auto* evaluationPanel = dynamic_cast<LiveHandEyeEvaluationController*>(window->controllerOf(evaluation));
	ASSERT_NE(evaluationPanel, nullptr);
	// One pose of each star point, turned about different axes.
	for (const std::size_t i : {0u, 4u, 8u, 10u})
	{
		moveAndSettle(side, *camera, poses[i]);
		QTest::mouseClick(evaluationPanel->addSampleButton(), Qt::LeftButton);
	}
	ASSERT_EQ(evaluation->sampleCount(), 4u) << evaluation->message();
	auto* field = qobject_cast<QLineEdit*>(evaluationPanel->propertiesWidget()->editor("handEyeTransform"));
	ASSERT_NE(field, nullptr);
	field->setText(QString::fromStdString(PropertiesDetail::ValueText<Eigen::Matrix4d>::toText(flange_T_camera.matrix())));
	QTest::keyClick(field, Qt::Key_Return);
	QTest::mouseClick(evaluationPanel->actionButton(), Qt::LeftButton);
	ASSERT_EQ(evaluation->status(), 0) << evaluation->message();
	ASSERT_TRUE(evaluation->result());
	EXPECT_LE(evaluation->result()->summary.meanMm, 1e-6);
	EXPECT_TRUE(evaluationPanel->residualsLabel()->text().startsWith("Prediction error: mean "));
}
