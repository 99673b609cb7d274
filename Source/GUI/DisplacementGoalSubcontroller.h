#pragma once
// The goal panel's "Displacement" tab: a small move relative to the robot's current pose.

#include "GUI/GoalTypes.h"
#include "RobotEnumerations.h"

#include <Core/Signal.h>

#include <QtWidgets/QWidget>

#include <memory>

namespace Ui
{
	class DisplacementGoalSubcontroller;
}

namespace Vantorel::Robotics
{
	/// Six inputs: a translation of some millimetres along one axis of a reference frame and a
	/// rotation of some degrees about one axis of a (possibly different) reference frame. Every
	/// change of an input emits the resulting `Displacement`; construction emits nothing. The
	/// panel knows nothing of robots: the goal panel applies the displacement.
	///
	/// Threads: GUI thread only; the signal is emitted there.
	class DisplacementGoalSubcontroller : public QWidget
	{
	public:
		/// A rigid displacement, not a pose: with both amounts 0 it is the identity.
		struct Displacement
		{
			/// Rotation: by the rotation amount about the chosen axis; translation: the
			/// translation amount (mm) along the chosen axis.
			isom3 transform = isom3::Identity();
			/// The frame in whose axes the translation is given.
			ReferenceFrame translationFrame = ReferenceFrame::World;
			/// The frame in whose axes the rotation axis is given.
			ReferenceFrame rotationFrame = ReferenceFrame::World;
		};

		explicit DisplacementGoalSubcontroller(QWidget* parent = nullptr);
		~DisplacementGoalSubcontroller() override;

		/// The displacement the inputs make now.
		Displacement displacement() const;

		/// The form, for callers that inspect or drive the controls.
		const Ui::DisplacementGoalSubcontroller& form() const { return *ui; }

		/// Emitted after every change of an input.
		Vantorel::SignalImpl<0, Displacement> displacementSignal;

	private:
		void onInputChanged();

		std::unique_ptr<Ui::DisplacementGoalSubcontroller> ui;
	};
}
