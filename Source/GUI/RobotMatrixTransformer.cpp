/*
 * Lets the base manipulator handle each drag event, then passes the event's matrix on as a signal.
 */
#include "GUI/RobotMatrixTransformer.h"

namespace Vantorel::Robotics
{
	RobotMatrixTransformer::RobotMatrixTransformer() = default;

	RobotMatrixTransformer::~RobotMatrixTransformer() = default;

	void RobotMatrixTransformer::onMoveEvent(Vantorel::InteractiveObject& part, const Vantorel::TransformerEvent& event)
	{
		DataMatrixTransformer::onMoveEvent(part, event);
		// Emitted by reference, so a slot that needs the matrix later must copy it.
		matrixMoved.emitSignal(event.matrix);
	}

	void RobotMatrixTransformer::onStopEvent(Vantorel::InteractiveObject& part, const Vantorel::TransformerEvent& event)
	{
		DataMatrixTransformer::onStopEvent(part, event);
		moveFinished.emitSignal(event.matrix);
	}
}
