/*
 * Draws the goal state of a robot in the 3D view, with a manipulator at the goal pose, a
 * cross-hair at the TCP and a coordinate system for the reference frame. A drag changes no state
 * here: it is only emitted as a pose, and the goal moves when `setGoalState` is called. That
 * stores the state, redraws and emits `goalStateChanged`. The goal state and the endpoint name
 * share one mutex, which is held just for the copy. Without a robot instance the visual parts stay
 * null, and the methods test for that.
 */
#include "GUI/GoalStateVisualization.h"

#include "GUI/RobotMatrixTransformer.h"
#include "GUI/RobotVisualization.h"
#include "Model/RobotGUIProperties.h"
#include "Model/RobotModel.h"
#include "RobotInstance.h"
#include "RobotState.h"

#include <Core/Log.h>
#include <GL/GlCoordinateSystem.h>
#include <GL/GlMesh.h>
#include <GL/GlPoint.h>
#include <Gui/ImageView3D.h>
#include <Gui/QtHelpers.h>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kCategory = "GoalStateVisualization";
		/// The colour of the active group's links: (245, 141, 66) / 255.
		const Eigen::Vector3f kGroupColour(245.0f / 255.0f, 141.0f / 255.0f, 66.0f / 255.0f);
		constexpr float kOtherLinksAlpha = 0.2f;

		/// `millimetres` along the axis named by the GUI properties' "axis" (0: x, 1: y, 2: z);
		/// no translation for any other axis value.
		Eigen::Isometry3d offsetAlong(int axis, int millimetres)
		{
			Eigen::Isometry3d offset = Eigen::Isometry3d::Identity();
			if (axis >= 0 && axis <= 2)
				offset.translation()[axis] = millimetres;
			return offset;
		}

		/// Connecting to a signal of the robot does not change the robot.
		RobotInstance& signalsOf(const RobotInstance& instance) { return const_cast<RobotInstance&>(instance); }
	}

	GoalStateVisualization::GoalStateVisualization(std::shared_ptr<const RobotInstance> instance, Vantorel::Progress* progress)
		: m_instance(std::move(instance))
		, m_transformer(std::make_unique<RobotMatrixTransformer>())
		, m_liveness(std::make_shared<Liveness>())
	{
		// The back pointer lives in a shared block, so a queued update can hold the block longer
		// than this object exists and still find out whether the object is there.
		m_liveness->owner = this;
		if (!m_instance)
			return;
		m_goalState = std::make_unique<RobotState>(m_instance);
		m_robotVisualization = std::make_unique<RobotVisualization>(m_instance, progress);

		// The group's first tip link. A group without one leaves the endpoint empty: the
		// manipulator then keeps its place instead of the construction failing while the goal
		// panel is being built.
		if (const auto group = m_instance->activeGroup())
		{
			const auto endpoints = group->segments().endpoints();
			if (!endpoints.empty() && endpoints.front())
				m_endpoint = endpoints.front()->name();
		}

		RobotInstance& robot = signalsOf(*m_instance);
		robot.activeGroupChanged.connect(this, [this] { onActiveGroupChanged(); });
		// The TCP depends on the effector transform as well as on the joints, so a new override
		// moves the goal pose although the stored state is the same; listeners are therefore told
		// too.
		robot.flange_T_effector_overrideChanged.connect(this, [this](const std::optional<Eigen::Isometry3d>&) {
			if (const auto goal = currentGoalState())
			{
				drawAtState(*goal, true);
				goalStateChanged.emitSignal(true);
			}
		});
		// A moved base leads to a redraw only; `goalStateChanged` is not emitted here.
		robot.world_T_baseChanged.connect(this, [this](const Eigen::Isometry3d&) {
			if (const auto goal = currentGoalState())
				drawAtState(*goal, true);
		});

		auto* glyph = new Vantorel::GlCoordinateSystem();
		glyph->setScaling(100.0);
		// Hidden until `init` has added it to a view.
		glyph->setVisible(false);
		m_coordinateSystem = std::make_unique<Vantorel::Interactive<Vantorel::GlCoordinateSystem, Vantorel::Manipulator>>(glyph, nullptr, true);
		setFramePos(m_instance->world_T_base());

		auto* point = new Vantorel::GlPoint();
		point->setShowAsCrossHair(true);
		m_tcpPoint = std::make_unique<Vantorel::Interactive<Vantorel::GlPoint, Vantorel::Manipulator>>(point, nullptr, true);
	}

	GoalStateVisualization::~GoalStateVisualization()
	{
		{
			// A cross-hair update still queued for the GUI thread finds nobody from now on.
			std::lock_guard<std::mutex> lock(m_liveness->mutex);
			// A running update holds this mutex while it uses the object, so the destructor waits
			// for it to end before it takes anything apart.
			m_liveness->owner = nullptr;
		}
		if (m_view)
		{
			// The view has to let go of both objects before they are destroyed below.
			m_view->removeInteractiveObject(m_coordinateSystem.get());
			m_view->removeInteractiveObject(m_tcpPoint.get());
		}
		// The connected callbacks use `this` and its members, so they are cut off before the
		// members go.
		disconnectAll();
		m_transformer.reset();
		m_tcpPoint.reset();
		m_coordinateSystem.reset();
		m_goalState.reset();
		m_robotVisualization.reset();
	}

	// Connects the manipulator and, given both a view and a robot, puts the visual parts into the
	// view. To be called once: a second call would connect the two manipulator signals again, and
	// each drag step would be emitted twice.
	void GoalStateVisualization::init(Vantorel::ImageView3D* view, bool showNow)
	{
		m_view = view;
		m_transformer->init(view, showNow);
		m_transformer->matrixMoved.connect(this, [this](const Eigen::Matrix4d& matrix) { goalPoseDragged.emitSignal(Eigen::Isometry3d(matrix)); });
		// The drag's own pose is not kept: the manipulator returns to the goal the panel has set.
		m_transformer->moveFinished.connect(this, [this](const Eigen::Matrix4d&) {
			// If the panel did not accept the dragged pose, the stored goal is still the old one
			// and the manipulator jumps back to it.
			if (const auto goal = world_T_goal_current())
				m_transformer->setMatrix(goal->matrix());
		});
		if (!view || !m_robotVisualization)
			return;

		hide();
		m_robotVisualization->setOutputView(view->volumeView());
		m_robotVisualization->draw(false);
		view->addInteractiveObject(m_coordinateSystem.get());
		m_coordinateSystem->setVisible(true);
		view->addInteractiveObject(m_tcpPoint.get());
		m_tcpPoint->setVisible(true);
		if (showNow)
			show();
		if (const auto goal = currentGoalState())
		{
			drawAtState(*goal, true);
			goalStateChanged.emitSignal(true);
		}
		if (const RobotModel* model = m_instance->robotModelRef())
			if (const auto properties = model->guiProperties())
				setGuiProperties(properties);
		onActiveGroupChanged();
	}

	// Draws the robot in `state`, but places the manipulator and the cross-hair from the stored
	// goal state. A new state must therefore be stored before this call, as `setGoalState` does;
	// otherwise the robot and its handles would show different poses.
	void GoalStateVisualization::drawAtState(const RobotState& state, bool moveManipulator)
	{
		if (!m_robotVisualization)
			return;
		m_robotVisualization->setRobotState(state);
		if (moveManipulator)
			if (const auto goal = world_T_goal_current())
				m_transformer->setMatrix(goal->matrix());
		const auto tcp = world_T_TCP_current();
		if (!tcp)
		{
			m_tcpPoint->setVisible(false);
		}
		else
		{
			// The position is computed now and captured by value, so the queued step needs neither
			// the goal state nor its mutex. Several updates may be waiting; each sets its own
			// position.
			Vantorel::QtHelpers::runOnMainThread(
				[liveness = m_liveness, position = Eigen::Vector3d(tcp->translation())] {
					std::lock_guard<std::mutex> lock(liveness->mutex);
					GoalStateVisualization* self = liveness->owner;
					if (!self)
						return;
					self->m_tcpPoint->setVisible(false);
					self->m_tcpPoint->object()->setPoint(position);
					// The visibility is read when the step runs, not when it was queued, so a
					// `hide` in between keeps the cross-hair hidden.
					self->m_tcpPoint->setVisible(self->m_visible.load());
					if (self->m_view)
						self->m_view->requestUpdate();
				},
				Vantorel::QtHelpers::QueueAlways);
		}
		if (m_view)
			m_view->requestUpdate();
	}

	// The manipulator goes first and decides: if it refuses, nothing else changes and `m_visible`
	// keeps its value. `hide` works the same way.
	bool GoalStateVisualization::show()
	{
		if (!m_transformer->show())
			return false;
		if (m_robotVisualization)
			m_robotVisualization->show();
		if (m_tcpPoint)
			m_tcpPoint->setVisible(true);
		if (m_coordinateSystem)
			m_coordinateSystem->setVisible(true);
		m_visible = true;
		if (m_view)
			m_view->requestUpdate();
		return true;
	}

	bool GoalStateVisualization::hide()
	{
		if (!m_transformer->hide())
			return false;
		if (m_robotVisualization)
			m_robotVisualization->hide();
		if (m_tcpPoint)
			m_tcpPoint->setVisible(false);
		if (m_coordinateSystem)
			m_coordinateSystem->setVisible(false);
		m_visible = false;
		if (m_view)
			m_view->requestUpdate();
		return true;
	}

	// Switches single parts; `m_visible`, which follows only the show and hide of the whole, stays
	// as it is.
	bool GoalStateVisualization::show(Components components)
	{
		setComponentsVisible(components, true);
		return true;
	}

	bool GoalStateVisualization::hide(Components components)
	{
		setComponentsVisible(components, false);
		return true;
	}

	void GoalStateVisualization::setComponentsVisible(Components components, bool visible)
	{
		if (components.test(ComponentsFlag::Robot) && m_robotVisualization)
		{
			if (visible)
				m_robotVisualization->show();
			else
				m_robotVisualization->hide();
		}
		// The handles are parts of the manipulator and are told apart by the type of their GL
		// object: in-plane for the sphere, rotation for the rings, translation for the arrows.
		if (components.test(ComponentsFlag::Sphere))
			forEachHandle<Vantorel::GlInPlaneTransformer>([visible](auto&, Vantorel::InteractiveObject& part) { part.setVisible(visible); });
		if (components.test(ComponentsFlag::Rings))
			forEachHandle<Vantorel::GlRotationTransformer>([visible](auto&, Vantorel::InteractiveObject& part) { part.setVisible(visible); });
		if (components.test(ComponentsFlag::Arrows))
			forEachHandle<Vantorel::GlTranslationTransformer>([visible](auto&, Vantorel::InteractiveObject& part) { part.setVisible(visible); });
		if (components.test(ComponentsFlag::CoordinateSystem) && m_coordinateSystem)
			m_coordinateSystem->setVisible(visible);
		if (components.test(ComponentsFlag::TCPPoint) && m_tcpPoint)
			m_tcpPoint->setVisible(visible);
		if (m_view)
			m_view->requestUpdate();
	}

	// Runs `action` on the manipulator parts whose GL object is a `T`. The dynamic cast also
	// accepts derived types, so a base class such as `GlAxisTransformerObject` reaches the handles
	// of its subclasses in one pass. `T` has to be named by the caller, since it cannot be deduced
	// from a lambda.
	template <typename T>
	void GoalStateVisualization::forEachHandle(const std::function<void(T&, Vantorel::InteractiveObject&)>& action) const
	{
		for (Vantorel::InteractiveObject* part : m_transformer->parts())
			if (auto* handle = dynamic_cast<T*>(part->glObject()))
				action(*handle, *part);
	}

	void GoalStateVisualization::setGoalState(const RobotState& state)
	{
		{
			// The lock must end with this block: `drawAtState` reads the goal through
			// `currentGoalState`, which takes the same non-recursive mutex, and so may a listener
			// of `goalStateChanged`.
			std::lock_guard<std::mutex> lock(m_mutex);
			if (m_goalState)
				*m_goalState = state;
			else
				m_goalState = std::make_unique<RobotState>(state);
		}
		drawAtState(state, true);
		goalStateChanged.emitSignal(true);
	}

	// Gives a copy, so callers can compute and draw with it while another state is being stored.
	std::optional<RobotState> GoalStateVisualization::currentGoalState() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		if (!m_goalState)
			return std::nullopt;
		return *m_goalState;
	}

	// Changes which link the manipulator sits on, not the goal state, so nothing is emitted. If
	// the new endpoint has no pose, the manipulator stays where it is.
	void GoalStateVisualization::setEndpoint(const std::string& name)
	{
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			// Released before the pose is computed, which locks the mutex again for the state and
			// for the name.
			m_endpoint = name;
		}
		if (const auto goal = world_T_goal_current())
			m_transformer->setMatrix(goal->matrix());
	}

	std::string GoalStateVisualization::endpoint() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_endpoint;
	}

	// Moves the coordinate system to the frame and turns the handles to the frame's axes. This
	// replaces directions set earlier by `setAxisAlignment`, so a caller that wants other
	// directions sets them afterwards.
	void GoalStateVisualization::setFramePos(const Eigen::Isometry3d& world_T_frame)
	{
		if (m_coordinateSystem)
		{
			const bool wasVisible = m_coordinateSystem->isVisible();
			// The glyph is hidden while its matrix changes and then gets back the visibility it
			// had, so moving the frame never reveals a hidden glyph.
			m_coordinateSystem->setVisible(false);
			m_coordinateSystem->object()->setMatrix(world_T_frame.matrix());
			m_coordinateSystem->setVisible(wasVisible);
		}
		const Eigen::Matrix3d directions = world_T_frame.linear();
		forEachHandle<Vantorel::GlAxisTransformerObject>([&](auto& handle, Vantorel::InteractiveObject&) { handle.setDirection(directions); });
		axisAlignmentChanged.emitSignal();
	}

	// Turns the handles only; the coordinate system keeps its place and orientation.
	void GoalStateVisualization::setAxisAlignment(const std::optional<Eigen::Matrix3d>& directions)
	{
		forEachHandle<Vantorel::GlAxisTransformerObject>([&](auto& handle, Vantorel::InteractiveObject&) { handle.setDirection(directions); });
		axisAlignmentChanged.emitSignal();
	}

	// Affects the handles alone: the robot, the coordinate system and the cross-hair stay visible
	// when editing is off.
	void GoalStateVisualization::setEditable(bool editable)
	{
		setComponentsVisible(Components(ComponentsFlag::Sphere) | ComponentsFlag::Rings | ComponentsFlag::Arrows, editable);
	}

	void GoalStateVisualization::setGuiProperties(const std::shared_ptr<const RobotGUIProperties>& properties)
	{
		if (!properties)
		{
			VANTOREL_LOG(4, kCategory, "No GUI properties given: the manipulator keeps its handles as they are");
			return;
		}
		const int axis = properties->axis;
		const int radius = properties->radius;
		const int radiusDelta = properties->radiusDelta;
		forEachHandle<Vantorel::GlInPlaneTransformer>(
			[&](Vantorel::GlInPlaneTransformer& sphere, Vantorel::InteractiveObject&) { sphere.setOffset(offsetAlong(axis, properties->transOffset)); });
		forEachHandle<Vantorel::GlTranslationTransformer>([&](Vantorel::GlTranslationTransformer& arrow, Vantorel::InteractiveObject&) {
			arrow.setOffset(offsetAlong(axis, properties->transOffset));
			arrow.setAxialOffset(properties->transAxialOffset);
			// Just the arrow along the configured axis gets two heads.
			arrow.setDoubleHeaded(arrow.axis() == axis);
		});
		forEachHandle<Vantorel::GlRotationTransformer>([&](Vantorel::GlRotationTransformer& ring, Vantorel::InteractiveObject&) {
			ring.setOffset(offsetAlong(axis, properties->rotOffset));
			// The ring about the configured axis lies outside the others: radius ... radius + delta.
			ring.setInnerRadius(ring.axis() != axis ? radius - radiusDelta : radius);
			// With radius 100 and delta 10, the ring about the configured axis spans 100 to 110
			// and the others 90 to 100, so they meet at the radius without overlapping.
			ring.setOuterRadius(ring.axis() == axis ? radius + radiusDelta : radius);
		});
		if (m_view)
			m_view->requestUpdate();
	}

	// Recolours the robot by membership in the active group, matching meshes to segments by link
	// name. Without an active group the links keep their last look.
	void GoalStateVisualization::onActiveGroupChanged()
	{
		if (!m_robotVisualization)
			return;
		const auto group = m_instance->activeGroup();
		if (!group)
			return;
		const RobotSegmentMap segments = group->segments();
		m_robotVisualization->adjustMeshes([&segments](const std::string& link, Vantorel::GlMesh& mesh) {
			mesh.setMaterialMode(1);
			if (segments.has(link))
			{
				mesh.setMaterialMode(0);
				mesh.setColor(kGroupColour);
				// Solid: a link that was outside an earlier group had been made translucent.
				mesh.setAlpha(1.0f);
			}
			else
				mesh.setAlpha(kOtherLinksAlpha);
		});
		show();
		if (const auto goal = currentGoalState())
			drawAtState(*goal, true);
	}

	// Chains world to flange, taken from `state`, with flange to effector, taken from the robot
	// instance: an unrotated flange at (0, 0, 500) and an effector offset of (0, 0, 100) give (0,
	// 0, 600). The effector part is the present one, so the same state can give another TCP after
	// an override.
	std::optional<Eigen::Isometry3d> GoalStateVisualization::world_T_TCP(const RobotState& state) const
	{
		const auto world_T_flange = state.world_T_refFrame(ReferenceFrame::Flange);
		if (!world_T_flange || !m_instance)
			return std::nullopt;
		return *world_T_flange * m_instance->flange_T_effector();
	}

	std::optional<Eigen::Isometry3d> GoalStateVisualization::world_T_goal(const RobotState& state, const std::string& endpoint) const
	{
		// The TCP is computed rather than looked up as a link, so its reserved name is tested
		// before the link query.
		if (endpoint == TCP_ENDPOINT_NAME)
			return world_T_TCP(state);
		if (endpoint.empty() || !m_instance)
			return std::nullopt;
		return state.world_T_namedLink(endpoint);
	}

	std::optional<Eigen::Isometry3d> GoalStateVisualization::world_T_TCP_current() const
	{
		const auto goal = currentGoalState();
		if (!goal)
			return std::nullopt;
		return world_T_TCP(*goal);
	}

	std::optional<Eigen::Isometry3d> GoalStateVisualization::world_T_goal_current() const
	{
		const auto goal = currentGoalState();
		if (!goal)
			return std::nullopt;
		// `endpoint()` locks for itself, after the lock for the state copy has been released;
		// holding the mutex across both would block.
		return world_T_goal(*goal, endpoint());
	}
}
