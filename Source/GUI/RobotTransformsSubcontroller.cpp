#include "GUI/RobotTransformsSubcontroller.h"

#include "RobotControlInterfaces.h"
#include "RobotInstance.h"
#include "RobotStateStream.h"

#include <Core/Log.h>
#include <Gui/TransformationMatrixWidget.h>

#include <QtWidgets/QGroupBox>
#include <QtWidgets/QVBoxLayout>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kCategory = "RobotTransformsSubcontroller";

		Vantorel::TransformationMatrixWidget* makeMatrixWidget()
		{
			return new Vantorel::TransformationMatrixWidget(Eigen::Matrix4d::Identity(), nullptr, Pose::TransformationConvention::ToWorld,
				QStringLiteral("World"), QStringLiteral("Data"), 7, 255);
		}

		/// A titled box holding `content`, added to `layout`.
		void addBox(QVBoxLayout* layout, QWidget* parent, const QString& title, QWidget* content)
		{
			auto* box = new QGroupBox(title, parent);
			auto* boxLayout = new QVBoxLayout(box);
			boxLayout->addWidget(content);
			layout->addWidget(box);
		}
	}

	RobotTransformsSubcontroller::RobotTransformsSubcontroller(RobotStateStream* stream_, QWidget* parent)
		: QWidget(parent)
		, stream(stream_)
		, registrationWidget(makeMatrixWidget())
		, tcpWidget(makeMatrixWidget())
	{
		auto* layout = new QVBoxLayout(this);
		addBox(layout, this, QStringLiteral("Registration"), registrationWidget);
		addBox(layout, this, QStringLiteral("TCP"), tcpWidget);

		if (stream->robotInstance())
		{
			registrationWidget->setMatrixSilent(stream->world_T_base().matrix());
			// Without the interface the TCP matrix stays editable until the first edit or
			// read-back finds it missing.
			if (PlanningFrameInterface* frame = planningFrame())
				tcpWidget->setMatrixSilent(frame->flange_T_effector().matrix());
		}
		else
		{
			// Nothing to show or edit: the stream reads and writes both transforms through it.
			updateTransforms();
		}

		connect(registrationWidget, &TransformationMatrixWidget::matrixChanged, registrationWidget,
			[this](const Eigen::Matrix4d& matrix) { onRegistrationEdited(matrix); });
		connect(tcpWidget, &TransformationMatrixWidget::matrixChanged, tcpWidget, [this](const Eigen::Matrix4d& matrix) { onTcpEdited(matrix); });
	}

	RobotTransformsSubcontroller::~RobotTransformsSubcontroller() { disconnectAll(); }

	PlanningFrameInterface* RobotTransformsSubcontroller::planningFrame() const
	{
		return stream->controlInterface<PlanningFrameInterface>();
	}

	void RobotTransformsSubcontroller::onRegistrationEdited(const Eigen::Matrix4d& world_T_base)
	{
		if (stream->robotInstance())
			stream->set_world_T_base(Eigen::Isometry3d(world_T_base));
		updateTransforms();
	}

	void RobotTransformsSubcontroller::onTcpEdited(const Eigen::Matrix4d& flange_T_effector)
	{
		if (PlanningFrameInterface* frame = planningFrame())
			frame->set_flange_T_effector(Eigen::Isometry3d(flange_T_effector), false);
		// The stream may refuse the transform: show what is in force (and without the interface,
		// disable the matrix).
		updateTransforms();
	}

	void RobotTransformsSubcontroller::updateTransforms()
	{
		if (!stream->robotInstance())
		{
			VANTOREL_LOG(4, kCategory, "The RobotStateStream has no instance, can't query registration matrix");
			// The stream needs its instance for either transform.
			registrationWidget->setEnabled(false);
			tcpWidget->setEnabled(false);
			return;
		}
		registrationWidget->setEnabled(true);
		registrationWidget->setMatrixSilent(stream->world_T_base().matrix());
		if (PlanningFrameInterface* frame = planningFrame())
		{
			tcpWidget->setEnabled(true);
			tcpWidget->setMatrixSilent(frame->flange_T_effector().matrix());
		}
		else
		{
			tcpWidget->setEnabled(false);
		}
	}
}
