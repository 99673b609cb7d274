#pragma once
// The "Control" section of a managed robot stream's panel: turns the goal panel's goal into a
// motion of the robot, stops motions, clears errors and shows the robot's status.

#include "MotionResult.h"
#include "RateLimits.h"

#include <Core/Signal.h>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <QtWidgets/QWidget>

#include <memory>
#include <optional>
#include <string>

class QTimer;

namespace Ui
{
	class RobotMotionSubcontroller;
}

namespace Vantorel
{
	class SignalConnection;
	namespace Log
	{
		class ProblemCatcher;
	}
}

namespace Vantorel::Robotics
{
	class RobotControlInterfacesHolder;
	class RobotGoalSubcontroller;
	class RobotInstance;
	class RobotStateStream;

	/// Starts motions of one robot stream towards the goal of its goal panel.
	///
	/// "Go!" activates the controller configuration of the current "Control Mode" tab (with the
	/// values edited there), then starts a motion with the speed and acceleration limits of
	/// the current "Position Interpolation" tab: a joint goal through joint streaming, else a
	/// joint point-to-point interface; a pose goal through a Cartesian point-to-point
	/// interface, else Cartesian streaming, else along a Cartesian line by joint streaming;
	/// "Hold" through joint streaming. The limit boxes cannot exceed the plug-in's hard limits.
	/// "STOP" and "Clear Errors" go to the stream's status interface, whose state the status
	/// label shows ("Ready", "Moving", "Error", "Not Enabled"). On a simulated stream "Set
	/// Joint Position" writes the goal joints into the robot at once, and the lock keeps doing
	/// so on every goal change.
	///
	/// Problems are logged (level 4, "RobotMotionSubcontroller"); nothing else changes then.
	/// A motion of this panel that is refused, that ends unsuccessfully or is interrupted, or
	/// a "Go!" that logs an error and starts nothing, turns the label to "Error" with the
	/// reason (the last error logged meanwhile) as its tooltip until the next "Go!" or
	/// "Clear Errors".
	///
	/// Threads: construction, the slots, `updateStatus` and the status timer on the GUI
	/// thread. The stream reports the start and end of a motion on its motion thread: the
	/// panel re-emits `motionStartedSignal` and `motionFinishedSignal` there and posts the
	/// status refresh to the GUI thread, where it is dropped if the panel has gone meanwhile.
	class RobotMotionSubcontroller : public QWidget, public Vantorel::SignalReceiver
	{
		Q_OBJECT

	public:
		/// A panel for `stream` (not null; must outlive the panel) that reads its goals from
		/// `goalSubcontroller` (not null) and shows `collisionWidget` (may be null) only when the
		/// stream offers collision presets.
		RobotMotionSubcontroller(RobotStateStream* stream, RobotGoalSubcontroller* goalSubcontroller, QWidget* collisionWidget, QWidget* parent);
		/// Ends every connection first, so that no report of the stream reaches a panel in
		/// destruction.
		~RobotMotionSubcontroller() override;

		/// Refreshes the status label and the buttons from the stream's status interface.
		void updateStatus();

		/// The result of the last motion this panel started.
		const std::optional<MotionResult>& lastMotionResult() const { return m_lastMotionResult; }

		/// The form, for callers that inspect or drive the controls.
		const Ui::RobotMotionSubcontroller& form() const { return *ui; }

		/// A motion of the stream started; raised on the stream's motion thread.
		Vantorel::SignalImpl<0> motionStartedSignal;
		/// A motion of the stream ended; raised on the stream's motion thread.
		Vantorel::SignalImpl<0> motionFinishedSignal;

	public Q_SLOTS:
		/// Writes the goal joints into the simulated robot.
		void onSetJointPositions();
		/// Locks (`checked`) the simulated robot to the goal, or releases it.
		void onToggleLockCurrentToGoal(bool checked);
		void onClearError();
		void onStop();
		/// Starts the motion to the current goal.
		void onExecute();

	private:
		/// What the stream offered when the panel was built.
		struct Offers
		{
			bool cartesian = false;
			bool jointStreaming = false;
			bool controllerConfigurations = false;
			bool status = false;
			bool simulated = false;
		};

		void setUpSimulationControls();
		void applyHardLimitsToSpinBoxes(const RateLimits& hardLimits, double maxVelDegPerSec, double maxAccDegPerSecSq);
		/// The goal panel's robot, whose active group decides the "Cartesian" tab; null without one.
		std::shared_ptr<const RobotInstance> goalRobot() const;
		void followGoalRobotGroup();
		/// Enables the "Cartesian" tab when the goal robot's active group has no end effectors
		/// and the stream can move along a Cartesian path.
		void updateCartesianTab();
		void addControllerTabs();
		void followStatus(const RateLimits& hardLimits);
		/// Posts `updateStatus` to the GUI thread; any thread.
		void postStatusUpdate();

		/// Activates the configuration of the current "Control Mode" tab, if one matches.
		/// False (with the reason logged as an error) when the chosen controller's edited
		/// parameters cannot be used; nothing is activated then.
		bool activateSelectedController();
		/// False (with the reason logged as an error) when a speed or acceleration that the
		/// chosen interpolation uses is not above 0.
		bool ratesUsable(bool cartesian) const;
		RateLimits cartesianLimits() const;
		RateLimits jointLimits() const;
		void startHold(std::optional<double> duration);
		void startJointMotion(const Eigen::VectorXd& target, const RateLimits& limits);
		void startCartesianMotion(const Eigen::Isometry3d& target, const RateLimits& limits);
		/// Starts the motion to the current goal (the body of "Go!").
		void startGoalMotion();
		/// Keeps the result of a start; a refused start is a failure.
		void keepResult(MotionResult result);
		/// Turns a motion of this panel that ended unsuccessfully into a failure.
		void checkMotionResult();
		/// The label shows "Error" with `reason` until the next "Go!" or "Clear Errors".
		void setFailure(const std::string& reason);

		std::shared_ptr<Vantorel::SignalConnection> lockConnection;
		RobotStateStream* stream = nullptr;
		RobotGoalSubcontroller* goalSubcontroller = nullptr;
		QWidget* collisionWidget = nullptr;
		RobotControlInterfacesHolder* interfaces = nullptr;
		std::unique_ptr<Ui::RobotMotionSubcontroller> ui;
		std::optional<MotionResult> m_lastMotionResult;
		/// The last result has not been looked at since its motion started.
		bool m_resultPending = false;
		/// Why the last motion of this panel failed; empty when it did not.
		std::optional<std::string> m_failure;
		/// Catches the errors logged between "Go!" and the end of its motion.
		std::shared_ptr<Vantorel::Log::ProblemCatcher> m_reasons;

		Offers offers;
		QTimer* statusTimer = nullptr;
		/// Alive as long as the panel; posted status refreshes hold it weakly and run only while
		/// it exists. Made and released on the GUI thread, where the refreshes run.
		std::shared_ptr<int> alive = std::make_shared<int>(0);
	};
}
