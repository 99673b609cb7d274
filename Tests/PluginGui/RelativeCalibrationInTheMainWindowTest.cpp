// The relative calibration as a user reaches it in the host's main window: two selected
// sequences, the default panel with the marker editor, and a compute that adds both output
// sequences and writes the report.

#include "Calibration/RelativeCalibrationAlgorithm.h"
#include "Plugin/RoboticsAlgorithmControllerFactory.h"
#include "Plugin/RoboticsAlgorithmFactory.h"

#include "HostGui/GuiTestSupport.h"

#include <Gui/DefaultAlgorithmController.h>
#include <Gui/MainWindow.h>
#include <Gui/MarkerConfigurationWidget.h>
#include <Gui/PropertiesWidget.h>
#include <Lib/DataModel.h>
#include <Lib/FactoryRegistry.h>
#include <Lib/TrackingSequence.h>
#include <Support/TemporaryFolder.h>

#include <QtTest/QTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QSpinBox>

#include <gtest/gtest.h>

#include <filesystem>

using namespace Vantorel;
using namespace Vantorel::Robotics;

namespace
{
	// Builds a pure-translation path of six poses: the identity, then one pose after each step,
	// all with an unchanged rotation. Two sequences built with different scales follow the same
	// path in different sizes, so the ratio of their scales is the relative scale a calibration
	// should find.
	std::unique_ptr<TrackingSequence> translations(const std::string& name, double scale)
	{
		auto sequence = std::make_unique<TrackingSequence>(name);
		const Eigen::Vector3d steps[] = {{30, 0, 0}, {0, 25, 0}, {0, 0, 20}, {-15, 10, 5}, {10, -20, 15}};
		Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
		sequence->add(pose);
		for (const auto& step : steps)
		{
			// The steps are displacements from the previous pose, not positions, because the
			// translation accumulates. With a scale of 2.0 the second pose lies at (60, 0, 0) and
			// the third at (60, 50, 0).
			pose.topRightCorner<3, 1>() += scale * step;
			sequence->add(pose);
		}
		return sequence;
	}
}

TEST(RelativeCalibrationControllerTest, TheDefaultPanelEditsTheAlgorithmsOwnMarker)
{
	const RoboticsAlgorithmControllerFactory factory;
	auto robot = translations("robot", 1.0);
	// One sequence can stand for both inputs because this test never computes. It is declared
	// before the algorithm and the controller, so it is destroyed after them.
	RelativeCalibrationAlgorithm algorithm(robot.get(), robot.get());
	auto controller = factory.create(&algorithm);
	auto* panel = dynamic_cast<DefaultAlgorithmController*>(controller.get());
	ASSERT_NE(panel, nullptr);
	EXPECT_TRUE(panel->configureOnChanged());
	EXPECT_TRUE(panel->splitCamelCase());
	auto* widget = dynamic_cast<MarkerConfigurationWidget*>(panel->customWidget("markerConfiguration"));
	ASSERT_NE(widget, nullptr);
	// Compares addresses, not values: a widget editing an equal copy would fail here.
	EXPECT_EQ(widget->configuration(), &algorithm.markerConfig());
	EXPECT_EQ(panel->propertiesWidget()->editor("markerConfiguration/rows"), nullptr) << "one editor per setting";
	EXPECT_NE(panel->propertiesWidget()->editor("minimumTranslation"), nullptr);
}

TEST(RelativeCalibrationInTheMainWindowTest, TwoSelectedSequencesAreCalibratedFromThePanel)
{
	// Both factories are registered with this test as their owner, the key by which the last line
	// removes them again.
	FactoryRegistry::get().addAlgorithmControllerFactory(std::make_unique<RoboticsAlgorithmControllerFactory>(), this);
	FactoryRegistry::get().addAlgorithmFactory(std::make_unique<RoboticsAlgorithmFactory>(), this);
	Testing::TemporaryFolder folder;
	{
		DataModel model;
		// Each robot displacement is twice the marker's, for example 60 against 30 for the first
		// step, hence the scale of 2.0 expected below.
		model.add(translations("robot", 2.0));
		model.add(translations("marker", 1.0));
		auto window = std::make_unique<MainWindow>(model);
		window->refreshAlgorithmMenu();
		window->refreshDataList();
		ASSERT_EQ(window->dataList()->count(), 2);
		window->dataList()->item(0)->setSelected(true);
		window->dataList()->item(1)->setSelected(true);

		auto* algorithm = dynamic_cast<RelativeCalibrationAlgorithm*>(window->openAlgorithm("Robotics.RelativeCalibration"));
		ASSERT_NE(algorithm, nullptr);
		EXPECT_EQ(algorithm->factoryInfo().name, "Relative Calibration Algorithm");
		auto* panel = dynamic_cast<DefaultAlgorithmController*>(window->controllerOf(algorithm));
		ASSERT_NE(panel, nullptr);

		// The marker editor changes the algorithm's own configuration.
		auto* widget = dynamic_cast<MarkerConfigurationWidget*>(panel->customWidget("markerConfiguration"));
		ASSERT_NE(widget, nullptr);
		auto* rows = widget->findChild<QSpinBox*>("rows");
		ASSERT_NE(rows, nullptr);
		rows->setValue(7);
		EXPECT_EQ(algorithm->markerConfig().rows.value(), 7);

		auto* path = qobject_cast<QLineEdit*>(panel->propertiesWidget()->editor("outputFilePath"));
		// The editor may be the line edit itself or a widget that contains it.
		if (!path)
			path = panel->propertiesWidget()->editor("outputFilePath")->findChild<QLineEdit*>();
		ASSERT_NE(path, nullptr);
		path->setText(QString::fromStdString(folder.path()));
		// QLineEdit::setText alone does not emit editingFinished; the Return key does, as it would
		// for a user.
		QTest::keyClick(path, Qt::Key_Return);
		EXPECT_EQ(algorithm->outputFilePath.value(), folder.path());

		QTest::mouseClick(panel->computeButton(), Qt::LeftButton);
		// Read right after the click with no waiting, so the compute has to finish inside the
		// click's handling.
		EXPECT_EQ(algorithm->status(), 0);
		EXPECT_NEAR(algorithm->relativeScale(), 2.0, 1e-9);
		EXPECT_EQ(algorithm->markerConfig().rows.value(), 7) << "the compute kept the edited marker";
		// Two inputs plus two outputs; a fatal check, since indices 2 and 3 are read next.
		ASSERT_EQ(model.size(), 4u);
		EXPECT_EQ(model.topLevelData().get(2)->name(), "Robot_Poses_in_Robot_Base_Frame");
		EXPECT_EQ(model.topLevelData().get(3)->name(), "Marker_Poses_in_Camera_Frame");
		EXPECT_TRUE(std::filesystem::exists(folder.file("relative_calibration_validation_log.txt")));
		// The window was built on the model, so it goes first, and its pending events are handled
		// while the model still exists.
		window.reset();
		Testing::flushEvents();
		model.clear();
	}
	FactoryRegistry::get().removeFactoriesOf(this);
}
