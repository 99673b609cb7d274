#pragma once
// The control panel of one robot stream, opened by "Robotics;Manage Robot Stream".

#include <Lib/AlgorithmController.h>

#include <QtWidgets/QWidget>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QCheckBox;
class QGroupBox;
class QVBoxLayout;

namespace Vantorel
{
	class ExpandableGroupBox;
	class StreamData;
}

namespace Vantorel::Robotics
{
	class ManageRobotStreamAlgorithm;
	class RobotCollisionSubcontroller;
	class RobotGoalSubcontroller;
	class RobotMotionSubcontroller;
	class RobotStateStream;
	class RobotTransformsSubcontroller;
	class RobotVisualizationSubcontroller;

	/// Assembles the panel of a `ManageRobotStreamAlgorithm`'s stream, top to bottom, each
	/// section only under its switch: "Options" (the "Show Current State" and "Show Goal State"
	/// check boxes), "Visualization", "Goal", "Control", "Collision Settings", "Transforms"
	/// (folded) and the robot blueprint's own widget in a box titled "<stream name> Controls".
	/// A State stream (it cannot move the robot) gets no goal editor, motion control or
	/// collision presets. "Visualization" draws the stream's current state in the display's 3-D
	/// view (`RobotVisualizationSubcontroller`), "Goal" edits the goal of the next motion and draws
	/// it as a ghost (`RobotGoalSubcontroller`), "Control" starts, stops and shows motions
	/// (`RobotMotionSubcontroller`, which locks the goal editor while the robot moves),
	/// "Collision Settings" chooses the robot's collision preset (`RobotCollisionSubcontroller`,
	/// shown only for a stream that has presets) and "Transforms" edits the registration and the
	/// tool (`RobotTransformsSubcontroller`).
	///
	/// While the panel is open, the stream's records refresh the host display, at most once
	/// per 10 ms across all panels of the process together. Without a host display the panel
	/// draws and refreshes nothing.
	///
	/// Threads: construction, `init`, the slots, `configure` and `configuration` on the GUI
	/// thread. `onStreamData` runs on the stream's publishing thread; the motion control's
	/// start and end reports arrive on the stream's motion thread and reach the goal editor
	/// through the GUI thread.
	class ManageRobotStreamController : public QWidget, public Vantorel::AlgorithmController
	{
		Q_OBJECT

	public:
		/// Display refreshes caused by stream records are at least this far apart, in the host
		/// stream clock's 100-ns ticks (10 ms).
		static constexpr std::int64_t RefreshIntervalTicks = 100000;

		/// A parentless, empty panel for `algorithm` (expected to be a `ManageRobotStreamAlgorithm`).
		explicit ManageRobotStreamController(Vantorel::Algorithm* algorithm);
		~ManageRobotStreamController() override;

		/// The base configuration, then the goal editor's as the child set "GoalSubcontroller"
		/// when the panel has a goal editor.
		void configuration(Vantorel::Properties* properties) const override;
		/// The base configuration, then the goal editor's from "GoalSubcontroller" when both the
		/// child set and the goal editor exist.
		void configure(const Vantorel::Properties* properties) override;
		/// Builds the panel; without a stream it logs "No stream provided, can't init UI" and
		/// stays empty.
		void init() override;

		/// One record of the stream: refreshes the display when the robot's joints differ from
		/// those of this panel's last refresh (an idle robot publishes the same state over and
		/// over: nothing to draw) and the last refresh by any panel of the process is at least
		/// `RefreshIntervalTicks` ago. Any thread.
		void onStreamData(std::shared_ptr<const Vantorel::StreamData> data);

		/// The sections as built (null when absent), for callers that inspect the panel.
		QGroupBox* optionsBox() const { return m_optionsBox; }
		QGroupBox* visualizationBox() const { return m_visualizationBox; }
		QGroupBox* goalBox() const { return m_goalBox; }
		QGroupBox* controlBox() const { return m_controlBox; }
		QGroupBox* collisionBox() const { return m_collisionBox; }
		Vantorel::ExpandableGroupBox* transformsBox() const { return m_transformsBox; }
		QGroupBox* customWidgetBox() const { return m_customWidgetBox; }
		QWidget* visualizationPanel() const;
		QWidget* goalPanel() const;
		QWidget* motionPanel() const;
		QWidget* collisionPanel() const;
		QWidget* transformsPanel() const;
		QWidget* customWidget() const { return m_customWidget; }
		QCheckBox* showCurrentStateCheckBox() const { return m_showCurrentState; }
		QCheckBox* showGoalStateCheckBox() const { return m_showGoalState; }

	public Q_SLOTS:
		/// Shows (ticked) or hides the current-state visualisation and its box.
		void onShowCurrentStateToggled(bool checked);
		/// Shows (ticked) or hides the goal editor and the "Goal" box.
		void onShowGoalStateToggled(bool checked);

	private:
		void buildOptions(QVBoxLayout* panel);
		void buildVisualization(RobotStateStream& stream);
		void buildCollision(RobotStateStream& stream);
		void buildGoalAndControl(RobotStateStream& stream, QVBoxLayout* panel);
		void buildTransforms(RobotStateStream& stream, QVBoxLayout* panel);
		void buildCustomWidget(RobotStateStream& stream, QVBoxLayout* panel);
		/// Adds `widget` to the panel, or keeps it as a hidden child when it is not part of it.
		void place(QWidget* widget, bool partOfPanel, QVBoxLayout* panel);
		/// Asks the host display for a repaint; nothing without a display. Any thread.
		void refreshDisplay() const;

		ManageRobotStreamAlgorithm* m_algorithm = nullptr;

		RobotVisualizationSubcontroller* m_visualization = nullptr;
		RobotGoalSubcontroller* m_goal = nullptr;
		RobotMotionSubcontroller* m_motion = nullptr;
		RobotTransformsSubcontroller* m_transforms = nullptr;
		RobotCollisionSubcontroller* m_collision = nullptr;
		QWidget* m_customWidget = nullptr;

		QGroupBox* m_optionsBox = nullptr;
		QVBoxLayout* m_optionsLayout = nullptr;
		QGroupBox* m_visualizationBox = nullptr;
		QGroupBox* m_goalBox = nullptr;
		QGroupBox* m_controlBox = nullptr;
		QGroupBox* m_collisionBox = nullptr;
		Vantorel::ExpandableGroupBox* m_transformsBox = nullptr;
		QGroupBox* m_customWidgetBox = nullptr;
		/// Whether the "Visualization" box is part of the panel (only then the check box moves it).
		bool m_visualizationBoxInPanel = false;

		QCheckBox* m_showCurrentState = nullptr;
		QCheckBox* m_showGoalState = nullptr;

		/// The joint positions of the record that last refreshed the display; empty before.
		std::mutex m_drawnMutex;
		std::optional<std::vector<double>> m_drawnJoints;
	};
}
