/*
 * Turns the form's translation and rotation inputs into one rigid transform and the two frames its
 * parts refer to. A change of any input leads to `onInputChanged`, which reads all inputs again
 * through `displacement` and emits the whole result, so no state is kept besides the form itself.
 */
#include "GUI/DisplacementGoalSubcontroller.h"

#include "GUI/FocusedWheel.h"
#include "ui_DisplacementGoalSubcontroller.h"

#include <cmath>

namespace Vantorel::Robotics
{
	DisplacementGoalSubcontroller::DisplacementGoalSubcontroller(QWidget* parent)
		: QWidget(parent)
		, ui(std::make_unique<Ui::DisplacementGoalSubcontroller>())
	{
		// Creates the controls, so it comes before all that uses them; the connections come last,
		// so values set by the form emit nothing.
		ui->setupUi(this);
		takeWheelOnlyWhenFocused(this);
		for (QComboBox* box : {ui->comboBox_transl_frame, ui->comboBox_transl_axis, ui->comboBox_rot_frame, ui->comboBox_rot_axis})
			QObject::connect(box, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int) { onInputChanged(); });
		for (QDoubleSpinBox* box : {ui->doubleSpinBox_transl_mm, ui->doubleSpinBox_rot_deg})
			QObject::connect(box, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this](double) { onInputChanged(); });
	}

	DisplacementGoalSubcontroller::~DisplacementGoalSubcontroller() = default;

	DisplacementGoalSubcontroller::Displacement DisplacementGoalSubcontroller::displacement() const
	{
		const double amount = ui->doubleSpinBox_transl_mm->value();
		const int translationAxis = ui->comboBox_transl_axis->currentIndex();
		const double theta = ui->doubleSpinBox_rot_deg->value() * M_PI / 180.0;
		const int rotationAxis = ui->comboBox_rot_axis->currentIndex();

		Eigen::Vector3d a = Eigen::Vector3d::Zero();
		if (rotationAxis >= 0 && rotationAxis < 3)
			a[rotationAxis] = 1.0;
		Eigen::Matrix3d cross;
		// The matrix form of the cross product: `cross * v` equals a × v. For 90° about z the
		// cosine is 0 and the sine 1, so the sum below turns the x axis into the y axis.
		cross << 0.0, -a.z(), a.y(), a.z(), 0.0, -a.x(), -a.y(), a.x(), 0.0;
		// The rotation by θ about the unit axis a (Rodrigues).
		const Eigen::Matrix3d rotation =
			std::cos(theta) * Eigen::Matrix3d::Identity() + std::sin(theta) * cross + (1.0 - std::cos(theta)) * a * a.transpose();
		Eigen::Vector3d translation = Eigen::Vector3d::Zero();
		if (translationAxis >= 0 && translationAxis < 3)
			translation[translationAxis] = amount;

		Displacement result;
		result.transform.linear() = rotation;
		result.transform.translation() = translation;
		// The entry's position is taken as the enumerator's value, so the entries of both frame
		// boxes must keep the order of `ReferenceFrame`.
		result.translationFrame = static_cast<ReferenceFrame>(ui->comboBox_transl_frame->currentIndex());
		result.rotationFrame = static_cast<ReferenceFrame>(ui->comboBox_rot_frame->currentIndex());
		return result;
	}

	void DisplacementGoalSubcontroller::onInputChanged()
	{
		displacementSignal.emitSignal(displacement());
	}
}
