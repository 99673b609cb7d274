// The pose manipulator: CPU picking and dragging with synthesised mouse events on an offscreen
// view (no OpenGL needed), the handles' placement and hit tests, and a picture of the handles
// over a scene on an X server of its own.
#include "HostGui/GuiTestSupport.h"

#include <GL/GlMesh.h>
#include <GL/GlTransformers.h>
#include <Gui/DataMatrixTransformer.h>
#include <Gui/ImageView3D.h>
#include <Lib/Mesh.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace Vantorel;

namespace
{
	constexpr double kPi = 3.14159265358979323846;
	using Type = TransformerEvent::Type;

	/// Records every event it handles, then does what the base does.
	class RecordingTransformer : public DataMatrixTransformer
	{
	public:
		// Each override records first and then calls the base, which does the highlighting and
		// dragging under test. Without the base call the events would still be counted, but the
		// matrix would not follow the mouse.
		void onHoverEvent(InteractiveObject& part, const TransformerEvent& event) override
		{
			record(part, event);
			DataMatrixTransformer::onHoverEvent(part, event);
		}
		void onStartEvent(InteractiveObject& part, const TransformerEvent& event) override
		{
			record(part, event);
			DataMatrixTransformer::onStartEvent(part, event);
		}
		void onMoveEvent(InteractiveObject& part, const TransformerEvent& event) override
		{
			record(part, event);
			DataMatrixTransformer::onMoveEvent(part, event);
		}
		void onStopEvent(InteractiveObject& part, const TransformerEvent& event) override
		{
			record(part, event);
			DataMatrixTransformer::onStopEvent(part, event);
		}

		int count(Type type) const
		{
			int n = 0;
			for (const auto& event : events)
				n += event.type == type ? 1 : 0;
			return n;
		}

		// The two lists grow together in `record`: `eventParts[i]` is the part that `events[i]`
		// was sent to. The parts belong to the transformer and are only pointed at here.
		std::vector<TransformerEvent> events;
		std::vector<InteractiveObject*> eventParts;

	private:
		void record(InteractiveObject& part, const TransformerEvent& event)
		{
			events.push_back(event);
			eventParts.push_back(&part);
		}
	};

	// Finds the drawn handle of type T for an axis (0, 1, 2 for x, y, z; the sphere answers to
	// -1), or null when there is none. Both type and axis must match, because an arrow and a ring
	// share each axis number.
	template <typename T>
	T* handle(DataMatrixTransformer& transformer, int axis)
	{
		for (InteractiveObject* part : transformer.parts())
			if (auto* found = dynamic_cast<T*>(part->glObject()); found && found->axis() == axis)
				return found;
		return nullptr;
	}

	// The way back from a drawn handle to its part: `handle` gives the GL object, while events
	// name the InteractiveObject that carries it. Null when the object belongs to none of the
	// transformer's parts.
	InteractiveObject* partOf(DataMatrixTransformer& transformer, const GlObject* object)
	{
		for (InteractiveObject* part : transformer.parts())
			if (part->glObject() == object)
				return part;
		return nullptr;
	}

	Eigen::Matrix4d translation(const Eigen::Vector3d& t)
	{
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m.topRightCorner<3, 1>() = t;
		return m;
	}

	// `button` is the one whose state changed and `buttons` those held after the event, so a move
	// passes NoButton as the first and a release NoButton as the second. sendEvent delivers at
	// once: when this returns, the view has handled the event and the tests can look at the result
	// without running an event loop.
	void mouse(ImageView3D& view, QEvent::Type type, const QPointF& at, Qt::MouseButton button, Qt::MouseButtons buttons)
	{
		QMouseEvent event(type, at, view.mapToGlobal(at.toPoint()), button, buttons, Qt::NoModifier);
		QCoreApplication::sendEvent(&view, &event);
	}

	/// Presses at the first point, moves through the others with the left button down and
	/// releases at the last.
	void drag(ImageView3D& view, const std::vector<QPointF>& path)
	{
		// The path must not be empty. A path of n points gives one press, n - 1 moves and one
		// release, and the release repeats the last point, so it adds no mouse travel of its own.
		mouse(view, QEvent::MouseButtonPress, path.front(), Qt::LeftButton, Qt::LeftButton);
		for (std::size_t i = 1; i < path.size(); ++i)
			mouse(view, QEvent::MouseMove, path[i], Qt::NoButton, Qt::LeftButton);
		mouse(view, QEvent::MouseButtonRelease, path.back(), Qt::LeftButton, Qt::NoButton);
	}

	QPointF project(const ImageView3D& view, const Eigen::Vector3d& point)
	{
		// A point without a picture is recorded as a failure and the test goes on with (0, 0). An
		// ASSERT could not be used here, since it returns without a value.
		const auto projected = view.projectToWidget(point);
		EXPECT_TRUE(projected);
		return projected.value_or(QPointF());
	}

	double distance(const QPointF& a, const QPointF& b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

	/// How far along `direction` from `from` a point must go for its picture to move `pixels`,
	/// found by bisection on the view's projection alone.
	double worldLengthOfPixels(const ImageView3D& view, const Eigen::Vector3d& from, const Eigen::Vector3d& direction, double pixels)
	{
		// First `high` is doubled until its picture is at least `pixels` away, then the interval
		// is halved. If the answer were 25, `high` would go 1, 2, 4, 8, 16, 32 and the bisection
		// would close in on 25 between 0 and 32. The 200 halvings are more than a double can
		// resolve. This needs a direction whose picture moves steadily away from the start, by
		// `pixels` or more.
		const QPointF start = project(view, from);
		double low = 0, high = 1;
		while (distance(project(view, from + high * direction), start) < pixels)
			high *= 2;
		for (int i = 0; i < 200; ++i)
		{
			const double middle = (low + high) / 2;
			(distance(project(view, from + middle * direction), start) < pixels ? low : high) = middle;
		}
		return (low + high) / 2;
	}

	/// Points from `from` along the unit picture direction `along`, `step` pixels apart.
	std::vector<QPointF> line(const QPointF& from, const QPointF& along, double step, int steps)
	{
		// The start is included, so `steps` steps give `steps` + 1 points: with a step of 10 and 4
		// steps the offsets are 0, 10, 20, 30 and 40 pixels, which `drag` turns into a press and
		// four moves.
		std::vector<QPointF> out;
		for (int k = 0; k <= steps; ++k)
			out.push_back(from + along * (step * k));
		return out;
	}

	// The vector must not be zero, so the two projected points it is made from have to lie apart
	// in the picture.
	QPointF unit(const QPointF& v) { return v / std::hypot(v.x(), v.y()); }

	/// A shown offscreen view of 400 x 300 looking at `centre` from `distance` millimetres.
	struct Scene
	{
		// The tests mostly declare the scene before the transformer, so that the transformer is
		// destroyed first, while its view still exists.
		ImageView3D view;
		explicit Scene(const Eigen::Vector3d& centre, double azimuthDeg = 45, double elevationDeg = 30, double distance = 500)
		{
			view.resize(400, 300);
			view.show();
			ImageView3D::Camera camera;
			camera.centre = centre;
			camera.azimuthDeg = azimuthDeg;
			camera.elevationDeg = elevationDeg;
			camera.distance = distance;
			view.setCamera(camera);
		}
	};

	// Away from the origin and different in each coordinate, so that a forgotten translation or
	// two swapped axes change the result.
	const Eigen::Vector3d kCentre(10, -20, 30);
}

TEST(DataMatrixTransformer, XArrowFollowsTheMouseAlongItsAxisWithOneEventPerStep)
{
	// The handles are gripped 70 mm along the axis, where the arrow can be hit. The straight axis
	// has a straight picture, so the direction between any two of its projected points keeps the
	// mouse on that picture for the whole drag. The expected shift then comes from the projection
	// alone and not from the transformer's own arithmetic.
	Scene scene(kCentre);
	RecordingTransformer transformer;
	transformer.init(&scene.view, true);
	transformer.setMatrix(translation(kCentre));
	ImageView3D& view = scene.view;

	const Eigen::Vector3d grip = kCentre + 70 * Eigen::Vector3d::UnitX();
	const QPointF press = project(view, grip);
	const QPointF along = unit(project(view, kCentre + 110 * Eigen::Vector3d::UnitX()) - project(view, kCentre + 30 * Eigen::Vector3d::UnitX()));
	drag(view, line(press, along, 10, 4));

	// An ASSERT, because the list is read by position below: index 0 is the start, 1 to 4 are the
	// moves and 5 is the stop.
	ASSERT_EQ(transformer.count(Type::Start), 1);
	EXPECT_EQ(transformer.count(Type::Move), 4);
	EXPECT_EQ(transformer.count(Type::Stop), 1);
	EXPECT_EQ(transformer.events.front().type, Type::Start);
	EXPECT_EQ(transformer.events.back().type, Type::Stop);
	InteractiveObject* xArrow = partOf(transformer, handle<GlTranslationTransformer>(transformer, 0));
	for (InteractiveObject* part : transformer.eventParts)
		EXPECT_EQ(part, xArrow);

	// Four steps of 10 pixels make 40. The length is measured from the grip and not from the
	// centre, since in perspective the same number of pixels stands for a different length at
	// another depth.
	const double expected = worldLengthOfPixels(view, grip, Eigen::Vector3d::UnitX(), 40);
	const Eigen::Matrix4d moved = transformer.matrix();
	EXPECT_NEAR(moved(0, 3) - kCentre.x(), expected, 0.02 * expected);
	// Guards the relative tolerance above: if the expected length were close to zero, a handle
	// that hardly moved would pass.
	EXPECT_GT(expected, 10.0);
	EXPECT_NEAR(moved(1, 3), kCentre.y(), 1e-9);
	EXPECT_NEAR(moved(2, 3), kCentre.z(), 1e-9);
	EXPECT_TRUE((moved.topLeftCorner<3, 3>().isApprox(Eigen::Matrix3d::Identity(), 1e-12)));
	// The last move already carries the final matrix and the stop repeats it, so a listener that
	// hears only one of the two ends at the same pose.
	EXPECT_TRUE(transformer.events[4].matrix.isApprox(moved, 1e-12));
	EXPECT_TRUE(transformer.events.back().matrix.isApprox(moved, 1e-12));
	// Every move was measured from the press: the steps grow evenly along x.
	for (int k = 1; k <= 4; ++k)
		EXPECT_NEAR(transformer.events[k].matrix(0, 3) - kCentre.x(), worldLengthOfPixels(view, grip, Eigen::Vector3d::UnitX(), 10.0 * k), 1e-6);
	EXPECT_FALSE(transformer.isDragging());
	EXPECT_FALSE(handle<GlTranslationTransformer>(transformer, 0)->isHighlighted());
}

TEST(DataMatrixTransformer, ZRingTurnsAboutZByTheAngleSweptAndKeepsThePosition)
{
	// At 75 degrees of elevation the camera looks steeply down on the x-y plane, so the z ring is
	// seen wide open and its band is easy to hit.
	Scene scene(kCentre, 30, 75, 400);
	RecordingTransformer transformer;
	transformer.init(&scene.view, true);
	// The manipulator starts with a rotation of its own, so that a turn that replaced the old
	// rotation instead of being applied to it would show.
	const Eigen::Matrix3d start = Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitX()).toRotationMatrix();
	Eigen::Matrix4d pose = translation(kCentre);
	pose.topLeftCorner<3, 3>() = start;
	// Axes fixed to the world, so that the z ring lies in the world's x-y plane.
	for (InteractiveObject* part : transformer.parts())
		DataMatrixTransformer::handleOf(*part)->setDirection(Eigen::Matrix3d::Identity());
	transformer.setMatrix(pose);
	GlRotationTransformer* ring = handle<GlRotationTransformer>(transformer, 2);
	// Halfway between the two radii, so that the press lands in the middle of the ring's band.
	const double radius = (ring->innerRadius() + ring->outerRadius()) / 2;

	// From 45 to 135 degrees in steps of 10 gives ten points: one press, nine moves and a swept
	// angle of 90 degrees. The press at 45 degrees lies midway between the x and y arrows, which
	// run along 0 and 90 degrees.
	std::vector<QPointF> arc;
	for (int degrees = 45; degrees <= 135; degrees += 10)
	{
		const double a = degrees * kPi / 180;
		arc.push_back(project(scene.view, kCentre + radius * Eigen::Vector3d(std::cos(a), std::sin(a), 0)));
	}
	drag(scene.view, arc);

	ASSERT_EQ(transformer.count(Type::Start), 1);
	EXPECT_EQ(transformer.eventParts.front(), partOf(transformer, ring));
	EXPECT_EQ(transformer.count(Type::Move), static_cast<int>(arc.size()) - 1);
	const Eigen::Matrix4d turned = transformer.matrix();
	// With turned = turn * start, multiplying by the transpose of `start` on the right leaves the
	// turn in world axes. Multiplied on the left it would be expressed in the manipulator's tilted
	// axes, and its axis would not be the world's z.
	const Eigen::AngleAxisd turn(Eigen::Matrix3d(turned.topLeftCorner<3, 3>() * start.transpose()));
	EXPECT_NEAR(turn.angle() * 180 / kPi, 90.0, 2.0);
	EXPECT_NEAR(turn.axis().dot(Eigen::Vector3d::UnitZ()), 1.0, 1e-6);
	EXPECT_TRUE((turned.topRightCorner<3, 1>().isApprox(kCentre, 1e-12)));
}

TEST(DataMatrixTransformer, RingDragPastHalfATurnKeepsTurning)
{
	// Seen almost straight from above, the ring stays close to a circle all the way round, which
	// this longer arc needs: 45 to 315 degrees in 15 degree steps, so 18 moves after the press.
	Scene scene(kCentre, 30, 85, 400);
	DataMatrixTransformer transformer;
	transformer.init(&scene.view, true);
	transformer.setMatrix(translation(kCentre));
	GlRotationTransformer* ring = handle<GlRotationTransformer>(transformer, 2);
	const double radius = (ring->innerRadius() + ring->outerRadius()) / 2;
	std::vector<QPointF> arc;
	for (int degrees = 45; degrees <= 45 + 270; degrees += 15)
	{
		const double a = degrees * kPi / 180;
		arc.push_back(project(scene.view, kCentre + radius * Eigen::Vector3d(std::cos(a), std::sin(a), 0)));
	}
	drag(scene.view, arc);
	// 270 degrees counter-clockwise about z is -90 degrees.
	const Eigen::AngleAxisd turn(Eigen::Matrix3d(transformer.matrix().topLeftCorner<3, 3>()));
	// The angle taken from a rotation matrix lies between 0 and 180 degrees, so the sense of the
	// turn can be read only from the axis, checked next.
	EXPECT_NEAR(turn.angle() * 180 / kPi, 90.0, 2.0);
	EXPECT_NEAR(turn.axis().dot(-Eigen::Vector3d::UnitZ()), 1.0, 1e-6);
}

TEST(DataMatrixTransformer, SphereFollowsTheMouseInThePlaneFacingTheCamera)
{
	Scene scene(kCentre, 20, 35, 600);
	RecordingTransformer transformer;
	transformer.init(&scene.view, true);
	Eigen::Matrix4d pose = translation(kCentre);
	pose.topLeftCorner<3, 3>() = Eigen::AngleAxisd(1.0, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
	transformer.setMatrix(pose);

	const QPointF press = project(scene.view, kCentre);
	// The ray through the pressed pixel also passes through the sphere's centre, as that is the
	// point projected. It is the normal of the plane that the drag must stay in.
	const Eigen::Vector3d pressDirection = scene.view.rayAt(press).direction();
	drag(scene.view, {press, press + QPointF(10, -7), press + QPointF(20, -13), press + QPointF(30, -20)});

	ASSERT_EQ(transformer.count(Type::Start), 1);
	// The arrows and rings share this centre, so the check makes sure that the press went to the
	// sphere and not to one of them.
	EXPECT_EQ(transformer.eventParts.front(), partOf(transformer, handle<GlInPlaneTransformer>(transformer, -1)));
	const Eigen::Matrix4d moved = transformer.matrix();
	const Eigen::Vector3d shift = moved.topRightCorner<3, 1>() - kCentre;
	EXPECT_GT(shift.norm(), 10.0);
	// The tolerance grows with the length of the shift, so this bounds the angle to the plane and
	// not a distance in millimetres.
	EXPECT_NEAR(shift.dot(pressDirection), 0.0, 1e-9 * shift.norm());
	// The press was on the centre's picture, so the centre must end exactly under the mouse. That
	// holds only if the drag plane passes through the centre; a plane through the nearer point
	// where the ray meets the sphere's surface would leave it beside the mouse.
	EXPECT_LT(distance(project(scene.view, moved.topRightCorner<3, 1>()), press + QPointF(30, -20)), 1e-6);
	EXPECT_TRUE((moved.topLeftCorner<3, 3>().isApprox(pose.topLeftCorner<3, 3>(), 1e-12)));
}

TEST(DataMatrixTransformer, PressOnEmptySpaceMovesNothingAndOrbitsTheCamera)
{
	Scene scene(kCentre);
	RecordingTransformer transformer;
	transformer.init(&scene.view, true);
	transformer.setMatrix(translation(kCentre));
	const double azimuth = scene.view.camera().azimuthDeg;
	// The corner of the view is far from the handles around its middle, so no part takes the press
	// and it is left to the camera.
	QTest::mousePress(&scene.view, Qt::LeftButton, {}, QPoint(5, 5));
	mouse(scene.view, QEvent::MouseMove, QPointF(45, 25), Qt::NoButton, Qt::LeftButton);
	QTest::mouseRelease(&scene.view, Qt::LeftButton, {}, QPoint(45, 25));
	EXPECT_EQ(transformer.matrix(), translation(kCentre));
	// Hover events are left out of the sum, since only a start, move or stop would mean that a
	// handle was dragged.
	EXPECT_EQ(transformer.count(Type::Start) + transformer.count(Type::Move) + transformer.count(Type::Stop), 0);
	EXPECT_NE(scene.view.camera().azimuthDeg, azimuth);

	// A right-button press on a handle is not a drag either.
	const QPointF onArrow = project(scene.view, kCentre + 70 * Eigen::Vector3d::UnitX());
	// The arrow's picture was computed after the orbit above; a position from before it would no
	// longer be on the handle, and the check would pass without testing the button.
	mouse(scene.view, QEvent::MouseButtonPress, onArrow, Qt::RightButton, Qt::RightButton);
	mouse(scene.view, QEvent::MouseButtonRelease, onArrow, Qt::RightButton, Qt::NoButton);
	EXPECT_EQ(transformer.count(Type::Start), 0);
}

TEST(DataMatrixTransformer, AfterSetDirectionTheXArrowMovesAlongTheFirstColumn)
{
	Scene scene(kCentre, 60, 25, 500);
	DataMatrixTransformer transformer;
	transformer.init(&scene.view, true);
	transformer.setMatrix(translation(kCentre));
	const Eigen::Matrix3d R = Eigen::AngleAxisd(0.5, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
	// The direction is set on each handle separately and turns only the handles: the manipulator's
	// own rotation stays the identity, as checked after the drag.
	for (InteractiveObject* part : transformer.parts())
		DataMatrixTransformer::handleOf(*part)->setDirection(R);
	GlTranslationTransformer* arrow = handle<GlTranslationTransformer>(transformer, 0);
	EXPECT_TRUE(arrow->worldAxis().isApprox(R.col(0), 1e-12));

	const Eigen::Vector3d grip = kCentre + 70 * R.col(0);
	const QPointF press = project(scene.view, grip);
	const QPointF along = unit(project(scene.view, kCentre + 110 * R.col(0)) - project(scene.view, kCentre + 30 * R.col(0)));
	drag(scene.view, line(press, along, 10, 3));
	const Eigen::Vector3d shift = transformer.matrix().topRightCorner<3, 1>() - kCentre;
	EXPECT_NEAR(shift.norm(), worldLengthOfPixels(scene.view, grip, R.col(0), 30), 1e-6);
	// A vanishing cross product says that the shift is parallel to the axis, but not which way it
	// goes; the dot product after it rules out a move in the opposite direction.
	EXPECT_LT(shift.cross(R.col(0)).norm(), 1e-9 * shift.norm());
	EXPECT_GT(shift.dot(R.col(0)), 0.0);
	EXPECT_TRUE((transformer.matrix().topLeftCorner<3, 3>().isApprox(Eigen::Matrix3d::Identity(), 1e-12)));

	// Back to the default: the handles take the manipulator's rotation again.
	Eigen::Matrix4d turned = transformer.matrix();
	// The transpose has a different first column from R, so an arrow that kept the direction set
	// earlier would fail the last check.
	turned.topLeftCorner<3, 3>() = R.transpose();
	arrow->setDirection(std::nullopt);
	transformer.setMatrix(turned);
	EXPECT_TRUE(arrow->worldAxis().isApprox(R.transpose().col(0), 1e-12));
}

TEST(DataMatrixTransformer, MatrixSetDuringADragNeverAddsUpWithIt)
{
	Scene scene(kCentre);
	DataMatrixTransformer transformer;
	transformer.init(&scene.view, true);
	const QPointF press = project(scene.view, kCentre + 70 * Eigen::Vector3d::UnitX());
	const QPointF along = unit(project(scene.view, kCentre + 110 * Eigen::Vector3d::UnitX()) - press);

	// The first drag runs without interference and gives the reference: the same press and the
	// same 20 pixels of travel in two steps. The second repeats it from the same matrix with a
	// foreign matrix set between the steps.
	transformer.setMatrix(translation(kCentre));
	drag(scene.view, line(press, along, 10, 2));
	const Eigen::Matrix4d undisturbed = transformer.matrix();

	transformer.setMatrix(translation(kCentre));
	mouse(scene.view, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
	mouse(scene.view, QEvent::MouseMove, press + along * 10, Qt::NoButton, Qt::LeftButton);
	// An answer from another thread moves the manipulator in the middle of the drag.
	std::thread([&] { transformer.setMatrix(translation(kCentre + Eigen::Vector3d(5, 100, -40))); }).join();
	// The matrix set from outside counts at once, although the button is still down. The join has
	// ended the other thread, so nothing else can be written before this comparison.
	EXPECT_EQ(transformer.matrix(), translation(kCentre + Eigen::Vector3d(5, 100, -40)));
	mouse(scene.view, QEvent::MouseMove, press + along * 20, Qt::NoButton, Qt::LeftButton);
	mouse(scene.view, QEvent::MouseButtonRelease, press + along * 20, Qt::LeftButton, Qt::NoButton);
	// The second move is measured from the matrix and mouse position at the press, so the foreign
	// shift of (5, 100, -40) is gone completely. Had the move been added to the current matrix, y
	// would be off by 100.
	EXPECT_TRUE(transformer.matrix().isApprox(undisturbed, 1e-12)) << transformer.matrix();
}

TEST(DataMatrixTransformer, HandlesEndAtTheMatrixSetLastWhileAWriterRacesTheDrag)
{
	Scene scene(kCentre);
	DataMatrixTransformer transformer;
	transformer.init(&scene.view, true);
	transformer.setMatrix(translation(kCentre));
	const QPointF press = project(scene.view, kCentre + 70 * Eigen::Vector3d::UnitX());
	const QPointF along = unit(project(scene.view, kCentre + 110 * Eigen::Vector3d::UnitX()) - press);
	std::atomic<bool> stop{false};
	std::atomic<int> written{0};
	std::thread writer([&] {
		// The writer changes only y, by 0 to 6 mm, and the drag only moves along x. Whichever of
		// them wrote last, the rotation is the identity and z is that of the centre, which is what
		// the loop below can check without knowing the order.
		for (int k = 0; !stop.load(); ++k)
		{
			transformer.setMatrix(translation(kCentre + Eigen::Vector3d(0, k % 7, 0)));
			written.fetch_add(1);
		}
	});
	// The writer is under way before the drag starts.
	while (written.load() == 0)
		std::this_thread::yield();
	mouse(scene.view, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
	for (int k = 1; k <= 200; ++k)
	{
		// The mouse runs from the press out to 19 pixels and jumps back to it on each twentieth
		// step, so 200 moves keep the drag going without taking the handle far away.
		mouse(scene.view, QEvent::MouseMove, press + along * (k % 20), Qt::NoButton, Qt::LeftButton);
		// Every handle follows one whole matrix that was set.
		for (InteractiveObject* part : transformer.parts())
		{
			const Eigen::Matrix4d followed = DataMatrixTransformer::handleOf(*part)->manipulatorMatrix();
			// A tolerance of 0 asks for the exact identity: neither the writer nor a drag along an
			// axis may touch the rotation, not even by rounding.
			ASSERT_TRUE((followed.topLeftCorner<3, 3>().isIdentity(0)));
			ASSERT_NEAR(followed(2, 3), kCentre.z(), 1e-9);
		}
	}
	// The writer has to be finished before `last` is read, or it could set another matrix between
	// that read and the comparison with the handles.
	stop = true;
	writer.join();
	mouse(scene.view, QEvent::MouseButtonRelease, press, Qt::LeftButton, Qt::NoButton);
	const Eigen::Matrix4d last = transformer.matrix();
	for (InteractiveObject* part : transformer.parts())
		EXPECT_EQ(DataMatrixTransformer::handleOf(*part)->manipulatorMatrix(), last);
}

TEST(DataMatrixTransformer, HoverHighlightsTheHandleUnderTheMouseOnly)
{
	Scene scene(kCentre);
	RecordingTransformer transformer;
	transformer.init(&scene.view, true);
	transformer.setMatrix(translation(kCentre));
	GlTranslationTransformer* xArrow = handle<GlTranslationTransformer>(transformer, 0);
	// No button is held, so the move is a hover and not part of a drag.
	mouse(scene.view, QEvent::MouseMove, project(scene.view, kCentre + 70 * Eigen::Vector3d::UnitX()), Qt::NoButton, Qt::NoButton);
	EXPECT_TRUE(xArrow->isHighlighted());
	ASSERT_EQ(transformer.count(Type::Hover), 1);
	EXPECT_TRUE(transformer.events.back().over);
	for (InteractiveObject* part : transformer.parts())
	{
		// Comparing two truth values checks both halves in one line: the x arrow must be
		// highlighted and the other handles must not be.
		EXPECT_EQ(DataMatrixTransformer::handleOf(*part)->isHighlighted(), part->glObject() == xArrow);
	}
	// Moving on over the same handle tells nothing new; leaving it does.
	mouse(scene.view, QEvent::MouseMove, project(scene.view, kCentre + 72 * Eigen::Vector3d::UnitX()), Qt::NoButton, Qt::NoButton);
	EXPECT_EQ(transformer.count(Type::Hover), 1);
	mouse(scene.view, QEvent::MouseMove, QPointF(5, 5), Qt::NoButton, Qt::NoButton);
	EXPECT_FALSE(xArrow->isHighlighted());
	// Leaving a handle is also a hover event, told from entering by `over` being false. So the
	// count goes up by one for each change and not for each mouse move.
	ASSERT_EQ(transformer.count(Type::Hover), 2);
	EXPECT_FALSE(transformer.events.back().over);
	// Hidden while the mouse is over it, a handle comes back without its highlight.
	mouse(scene.view, QEvent::MouseMove, project(scene.view, kCentre + 70 * Eigen::Vector3d::UnitX()), Qt::NoButton, Qt::NoButton);
	ASSERT_TRUE(xArrow->isHighlighted());
	// No mouse event is sent between hiding and the check, so the highlight cannot have been
	// cleared by the mouse leaving the handle.
	transformer.hide();
	transformer.show();
	EXPECT_FALSE(xArrow->isHighlighted());
}

TEST(DataMatrixTransformer, ADragWhoseReleaseCannotComeEndsWithAStop)
{
	Scene first(kCentre), second(kCentre);
	RecordingTransformer transformer;
	transformer.init(&first.view, true);
	transformer.setMatrix(translation(kCentre));
	const QPointF press = project(first.view, kCentre + 70 * Eigen::Vector3d::UnitX());
	mouse(first.view, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
	mouse(first.view, QEvent::MouseMove, press + QPointF(10, 0), Qt::NoButton, Qt::LeftButton);
	ASSERT_TRUE(transformer.isDragging());
	// The parts move to another view in the middle of the drag: the first view's release
	// reaches nobody.
	transformer.init(&second.view, true);
	// The change of view itself ends the drag and sends the stop; the release that the first view
	// gets later must not produce a second one.
	EXPECT_FALSE(transformer.isDragging());
	EXPECT_EQ(transformer.count(Type::Stop), 1);
	mouse(first.view, QEvent::MouseButtonRelease, press + QPointF(10, 0), Qt::LeftButton, Qt::NoButton);
	EXPECT_EQ(transformer.count(Type::Stop), 1);
	// The next drag works as usual.
	const QPointF again = project(second.view, transformer.matrix().topRightCorner<3, 1>() + 70 * Eigen::Vector3d::UnitX());
	// The grip was taken from the current matrix, because the interrupted drag had already moved
	// the handles away from the scene's centre. The counts below add up over both drags.
	drag(second.view, {again, again + QPointF(10, 0)});
	EXPECT_EQ(transformer.count(Type::Start), 2);
	EXPECT_EQ(transformer.count(Type::Stop), 2);
	EXPECT_FALSE(transformer.isDragging());
}

TEST(DataMatrixTransformer, ShowAndHideNeedAViewAndHiddenHandlesTakeNoPress)
{
	DataMatrixTransformer transformer;
	// Without a view both calls report false, and a null view given to init is treated alike. The
	// seven parts (three arrows, three rings and the sphere) exist all the same.
	EXPECT_FALSE(transformer.show());
	EXPECT_FALSE(transformer.hide());
	transformer.init(nullptr, true);
	EXPECT_FALSE(transformer.show());
	EXPECT_EQ(transformer.parts().size(), 7u);

	Scene scene(kCentre);
	transformer.setMatrix(translation(kCentre));
	transformer.init(&scene.view, false);
	// Hidden parts are still registered with the view. So it is their visibility, and not their
	// absence from the list, that has to keep the press below from starting a drag.
	EXPECT_EQ(scene.view.interactiveObjects().size(), 7u);
	for (InteractiveObject* part : transformer.parts())
		EXPECT_FALSE(part->isVisible());
	const QPointF onArrow = project(scene.view, kCentre + 70 * Eigen::Vector3d::UnitX());
	drag(scene.view, {onArrow, onArrow + QPointF(20, 0)});
	EXPECT_EQ(transformer.matrix(), translation(kCentre));

	EXPECT_TRUE(transformer.show());
	EXPECT_TRUE(transformer.isShown());
	for (InteractiveObject* part : transformer.parts())
		EXPECT_TRUE(part->isVisible());
	EXPECT_TRUE(transformer.hide());
	EXPECT_FALSE(transformer.isShown());

	// Another view takes the parts from the first; destruction takes them from the second.
	{
		// The parts belong to one view at a time, so giving them to `other` empties the first
		// view's list. They are moved back before `other` is destroyed at the end of the block, so
		// the counts that follow start from seven again.
		Scene other(kCentre);
		transformer.init(&other.view, true);
		EXPECT_TRUE(scene.view.interactiveObjects().empty());
		EXPECT_EQ(other.view.interactiveObjects().size(), 7u);
		transformer.init(&scene.view, true);
	}
	{
		DataMatrixTransformer transient;
		transient.init(&scene.view, true);
		// Two manipulators can share a view: 7 + 7 parts. When the inner one is destroyed, only
		// its own seven leave the list.
		EXPECT_EQ(scene.view.interactiveObjects().size(), 14u);
	}
	EXPECT_EQ(scene.view.interactiveObjects().size(), 7u);
}

TEST(DataMatrixTransformer, PartsComeFromTheFactoriesInTheirOrder)
{
	// The override must already be in effect when the parts are made. In C++ a virtual call from a
	// base class constructor does not reach the derived class, so arrows made there would not have
	// the length of 200 that is checked below.
	struct Long : DataMatrixTransformer
	{
		std::unique_ptr<GlTranslationTransformer> createArrow(int axis) override
		{
			auto arrow = DataMatrixTransformer::createArrow(axis);
			arrow->setLength(200);
			return arrow;
		}
	} transformer;
	const auto parts = transformer.parts();
	ASSERT_EQ(parts.size(), 7u);
	// The order is fixed: 0 to 2 are the arrows, 3 to 5 the rings, each for x, y and z, and 6 is
	// the sphere.
	for (int axis = 0; axis < 3; ++axis)
	{
		auto* arrow = dynamic_cast<GlTranslationTransformer*>(parts[axis]->glObject());
		ASSERT_NE(arrow, nullptr);
		EXPECT_EQ(arrow->axis(), axis);
		EXPECT_EQ(arrow->length(), 200);
		auto* ring = dynamic_cast<GlRotationTransformer*>(parts[3 + axis]->glObject());
		ASSERT_NE(ring, nullptr);
		EXPECT_EQ(ring->axis(), axis);
	}
	EXPECT_NE(dynamic_cast<GlInPlaneTransformer*>(parts[6]->glObject()), nullptr);
	for (InteractiveObject* part : parts)
		EXPECT_NE(dynamic_cast<GlAxisTransformerObject*>(part->glObject()), nullptr);
}

TEST(GlTransformers, FramesFollowManipulatorDirectionAndOffset)
{
	GlTranslationTransformer arrow(1);
	Eigen::Matrix4d manipulator = translation({100, 200, 300});
	// A quarter turn about z takes the manipulator's x to the world's y and its y to the world's
	// -x, so the y arrow must point along -x.
	const Eigen::Matrix3d turn = Eigen::AngleAxisd(kPi / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
	manipulator.topLeftCorner<3, 3>() = turn;
	arrow.setManipulatorMatrix(manipulator);
	EXPECT_TRUE(arrow.worldAxis().isApprox(turn.col(1), 1e-12));
	// The offset is taken in the manipulator's frame: 20 along its z.
	arrow.setOffset(Eigen::Isometry3d(Eigen::Translation3d(0, 0, 20)));
	EXPECT_TRUE(arrow.frame().translation().isApprox(Eigen::Vector3d(100, 200, 320), 1e-12));
	arrow.setOffset(Eigen::Isometry3d(Eigen::Translation3d(20, 0, 0)));
	// The manipulator's x is the world's y.
	EXPECT_TRUE(arrow.frame().translation().isApprox(Eigen::Vector3d(100, 220, 300), 1e-12));
	const Eigen::Matrix3d R = Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitX()).toRotationMatrix();
	arrow.setDirection(R);
	EXPECT_TRUE(arrow.frame().linear().isApprox(R, 1e-12));
	// The direction turns the handle's axes but not its offset, which still follows the
	// manipulator's rotation. Taken along R instead, the offset of 20 along x would stay on the
	// world's x, as R turns about x, and give (120, 200, 300).
	EXPECT_TRUE(arrow.frame().translation().isApprox(Eigen::Vector3d(100, 220, 300), 1e-12));
	EXPECT_TRUE(arrow.matrix().isApprox(arrow.frame().matrix(), 0));
	EXPECT_FALSE(arrow.worldBounds().isEmpty());
	// This arrow runs along y, so the point 100 along its own y axis, taken through the frame,
	// must lie inside the bounds in the world.
	EXPECT_TRUE(arrow.worldBounds().contains(arrow.frame() * Eigen::Vector3d(0, 100, 0)));
}

TEST(GlTransformers, HitTestsMeetWhatIsDrawnAndMissTheRest)
{
	// Rays straight down (-z) at (x, y); handles at the origin, world axes.
	auto down = [](double x, double y) { return Eigen::ParametrizedLine<double, 3>(Eigen::Vector3d(x, y, 500), -Eigen::Vector3d::UnitZ()); };
	GlTranslationTransformer xArrow(0);
	GlRotationTransformer zRing(2);
	zRing.setInnerRadius(20);
	zRing.setOuterRadius(35);
	GlInPlaneTransformer sphere;
	// `t` is the distance from the ray's start at z = 500. Arrow and ring are met at z = 0, so
	// 500, even beside the shaft. The sphere's radius is 10: over its centre the ray meets it at z
	// = 10, so 490, at (6, 8) it just grazes it at z = 0, and (8, 8) is 11.3 away and misses. For
	// the ring, (30, 30) is 42.4 from the centre and so beyond the outer radius of 35.
	struct Case
	{
		const char* what;
		const GlAxisTransformerObject* handle;
		double x, y;
		std::optional<double> t;
	} cases[] = {
		{"arrow shaft", &xArrow, 60, 0, 500},
		{"arrow beside the shaft, within the head's radius", &xArrow, 60, 6, 500},
		{"arrow, too far beside", &xArrow, 60, 9, std::nullopt},
		{"arrow, before its tail", &xArrow, 20, 0, std::nullopt},
		{"arrow, past its tip", &xArrow, 120, 0, std::nullopt},
		{"arrow, on the negative side", &xArrow, -60, 0, std::nullopt},
		{"ring", &zRing, 0, 27, 500},
		{"ring, in its hole", &zRing, 0, 10, std::nullopt},
		{"ring, outside", &zRing, 30, 30, std::nullopt},
		{"sphere centre", &sphere, 0, 0, 490},
		{"sphere edge", &sphere, 6, 8, 500},
		{"sphere, beside", &sphere, 8, 8, std::nullopt},
	};
	for (const Case& c : cases)
	{
		const auto t = c.handle->hit(down(c.x, c.y));
		// An ASSERT on both being present or absent, so that the expected value can be read safely
		// once a hit was found.
		ASSERT_EQ(t.has_value(), c.t.has_value()) << c.what;
		if (t)
		{
			EXPECT_NEAR(*t, *c.t, 1e-9) << c.what;
		}
	}
	// Double-headed, the arrow is taken on the negative side too; hidden, it is not taken.
	xArrow.setDoubleHeaded(true);
	EXPECT_TRUE(xArrow.hit(down(-60, 0)));
	// The same ray hit the shaft in the table above, so visibility alone makes the difference.
	xArrow.setVisible(false);
	EXPECT_FALSE(xArrow.hit(down(60, 0)));
	// A ring seen edge-on has nothing to take; a ray that starts past a handle misses it.
	EXPECT_FALSE(zRing.hit(Eigen::ParametrizedLine<double, 3>(Eigen::Vector3d(-500, 27, 0), Eigen::Vector3d::UnitX())));
	// The ray starts below the sphere and runs further down. Its full line passes through the
	// centre, but only behind its start, at a negative distance that must not count.
	EXPECT_FALSE(sphere.hit(Eigen::ParametrizedLine<double, 3>(Eigen::Vector3d(0, 0, -500), -Eigen::Vector3d::UnitZ())));
	// Not a number anywhere: no hit.
	EXPECT_FALSE(sphere.hit(down(std::nan(""), 0)));
}

// ---- A picture, in a child on an X server of its own ----

namespace
{
	// The channel (0 red, 1 green, 2 blue) must be above 150 and lead both others by more than 80.
	// So (200, 60, 60) counts as red, a grey such as (128, 128, 128) counts as nothing, and (255,
	// 200, 0) is not red, as it leads green by only 55.
	bool dominant(QRgb p, int channel)
	{
		const int c[3] = {qRed(p), qGreen(p), qBlue(p)};
		return c[channel] > 150 && c[channel] > c[(channel + 1) % 3] + 80 && c[channel] > c[(channel + 2) % 3] + 80;
	}

	int count(const QImage& image, const std::function<bool(QRgb)>& test)
	{
		int n = 0;
		for (int y = 0; y < image.height(); ++y)
			for (int x = 0; x < image.width(); ++x)
				n += test(image.pixel(x, y)) ? 1 : 0;
		return n;
	}
}

TEST(DataMatrixTransformerUnderXvfb, DISABLED_HandlesAreDrawnOverTheSceneAndHighlight)
{
	// The DISABLED_ prefix keeps the test out of ordinary runs, and this check also skips it when
	// disabled tests are asked for without the X server of the child.
	if (!std::getenv(Testing::childVariable()))
		GTEST_SKIP() << "Only run as a child on Xvfb.";
	Scene scene(kCentre, 45, 30, 500);
	ImageView3D& view = scene.view;
	ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
	ASSERT_TRUE(view.hasOpenGL());

	// A grey box that encloses the manipulator: the handles must show through it.
	Mesh box("box");
	{
		std::vector<Eigen::Vector3d> vertices;
		// The bits of i choose the corner: bit 0 the sign of x, bit 1 of y, bit 2 of z, so corner
		// 5 is (160, -160, 160). The triangles, two for each face, are numbered so that their
		// normals point outwards; a new one must keep that order.
		for (int i = 0; i < 8; ++i)
			vertices.emplace_back(i & 1 ? 160 : -160, i & 2 ? 160 : -160, i & 4 ? 160 : -160);
		const std::vector<Eigen::Vector3i> triangles = {{0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}, {0, 1, 5}, {0, 5, 4}, {2, 6, 7}, {2, 7, 3},
			{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}};
		ASSERT_TRUE(box.createFromArrays(vertices, {}, {}, {}, triangles, {}, {}, {}));
		box.setMatrixToWorld(translation(kCentre));
	}
	GlMesh boxMesh(&box);
	boxMesh.setMaterialMode(0);
	// An even grey leads in no channel, so the box adds nothing to the counts of red, green and
	// blue pixels below.
	boxMesh.setColor({0.5f, 0.5f, 0.5f});
	view.volumeView()->addObject(&boxMesh);

	DataMatrixTransformer transformer;
	transformer.init(&view, true);
	transformer.setMatrix(translation(kCentre));
	const QImage picture = view.grabFramebuffer();
	picture.save(QString::fromStdString(Testing::picturesFolder() + "/manipulator.png"));
	EXPECT_GT(count(picture, [](QRgb p) { return dominant(p, 0); }), 100) << "x handles (red)";
	EXPECT_GT(count(picture, [](QRgb p) { return dominant(p, 1); }), 100) << "y handles (green)";
	EXPECT_GT(count(picture, [](QRgb p) { return dominant(p, 2); }), 100) << "z handles (blue)";

	auto yellow = [](QRgb p) { return qRed(p) > 180 && qGreen(p) > 150 && qBlue(p) < 80; };
	// No yellow before the hover means that the yellow counted after it comes from the highlight.
	EXPECT_EQ(count(picture, yellow), 0);
	mouse(view, QEvent::MouseMove, project(view, kCentre + 70 * Eigen::Vector3d::UnitX()), Qt::NoButton, Qt::NoButton);
	const QImage hovered = view.grabFramebuffer();
	hovered.save(QString::fromStdString(Testing::picturesFolder() + "/manipulator-hover.png"));
	EXPECT_GT(count(hovered, yellow), 100);

	// Hidden, nothing of the handles is left.
	transformer.hide();
	// The box stays in the scene, so this picture also shows that hiding touches only the handles.
	const QImage hidden = view.grabFramebuffer();
	EXPECT_EQ(count(hidden, [](QRgb p) { return dominant(p, 0) || dominant(p, 2); }), 0);
}

// Runs the disabled test above in a child process. The string has to match its suite and test name
// exactly, so rename them together.
TEST(DataMatrixTransformer, PictureUnderXvfb) { VANTOREL_EXPECT_PASSES_UNDER_XVFB("DataMatrixTransformerUnderXvfb.DISABLED_HandlesAreDrawnOverTheSceneAndHighlight"); }
