#pragma once
// Where the robot is asked to go, in the 3-D view: a ghost of the goal state, a cross-hair at
// its tool centre point, a glyph at the reference frame and the manipulator that sets a
// Cartesian goal.

#include "Constants.h"

#include <Core/Signal.h>
#include <GL/Interactive.h>
#include <Stream/Flags.h>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Vantorel
{
	class GlCoordinateSystem;
	class GlPoint;
	class ImageView3D;
	class Progress;
}

namespace Vantorel::Robotics
{
	class RobotGUIProperties;
	class RobotInstance;
	class RobotMatrixTransformer;
	class RobotState;
	class RobotVisualization;

	/// The goal-state display of a goal panel: the ghost robot (a `RobotVisualization` of the
	/// goal state, the active group in solid orange, the other links at 20 % opacity), a
	/// cross-hair at the goal's TCP, a coordinate-system glyph at the reference frame of
	/// Cartesian goals and the pose manipulator, which holds the goal pose of the chosen
	/// endpoint and offers every pose the user drags it to (`goalPoseDragged`, world
	/// coordinates, millimetres). When a drag ends the manipulator returns to the endpoint's pose
	/// in the goal state the goal panel has set by then.
	///
	/// Made with an empty instance it shows nothing: every drawing operation does nothing and
	/// the pose queries are empty. An active group without an endpoint (a tip link) leaves the
	/// endpoint empty: the manipulator stays where it is until one is chosen.
	///
	/// Threads: `setGoalState` and the instance's signals may arrive on another thread than the
	/// GUI thread (answers of asynchronous inverse kinematics): they redraw the ghost and move
	/// the manipulator there and post the cross-hair's update to the GUI thread; such an update
	/// that finds the visualisation gone does nothing. The goal state and the endpoint are kept
	/// under a lock. Everything else runs on the GUI thread.
	class GoalStateVisualization : public Vantorel::SignalReceiver
	{
	public:
		/// The parts that `show(Flags)` and `hide(Flags)` act on.
		enum class ComponentsFlag : unsigned
		{
			/// The ghost robot.
			Robot = 1,
			/// The manipulator's sphere (`GlInPlaneTransformer`).
			Sphere = 2,
			/// The manipulator's arrows (`GlTranslationTransformer`).
			Arrows = 4,
			/// The manipulator's rings (`GlRotationTransformer`).
			Rings = 8,
			/// The reference-frame glyph.
			CoordinateSystem = 16,
			/// The TCP cross-hair.
			TCPPoint = 32
		};
		using Components = Vantorel::Flags<ComponentsFlag>;

		/// Builds the ghost of `instance` at its default state (loading its meshes, reporting to
		/// `progress`, which may be null), the glyph at its base and the cross-hair; nothing is
		/// shown before `init`. An empty instance gives the manipulator only.
		GoalStateVisualization(std::shared_ptr<const RobotInstance> instance, Vantorel::Progress* progress);
		/// Takes glyph and cross-hair out of the view, ends every connection, then frees the
		/// manipulator, the cross-hair, the glyph, the goal state and the ghost.
		~GoalStateVisualization() override;
		GoalStateVisualization(const GoalStateVisualization&) = delete;
		GoalStateVisualization& operator=(const GoalStateVisualization&) = delete;

		/// Binds to `view` (null: the manipulator only, nothing is added to any view), shows
		/// everything when `showNow` is set, draws the goal state and applies the model's GUI
		/// properties. Called once.
		void init(Vantorel::ImageView3D* view, bool showNow);

		/// Shows or hides everything; false, and nothing changed, when the manipulator refused
		/// (it has no view).
		bool show();
		bool hide();
		/// Shows or hides the selected parts only; `isVisible` stays. Always true.
		bool show(Components components);
		bool hide(Components components);
		/// Set by `show()` and `hide()`; the cross-hair of a new goal state follows it.
		bool isVisible() const { return m_visible.load(); }

		/// Takes a copy as the goal state, redraws with the manipulator at the endpoint's goal
		/// pose and emits `goalStateChanged(true)`. Any thread.
		void setGoalState(const RobotState& state);
		std::optional<RobotState> currentGoalState() const;
		std::shared_ptr<const RobotInstance> robotInstance() const { return m_instance; }

		/// Chooses the endpoint (stored whether or not it names a link) and moves the manipulator
		/// to its goal pose when there is one.
		void setEndpoint(const std::string& name);
		std::string endpoint() const;
		/// Places the reference-frame glyph and aligns the manipulator's axes with its rotation.
		void setFramePos(const Eigen::Isometry3d& world_T_frame);
		/// Gives every manipulator handle these axis directions; empty: the manipulator's own.
		void setAxisAlignment(const std::optional<Eigen::Matrix3d>& directions);
		/// Shows (true) or hides (false) every handle of the manipulator.
		void setEditable(bool editable);
		/// Applies the handles' offsets and ring sizes; an empty pointer is refused with a
		/// level-4 message.
		void setGuiProperties(const std::shared_ptr<const RobotGUIProperties>& properties);

		/// The world pose of the goal state's TCP; empty without a goal state or a flange pose.
		std::optional<Eigen::Isometry3d> world_T_TCP_current() const;
		/// The world pose of the endpoint in the goal state; empty when there is none.
		std::optional<Eigen::Isometry3d> world_T_goal_current() const;

		/// The parts, for the goal panel's tests and pictures; the ghost is null without an instance.
		RobotMatrixTransformer& transformer() const { return *m_transformer; }
		RobotVisualization* robotVisualization() const { return m_robotVisualization.get(); }
		const Vantorel::Interactive<Vantorel::GlCoordinateSystem, Vantorel::Manipulator>* coordinateSystem() const { return m_coordinateSystem.get(); }
		const Vantorel::Interactive<Vantorel::GlPoint, Vantorel::Manipulator>* tcpPoint() const { return m_tcpPoint.get(); }

		/// Emitted, always with true, after a new goal state (or a new tool) has been drawn.
		Vantorel::Signal<bool> goalStateChanged;
		/// Emitted after the manipulator's axes were re-aligned.
		Vantorel::Signal<> axisAlignmentChanged;
		/// Emitted for every move of a drag with the manipulator's world pose.
		Vantorel::Signal<Eigen::Isometry3d> goalPoseDragged;

	private:
		/// Lets a posted cross-hair update find out whether its visualisation is still there.
		struct Liveness
		{
			std::mutex mutex;
			GoalStateVisualization* owner = nullptr;
		};

		/// Redraws the ghost at `state`, moves the manipulator to the endpoint's goal pose when
		/// `moveManipulator` is set, and posts the cross-hair's update.
		void drawAtState(const RobotState& state, bool moveManipulator);
		/// Recolours the ghost for the instance's active group and shows everything.
		void onActiveGroupChanged();
		/// The parts of the manipulator whose handle is of type `T`.
		template <typename T>
		void forEachHandle(const std::function<void(T&, Vantorel::InteractiveObject&)>& action) const;
		/// Shows or hides the selected parts.
		void setComponentsVisible(Components components, bool visible);
		std::optional<Eigen::Isometry3d> world_T_goal(const RobotState& state, const std::string& endpoint) const;
		std::optional<Eigen::Isometry3d> world_T_TCP(const RobotState& state) const;

		std::unique_ptr<RobotVisualization> m_robotVisualization;
		std::shared_ptr<const RobotInstance> m_instance;
		std::atomic<bool> m_visible{true};
		/// Guards the endpoint and the goal state.
		mutable std::mutex m_mutex;
		std::string m_endpoint;
		std::unique_ptr<RobotState> m_goalState;
		std::unique_ptr<Vantorel::Interactive<Vantorel::GlCoordinateSystem, Vantorel::Manipulator>> m_coordinateSystem;
		std::unique_ptr<Vantorel::Interactive<Vantorel::GlPoint, Vantorel::Manipulator>> m_tcpPoint;
		std::unique_ptr<RobotMatrixTransformer> m_transformer;
		Vantorel::ImageView3D* m_view = nullptr;
		std::shared_ptr<Liveness> m_liveness;
	};

	inline GoalStateVisualization::Components operator|(GoalStateVisualization::ComponentsFlag a, GoalStateVisualization::ComponentsFlag b)
	{
		return GoalStateVisualization::Components(a) | GoalStateVisualization::Components(b);
	}
}
