// The goal-state ghost and its manipulator: where the manipulator and the cross-hair go for the
// TCP and for links, what instance changes redraw, dragging, showing and hiding parts, the
// colours of the active group, the GUI properties of the handles, life without an instance or
// a view, and a picture of the Panda's ghost on an X server of its own.

#include "GUI/GoalStateVisualization.h"

#include "GUI/RobotMatrixTransformer.h"
#include "GUI/RobotVisualization.h"
#include "GUI/VisualizationTestSupport.h"
#include "HostGui/GuiTestSupport.h"
#include "HostGui/PictureTestSupport.h"
#include "Model/RobotGUIProperties.h"
#include "RobotState.h"

#include <GL/GlCoordinateSystem.h>
#include <GL/GlMesh.h>
#include <GL/GlPoint.h>
#include <GL/GlTransformers.h>
#include <Gui/ImageView3D.h>
#include <Support/CapturingLogSink.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <thread>

using namespace Vantorel;
using namespace Vantorel::Robotics;
using Flag = GoalStateVisualization::ComponentsFlag;

namespace
{
	// Tests the ghost that draws a robot in its goal state, together with the manipulator,
	// cross-hair and coordinate glyph around it, in a small view fed with artificial mouse events.
	// A new goal, tool or base moves the manipulator at once, while the cross-hair follows by a
	// posted update, so the tests process events before they look at it. A drag only offers poses:
	// unless someone sets a new goal, the release takes the manipulator back. The Panda and a tiny
	// test robot share the tool and base checks. The picture test runs only in a child process
	// with its own X server.
	Eigen::Isometry3d translation(double x, double y, double z) { return Eigen::Isometry3d(Eigen::Translation3d(x, y, z)); }

	// Finds the manipulator's handle of type T for one axis, or null if there is none. The type
	// has to be part of the search, because an arrow and a ring can have the same axis number.
	template <typename T>
	T* handle(GoalStateVisualization& ghost, int axis)
	{
		for (InteractiveObject* part : ghost.transformer().parts())
			if (auto* found = dynamic_cast<T*>(part->glObject()); found && found->axis() == axis)
				return found;
		return nullptr;
	}

	// True for an empty list whichever visibility is asked for, so it says something only while
	// the manipulator has parts.
	bool allHandlesVisible(GoalStateVisualization& ghost, bool visible)
	{
		const auto parts = ghost.transformer().parts();
		return std::all_of(parts.begin(), parts.end(), [visible](InteractiveObject* part) { return part->isVisible() == visible; });
	}

	/// Whether every link mesh of the ghost is in the view's scene.
	bool ghostInView(GoalStateVisualization& ghost, ImageView3D& view)
	{
		const auto objects = view.volumeView()->objects();
		int meshes = 0;
		// The scene can hold objects of other kinds, which the cast leaves out of the count.
		for (GlObject* object : objects)
			meshes += dynamic_cast<GlMesh*>(object) ? 1 : 0;
		// Compares numbers, not the meshes themselves, so the view must show no other robot. The
		// first condition keeps a ghost without meshes from passing as 0 == 0.
		return meshes > 0 && meshes == static_cast<int>(ghost.robotVisualization()->meshes().size());
	}

	struct Style
	{
		int mode;
		Eigen::Vector3f colour;
		float alpha;
	};

	/// Each link's mesh styles as they are now (read while restyling with nothing changed).
	std::map<std::string, std::vector<Style>> stylesByLink(RobotVisualization& robot)
	{
		std::map<std::string, std::vector<Style>> styles;
		// Uses the restyling pass as a visitor that only reads. A link can have several meshes,
		// hence a list for each name.
		robot.adjustMeshes([&styles](const std::string& link, GlMesh& mesh) { styles[link].push_back({mesh.materialMode(), mesh.color(), mesh.alpha()}); });
		return styles;
	}

	// `button` is the one that caused the event and `buttons` are those held afterwards: a move
	// has no button but the left one held, a release has the left button and none held.
	void mouse(ImageView3D& view, QEvent::Type type, const QPointF& at, Qt::MouseButton button, Qt::MouseButtons buttons)
	{
		QMouseEvent event(type, at, view.mapToGlobal(at.toPoint()), button, buttons, Qt::NoModifier);
		// Delivered before the call returns, so a test can check the effect on its next line.
		QCoreApplication::sendEvent(&view, &event);
	}

	// The vector must not have length 0, so an arrow seen exactly end on cannot be used.
	QPointF unit(const QPointF& v) { return v / std::hypot(v.x(), v.y()); }

	/// Where to press on an arrow (40 mm along it) and the unit picture direction it points to.
	std::pair<QPointF, QPointF> arrowGrip(const ImageView3D& view, const GlTranslationTransformer& arrow)
	{
		const Eigen::Vector3d origin = arrow.frame().translation();
		const Eigen::Vector3d axis = arrow.worldAxis();
		// The arrow starts this far along its axis. With an offset of 30 the press lies at 70 mm,
		// and the direction is taken between the points at 30 and 110 mm.
		const double tail = arrow.axialOffset();
		// The projection may have no result and is used without a check, so the view has to look
		// at the arrow before this is called.
		const QPointF press = *view.projectToWidget(origin + (tail + 40) * axis);
		const QPointF along = unit(*view.projectToWidget(origin + (tail + 80) * axis) - *view.projectToWidget(origin + tail * axis));
		return {press, along};
	}

	/// A shown offscreen view of 400 x 300.
	struct View
	{
		ImageView3D view;
		View()
		{
			view.resize(400, 300);
			view.show();
		}
		void lookAt(const Eigen::Vector3d& centre, double distance)
		{
			ImageView3D::Camera camera;
			// Only the centre and the distance are set; the viewing direction stays that of a
			// default camera.
			camera.centre = centre;
			camera.distance = distance;
			view.setCamera(camera);
		}
	};

	class PandaGhostTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			model = Testing::pandaModel();
			// A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use
			// the model without checking it.
			ASSERT_NE(model, nullptr);
			// A new instance for each test, because the tests change its tool, base and active
			// group. The model is constant and can be shared.
			instance = std::make_shared<RobotInstance>(model);
		}

		// The state belongs to the fixture's instance, the same one the ghosts are built on. Only
		// measured positions are filled in; the poses follow from them.
		RobotState stateAt(const Eigen::VectorXd& q) const
		{
			JointState joints;
			joints.position.measured = q;
			return RobotState(instance, joints);
		}
		/// A pose of the arm away from the default one.
		RobotState someGoal() const
		{
			Eigen::VectorXd q(7);
			q << 0.3, -0.4, 0.2, -2.0, 0.1, 1.8, 0.6;
			return stateAt(q);
		}

		std::shared_ptr<const RobotModel> model;
		std::shared_ptr<RobotInstance> instance;
		// The tests hold their ghosts as locals, so a ghost ends before this view does.
		View shown;
	};
}

namespace
{
	/// With the TCP endpoint: manipulator and cross-hair at world_T_flange(goal) × flange_T_effector,
	/// following a new tool (a goal change) and a new base (no goal change).
	void expectTcpFollowsToolAndBase(const std::shared_ptr<RobotInstance>& instance, const RobotState& goal)
	{
		// Declared before the ghost, so it is destroyed after it.
		View shown;
		GoalStateVisualization ghost(instance, nullptr);
		ghost.init(&shown.view, true);
		auto tcpPointPosition = [](const GoalStateVisualization& g) { return g.tcpPoint()->object()->point(); };
		int changes = 0;
		// Connected after init, so the count leaves out whatever init itself sets off.
		ghost.goalStateChanged.connect([&changes](bool value) {
			EXPECT_TRUE(value);
			++changes;
		});
		ghost.setEndpoint(TCP_ENDPOINT_NAME);
		ghost.setGoalState(goal);
		// Exactly one: choosing the endpoint does not count as a change of the goal, setting the
		// state does.
		EXPECT_EQ(changes, 1);
		// A copy from before the tool and base change, which the later expectations are built on.
		const Eigen::Isometry3d world_T_flange = *goal.world_T_flange();
		const Eigen::Isometry3d tcp = world_T_flange * instance->flange_T_effector();
		EXPECT_TRUE(ghost.transformer().matrix().isApprox(tcp.matrix(), 1e-9)) << ghost.transformer().matrix();
		ASSERT_TRUE(ghost.world_T_TCP_current());
		EXPECT_TRUE(ghost.world_T_TCP_current()->isApprox(tcp, 1e-9));
		// The manipulator could be compared directly, but the cross-hair moves only once its
		// posted update has run.
		EXPECT_TRUE(Testing::processEventsUntil([&] { return tcpPointPosition(ghost).isApprox(tcp.translation(), 1e-9); }));
		EXPECT_TRUE(ghost.tcpPoint()->isVisible());

		// A new tool: cross-hair and manipulator move, and the goal counts as changed once.
		changes = 0;
		// 150 mm along the flange's z axis. The turn is applied on the right, so it leaves that
		// offset as it is.
		Eigen::Isometry3d tool = translation(0, 0, 150);
		tool.rotate(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()));
		instance->set_flange_T_effector_override(tool);
		// No events are processed before this check, so the instance's change must reach the ghost
		// within the setter.
		EXPECT_EQ(changes, 1);
		EXPECT_TRUE(ghost.transformer().matrix().isApprox((world_T_flange * tool).matrix(), 1e-9));
		EXPECT_TRUE(Testing::processEventsUntil([&] { return tcpPointPosition(ghost).isApprox((world_T_flange * tool).translation(), 1e-9); }));

		// A new base: the ghost is redrawn and the manipulator follows, without a goal change.
		changes = 0;
		// Sorted, so that the comparison by index below does not depend on the order in which the
		// meshes are kept.
		const auto before = Testing::sortedMatrices(ghost.robotVisualization()->meshes());
		instance->set_world_T_base(translation(100, 0, 0));
		EXPECT_EQ(changes, 0);
		// The base stands at the left end of the chain, so its shift multiplies from the left,
		// while the tool stays at the right end.
		EXPECT_TRUE(ghost.transformer().matrix().isApprox((translation(100, 0, 0) * world_T_flange * tool).matrix(), 1e-9));
		const auto after = Testing::sortedMatrices(ghost.robotVisualization()->meshes());
		ASSERT_EQ(after.size(), before.size());
		for (std::size_t i = 0; i < before.size(); ++i)
		{
			Eigen::Matrix4d shifted = before[i];
			// Element (0, 3) is the x translation: each mesh moves by the same 100 mm and keeps
			// its rotation.
			shifted(0, 3) += 100;
			EXPECT_TRUE(after[i].isApprox(shifted, 1e-9)) << i;
		}
	}
}

TEST_F(PandaGhostTest, TcpEndpointFollowsTheToolAndTheBaseWithTheRightNotifications) { expectTcpFollowsToolAndBase(instance, someGoal()); }

TEST_F(PandaGhostTest, LinkEndpointsAndBadEndpoints)
{
	GoalStateVisualization ghost(instance, nullptr);
	ghost.init(&shown.view, true);
	const RobotState goal = someGoal();
	ghost.setGoalState(goal);
	// The first tip of the arm's group.
	const std::string first = instance->activeGroup()->segments().endpoints().front()->name();
	EXPECT_EQ(ghost.endpoint(), first);
	EXPECT_TRUE(ghost.transformer().matrix().isApprox(goal.world_T_namedLink(first)->matrix(), 1e-9));
	ghost.setEndpoint("panda_link4");
	EXPECT_TRUE(ghost.transformer().matrix().isApprox(goal.world_T_namedLink("panda_link4")->matrix(), 1e-9));

	// A name that is no link is kept, and the manipulator stays where it is.
	const Eigen::Matrix4d kept = ghost.transformer().matrix();
	ghost.setEndpoint("no such link");
	EXPECT_EQ(ghost.endpoint(), "no such link");
	EXPECT_FALSE(ghost.world_T_goal_current());
	// Exact equality, because the matrix must be left untouched and not computed again.
	EXPECT_EQ(ghost.transformer().matrix(), kept);
	ghost.setGoalState(someGoal());
	EXPECT_EQ(ghost.transformer().matrix(), kept);
	// The goal is stored even though the endpoint names no link; only the manipulator has nothing
	// to follow.
	ASSERT_TRUE(ghost.currentGoalState());
	EXPECT_EQ(ghost.currentGoalState()->jointState().position.measured, goal.jointState().position.measured);
}

TEST_F(PandaGhostTest, EveryMoveOfADragIsOfferedAndTheReleaseReturnsToTheGoal)
{
	GoalStateVisualization ghost(instance, nullptr);
	ghost.init(&shown.view, true);
	ghost.setGoalState(someGoal());
	const Eigen::Matrix4d start = ghost.transformer().matrix();
	// Centred on the manipulator, so that the arrow to be gripped lies in the picture.
	shown.lookAt(start.topRightCorner<3, 1>(), 700);

	std::vector<Eigen::Isometry3d> offered;
	std::vector<Eigen::Matrix4d> moved;
	ghost.goalPoseDragged.connect([&offered](const Eigen::Isometry3d& pose) { offered.push_back(pose); });
	ghost.transformer().matrixMoved.connect([&moved](const Eigen::Matrix4d& matrix) { moved.push_back(matrix); });
	int finished = 0;
	ghost.transformer().moveFinished.connect([&finished](const Eigen::Matrix4d&) { ++finished; });

	GlTranslationTransformer* arrow = handle<GlTranslationTransformer>(ghost, 0);
	// Taken before the drag, as the fixed direction against which each shift is measured.
	const Eigen::Vector3d axis = arrow->worldAxis();
	const auto [press, along] = arrowGrip(shown.view, *arrow);
	mouse(shown.view, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
	// Five moves, 8 to 40 pixels from the press. Each position is counted from the press, so the
	// steps do not add up.
	for (int k = 1; k <= 5; ++k)
		mouse(shown.view, QEvent::MouseMove, press + along * (8.0 * k), Qt::NoButton, Qt::LeftButton);
	ASSERT_EQ(offered.size(), 5u);
	ASSERT_EQ(moved.size(), 5u);
	double last = 0;
	for (std::size_t i = 0; i < offered.size(); ++i)
	{
		// Exact, because the ghost offers the very matrix its manipulator has just published.
		EXPECT_EQ(offered[i].matrix(), moved[i]);
		const Eigen::Vector3d shift = offered[i].translation() - start.topRightCorner<3, 1>();
		// The cross product vanishes when the shift is parallel to the axis. The bound grows with
		// the shift but never falls below 1e-9.
		EXPECT_LT(shift.cross(axis).norm(), 1e-9 * std::max(1.0, shift.norm()));
		// Every move must go further along the arrow than the one before; since `last` starts at
		// 0, the first must already go forward.
		EXPECT_GT(shift.dot(axis), last);
		last = shift.dot(axis);
		EXPECT_TRUE(offered[i].linear().isApprox(start.topLeftCorner<3, 3>(), 1e-12));
	}
	// Released where the last move ended, 5 * 8 = 40 pixels, so the release adds no movement and
	// no sixth offer.
	mouse(shown.view, QEvent::MouseButtonRelease, press + along * 40.0, Qt::LeftButton, Qt::NoButton);
	EXPECT_EQ(finished, 1);
	EXPECT_EQ(offered.size(), 5u);
	// Nobody set a new goal: back to the endpoint's pose in the goal state.
	EXPECT_TRUE(ghost.transformer().matrix().isApprox(ghost.world_T_goal_current()->matrix(), 1e-12));
	EXPECT_TRUE(ghost.transformer().matrix().isApprox(start, 1e-12));
}

TEST_F(PandaGhostTest, PartsHideAndShowAndAGroupChangeShowsEverythingAgain)
{
	GoalStateVisualization ghost(instance, nullptr);
	ghost.init(&shown.view, true);
	// Lets the update posted by init run first, so that it cannot change visibilities between the
	// checks below.
	Testing::flushEvents();
	ASSERT_TRUE(ghostInView(ghost, shown.view));
	ASSERT_TRUE(allHandlesVisible(ghost, true));

	EXPECT_TRUE(ghost.hide(Flag::Robot));
	// Hiding the robot empties the volume scene although the handles stay visible, so the handles
	// are not among these objects.
	EXPECT_TRUE(shown.view.volumeView()->objects().empty());
	EXPECT_TRUE(allHandlesVisible(ghost, true));
	EXPECT_TRUE(ghost.show(Flag::Robot));
	EXPECT_TRUE(ghostInView(ghost, shown.view));

	// Handles and cross-hair hidden; `visible` stays, so the next goal state shows the cross-hair.
	EXPECT_TRUE(ghost.hide(Flag::Sphere | Flag::Rings | Flag::Arrows | Flag::TCPPoint));
	EXPECT_TRUE(allHandlesVisible(ghost, false));
	EXPECT_FALSE(ghost.tcpPoint()->isVisible());
	EXPECT_TRUE(ghost.isVisible());
	EXPECT_TRUE(ghostInView(ghost, shown.view));
	ghost.setGoalState(someGoal());
	EXPECT_TRUE(Testing::processEventsUntil([&] { return ghost.tcpPoint()->isVisible(); }));
	// A new goal brings back the cross-hair but not handles that were hidden one by one.
	EXPECT_TRUE(allHandlesVisible(ghost, false));
	EXPECT_TRUE(ghost.show(Flag::Arrows));
	EXPECT_TRUE(handle<GlTranslationTransformer>(ghost, 2)->isVisible());
	// The rings are still hidden, so showing one kind of handle does not bring back the others.
	EXPECT_FALSE(handle<GlRotationTransformer>(ghost, 2)->isVisible());
	EXPECT_TRUE(ghost.hide(Flag::CoordinateSystem));
	EXPECT_FALSE(ghost.coordinateSystem()->isVisible());

	// hide(): nothing shows, and a new goal state leaves the cross-hair hidden.
	EXPECT_TRUE(ghost.hide());
	EXPECT_FALSE(ghost.isVisible());
	EXPECT_TRUE(shown.view.volumeView()->objects().empty());
	ghost.setGoalState(someGoal());
	// Gives the posted update its chance to run; without this the check would pass merely because
	// nothing had happened yet.
	Testing::flushEvents();
	EXPECT_FALSE(ghost.tcpPoint()->isVisible());

	// A change of the active group shows every part again.
	ASSERT_TRUE(instance->setActiveGroup(instance->activeGroup()->name(), nullptr));
	EXPECT_TRUE(ghost.isVisible());
	EXPECT_TRUE(ghostInView(ghost, shown.view));
	EXPECT_TRUE(allHandlesVisible(ghost, true));
	EXPECT_TRUE(ghost.coordinateSystem()->isVisible());
	EXPECT_TRUE(Testing::processEventsUntil([&] { return ghost.tcpPoint()->isVisible(); }));

	// setEditable hides and shows the handles only.
	ghost.setEditable(false);
	EXPECT_TRUE(allHandlesVisible(ghost, false));
	EXPECT_TRUE(ghostInView(ghost, shown.view));
	ghost.setEditable(true);
	EXPECT_TRUE(allHandlesVisible(ghost, true));
}

TEST_F(PandaGhostTest, GuiPropertiesPlaceAndSizeTheHandles)
{
	GoalStateVisualization ghost(instance, nullptr);
	// The Panda's properties file: axis 2, transOffset 20, transAxialOffset 30, rotOffset -180,
	// radius 35, radiusDelta 15; init applies them.
	ASSERT_NE(model->guiProperties(), nullptr);
	ghost.init(&shown.view, true);
	// The preferred axis is z, so the offsets of 20 and -180 appear as translations along z.
	const Eigen::Vector3d up20(0, 0, 20), down180(0, 0, -180);
	// The in-plane handle belongs to no single axis and is found under -1.
	EXPECT_TRUE(handle<GlInPlaneTransformer>(ghost, -1)->offset().translation().isApprox(up20, 0));
	struct Expected
	{
		int axis;
		bool doubleHeaded;
		// The two radii of each ring. Axes 0 and 1 get 35 - 15 = 20 to 35; the preferred axis gets
		// 35 to 35 + 15 = 50, so its ring lies outside the others, and only its arrow has two
		// heads.
		double inner, outer;
	} expected[] = {{0, false, 20, 35}, {1, false, 20, 35}, {2, true, 35, 50}};
	for (const Expected& e : expected)
	{
		GlTranslationTransformer* arrow = handle<GlTranslationTransformer>(ghost, e.axis);
		EXPECT_TRUE(arrow->offset().translation().isApprox(up20, 0)) << e.axis;
		EXPECT_TRUE(arrow->offset().linear().isIdentity(0));
		EXPECT_EQ(arrow->axialOffset(), 30) << e.axis;
		EXPECT_EQ(arrow->isDoubleHeaded(), e.doubleHeaded) << e.axis;
		GlRotationTransformer* ring = handle<GlRotationTransformer>(ghost, e.axis);
		EXPECT_TRUE(ring->offset().translation().isApprox(down180, 0)) << e.axis;
		EXPECT_EQ(ring->innerRadius(), e.inner) << e.axis;
		EXPECT_EQ(ring->outerRadius(), e.outer) << e.axis;
	}

	// An axis that names none: no offsets, every ring from radius - delta to radius.
	auto properties = std::make_shared<RobotGUIProperties>();
	// Outside 0 to 2, so no axis is preferred and the two offsets along it have no direction to
	// act in.
	properties->axis = 5;
	properties->transOffset = 20;
	properties->transAxialOffset = 12;
	properties->rotOffset = -180;
	properties->radius = 35;
	properties->radiusDelta = 15;
	ghost.setGuiProperties(properties);
	for (InteractiveObject* part : ghost.transformer().parts())
		EXPECT_TRUE(DataMatrixTransformer::handleOf(*part)->offset().translation().isZero(0));
	for (int axis = 0; axis < 3; ++axis)
	{
		// 35 - 15 = 20 for all three rings, as none is moved outwards.
		EXPECT_EQ(handle<GlRotationTransformer>(ghost, axis)->innerRadius(), 20);
		EXPECT_EQ(handle<GlRotationTransformer>(ghost, axis)->outerRadius(), 35);
		// The axial offset shifts each arrow along its own axis, so it applies even without a
		// preferred axis.
		EXPECT_EQ(handle<GlTranslationTransformer>(ghost, axis)->axialOffset(), 12);
		EXPECT_FALSE(handle<GlTranslationTransformer>(ghost, axis)->isDoubleHeaded());
	}

	// No properties: refused with an error, the handles keep what they have.
	Testing::CapturingLogSink log;
	ghost.setGuiProperties(nullptr);
	EXPECT_EQ(log.count("No GUI properties given: the manipulator keeps its handles as they are"), 1);
	EXPECT_EQ(log.messages().front().level, 4);
	// Still the 12 of the previous call: a refused call neither clears the handles nor returns
	// them to the model's values.
	EXPECT_EQ(handle<GlTranslationTransformer>(ghost, 0)->axialOffset(), 12);
}

TEST_F(PandaGhostTest, FramePositionPlacesTheGlyphAndAlignsTheHandles)
{
	GoalStateVisualization ghost(instance, nullptr);
	int alignments = 0;
	ghost.axisAlignmentChanged.connect([&alignments] { ++alignments; });
	// Made at the base.
	EXPECT_EQ(ghost.coordinateSystem()->object()->matrix(), Eigen::Matrix4d::Identity());
	// Glyph and scaling exist from construction on; init is called only afterwards.
	EXPECT_EQ(ghost.coordinateSystem()->object()->scaling(), 100.0);
	ghost.init(&shown.view, true);

	Eigen::Isometry3d frame = translation(10, 20, 30);
	frame.rotate(Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 1, 0).normalized()));
	ghost.setFramePos(frame);
	EXPECT_EQ(alignments, 1);
	EXPECT_TRUE(ghost.coordinateSystem()->object()->matrix().isApprox(frame.matrix(), 0));
	EXPECT_TRUE(ghost.coordinateSystem()->isVisible());
	for (InteractiveObject* part : ghost.transformer().parts())
	{
		const auto direction = DataMatrixTransformer::handleOf(*part)->direction();
		ASSERT_TRUE(direction);
		// The handles take only the frame's rotation. Its translation goes to the glyph.
		EXPECT_TRUE(direction->isApprox(frame.linear(), 0));
	}
	ghost.hide(Flag::CoordinateSystem);
	ghost.setFramePos(translation(1, 2, 3));
	// Moving a glyph that was hidden does not show it.
	EXPECT_FALSE(ghost.coordinateSystem()->isVisible());

	ghost.setAxisAlignment(std::nullopt);
	// Two frame positions and this call make three. The second position counts although the glyph
	// was hidden at the time.
	EXPECT_EQ(alignments, 3);
	for (InteractiveObject* part : ghost.transformer().parts())
		EXPECT_FALSE(DataMatrixTransformer::handleOf(*part)->direction());
}

TEST_F(PandaGhostTest, ANullViewLeavesGlyphAndPointOutAndTheDestructorTouchesNoView)
{
	// On the heap, so that the test can end the ghost after the inner view is gone.
	auto ghost = std::make_unique<GoalStateVisualization>(instance, nullptr);
	{
		// Not passed to the ghost: it must stay empty, which shows that a null view is not
		// replaced by some other one.
		View other;
		ghost->init(nullptr, true);
		EXPECT_TRUE(other.view.interactiveObjects().empty());
		EXPECT_TRUE(other.view.volumeView()->objects().empty());
		// False reports that there was no view to show or hide anything in.
		EXPECT_FALSE(ghost->show());
		EXPECT_FALSE(ghost->hide());
		// The pose queries work without a view.
		ghost->setGoalState(someGoal());
		EXPECT_TRUE(ghost->world_T_goal_current());
	}
	// No view is left by now, so the destructor must do without one.
	ghost.reset();
	Testing::flushEvents();
}

TEST_F(PandaGhostTest, ACrossHairUpdateThatFindsTheGhostGoneDoesNothing)
{
	auto ghost = std::make_unique<GoalStateVisualization>(instance, nullptr);
	ghost->init(&shown.view, true);
	Testing::flushEvents();
	// An answer of the solver thread posts the update; the ghost ends before it runs.
	std::thread([&] { ghost->setGoalState(someGoal()); }).join();
	ghost->setGoalState(someGoal());
	ghost.reset();
	// The destructor takes the ghost's objects out of the view, which lives on.
	EXPECT_TRUE(shown.view.interactiveObjects().empty());
	// Runs whatever updates are still queued. They must notice that the ghost has ended and must
	// not put anything back into the view.
	Testing::flushEvents();
	EXPECT_TRUE(shown.view.interactiveObjects().empty());
	EXPECT_TRUE(shown.view.volumeView()->objects().empty());
}

TEST(GoalStateVisualizationWithoutInstance, OnlyTheManipulatorExistsAndEveryDrawingOperationDoesNothing)
{
	View shown;
	GoalStateVisualization ghost(nullptr, nullptr);
	EXPECT_EQ(ghost.robotVisualization(), nullptr);
	EXPECT_EQ(ghost.coordinateSystem(), nullptr);
	EXPECT_EQ(ghost.tcpPoint(), nullptr);
	EXPECT_FALSE(ghost.currentGoalState());
	int changes = 0;
	ghost.goalStateChanged.connect([&changes](bool) { ++changes; });
	ghost.init(&shown.view, true);
	EXPECT_EQ(changes, 0);
	EXPECT_TRUE(shown.view.volumeView()->objects().empty());
	// With no robot there is no glyph and no cross-hair, so the handles are the only interactive
	// objects.
	EXPECT_EQ(shown.view.interactiveObjects().size(), ghost.transformer().parts().size());
	ghost.setEndpoint(TCP_ENDPOINT_NAME);
	ghost.setFramePos(translation(1, 2, 3));
	ghost.setAxisAlignment(Eigen::Matrix3d::Identity());
	ghost.setEditable(false);
	ghost.setGuiProperties(std::make_shared<RobotGUIProperties>());
	// True because a view exists, even though none of the three parts does.
	EXPECT_TRUE(ghost.show(Flag::Robot | Flag::TCPPoint | Flag::CoordinateSystem));
	EXPECT_TRUE(ghost.hide(Flag::Robot | Flag::TCPPoint | Flag::CoordinateSystem));
	EXPECT_FALSE(ghost.world_T_TCP_current());
	EXPECT_FALSE(ghost.world_T_goal_current());
	// No state gives the manipulator a pose, so it stays where it started.
	EXPECT_EQ(ghost.transformer().matrix(), Eigen::Matrix4d::Identity());
	EXPECT_TRUE(shown.view.volumeView()->objects().empty());
}

TEST(RobotMatrixTransformer, PublishesEveryMoveAndTheEndOfADrag)
{
	View shown;
	// The manipulator starts at the identity, so the camera looks at the origin.
	shown.lookAt(Eigen::Vector3d::Zero(), 500);
	RobotMatrixTransformer transformer;
	transformer.init(&shown.view, true);
	std::vector<Eigen::Matrix4d> moves, ends;
	transformer.matrixMoved.connect([&moves](const Eigen::Matrix4d& m) { moves.push_back(m); });
	transformer.moveFinished.connect([&ends](const Eigen::Matrix4d& m) { ends.push_back(m); });
	GlTranslationTransformer* arrow = nullptr;
	// Searches by hand, because the helper above takes a ghost and here the transformer stands
	// alone.
	for (InteractiveObject* part : transformer.parts())
		if (auto* found = dynamic_cast<GlTranslationTransformer*>(part->glObject()); found && found->axis() == 1)
			arrow = found;
	ASSERT_NE(arrow, nullptr);
	const auto [press, along] = arrowGrip(shown.view, *arrow);
	mouse(shown.view, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
	for (int k = 1; k <= 3; ++k)
		mouse(shown.view, QEvent::MouseMove, press + along * (10.0 * k), Qt::NoButton, Qt::LeftButton);
	mouse(shown.view, QEvent::MouseButtonRelease, press + along * 30.0, Qt::LeftButton, Qt::NoButton);
	ASSERT_EQ(moves.size(), 3u);
	ASSERT_EQ(ends.size(), 1u);
	// Each signal comes after the base applied the move.
	EXPECT_EQ(moves.back(), transformer.matrix());
	EXPECT_EQ(ends.front(), transformer.matrix());
	// Axis 1 is y, so the drag appears in element (1, 3), the y translation.
	EXPECT_GT(transformer.matrix()(1, 3), 1.0);
}

// ---- The test robot: the active group's colours, and a group without an endpoint ----

namespace
{
	// The meshes must be on disk before the model is loaded, because the description refers to
	// files in this folder. The caller keeps the folder.
	std::shared_ptr<const RobotModel> tinyModel(const Testing::TemporaryFolder& folder, const RobotModel::NotableFrames& frames)
	{
		Testing::TinyRobot::writeVisualMeshes(folder.path());
		return std::make_shared<const RobotModel>(RobotModel::loadFromBuffers(
			folder.path(), Testing::TinyRobot::urdfWithVisuals(folder.path()), Testing::TinyRobot::srdf(), "", frames));
	}
}

TEST(TinyRobotGhost, TcpEndpointFollowsTheToolAndTheBaseAndAGoalWithoutFlangePoseHidesTheCrossHair)
{
	Testing::TemporaryFolder folder;
	auto instance = std::make_shared<RobotInstance>(tinyModel(folder, {"base_link", "link_3", "tool"}));
	// Starts from the default positions, so the vector has one value for each joint of the model.
	Eigen::VectorXd q = RobotState(instance).jointState().position.measured;
	q[0] = 0.4;
	q[1] = -0.7;
	JointState joints;
	joints.position.measured = q;
	expectTcpFollowsToolAndBase(instance, RobotState(instance, joints));

	// A goal whose kinematics fail (one joint value too few) has no flange pose: no cross-hair,
	// and the manipulator stays.
	View shown;
	GoalStateVisualization ghost(instance, nullptr);
	ghost.init(&shown.view, true);
	ghost.setEndpoint(TCP_ENDPOINT_NAME);
	Testing::flushEvents();
	// The cross-hair must have been visible first, or its absence below would prove nothing.
	ASSERT_TRUE(Testing::processEventsUntil([&] { return ghost.tcpPoint()->isVisible(); }));
	const Eigen::Matrix4d kept = ghost.transformer().matrix();
	JointState broken;
	// One value too few for the model, so no link pose can be computed from it.
	broken.position.measured = q.head(q.size() - 1);
	Testing::CapturingLogSink log;
	ghost.setGoalState(RobotState(instance, broken));
	Testing::flushEvents();
	EXPECT_FALSE(ghost.world_T_TCP_current());
	EXPECT_FALSE(ghost.tcpPoint()->isVisible());
	EXPECT_EQ(ghost.transformer().matrix(), kept);
}

TEST(TinyRobotGhost, TheActiveGroupIsSolidOrangeAndTheOtherLinksTranslucent)
{
	Testing::TemporaryFolder folder;
	auto instance = std::make_shared<RobotInstance>(Testing::tinyModelWithVisuals(folder));
	View shown;
	GoalStateVisualization ghost(instance, nullptr);
	ghost.init(&shown.view, true);
	// The colour 245, 141, 66 divided by 255.
	const Eigen::Vector3f orange(0.96078f, 0.55294f, 0.25882f);
	struct Row
	{
		const char* link;
		bool inGroup;
	};
	const std::map<std::string, std::vector<Row>> table = {
		{"arm", {{"base_link", true}, {"link_1", true}, {"link_2", true}, {"link_3", true}}},
		{"hand", {{"base_link", false}, {"link_1", false}, {"link_2", false}, {"link_3", false}}},
	};
	// The arm last, so that links made translucent by the hand become solid again.
	for (const char* group : {"hand", "arm"})
	{
		ASSERT_TRUE(instance->setActiveGroup(group, nullptr));
		const auto styles = stylesByLink(*ghost.robotVisualization());
		// Equal sizes, together with the lookup of each row, mean that no link goes unchecked.
		ASSERT_EQ(styles.size(), table.at(group).size()) << group;
		for (const Row& row : table.at(group))
		{
			ASSERT_EQ(styles.count(row.link), 1u) << group << " " << row.link;
			for (const Style& style : styles.at(row.link))
			{
				// Links of the active group are in mode 0 and fully opaque, all others in mode 1
				// with an alpha of 0.2.
				EXPECT_EQ(style.mode, row.inGroup ? 0 : 1) << group << " " << row.link;
				if (row.inGroup)
				{
					EXPECT_TRUE(style.colour.isApprox(orange, 1e-5f)) << group << " " << row.link << " " << style.colour.transpose();
					EXPECT_EQ(style.alpha, 1.0f) << group << " " << row.link;
				}
				else
				{
					// Only the alpha is checked for these links; the test makes no demand on their
					// colour.
					EXPECT_FLOAT_EQ(style.alpha, 0.2f) << group << " " << row.link;
				}
			}
		}
	}
}

TEST(TinyRobotGhost, AGroupWithoutAnEndpointLeavesTheManipulatorIdle)
{
	Testing::TemporaryFolder folder;
	Testing::TinyRobot::writeVisualMeshes(folder.path());
	const auto model = std::make_shared<const RobotModel>(RobotModel::loadFromBuffers(folder.path(), Testing::TinyRobot::urdfWithVisuals(folder.path()),
		Testing::TinyRobot::srdfWith(R"(<group name="arm"><chain base_link="base_link" tip_link="tool"/></group><group name="nothing"/>)"), "",
		RobotModel::NotableFrames{}));
	auto instance = std::make_shared<RobotInstance>(model);
	ASSERT_TRUE(instance->setActiveGroup("nothing", nullptr));
	// Makes sure of the case under test: the group has no tip from which a default endpoint could
	// be taken.
	ASSERT_TRUE(instance->activeGroup()->segments().endpoints().empty());

	View shown;
	std::unique_ptr<GoalStateVisualization> ghost;
	// The constructor looks for a first endpoint and must cope with there being none.
	ASSERT_NO_THROW(ghost = std::make_unique<GoalStateVisualization>(instance, nullptr));
	EXPECT_EQ(ghost->endpoint(), "");
	ghost->init(&shown.view, true);
	Eigen::VectorXd q = RobotState(instance).jointState().position.measured;
	q[0] = 0.4;
	JointState joints;
	joints.position.measured = q;
	ghost->setGoalState(RobotState(instance, joints));
	EXPECT_EQ(ghost->transformer().matrix(), Eigen::Matrix4d::Identity());
	EXPECT_FALSE(ghost->world_T_goal_current());
	// Choosing an endpoint puts it to work.
	ghost->setEndpoint("link_3");
	// The goal set earlier was kept, so choosing an endpoint is enough and no new goal state is
	// needed.
	EXPECT_TRUE(ghost->transformer().matrix().isApprox(ghost->currentGoalState()->world_T_namedLink("link_3")->matrix(), 1e-12));
}

// ---- A picture of the Panda's ghost, in a child on an X server of its own ----

namespace
{
	// Tests the steps between the channels, not fixed values, so shading may darken the colour.
	// The full 245, 141, 66 passes with steps of 104 and 75.
	bool orange(QRgb p) { return qRed(p) > qGreen(p) + 40 && qGreen(p) > qBlue(p) + 40; }
	/// The y arrow and ring; nothing of the orange ghost is green.
	bool handleGreen(QRgb p) { return qGreen(p) > 150 && qGreen(p) > qRed(p) + 80 && qGreen(p) > qBlue(p) + 80; }

}

// The DISABLED_ prefix keeps this out of ordinary runs; the last test starts it by name in a child
// process.
TEST(GoalStateVisualizationUnderXvfb, DISABLED_PandaGhostIsOrangeAndTheZArrowDrags)
{
	// Also skips when someone enables disabled tests by hand, without the child's environment.
	if (!std::getenv(Testing::childVariable()))
		GTEST_SKIP() << "Only run as a child on Xvfb.";
	auto instance = std::make_shared<RobotInstance>(Testing::pandaModel());
	ImageView3D view;
	view.resize(640, 480);
	view.show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
	ASSERT_TRUE(view.hasOpenGL());
	GoalStateVisualization ghost(instance, nullptr);
	ghost.init(&view, true);
	Eigen::VectorXd q(7);
	q << 0.0, -0.3, 0.0, -2.2, 0.0, 2.0, 0.8;
	JointState joints;
	joints.position.measured = q;
	ghost.setGoalState(RobotState(instance, joints));
	Testing::flushEvents();
	view.reset();
	const QImage picture = view.grabFramebuffer();
	picture.save(QString::fromStdString(Testing::picturesFolder() + "/goal-ghost.png"));
	EXPECT_GE(Testing::countPixels(picture, orange), 500);

	// Drag the z arrow 60 pixels; the picture is taken before the release, which returns the
	// manipulator to the goal.
	std::vector<Eigen::Isometry3d> offered;
	ghost.goalPoseDragged.connect([&offered](const Eigen::Isometry3d& pose) { offered.push_back(pose); });
	GlTranslationTransformer* arrow = handle<GlTranslationTransformer>(ghost, 2);
	// A copy from before the drag, used to aim the camera.
	const Eigen::Vector3d origin = arrow->frame().translation();
	// The whole manipulator in the picture: the rings sit 180 mm back along the tool, the handles
	// are aligned with the base frame (world z up).
	ImageView3D::Camera camera = view.camera();
	camera.centre = origin - 60 * arrow->worldAxis();
	camera.distance = 1400;
	view.setCamera(camera);
	const QImage before = view.grabFramebuffer();
	before.save(QString::fromStdString(Testing::picturesFolder() + "/goal-ghost-before-drag.png"));
	// Computed after the camera was moved, because the grip is a position in the picture.
	const auto [press, along] = arrowGrip(view, *arrow);
	mouse(view, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
	for (int k = 1; k <= 6; ++k)
		mouse(view, QEvent::MouseMove, press + along * (10.0 * k), Qt::NoButton, Qt::LeftButton);
	const QImage dragged = view.grabFramebuffer();
	dragged.save(QString::fromStdString(Testing::picturesFolder() + "/goal-ghost-dragged.png"));
	mouse(view, QEvent::MouseButtonRelease, press + along * 60.0, Qt::LeftButton, Qt::NoButton);
	EXPECT_EQ(offered.size(), 6u);
	// The handles moved with the drag; the y handles show it.
	const QPointF moved = Testing::centroid(dragged, handleGreen) - Testing::centroid(before, handleGreen);
	// The dot product gives the pixels moved in the drag's direction. 15 of the 60 dragged are
	// enough, since this need only show that the handles followed.
	EXPECT_GT(QPointF::dotProduct(moved, along), 15.0) << moved.x() << "," << moved.y();
	// With only a few green pixels, the centroids compared above would mean little.
	EXPECT_GT(Testing::countPixels(before, handleGreen), 50);
}

// The text must match the suite and test name exactly, prefix included, for the child to find its
// test.
TEST(GoalStateVisualization, PictureUnderXvfb) { VANTOREL_EXPECT_PASSES_UNDER_XVFB("GoalStateVisualizationUnderXvfb.DISABLED_PandaGhostIsOrangeAndTheZArrowDrags"); }
