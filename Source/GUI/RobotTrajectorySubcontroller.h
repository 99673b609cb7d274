#pragma once
// The goal panel's trajectory settings: a number of points and an interpolation kind.

#include "GUI/GoalTypes.h"

#include <Core/Configurable.h>
#include <Core/Signal.h>

#include <Eigen/Core>

#include <QtWidgets/QWidget>

#include <memory>

namespace Ui
{
	class RobotTrajectorySubcontroller;
}

namespace Vantorel::Robotics
{
	class RobotStateStream;

	/// Two trajectory settings with the shape of a goal source: it receives the goal panel's
	/// joint goal and stream and has a joint-goal signal. Nothing reads the settings yet, so
	/// the panel is inert: its operations change nothing, `jointGoalChanged` is never emitted
	/// and its configuration is empty. The goal panel keeps it in a hidden box.
	///
	/// Threads: GUI thread only.
	class RobotTrajectorySubcontroller : public QWidget, public Vantorel::SignalReceiver, public Vantorel::Configurable
	{
		Q_OBJECT

	public:
		explicit RobotTrajectorySubcontroller(QWidget* parent = nullptr);
		~RobotTrajectorySubcontroller() override;

		/// Takes no stream yet: changes nothing.
		void setStream(RobotStateStream* stream);

		/// Reads nothing: the two settings are not part of a configuration.
		void configure(const Vantorel::Properties* properties) override;
		/// Writes nothing.
		void configuration(Vantorel::Properties* properties) const override;

		/// The form, for callers that inspect the controls.
		const Ui::RobotTrajectorySubcontroller& form() const { return *ui; }

		/// A joint goal for the goal panel; never emitted.
		Vantorel::Signal<Eigen::VectorXd> jointGoalChanged;

	public Q_SLOTS:
		/// The goal panel's current joint goal; changes nothing.
		void setJointGoal(Vantorel::Robotics::JointPosition jointPos);

	private:
		std::unique_ptr<Ui::RobotTrajectorySubcontroller> ui;
	};
}
