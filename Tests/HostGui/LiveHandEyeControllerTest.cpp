// The live hand-eye panels as a user drives them: sampling buttons, the action button and what
// the panel shows of the outcome.

#include "HostGui/GuiTestSupport.h"

#include <Gui/LiveHandEyeCalibrationController.h>
#include <Gui/LiveHandEyeEvaluationController.h>
#include <Gui/PropertiesWidget.h>
#include <Support/HandEyeScenes.h>
#include <Support/HandFedTrackingStream.h>
#include <Vision/LiveHandEyeCalibrationAlgorithm.h>
#include <Vision/LiveHandEyeEvaluationAlgorithm.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTableWidget>

#include <gtest/gtest.h>

#include <random>

using namespace Vantorel;
using Testing::HandFedTrackingStream;

namespace
{
	void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

	// Needs an item in each of the 16 cells, since item() gives null for a cell without one. Text
	// that is not a number reads as 0, so a blank table comes back as a zero matrix, not as an
	// error.
	Eigen::Matrix4d shownMatrix(const QTableWidget& table)
	{
		Eigen::Matrix4d m;
		for (int row = 0; row < 4; ++row)
			for (int column = 0; column < 4; ++column)
				m(row, column) = table.item(row, column)->text().toDouble();
		return m;
	}

	// Empty means cells whose items hold no text; the items themselves must still exist, because
	// their text is read without a null check.
	bool matrixIsEmpty(const QTableWidget& table)
	{
		for (int row = 0; row < 4; ++row)
			for (int column = 0; column < 4; ++column)
				if (!table.item(row, column)->text().isEmpty())
					return false;
		return true;
	}

	// The streams are fed by hand and the generator has a fixed seed, so each test sees the same
	// six-sample scene. `random` must stay declared before `scene`, whose initializer draws from
	// it. Algorithms and panels are locals of the tests and so end before the streams they point
	// to.
	class LiveHandEyeControllerTest : public ::testing::Test
	{
	protected:
		HandFedTrackingStream robot{"Robot Side", {"robot-flange"}};
		HandFedTrackingStream camera{"Camera", {"marker"}};
		std::mt19937_64 random{2024};
		const Testing::HandEyeScene scene = Testing::makeHandEyeScene(random, 6, HandEye::Setup::TrackerOnRobot);

		/// Publishes sample i of the scene and presses "Add Sample".
		void addSample(LiveHandEyeControllerBase& panel, std::size_t i)
		{
			// Both streams publish before the click, so the panel finds a fresh pair. For i = 2
			// the robot's time is 1200 and the camera's 1205: 5 apart within a pair, 100 between
			// pairs.
			robot.publish({scene.robot[i]}, 1000 + 100 * i);
			camera.publish({scene.tracker[i]}, 1000 + 100 * i + 5);
			click(panel.addSampleButton());
		}
	};
}

TEST_F(LiveHandEyeControllerTest, TheCalibrationPanelSamplesCalibratesAndShowsTheTransform)
{
	LiveHandEyeCalibrationAlgorithm algorithm(&robot, &camera);
	LiveHandEyeCalibrationController panel(&algorithm);
	panel.init();
	EXPECT_EQ(panel.actionButton()->text(), "Calibrate");
	EXPECT_EQ(panel.addSampleButton()->text(), "Add Sample");
	EXPECT_EQ(panel.removeLastSampleButton()->text(), "Remove Last Sample");
	EXPECT_EQ(panel.clearButton()->text(), "Clear");
	EXPECT_EQ(panel.sampleCountLabel()->text(), "Samples: 0");
	EXPECT_FALSE(panel.removeLastSampleButton()->isEnabled());
	EXPECT_NE(panel.propertiesWidget()->editor("solver"), nullptr);
	EXPECT_NE(panel.propertiesWidget()->editor("setup"), nullptr);

	// A refused sample shows why.
	click(panel.addSampleButton());
	EXPECT_EQ(panel.sampleCountLabel()->text(), "Samples: 0");
	EXPECT_EQ(panel.messageLabel()->text(), "Cannot add a sample: the stream \"Robot Side\" has published nothing yet");

	// Two samples are one short of the minimum of three, so the action must fail with status 1 and
	// leave the matrix blank.
	for (std::size_t i = 0; i < 2; ++i)
		addSample(panel, i);
	EXPECT_EQ(panel.sampleCountLabel()->text(), "Samples: 2");
	click(panel.actionButton());
	EXPECT_EQ(algorithm.status(), 1);
	EXPECT_EQ(panel.messageLabel()->text(), "Hand-eye calibration failed: Hand-eye calibration needs at least 3 samples, got 2");
	EXPECT_TRUE(matrixIsEmpty(*panel.resultMatrix()));

	for (std::size_t i = 2; i < 6; ++i)
		addSample(panel, i);
	// Samples 2 to 5 bring the count to 6 and this repeat of sample 0 makes it 7. Removing the
	// last one drops the repeat again, which leaves the six distinct poses for the calibration
	// below.
	addSample(panel, 0);
	EXPECT_EQ(panel.sampleCountLabel()->text(), "Samples: 7");
	click(panel.removeLastSampleButton());
	EXPECT_EQ(panel.sampleCountLabel()->text(), "Samples: 6");

	// The solver chosen in the panel reaches the algorithm.
	auto* solver = qobject_cast<QSpinBox*>(panel.propertiesWidget()->editor("solver"));
	ASSERT_NE(solver, nullptr);
	solver->setValue(2);
	// Return makes the spin box emit editingFinished, as when a user confirms the entry.
	QTest::keyClick(solver, Qt::Key_Return);
	EXPECT_EQ(algorithm.solver.value(), 2);

	click(panel.actionButton());
	// Stops here on failure, with the panel's message as the reason, before the matrix cells are
	// read as numbers.
	ASSERT_EQ(algorithm.status(), 0) << panel.messageLabel()->text().toStdString();
	// Ten significant digits are shown: enough for any transform a person reads.
	EXPECT_TRUE(shownMatrix(*panel.resultMatrix()).isApprox(scene.handEye.matrix(), 1e-8));
	EXPECT_TRUE(panel.residualsLabel()->text().startsWith("Residuals: mean ")) << panel.residualsLabel()->text().toStdString();

	click(panel.clearButton());
	EXPECT_EQ(panel.sampleCountLabel()->text(), "Samples: 0");
	// The algorithm is asked as well as the label, so a panel that only reset its own text would
	// not pass.
	EXPECT_EQ(algorithm.sampleCount(), 0u);
	EXPECT_FALSE(panel.clearButton()->isEnabled());
}

TEST_F(LiveHandEyeControllerTest, TheEvaluationPanelTakesTheTransformFromItsSettings)
{
	LiveHandEyeEvaluationAlgorithm algorithm(&robot, &camera);
	LiveHandEyeEvaluationController panel(&algorithm);
	panel.init();
	EXPECT_EQ(panel.actionButton()->text(), "Evaluate");
	for (std::size_t i = 0; i < 6; ++i)
		addSample(panel, i);

	// The user types the transform into its field, row by row.
	QWidget* editor = panel.propertiesWidget()->editor("handEyeTransform");
	ASSERT_NE(editor, nullptr);
	auto* line = qobject_cast<QLineEdit*>(editor);
	ASSERT_NE(line, nullptr);
	line->setText(QString::fromStdString(PropertiesDetail::ValueText<Eigen::Matrix4d>::toText(scene.handEye.matrix())));
	QTest::keyClick(line, Qt::Key_Return);
	// The comparison is exact, so the text form has to carry enough digits to give back the same
	// doubles. The result table is held only to a relative 1e-8.
	EXPECT_EQ(algorithm.handEyeTransform.value(), scene.handEye.matrix());

	click(panel.actionButton());
	ASSERT_EQ(algorithm.status(), 0) << panel.messageLabel()->text().toStdString();
	// The transform typed in is the scene's own, so only rounding should remain in the prediction
	// error.
	EXPECT_LE(algorithm.result()->summary.meanMm, 1e-6);
	EXPECT_TRUE(shownMatrix(*panel.resultMatrix()).isApprox(scene.fixed.matrix(), 1e-8)) << "the fixed transform";
	EXPECT_TRUE(panel.residualsLabel()->text().startsWith("Prediction error: mean ")) << panel.residualsLabel()->text().toStdString();

	// A setting out of range: status 3, the message, and the matrix cleared.
	algorithm.setup = 5;
	// The setting was written straight to the algorithm, past the panel, so the editors are
	// brought up to date before the click.
	panel.updatePropertiesWidget();
	click(panel.actionButton());
	EXPECT_EQ(algorithm.status(), 3);
	EXPECT_TRUE(panel.messageLabel()->text().startsWith("The setting \"setup\" is 5"));
	// The successful run above had filled these cells, so blank ones show that a failed run does
	// not leave an old result standing.
	EXPECT_TRUE(matrixIsEmpty(*panel.resultMatrix()));
}
