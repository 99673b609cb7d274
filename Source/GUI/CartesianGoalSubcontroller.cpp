/*
 * Lets the user edit a goal pose in a matrix widget and passes each change on as a signal carrying
 * an isometry. The owner can put a pose into the widget through `setMatrix`.
 */
#include "GUI/CartesianGoalSubcontroller.h"

#include "GUI/FocusedWheel.h"
#include "ui_CartesianGoalSubcontroller.h"

#include <Gui/TransformationMatrixWidget.h>

namespace Vantorel::Robotics
{
	CartesianGoalSubcontroller::CartesianGoalSubcontroller(QWidget* parent)
		: QWidget(parent)
		, ui(std::make_unique<Ui::CartesianGoalSubcontroller>())
	{
		ui->setupUi(this);
		takeWheelOnlyWhenFocused(this);
		matrixWidget = new TransformationMatrixWidget(Eigen::Matrix4d::Identity(), this, Pose::TransformationConvention::ToWorld, QStringLiteral("Current"),
			QStringLiteral("Goal"), TransformationMatrixWidget::Translation | TransformationMatrixWidget::Rotation,
			TransformationMatrixWidget::Editable | TransformationMatrixWidget::AxisNames);
		ui->widgetHolder_transformation->addWidget(matrixWidget);
		// The sixteen values are taken over as they are, without orthonormalisation here.
		connect(matrixWidget, &TransformationMatrixWidget::matrixChanged, this,
			[this](const Eigen::Matrix4d& matrix) { goalMatrixChanged.emitSignal(Eigen::Isometry3d(matrix)); });
		// The button changes no matrix itself: it only emits the request, and a listener has to
		// supply the pose.
		connect(ui->pushButton_sampleTargetPose, &QPushButton::clicked, this, [this] { setToCurrentRequested.emitSignal(); });
	}

	CartesianGoalSubcontroller::~CartesianGoalSubcontroller()
	{
		disconnectAll();
		// Deleting a child widget also removes it from its Qt parent, so the base destructor does
		// not delete it again.
		delete matrixWidget;
	}

	void CartesianGoalSubcontroller::setMatrix(isom3 ref_T_endpoint)
	{
		matrixWidget->setMatrixSilent(ref_T_endpoint.matrix());
	}
}
