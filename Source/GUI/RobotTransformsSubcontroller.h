#pragma once
// The robot control panel's "Transforms" section: where the robot stands in the world and
// where its tool centre point lies on the flange.

#include <Core/Signal.h>

#include <Eigen/Core>

#include <QtWidgets/QWidget>

namespace Vantorel
{
	class TransformationMatrixWidget;
}

namespace Vantorel::Robotics
{
	class PlanningFrameInterface;
	class RobotStateStream;

	/// Two editable transforms of a robot stream, in millimetres: "Registration", the robot
	/// base in the world (`world_T_base`), and "TCP", the effector on the flange
	/// (`flange_T_effector`). An edit is applied to the stream and its robot instance at once;
	/// afterwards both transforms are read back from the stream, so the panel shows what is
	/// in force, not what was typed (a refused TCP stays at the applied one). A stream that does
	/// not offer a `PlanningFrameInterface` gets a disabled "TCP" matrix as soon as the user
	/// edits it or the transforms are read back. Other changes of the transforms are shown
	/// only when they are read back.
	///
	/// Threads: GUI thread only.
	class RobotTransformsSubcontroller : public QWidget, public Vantorel::SignalReceiver
	{
		Q_OBJECT

	public:
		/// `stream` is not owned and must outlive the panel; it should have a robot instance
		/// (without one the matrices stay disabled and an error is logged).
		RobotTransformsSubcontroller(RobotStateStream* stream, QWidget* parent = nullptr);
		~RobotTransformsSubcontroller() override;

		/// The two matrix editors, for callers that inspect or drive them.
		Vantorel::TransformationMatrixWidget* registrationMatrixWidget() const { return registrationWidget; }
		Vantorel::TransformationMatrixWidget* tcpMatrixWidget() const { return tcpWidget; }

	private:
		friend struct RobotTransformsSubcontrollerProbe;

		void onRegistrationEdited(const Eigen::Matrix4d& world_T_base);
		void onTcpEdited(const Eigen::Matrix4d& flange_T_effector);
		/// Re-reads both transforms from the stream into the widgets, without signals.
		void updateTransforms();
		/// The stream's planning-frame interface; null when it offers none.
		PlanningFrameInterface* planningFrame() const;

		RobotStateStream* stream = nullptr;
		/// Both owned through Qt parenting.
		Vantorel::TransformationMatrixWidget* registrationWidget = nullptr;
		Vantorel::TransformationMatrixWidget* tcpWidget = nullptr;
	};
}
