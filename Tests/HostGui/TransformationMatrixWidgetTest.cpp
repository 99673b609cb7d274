// The transform editor: silent updates, one signal per completed edit, refused text.

#include "HostGui/GuiTestSupport.h"

#include <Gui/TransformationMatrixWidget.h>

#include <Eigen/Geometry>

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include <gtest/gtest.h>

#include <cmath>

using namespace Vantorel;

namespace
{
	/// A pose built without the host's Euler conversions: angle-axis rotations in the order
	/// Rz · Ry · Rx, degrees.
	Eigen::Matrix4d pose(double x, double y, double z, double rxDeg, double ryDeg, double rzDeg)
	{
		const double d = M_PI / 180.0;
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m.topLeftCorner<3, 3>() = (Eigen::AngleAxisd(rzDeg * d, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(ryDeg * d, Eigen::Vector3d::UnitY()) *
			Eigen::AngleAxisd(rxDeg * d, Eigen::Vector3d::UnitX()))
									   .toRotationMatrix();
		m.topRightCorner<3, 1>() << x, y, z;
		return m;
	}

	/// Types `text` over the field's contents and ends the edit with Return, as a person does,
	/// or leaves it unfinished.
	void type(QLineEdit* field, const QString& text, bool pressReturn = true)
	{
		field->setFocus();
		field->selectAll();
		QTest::keyClicks(field, text);
		if (pressReturn)
			QTest::keyClick(field, Qt::Key_Return);
	}

	bool isRigid(const Eigen::Matrix4d& m)
	{
		const Eigen::Matrix3d r = m.topLeftCorner<3, 3>();
		return (r.transpose() * r - Eigen::Matrix3d::Identity()).norm() < 1e-12 && std::abs(r.determinant() - 1.0) < 1e-12 &&
			m.row(3).isApprox(Eigen::RowVector4d(0, 0, 0, 1));
	}

	class TransformationMatrixWidgetTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			widget.setMatrixSilent(start);
			widget.show();
			ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
			widget.activateWindow();
		}

		const Eigen::Matrix4d start = pose(100.25, -20.5, 300.0, 10.0, 20.0, 30.0);
		TransformationMatrixWidget widget{Eigen::Matrix4d::Identity(), nullptr, Pose::TransformationConvention::ToWorld, "Current", "Goal",
			TransformationMatrixWidget::Translation | TransformationMatrixWidget::Rotation, TransformationMatrixWidget::Editable};
	};
}

TEST_F(TransformationMatrixWidgetTest, SetMatrixSilentShowsTheTransformAndEmitsNothing)
{
	QSignalSpy changes(&widget, &TransformationMatrixWidget::matrixChanged);
	widget.setMatrixSilent(pose(1, 2, 3, -45, 0, 90));
	EXPECT_TRUE(widget.matrix().isApprox(pose(1, 2, 3, -45, 0, 90), 1e-15));
	EXPECT_EQ(widget.translationField(1)->text(), "2.000");
	EXPECT_EQ(widget.rotationField(0)->text(), "-45.000");
	EXPECT_EQ(widget.rotationField(2)->text(), "90.000");
	EXPECT_EQ(changes.count(), 0);
	// Both frame labels are shown around the fields.
	EXPECT_EQ(widget.findChild<QLabel*>("label_frame1")->text(), "Current");
	EXPECT_EQ(widget.findChild<QLabel*>("label_frame2")->text(), "Goal");
}

TEST_F(TransformationMatrixWidgetTest, EachCompletedEditEmitsTheWholeRigidMatrixOnce)
{
	struct Case
	{
		const char* what;
		bool rotation;
		int axis;
		const char* text;
		bool pressReturn;
		Eigen::Matrix4d expected;
	};
	// Each edit starts from the pose before it; the other numbers keep their exact values.
	const Case cases[] = {
		{"x", false, 0, "-12.5", true, pose(-12.5, -20.5, 300.0, 10.0, 20.0, 30.0)},
		{"z, left without Return", false, 2, "1e3", false, pose(-12.5, -20.5, 1000.0, 10.0, 20.0, 30.0)},
		{"ry", true, 1, "-60", true, pose(-12.5, -20.5, 1000.0, 10.0, -60.0, 30.0)},
		{"rz, left without Return", true, 2, "179.5", false, pose(-12.5, -20.5, 1000.0, 10.0, -60.0, 179.5)},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		QSignalSpy changes(&widget, &TransformationMatrixWidget::matrixChanged);
		QLineEdit* field = c.rotation ? widget.rotationField(c.axis) : widget.translationField(c.axis);
		type(field, c.text, c.pressReturn);
		// Leaving the field ends the edit; after Return it is no second edit.
		widget.translationField((c.axis + 1) % 3)->setFocus();
		QCoreApplication::processEvents();
		ASSERT_EQ(changes.count(), 1);
		const auto emitted = changes.at(0).at(0).value<Eigen::Matrix4d>();
		EXPECT_TRUE(emitted.isApprox(c.expected, 1e-12)) << emitted;
		EXPECT_TRUE(isRigid(emitted));
		EXPECT_TRUE(widget.matrix().isApprox(emitted, 1e-15));
	}
}

TEST_F(TransformationMatrixWidgetTest, TheSameValueAgainAndALeftFieldThatWasNotEditedEmitNothing)
{
	QSignalSpy changes(&widget, &TransformationMatrixWidget::matrixChanged);
	type(widget.translationField(1), "-20.5");
	type(widget.rotationField(0), "10");
	// Passing through a field without typing ends no edit, even though its text is rounded.
	widget.translationField(0)->setFocus();
	widget.translationField(2)->setFocus();
	QCoreApplication::processEvents();
	EXPECT_EQ(changes.count(), 0);
	EXPECT_EQ(widget.matrix(), start);
}

TEST_F(TransformationMatrixWidgetTest, TextThatIsNoFiniteNumberIsRefusedAndTheFieldShowsItsLastValue)
{
	QSignalSpy changes(&widget, &TransformationMatrixWidget::matrixChanged);
	for (const char* text : {"abc", "", "12mm", "nan", "inf", "-inf", "1e999"})
	{
		SCOPED_TRACE(text);
		type(widget.translationField(0), text);
		EXPECT_EQ(widget.translationField(0)->text(), "100.250");
		type(widget.rotationField(1), text);
		EXPECT_EQ(widget.rotationField(1)->text(), "20.000");
	}
	EXPECT_EQ(changes.count(), 0);
	EXPECT_EQ(widget.matrix(), start);
}

TEST(TransformationMatrixWidget, TypeAndOptionFlagsChooseTheFieldsShownAndWhetherTheyEdit)
{
	const Eigen::Matrix4d m = pose(1, 2, 3, 0, 0, 90);
	// Types 7 and options 255: all fields, the read-only matrix and units; editable.
	TransformationMatrixWidget full(m, nullptr, Pose::TransformationConvention::ToWorld, "World", "Data", 7, 255);
	full.show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(&full));
	EXPECT_TRUE(full.translationField(0)->isVisible());
	EXPECT_TRUE(full.rotationField(0)->isVisible());
	EXPECT_FALSE(full.rotationField(0)->isReadOnly());
	ASSERT_NE(full.findChild<QLabel*>("label_m01"), nullptr);
	EXPECT_EQ(full.findChild<QLabel*>("label_m01")->text(), "-1.000");
	EXPECT_EQ(full.findChild<QLabel*>("label_m23")->text(), "3.000");

	// Translation only, read-only.
	TransformationMatrixWidget narrow(m, nullptr, Pose::TransformationConvention::ToWorld, "World", "Data", TransformationMatrixWidget::Translation, 0);
	narrow.show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(&narrow));
	EXPECT_TRUE(narrow.translationField(0)->isVisible());
	EXPECT_FALSE(narrow.rotationField(0)->isVisible());
	EXPECT_TRUE(narrow.translationField(0)->isReadOnly());
	EXPECT_EQ(narrow.findChild<QLabel*>("label_m01"), nullptr);
}

TEST(TransformationMatrixWidget, AnUnconfirmedEditLeavesNoSignalWhenTheWidgetIsDestroyed)
{
	// A panel closed while a value is typed but not confirmed: the field loses its focus while
	// the widget is being destroyed, which must not be taken for a finished edit.
	auto* widget = new TransformationMatrixWidget(Eigen::Matrix4d::Identity(), nullptr, Pose::TransformationConvention::ToWorld, "World",
		"Data", TransformationMatrixWidget::Translation | TransformationMatrixWidget::Rotation, TransformationMatrixWidget::Editable);
	widget->show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(widget));
	widget->activateWindow();
	QObject counter;
	int changes = 0;
	QObject::connect(widget, &TransformationMatrixWidget::matrixChanged, &counter, [&changes] { ++changes; });
	type(widget->translationField(0), "42", false);
	ASSERT_TRUE(widget->translationField(0)->hasFocus());

	delete widget;
	QCoreApplication::processEvents();
	EXPECT_EQ(changes, 0);
}
