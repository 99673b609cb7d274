#pragma once
// What a pose manipulator tells about the handles the user hovers over and drags.

#include <GL/Interactive.h>

#include <Eigen/Core>

namespace Vantorel
{
	/// One step of the user's work with a manipulator's handle (its part).
	struct TransformerEvent
	{
		enum class Type
		{
			/// The mouse came over the part (`over` true) or left it (`over` false), no drag.
			Hover,
			/// A press took the part: a drag begins.
			Start,
			/// The mouse moved during the drag: `matrix` is the pose the drag asks for.
			Move,
			/// The button was released: the drag ends.
			Stop
		};

		Type type = Type::Hover;
		/// The manipulator's object-to-world matrix (millimetres): for Start the pose at the
		/// press, for Move the pose computed for this mouse position from the pose at the press,
		/// for Stop and Hover the manipulator's pose when the event happened.
		Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
		/// The mouse event behind it.
		ManipulatorEvent mouse;
		/// Hover only: whether the mouse is now over the part.
		bool over = false;
	};

	/// Receives a manipulator's events. GUI thread.
	class ManipulatorListener
	{
	public:
		virtual ~ManipulatorListener();
		/// `part` is the manipulator's interactive part (handle) the event is about.
		virtual void onManipulatorEvent(InteractiveObject& part, const TransformerEvent& event) = 0;
	};
}
