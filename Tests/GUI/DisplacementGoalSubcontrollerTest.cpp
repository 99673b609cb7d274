// The displacement tab: its form and the displacement its six inputs make.

#include "GUI/DisplacementGoalSubcontroller.h"

#include "HostGui/GuiTestSupport.h"

#include "ui_DisplacementGoalSubcontroller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Vantorel;
using namespace Vantorel::Robotics;
using Displacement = DisplacementGoalSubcontroller::Displacement;

namespace
{
	// Sets the six inputs of the displacement tab and checks the displacement each change emits.
	// Two amounts and two axes make the transform, while the two reference frames travel beside it
	// as plain choices and do not alter it. The recorder keeps every emitted value, so a test can
	// count emissions or take the last one, which holds all inputs set so far. Its slot captures
	// the recorder's address, so it must not be moved.
	struct Recorder
	{
		explicit Recorder(DisplacementGoalSubcontroller& panel)
		{
			panel.displacementSignal.connect(&receiver, [this](Displacement d) { values.push_back(d); });
		}
		Vantorel::SignalReceiver receiver;
		std::vector<Displacement> values;
	};

	QStringList items(const QComboBox* box)
	{
		QStringList texts;
		for (int i = 0; i < box->count(); ++i)
			texts << box->itemText(i);
		return texts;
	}
}

TEST(DisplacementGoalSubcontroller, FormCarriesItsNamesTextsAndRanges)
{
	DisplacementGoalSubcontroller panel;
	const auto& ui = panel.form();
	EXPECT_EQ(panel.objectName(), "DisplacementGoalSubcontroller");
	EXPECT_EQ(panel.windowTitle(), "Form");
	EXPECT_EQ(panel.size(), QSize(508, 300));
	EXPECT_EQ(ui.groupBox->title(), "Translation");
	EXPECT_EQ(ui.groupBox_2->title(), "Rotation");
	EXPECT_EQ(ui.label_3->text(), "Reference Frame");
	EXPECT_EQ(ui.label_4->text(), "Axis");
	EXPECT_EQ(ui.label_5->text(), "Amount (mm)");
	EXPECT_EQ(ui.label_6->text(), "Reference Frame");
	EXPECT_EQ(ui.label_7->text(), "Axis");
	EXPECT_EQ(ui.label_8->text(), "Amount (deg)");
	// The order is part of the contract: a later test compares these list positions with the
	// values of the frame enumeration.
	const QStringList frames{"World", "Base", "Flange", "Effector"};
	EXPECT_EQ(items(ui.comboBox_transl_frame), frames);
	EXPECT_EQ(items(ui.comboBox_rot_frame), frames);
	EXPECT_EQ(items(ui.comboBox_transl_axis), QStringList({"X", "Y", "Z"}));
	EXPECT_EQ(items(ui.comboBox_rot_axis), QStringList({"X", "Y", "Z"}));
	for (const QDoubleSpinBox* box : {ui.doubleSpinBox_transl_mm, ui.doubleSpinBox_rot_deg})
	{
		EXPECT_EQ(box->minimum(), -999.0);
		EXPECT_EQ(box->maximum(), 999.99);
		EXPECT_EQ(box->decimals(), 2);
		EXPECT_EQ(box->singleStep(), 1.0);
		EXPECT_EQ(box->value(), 0.0);
	}
}

TEST(DisplacementGoalSubcontroller, InputsMakeTheDisplacement)
{
	struct Case
	{
		const char* what;
		// Positions in the combo boxes: frames 0 to 3 are World, Base, Flange and Effector, axes 0
		// to 2 are X, Y and Z.
		int translationFrame, translationAxis;
		double amountMm;
		int rotationFrame, rotationAxis;
		double amountDeg;
		Eigen::Matrix3d rotation;
		Eigen::Vector3d translation;
	};
	// -999 + 2 * 360 = -279, so an amount of -999 degrees gives the same rotation as these values.
	const double c = std::cos(-279.0 * M_PI / 180.0), s = std::sin(-279.0 * M_PI / 180.0);
	// Each row's matrix is written out by hand, so it does not depend on the code under test. For
	// 30 degrees about Y, the cosine is sqrt(3)/2 and the sine 0.5.
	const Case cases[] = {
		{"10 mm along Y", 1, 1, 10.0, 0, 0, 0.0, Eigen::Matrix3d::Identity(), {0, 10, 0}},
		{"90 deg about Z", 0, 0, 0.0, 3, 2, 90.0, (Eigen::Matrix3d() << 0, -1, 0, 1, 0, 0, 0, 0, 1).finished(), {0, 0, 0}},
		// The spin box's minimum is one full turn further than -279 deg.
		{"-999 deg about X", 2, 2, -5.5, 1, 0, -999.0, (Eigen::Matrix3d() << 1, 0, 0, 0, c, -s, 0, s, c).finished(), {0, 0, -5.5}},
		{"30 deg about Y", 3, 0, 999.99, 2, 1, 30.0,
			(Eigen::Matrix3d() << std::sqrt(3) / 2, 0, 0.5, 0, 1, 0, -0.5, 0, std::sqrt(3) / 2).finished(), {999.99, 0, 0}},
	};
	for (const Case& k : cases)
	{
		SCOPED_TRACE(k.what);
		// A new panel for each row, so every input starts at its default.
		DisplacementGoalSubcontroller panel;
		Recorder recorder(panel);
		const auto& ui = panel.form();
		ui.comboBox_transl_frame->setCurrentIndex(k.translationFrame);
		ui.comboBox_transl_axis->setCurrentIndex(k.translationAxis);
		ui.doubleSpinBox_transl_mm->setValue(k.amountMm);
		ui.comboBox_rot_frame->setCurrentIndex(k.rotationFrame);
		ui.comboBox_rot_axis->setCurrentIndex(k.rotationAxis);
		ui.doubleSpinBox_rot_deg->setValue(k.amountDeg);
		// Guards back() below, which must not be called on an empty list.
		ASSERT_FALSE(recorder.values.empty());
		// Each setter that changes something emits, so only the last value reflects all six
		// inputs.
		const Displacement& d = recorder.values.back();
		EXPECT_TRUE(d.transform.linear().isApprox(k.rotation, 1e-12)) << d.transform.linear();
		// isApprox is relative to the size of the matrices; this bound is absolute and applies to
		// each element.
		EXPECT_LT((d.transform.linear() - k.rotation).cwiseAbs().maxCoeff(), 1e-12);
		EXPECT_LT((d.transform.translation() - k.translation).cwiseAbs().maxCoeff(), 1e-12);
		EXPECT_EQ(d.transform.matrix().row(3), Eigen::RowVector4d(0, 0, 0, 1));
		EXPECT_EQ(static_cast<int>(d.translationFrame), k.translationFrame);
		EXPECT_EQ(static_cast<int>(d.rotationFrame), k.rotationFrame);
	}
}

TEST(DisplacementGoalSubcontroller, OnlyRealChangesEmitAndTheFramesTravelApartFromTheTransform)
{
	DisplacementGoalSubcontroller panel;
	Recorder recorder(panel);
	EXPECT_TRUE(recorder.values.empty()) << "construction emits nothing";
	const auto& ui = panel.form();

	ui.doubleSpinBox_rot_deg->setValue(45.0);
	ASSERT_EQ(recorder.values.size(), 1u);
	ui.doubleSpinBox_rot_deg->setValue(45.0);
	// Entry 0 is already selected, so Qt reports no change and the count stays at 1.
	ui.comboBox_rot_frame->setCurrentIndex(0);
	EXPECT_EQ(recorder.values.size(), 1u) << "an unchanged value emits nothing";

	ui.comboBox_rot_frame->setCurrentIndex(2);
	ASSERT_EQ(recorder.values.size(), 2u);
	// Choosing another frame leaves the transform exactly as it was; whoever receives the value
	// has to apply the frame.
	EXPECT_EQ(recorder.values[1].transform.matrix(), recorder.values[0].transform.matrix());
	EXPECT_EQ(recorder.values[1].rotationFrame, ReferenceFrame::Flange);
	EXPECT_EQ(recorder.values[1].translationFrame, ReferenceFrame::World);

	// With both amounts 0 the displacement is the identity, whatever the axes.
	ui.doubleSpinBox_rot_deg->setValue(0.0);
	ui.comboBox_transl_axis->setCurrentIndex(2);
	EXPECT_EQ(recorder.values.back().transform.matrix(), Eigen::Matrix4d::Identity());
	// The four are the 45 degrees, the rotation frame, the return to 0 and the new axis. The last
	// one emits although the transform stays the identity.
	EXPECT_EQ(recorder.values.size(), 4u);
}
