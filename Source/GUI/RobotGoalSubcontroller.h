#pragma once
// The goal panel of a managed robot stream: the robot state the next motion is to reach, edited
// as joints, as a Cartesian pose, from group states, as a displacement or as "hold position".

#include "ErrorInterface.h"
#include "GUI/DisplacementGoalSubcontroller.h"
#include "GUI/GoalTypes.h"
#include "GUI/RobotGoalModel.h"
#include "RobotEnumerations.h"

#include <Core/Configurable.h>
#include <Core/Expected.h>
#include <Core/Signal.h>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Ui
{
	class RobotGoalSubcontroller;
}

namespace Vantorel
{
	class ImageView3D;
	class Progress;
	class SignalConnection;
}

namespace Vantorel::Robotics
{
	class GoalStateVisualization;
	class RobotInstance;
	class RobotStateStream;

	/// Edits the goal of one robot stream: the robot state the next motion is to reach. Goal
	/// states are built on the panel's own robot instance, whose active group is the group
	/// chosen here and whose base pose and tool follow the stream's instance. Joint goals (the
	/// joint sliders, group states) become the goal at once; Cartesian goals (the pose editor,
	/// the manipulator in the 3-D view, displacements) are turned into joints by asynchronous
	/// inverse kinematics and become the goal when the answer arrives, unless a newer goal was
	/// chosen meanwhile. The goal is shown as a ghost robot (`GoalStateVisualization`) and in
	/// the sub-panels; the motion panel reads it through `currentGoal`.
	///
	/// While the stream reports a motion the panel is locked and its pose editor follows the
	/// moving robot; afterwards the reference-frame glyph moves to where the robot stopped.
	///
	/// The goal itself, which inverse-kinematics answer is current and the pose arithmetic are
	/// the `RobotGoalModel`'s; the panel binds the form, the ghost and the sub-panels to it.
	///
	/// Poses are world poses in millimetres unless a name says otherwise ("ref_T_goal": the goal
	/// in a reference frame).
	///
	/// Threads: construction, destruction, the slots, the sub-panels' signals, `currentGoal`,
	/// `currentMotionGoal`, `setGoalToCurrent`, `hideAll`, `showAll`, `configure` and
	/// `configuration` on the GUI thread. Inverse-kinematics answers arrive on the instance's
	/// solver thread; stream records and motion reports on the stream's threads. On those
	/// threads the panel touches no widget: the refresh of its displays is posted to the GUI
	/// thread, at most one at a time, and does nothing when the panel has gone meanwhile. The
	/// goal state is kept by the goal model under its mutex, and stored before `goalChanged` is
	/// emitted.
	class RobotGoalSubcontroller : public QWidget, public Vantorel::SignalReceiver, public Vantorel::Configurable
	{
		Q_OBJECT

	public:
		/// What the next motion is to do; tell the kinds apart by dynamic cast.
		class Goal
		{
		public:
			virtual ~Goal();
		};

		/// Keep the current position.
		class HoldPositionGoal : public Goal
		{
		public:
			/// Seconds after which the hold ends; empty: no time limit.
			std::optional<double> duration;
		};

		/// Go to the goal state.
		class MotionGoal : public Goal
		{
		public:
			/// The goal joint positions, in model order.
			Eigen::VectorXd jointPos;
			/// The goal pose of the active group's endpoint (of the one whose name sorts first).
			isom3 world_T_endpoint = isom3::Identity();
		};

		/// Which robot state a pose is taken from.
		using Source = RobotGoalModel::Source;

		/// A panel for `stream` (not null; must outlive the panel), drawing its ghost into `view`
		/// (may be null) and reporting mesh loading to `progress` (may be null). Starts with the
		/// robot's current state as the goal.
		RobotGoalSubcontroller(RobotStateStream* stream, Vantorel::ImageView3D* view, QWidget* parent, Vantorel::Progress* progress);
		/// Ends every connection first, so that no answer, record or report reaches a panel in
		/// destruction.
		~RobotGoalSubcontroller() override;

		/// Applies the manipulator settings ("axis", "transOffset", ...) to the settings panel and
		/// the ghost; missing keys take their defaults.
		void configure(const Vantorel::Properties* properties) override;
		/// Writes the manipulator settings.
		void configuration(Vantorel::Properties* properties) const override;

		/// The goal for the next motion: on "Hold" a `HoldPositionGoal`, on every other page the
		/// `currentMotionGoal`. Null when there is no goal.
		std::unique_ptr<Goal> currentGoal() const;
		/// The goal state's joints and the goal pose of the active group's endpoint whose name
		/// sorts first (an effector link's pose times the tool override, when one is set). Null,
		/// with an error logged, without a goal state or an endpoint pose.
		std::unique_ptr<MotionGoal> currentMotionGoal() const;
		/// The selected endpoint; with none selected the active group's first endpoint; empty
		/// for a group without endpoints.
		std::string currentEndpoint() const;
		const GoalStateVisualization* goalStateVisualization() const { return visualization.get(); }

		/// Makes the robot's current state (without one, the model's default state) the goal.
		void setGoalToCurrent();
		/// Makes the joint positions `q` the goal.
		void onNewJointGoal(Eigen::VectorXd q);
		/// Asks for the selected endpoint at `world_T_goal`; the goal follows when the inverse
		/// kinematics answers.
		void onNewCartesianGoal(const isom3& world_T_goal);
		/// Refreshes the pose editor from the current state, leaving the joint sliders alone.
		void onNewCurrentState();

		/// Hides the ghost and the panel; shows both again.
		void hideAll();
		void showAll();
		/// Enables or disables the panel and the manipulator on the GUI thread; any thread.
		void setEditable(bool editable);
		/// Disables the panel and the manipulator at once, for a motion just started from the GUI
		/// thread: the goal must be locked before any widget says the robot moves. The motion's
		/// end unlocks it as usual (setEditable). GUI thread only.
		void lockForMotion();

		/// The form, for callers that inspect or drive the controls.
		const Ui::RobotGoalSubcontroller& form() const { return *ui; }

		/// The goal changed: a new goal state or a moved reference-frame glyph.
		Vantorel::Signal<> goalChanged;
		/// A new joint goal, before its goal state is built.
		Vantorel::Signal<Eigen::VectorXd> jointGoalChanged;
		/// A new Cartesian goal in world coordinates, before inverse kinematics is asked.
		Vantorel::Signal<isom3> cartesianGoalChanged;

	public Q_SLOTS:
		/// Makes the group active (an unknown name keeps the active one), lists its endpoints
		/// and selects the TCP entry.
		void onGroupSelected(const QString& name);
		/// Moves the manipulator to the endpoint and shows its goal pose.
		void onEndpointSelected(const QString& name);
		void onEndpointSelected();

	private:
		friend struct RobotGoalSubcontrollerProbe;
		struct AnswerGuard;

		std::optional<RobotState> lastSrcState(Source src) const;
		std::optional<isom3> world_T_srcLink(Source src, const std::string& link) const;
		/// The pose of the selected endpoint.
		std::optional<isom3> world_T_srcEndpoint(Source src) const;
		Eigen::VectorXd goalJointPos() const;

		/// `ref_T_goal` in `frame` of the current state (empty: the frame chosen in the frame
		/// box) is asked of the solver for the selected endpoint.
		void onNewRefCartesianGoal(const isom3& ref_T_goal, std::optional<ReferenceFrame> frame);
		/// The answer to request `ticket`, on the solver thread.
		void onIKResult(std::uint64_t ticket, Vantorel::Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> result);
		/// Drops the message about a refused goal once that goal is no longer the one shown
		/// (another goal page, a motion to the standing goal). Any thread.
		void forgetRefusal();
		void onNewGoalState(std::unique_ptr<RobotState> state);
		/// Hands the goal state just stored to the ghost and posts the refresh.
		void showNewGoalState();
		void setGoalSilent(std::unique_ptr<RobotState> state);
		void onDisplacementChanged(DisplacementGoalSubcontroller::Displacement d);

		/// Lets the goal tabs take the height of the page shown instead of the tallest page's.
		void fitGoalTabsToTheirPage();
		void onReferenceFrameChanged(ReferenceFrame frame);
		/// Posts the refresh of the pose editor (and of the joint sliders when `updateJoints`).
		void updateInGUIThread(bool updateJoints);
		/// The posted refresh.
		void refreshDisplays(bool updateJoints);
		/// The goal pose of the selected endpoint in the selected frame of the current state.
		void showGoalMatrix();
		void onMotionStarted();
		void onMotionFinished();
		/// Runs `command` on the GUI thread later, unless the panel is gone by then.
		void postToGuiThread(std::function<void(RobotGoalSubcontroller&)> command) const;

		/// Declared first: it outlives the form and the ghost, which read the goal.
		RobotGoalModel goalModel;
		/// The model's instance; null without a robot model.
		const std::shared_ptr<RobotInstance> goalInstance;
		RobotStateStream* stream = nullptr;
		std::unique_ptr<Ui::RobotGoalSubcontroller> ui;
		std::unique_ptr<GoalStateVisualization> visualization;

		/// The panel as posted commands see it: null once it is gone. Made on the GUI thread.
		QPointer<RobotGoalSubcontroller> self;
		/// A posted refresh has not run yet; whether it is to rewrite the joint sliders.
		std::atomic<bool> refreshPending{false};
		std::atomic<bool> refreshJoints{false};
		/// Cleared when the panel ends; inverse-kinematics answers reach the panel through it.
		std::shared_ptr<AnswerGuard> answerGuard;
		/// The connection to the stream's records while a motion runs.
		std::mutex followMutex;
		std::shared_ptr<Vantorel::SignalConnection> followConnection;
	};
}
