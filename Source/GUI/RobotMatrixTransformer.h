#pragma once
// The goal manipulator: the host's pose manipulator that tells every step of a drag.

#include <Core/Configurable.h>
#include <Core/Signal.h>
#include <Gui/DataMatrixTransformer.h>

#include <Eigen/Core>

namespace Vantorel::Robotics
{
	/// The host's pose manipulator, made without a data object, that publishes every move of a
	/// drag (`matrixMoved`) and its end (`moveFinished`) with the manipulator's matrix (object
	/// to world, millimetres). The signals are emitted on the GUI thread, after the base class
	/// has handled the event (so after a move has been applied).
	class RobotMatrixTransformer : public Vantorel::DataMatrixTransformer, public Vantorel::SignalReceiver, public Vantorel::Configurable
	{
	public:
		RobotMatrixTransformer();
		~RobotMatrixTransformer() override;

		void onMoveEvent(Vantorel::InteractiveObject& part, const Vantorel::TransformerEvent& event) override;
		void onStopEvent(Vantorel::InteractiveObject& part, const Vantorel::TransformerEvent& event) override;

		/// Every move of a drag, with the pose it asked for.
		Vantorel::Signal<const Eigen::Matrix4d&> matrixMoved;
		/// The end of a drag, with the manipulator's pose at the release.
		Vantorel::Signal<const Eigen::Matrix4d&> moveFinished;
	};
}
